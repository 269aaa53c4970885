// A link of the frame is active when the current path is its path or lies below it.
export function isActivePath(currentPath: string, linkPath: string): boolean {
  return currentPath === linkPath || currentPath.startsWith(`${linkPath}/`);
}
