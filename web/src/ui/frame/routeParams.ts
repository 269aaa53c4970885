// The parameters of the route that chose the current page ("id" for the forms).
import { createContext, useContext } from "react";
import type { RouteParams } from "./routeMatch";

export const RouteParamsContext = createContext<RouteParams>({});

export function useRouteParams(): RouteParams {
  return useContext(RouteParamsContext);
}
