// The web view's modal message box, in which pages report refused input and failed saves.
export function showMessage(text: string): void {
  window.alert(text);
}
