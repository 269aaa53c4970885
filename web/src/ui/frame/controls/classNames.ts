/** Joins the class names that are set; the caller's names go last so that they win. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}
