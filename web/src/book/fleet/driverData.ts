// The drivers: reading them from the local table, saving one by the save rule, and the rules
// the list and the form share. The drivers' table carries no company id: a company database
// holds only its own drivers.
import { saveByRule } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";

export const DRIVERS_TABLE = "LOGISTICS_DRIVERS";

export const DRIVER_ACTIVE = "Active";
export const driverStatuses = [DRIVER_ACTIVE, "On Leave", "Left"] as const;
export const bloodGroups = ["", "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-"] as const;

/** A new driver: every column of the table except the stamps the save sets. */
export function newDriver(): DbRecord {
  return {
    id: "",
    driverName: "",
    licenseNo: "",
    licenseExpiry: 0,
    phoneNo: "",
    address: "",
    emergencyContact: "",
    bloodGroup: "",
    dateOfJoining: 0,
    status: DRIVER_ACTIVE,
    createOn: 0,
    createBy: "",
    isActive: "Y",
  };
}

/** The active drivers (with `includeInactive`, the deactivated ones too) by name; none when the read fails (logged). */
export async function getDriverList(options: { includeInactive?: boolean } = {}): Promise<DbRecord[]> {
  try {
    return await new SelectQueryBuilder()
      .from(DRIVERS_TABLE)
      .where(options.includeInactive ? "1 = 1" : "isActive = 'Y'")
      .orderBy(["driverName COLLATE NOCASE ASC", "id"])
      .getRows<DbRecord>();
  } catch (error) {
    console.log("Failed to load drivers from SQLite:", errorText(error));
    return [];
  }
}

export async function getDriverById(id: string): Promise<DbRecord | undefined> {
  try {
    return await new SelectQueryBuilder().from(DRIVERS_TABLE).where("id = ?", [id]).getRow<DbRecord>();
  } catch (error) {
    console.log(`Failed to load driver ${id}:`, errorText(error));
    return undefined;
  }
}

/** A driver who can be put on a trip: on the books and not on leave or gone. */
export function isAvailableDriver(driver: DbRecord): boolean {
  const status = String(driver.status ?? "").trim();
  return driver.isActive === "Y" && (status === "" || status === DRIVER_ACTIVE);
}

/** The first missing required field, as the message the user sees. */
export function driverProblem(driver: DbRecord): string | undefined {
  if (String(driver.driverName ?? "").trim() === "") return "Driver Name is required";
  if (String(driver.licenseNo ?? "").trim() === "") return "Licence Number is required";
  return undefined;
}

/**
 * Saves one driver: cloud first, then the local table, active or deactivated as the record says
 * (a record without the flag is active). Returns its id, or 0 when the cloud write failed.
 */
export async function saveDriver(record: DbRecord): Promise<string | 0> {
  try {
    const createdAt = Number(record.createOn);
    return await saveByRule(DRIVERS_TABLE, {
      ...record,
      createOn: Number.isFinite(createdAt) && createdAt !== 0 ? createdAt : Date.now(),
      isActive: record.isActive === "N" ? "N" : "Y",
    });
  } catch (error) {
    console.log("Error saving driver:", errorText(error));
    return 0;
  }
}

/** The rows whose name, licence number or phone holds the search text, ignoring case. */
export function filterDrivers(rows: readonly DbRecord[], search: string): DbRecord[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...rows];
  const text = (value: SqlValue | undefined) => (value == null ? "" : String(value)).toLowerCase();
  return rows.filter((row) =>
    [row.driverName, row.licenseNo, row.phoneNo].some((value) => text(value).includes(needle)),
  );
}
