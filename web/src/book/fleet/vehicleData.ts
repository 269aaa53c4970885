// The fleet's records: reading the signed-in company's vehicles from the local table, saving
// one vehicle by the save rule, and the value rules the list and the form share (dates kept as
// midnight UTC of a calendar day, decimals that may be left empty, the search and the counts).
import { getCompanyId } from "../../session/session";
import { saveByRule } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";

export const VEHICLES_TABLE = "LOGISTICS_VEHICLES";

export const vehicleTypes = ["Heavy", "Light", "Container", "Trailer", "Tanker", "Reefer"] as const;

/** The five dates of a vehicle's papers, in the order the form shows them. */
export const vehicleDateFields = [
  { field: "registrationDate", label: "Reg. Date", expiry: false },
  { field: "insuranceExpiry", label: "Insu. Expiry", expiry: true },
  { field: "permitExpiry", label: "Permit Exp.", expiry: true },
  { field: "fitnessExpiry", label: "Fitness Exp.", expiry: true },
  { field: "pucExpiry", label: "PUC Expiry", expiry: true },
] as const;

/** A new vehicle, before the user has typed anything. */
export function newVehicle(): DbRecord {
  return {
    id: "",
    vehicleNo: "",
    vehicleModel: "",
    vehicleType: "Heavy",
    capacityKg: 0,
    dimLength: 0,
    dimWidth: 0,
    dimHeight: 0,
    ownerName: "",
    ownerPhone: "",
    registrationDate: 0,
    insuranceExpiry: 0,
    permitExpiry: 0,
    fitnessExpiry: 0,
    pucExpiry: 0,
    cid: "",
    isActive: "Y",
  };
}

/**
 * The signed-in company's active vehicles (with `includeInactive`, the deactivated ones too) by
 * vehicle number; none (and nothing read) when nobody is signed in.
 */
export async function getVehicleList(options: { includeInactive?: boolean } = {}): Promise<DbRecord[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    return await new SelectQueryBuilder()
      .from(VEHICLES_TABLE)
      .where(options.includeInactive ? "cid = ?" : "cid = ? AND isActive = 'Y'", [companyId])
      .orderBy("vehicleNo ASC")
      .getRows<DbRecord>();
  } catch (error) {
    console.log("Failed to load vehicles from SQLite:", errorText(error));
    return [];
  }
}

/** The local row of one vehicle, or undefined when there is none or the read fails. */
export async function getVehicleById(id: string): Promise<DbRecord | undefined> {
  try {
    return await new SelectQueryBuilder()
      .from(VEHICLES_TABLE)
      .where("id = ?", [id])
      .getRow<DbRecord>();
  } catch (error) {
    console.log(`Failed to load vehicle ${id}:`, errorText(error));
    return undefined;
  }
}

/**
 * Saves one vehicle of the signed-in company: to the cloud store first, then to the local
 * table (the form gives the number in the usual grouping, see formatVehicleNo). A save keeps
 * the vehicle active or deactivated as the record says (a record without the flag is active)
 * and keeps the time it was first created. Returns the vehicle's id, or 0 when nothing could be saved (nobody signed
 * in, or the cloud refused the write; then nothing has been written locally either).
 */
export async function saveVehicle(record: DbRecord): Promise<string | 0> {
  try {
    const companyId = getCompanyId();
    if (!companyId) throw new Error("nobody is signed in");
    const { id, ...fields } = record;
    const createdAt = Number(record.createOn);
    const stored: DbRecord = {
      // An empty id asks the save rule for a new cloud id.
      ...(typeof id === "string" && id !== "" ? { id } : {}),
      ...fields,
      cid: companyId,
      createOn: record.createOn != null && Number.isFinite(createdAt) && createdAt !== 0 ? createdAt : Date.now(),
      isActive: record.isActive === "N" ? "N" : "Y",
    };
    return await saveByRule(VEHICLES_TABLE, stored);
  } catch (error) {
    console.log("Error saving vehicle:", errorText(error));
    return 0;
  }
}

// --- vehicle numbers ------------------------------------------------------------------------

/** A vehicle number as compared: upper case, letters and digits only ("mh14 gu-7788" is "MH14GU7788"). */
export function vehicleNoKey(text: string): string {
  return text.toUpperCase().replace(/[^A-Z0-9]/g, "");
}

// A registration: state, district (1-2 digits), series (0-3 letters), number (1-4 digits); or
// the Bharat series: year, "BH", four digits, one or two letters.
const STATE_REGISTRATION = /^([A-Z]{2})(\d{1,2})([A-Z]{0,3})(\d{1,4})$/;
const BHARAT_REGISTRATION = /^(\d{2})(BH)(\d{4})([A-Z]{1,2})$/;

/**
 * A vehicle number in upper case and the usual grouping, "MH 14 GU 7788" or "22 BH 1234 AA",
 * however it was typed ("mh14gu7788", "MH-14-GU-7788"). A number of neither form is kept in
 * upper case with its spaces tidied.
 */
export function formatVehicleNo(text: string): string {
  const key = vehicleNoKey(text);
  const parts = STATE_REGISTRATION.exec(key) ?? BHARAT_REGISTRATION.exec(key);
  if (parts) return parts.slice(1).filter((part) => part !== "").join(" ");
  return text.toUpperCase().trim().replace(/\s+/g, " ");
}

/**
 * What keeps the vehicle number from being saved: none typed, or another vehicle of the company
 * (active or not) with the same number, spaces, hyphens and case aside. Raises on a failed read.
 */
export async function vehicleNoProblem(vehicleNo: string, ownId: string): Promise<string | undefined> {
  const key = vehicleNoKey(vehicleNo);
  if (key === "") return "Vehicle Number is required";
  const companyId = getCompanyId();
  if (!companyId) return undefined;
  const others = await new SelectQueryBuilder()
    .select(["id", "vehicleNo", "isActive"])
    .from(VEHICLES_TABLE)
    .where("cid = ? AND id <> ? AND vehicleNo IS NOT NULL", [companyId, ownId])
    .getRows<DbRecord>();
  const same = others.find((row) => vehicleNoKey(String(row.vehicleNo)) === key);
  if (!same) return undefined;
  return same.isActive === "N"
    ? `Vehicle ${String(same.vehicleNo)} is already in the fleet, deactivated: open it from the list (Show deactivated) and activate it`
    : `Vehicle ${String(same.vehicleNo)} is already in the fleet`;
}

// --- value rules ---------------------------------------------------------------------------

const DAY_MS = 86_400_000;

/** True when the value names a date: a number other than 0 (null, empty text and 0 mean none). */
export function hasDate(value: SqlValue | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value) && value !== 0;
}

/** The calendar day a stored date stands for: the UTC day, since dates are kept as midnight UTC. */
function utcDayParts(ms: number): { year: string; month: string; day: string } {
  const date = new Date(ms);
  return {
    year: String(date.getUTCFullYear()).padStart(4, "0"),
    month: String(date.getUTCMonth() + 1).padStart(2, "0"),
    day: String(date.getUTCDate()).padStart(2, "0"),
  };
}

/** DD-MM-YYYY of a stored date, or "-" when there is none. */
export function formatDayMonthYear(value: SqlValue | undefined): string {
  if (!hasDate(value)) return "-";
  const { year, month, day } = utcDayParts(value);
  return `${day}-${month}-${year}`;
}

/** The value of a date input (YYYY-MM-DD) for a stored date; empty when there is none. */
export function dateInputValue(value: SqlValue | undefined): string {
  if (!hasDate(value)) return "";
  const { year, month, day } = utcDayParts(value);
  return `${year}-${month}-${day}`;
}

/** The stored value of a date input's text: midnight UTC of the day, or null when cleared or unreadable. */
export function dateFromInput(text: string): number | null {
  const match = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  // setUTCFullYear takes the year as it stands (Date.UTC would read 0-99 as 1900-1999). While
  // a year is being typed the input reports "0002", "0020", ...; each must read back the same,
  // or the field would be rewritten under the typist's fingers.
  const date = new Date(0);
  const ms = date.setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isFinite(ms) ? ms : null;
}

/** A number field's text as a decimal, or null when it is cleared or holds no number. */
export function decimalFromInput(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** Midnight UTC of the user's own calendar day at `now`: the day stored dates are compared with. */
function todayAsStoredDate(now: number): number {
  const local = new Date(now);
  return Date.UTC(local.getFullYear(), local.getMonth(), local.getDate());
}

/**
 * How a paper's expiry stands on the user's calendar day at `now`. A paper is valid through
 * its expiry day and lapses the day after. "missing" is a date that was never entered.
 */
export type ExpiryState = "missing" | "expired" | "due" | "valid";

export const EXPIRY_WARNING_DAYS = 30;

/** Whole days from the user's today at `now` to the stored date's day (negative once past). */
export function daysUntil(value: number, now: number): number {
  return Math.round((Math.floor(value / DAY_MS) * DAY_MS - todayAsStoredDate(now)) / DAY_MS);
}

export function expiryState(value: SqlValue | undefined, now: number): ExpiryState {
  if (!hasDate(value)) return "missing";
  const days = daysUntil(value, now);
  if (days < 0) return "expired";
  if (days <= EXPIRY_WARNING_DAYS) return "due";
  return "valid";
}

/** Vehicles whose insurance date is set and has passed; vehicles without one are not counted. */
export function countExpiredInsurance(rows: readonly DbRecord[], now: number): number {
  return rows.filter((row) => expiryState(row.insuranceExpiry, now) === "expired").length;
}

export function countHeavyVehicles(rows: readonly DbRecord[]): number {
  return rows.filter((row) => row.vehicleType === "Heavy").length;
}

/**
 * The rows whose vehicle number, owner or type contains the search text, ignoring case; a
 * number also found with its spaces and hyphens aside ("mh11" finds "MH 11 CD 4321").
 */
export function filterVehicles(rows: readonly DbRecord[], search: string): DbRecord[] {
  const needle = search.toLowerCase();
  if (needle === "") return [...rows];
  const numberNeedle = vehicleNoKey(search);
  const text = (value: SqlValue | undefined) => (value == null ? "" : String(value)).toLowerCase();
  return rows.filter(
    (row) =>
      text(row.vehicleNo).includes(needle) ||
      (numberNeedle !== "" && vehicleNoKey(text(row.vehicleNo)).includes(numberNeedle)) ||
      text(row.ownerName).includes(needle) ||
      text(row.vehicleType).includes(needle),
  );
}
