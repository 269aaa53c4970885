// Sign-in and sign-out end by loading the whole document afresh at a path, so that the new
// document starts from what local storage now holds.

/** Loads the document again at `path` (a full load, not a move of the router). */
export function reloadDocumentAt(path: string): void {
  window.location.assign(path);
}
