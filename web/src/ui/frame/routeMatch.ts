// Path matching for the page area. A route path is a list of segments; a segment written
// ":name" matches any one non-empty segment and yields it as the parameter `name`, any other
// segment matches only itself. When several routes match, the one with the most literal
// segments wins (equal counts: the earlier route). A trailing "/" is ignored.
//
// Written here rather than taken from the router: the pages of "/logistic/0/save" and
// "/logistic/vehicle/0/save" must read "0" as their id although the route has no ":id".

export type RouteParams = Readonly<Record<string, string>>;

export type RouteDefinition = {
  path: string;
  /** Parameters the route gives its page besides those read from the path. */
  params?: RouteParams;
};

export type RouteMatch<R extends RouteDefinition> = { route: R; params: RouteParams };

export function pathSegments(path: string): string[] {
  const trimmed = path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path;
  const relative = trimmed.startsWith("/") ? trimmed.slice(1) : trimmed;
  return relative === "" ? [] : relative.split("/");
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function matchOne(pattern: string[], segments: string[]): { params: Record<string, string>; literals: number } | undefined {
  if (pattern.length !== segments.length) return undefined;
  const params: Record<string, string> = {};
  let literals = 0;
  for (let i = 0; i < pattern.length; i += 1) {
    const want = pattern[i];
    const have = segments[i];
    if (want.startsWith(":")) {
      if (have === "") return undefined;
      params[want.slice(1)] = decodeSegment(have);
    } else if (want === have) {
      literals += 1;
    } else {
      return undefined;
    }
  }
  return { params, literals };
}

/** The route that `pathname` shows, or undefined when no route matches it. */
export function matchRoute<R extends RouteDefinition>(routes: readonly R[], pathname: string): RouteMatch<R> | undefined {
  const segments = pathSegments(pathname);
  let best: { route: R; params: Record<string, string>; literals: number } | undefined;
  for (const route of routes) {
    const found = matchOne(pathSegments(route.path), segments);
    if (found && (!best || found.literals > best.literals)) best = { route, ...found };
  }
  return best && { route: best.route, params: { ...best.route.params, ...best.params } };
}
