// Placeholder for the title bar (brand, home link, account, window buttons).
export function TitleBar() {
  return <header className="shrink-0" data-frame="title-bar" />;
}
