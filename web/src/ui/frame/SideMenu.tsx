// Placeholder for the side menu, an overlay outside the frame's column flow.
export function SideMenu() {
  return null;
}
