/** The start-up schema upkeep of the company database goes here; until then it does nothing. */
export async function runSchemaCheck(): Promise<void> {}
