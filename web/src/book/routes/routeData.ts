// The routes: reading them from the local table, saving one by the save rule, finding a route
// by the name typed on the shipment page. The routes' table carries no company id: a company
// database holds only its own routes.
import { saveByRule } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";

export const ROUTES_TABLE = "LOGISTICS_ROUTES";

export function newRoute(): DbRecord {
  return {
    id: "",
    routeName: "",
    sourcePlace: "",
    destinationPlace: "",
    distanceKm: null,
    estimatedHours: null,
    baseRate: null,
    createOn: 0,
    isActive: "Y",
  };
}

/**
 * A route made from a name typed on the shipment page. "Nagpur to Pune" (or "Nagpur - Pune")
 * gives its two places; any other name is kept as the name alone.
 */
export function routeFromName(name: string): DbRecord {
  const routeName = name.trim();
  const parts = routeName.split(/\s+to\s+|\s+-\s+|\s*→\s*/i);
  const places = parts.length === 2 && parts.every((part) => part.trim() !== "");
  return {
    ...newRoute(),
    routeName,
    sourcePlace: places ? parts[0].trim() : "",
    destinationPlace: places ? parts[1].trim() : "",
  };
}

export async function getRouteList(): Promise<DbRecord[]> {
  try {
    return await new SelectQueryBuilder()
      .from(ROUTES_TABLE)
      .where("isActive = 'Y'")
      .orderBy(["routeName COLLATE NOCASE ASC", "id"])
      .getRows<DbRecord>();
  } catch (error) {
    console.log("Failed to load routes from SQLite:", errorText(error));
    return [];
  }
}

export async function getRouteById(id: string): Promise<DbRecord | undefined> {
  try {
    return await new SelectQueryBuilder().from(ROUTES_TABLE).where("id = ?", [id]).getRow<DbRecord>();
  } catch (error) {
    console.log(`Failed to load route ${id}:`, errorText(error));
    return undefined;
  }
}

/** The active route of that name (ignoring case and spaces around it). Raises when the read fails. */
export async function findRouteByName(name: string): Promise<DbRecord | undefined> {
  return new SelectQueryBuilder()
    .from(ROUTES_TABLE)
    .where("isActive = 'Y' AND UPPER(TRIM(routeName)) = UPPER(TRIM(?))", [name])
    .orderBy("createOn ASC")
    .getRow<DbRecord>();
}

export function routeProblem(route: DbRecord): string | undefined {
  if (String(route.routeName ?? "").trim() === "") return "Route Name is required";
  return undefined;
}

/** Saves one route: cloud first, then the local table. Returns its id, or 0 when the cloud write failed. */
export async function saveRoute(record: DbRecord): Promise<string | 0> {
  try {
    const createdAt = Number(record.createOn);
    return await saveByRule(ROUTES_TABLE, {
      ...record,
      createOn: Number.isFinite(createdAt) && createdAt !== 0 ? createdAt : Date.now(),
      isActive: "Y",
    });
  } catch (error) {
    console.log("Error saving route:", errorText(error));
    return 0;
  }
}

/** The rows whose name or places hold the search text, ignoring case. */
export function filterRoutes(rows: readonly DbRecord[], search: string): DbRecord[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...rows];
  const text = (value: SqlValue | undefined) => (value == null ? "" : String(value)).toLowerCase();
  return rows.filter((row) =>
    [row.routeName, row.sourcePlace, row.destinationPlace].some((value) => text(value).includes(needle)),
  );
}

/**
 * The route a shipment names: its chosen route, else the active route of the typed name, else
 * a new route made from the name (saved by the save rule). Undefined when no name is given.
 * Raises when a new route cannot be saved.
 */
export async function resolveShipmentRoute(
  routeId: string,
  routeName: string,
): Promise<{ routeId: string; routeName: string } | undefined> {
  const name = routeName.trim();
  if (name === "") return undefined;
  if (routeId !== "") return { routeId, routeName: name };
  const existing = await findRouteByName(name);
  if (existing) return { routeId: String(existing.id), routeName: String(existing.routeName ?? name) };
  const id = await saveRoute(routeFromName(name));
  if (id === 0) throw new Error(`the new route "${name}" could not be saved`);
  return { routeId: id, routeName: name };
}
