// What the book lists (bills, receipts) share: their search and how a failed load is shown.

/** Rows whose number or party holds the search text, ignoring case; all rows for an empty search. */
export function filterByNumberOrParty<R extends { vchNo: string; partyName: string }>(rows: readonly R[], search: string): R[] {
  const needle = search.trim().toLowerCase();
  return rows.filter((row) => needle === "" || `${row.vchNo} ${row.partyName}`.toLowerCase().includes(needle));
}

/** The loader, with a failure logged and shown as an empty list. */
export function loggingFailure<R>(message: string, load: () => Promise<R[]>): () => Promise<R[]> {
  return () =>
    load().catch((error: unknown) => {
      console.log(message, error);
      return [];
    });
}
