// The routes' face: what the pages read and save of routes, and how a shipment's route is found.
export { ROUTES_TABLE, filterRoutes, getRouteById, getRouteList, newRoute, resolveShipmentRoute, routeProblem, saveRoute } from "./routeData";
