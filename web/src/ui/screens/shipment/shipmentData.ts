// The shipment's records and their arithmetic, the loader of a stored consignment, and the save
// that writes a consignment with its item lines to the cloud store and the local tables.
import { getCompanyId } from "../../../session/session";
import { newCloudId } from "../../../cloud/cloudStore";
import { writeLocalCopy, writeToCloud, type CloudSaved } from "../../../cloud/saveRule";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../../db/record";
import { formatMoney } from "../../frame/indianFormat";

export const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
export const CONSIGNMENT_ITEMS = "LOGISTICS_CONSIGNMENT_ITEMS";

export const packagingTypes = ["Box", "Bag", "Unit", "Carton", "Pallet", "Drum", "Crate", "Container"] as const;
export const paymentModes = ["To Pay", "Paid", "TBB"] as const;

/** Reads a typed or stored value as a decimal number; empty or unreadable values count as 0. */
export function parseAmount(value: SqlValue | undefined): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value !== "string") return 0;
  const text = value.trim();
  if (text === "") return 0;
  const number = Number(text);
  return Number.isFinite(number) ? number : 0;
}

/** A figure with two decimals in Indian digit grouping, without currency sign; unreadable values as 0.00. */
export function formatAmount(value: SqlValue | undefined): string {
  return formatMoney(parseAmount(value), 2);
}

/** The count figures of the pages (quantities, records), Indian digit grouping. */
export function formatCount(value: number): string {
  return new Intl.NumberFormat("en-IN", { maximumFractionDigits: 3 }).format(value);
}

// ---- dates ---------------------------------------------------------------------------------
// An LR date is a calendar day, stored as that day's midnight UTC; it is shown by its UTC
// calendar day everywhere, so a day entered in India reads the same on every screen and paper.

const pad2 = (n: number) => String(n).padStart(2, "0");

function validDate(value: SqlValue | undefined): Date | undefined {
  const ms = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(ms) || ms === 0) return undefined;
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** Today's local calendar day as midnight UTC in milliseconds. */
export function todayAsLrDate(now: Date = new Date()): number {
  return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
}

/** "DD-MM-YYYY" of the stored day; empty text for a date that is not set. */
export function lrDateText(value: SqlValue | undefined): string {
  const date = validDate(value);
  if (!date) return "";
  return `${pad2(date.getUTCDate())}-${pad2(date.getUTCMonth() + 1)}-${String(date.getUTCFullYear()).padStart(4, "0")}`;
}

/** The date input's "YYYY-MM-DD" text of the stored day; empty text for a date that is not set. */
export function lrDateInputValue(value: SqlValue | undefined): string {
  const date = validDate(value);
  if (!date) return "";
  return `${String(date.getUTCFullYear()).padStart(4, "0")}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

/** The stored form of a day chosen in the date input; 0 (not set) for a cleared or invalid field. */
export function lrDateFromInput(text: string): number {
  const match = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return 0;
  // setUTCFullYear takes the year as it stands; Date.UTC would read 0-99 as 1900-1999, and the
  // field, which reports "0002", "0020", ... while a year is typed, would be rewritten mid-way.
  const ms = new Date(0).setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isFinite(ms) ? ms : 0;
}

export function hasLrDate(consignment: DbRecord): boolean {
  return validDate(consignment.lrDate) !== undefined;
}

// ---- records -------------------------------------------------------------------------------

/** A new shipment: every column of the consignment table, dated today. */
export function newConsignment(now: Date = new Date()): DbRecord {
  return {
    id: "",
    lrNo: "",
    lrDate: todayAsLrDate(now),
    consignorId: "",
    consignorName: "",
    consigneeId: "",
    consigneeName: "",
    billingPartyId: "",
    billingPartyName: "",
    routeId: "",
    routeName: "",
    tripId: "",
    totalQty: 0,
    totalWeightKg: 0,
    freightAmount: 0,
    insuranceAmount: 0,
    otherCharges: 0,
    totalAmount: 0,
    paymentMode: "To Pay",
    deliveryStatus: "Booked",
    loadingDate: 0,
    deliveryDate: 0,
    cid: "",
    createBy: "",
    createOn: 0,
    updateOn: 0,
    isActive: "Y",
  };
}

let lastLineId = 0;

/**
 * A new item line. Its id is the time of its creation in milliseconds; two lines made within
 * the same millisecond get consecutive ids, so one can never overwrite the other when saved.
 */
export function newItemLine(): DbRecord {
  lastLineId = Math.max(Date.now(), lastLineId + 1);
  return {
    id: String(lastLineId),
    lrId: "",
    itemName: "",
    packagingType: "Box",
    qty: 0,
    weightKg: 0,
    rate: 0,
    amount: 0,
    isActive: "Y",
  };
}

/** A line with one field set to the typed text; a new quantity or rate recomputes the amount. */
export function changeLine(line: DbRecord, field: string, value: string): DbRecord {
  const changed: DbRecord = { ...line, [field]: value };
  if (field === "qty" || field === "rate") changed.amount = parseAmount(changed.qty) * parseAmount(changed.rate);
  return changed;
}

export function itemsTotal(items: readonly DbRecord[]): number {
  return items.reduce((sum, line) => sum + parseAmount(line.amount), 0);
}

/** The consignment with its three totals recomputed from the lines and the charges. */
export function withTotals(consignment: DbRecord, items: readonly DbRecord[]): DbRecord {
  return {
    ...consignment,
    totalQty: items.reduce((sum, line) => sum + parseAmount(line.qty), 0),
    totalWeightKg: items.reduce((sum, line) => sum + parseAmount(line.weightKg), 0),
    totalAmount:
      itemsTotal(items) +
      parseAmount(consignment.freightAmount) +
      parseAmount(consignment.insuranceAmount) +
      parseAmount(consignment.otherCharges),
  };
}

/** The first failed check of a shipment about to be saved, as the message the user sees. */
export function shipmentProblem(consignment: DbRecord, items: readonly DbRecord[]): string | undefined {
  if (String(consignment.lrNo ?? "").trim() === "") return "LR Number is required";
  if (!hasLrDate(consignment)) return "LR Date is required";
  if (items.length === 0) return "At least one item is required";
  return undefined;
}

// ---- loading and saving --------------------------------------------------------------------

export type StoredShipment = { consignment: DbRecord; items: DbRecord[] };

/** The stored consignment and its active lines, or undefined when there is none or the read fails. */
export async function getConsignmentById(id: string): Promise<StoredShipment | undefined> {
  try {
    const consignment = await new SelectQueryBuilder()
      .from(CONSIGNMENTS)
      .where("id = ?", [id])
      .getRow<DbRecord>();
    if (!consignment) return undefined;
    const items = await new SelectQueryBuilder()
      .from(CONSIGNMENT_ITEMS)
      .where("lrId = ? AND isActive = 'Y'", [id])
      // The lines are written concurrently, so their rows lie in any order; their ids are the
      // times they were added on the page, which is the order the clerk entered them.
      .orderBy(["CAST(id AS INTEGER)", "id"])
      .getRows<DbRecord>();
    return { consignment, items };
  } catch (error) {
    console.log(`Failed to load consignment ${id}:`, errorText(error));
    return undefined;
  }
}

/**
 * The consignment with its id: its own, or a new cloud id. The page takes the id before the
 * first save and keeps it, so a save repeated after a failure writes the same consignment
 * instead of leaving a second, line-less one in the cloud. Raises when nobody is signed in.
 */
export async function withConsignmentId(consignment: DbRecord): Promise<DbRecord> {
  if (String(consignment.id ?? "") !== "") return consignment;
  return { ...consignment, id: await newCloudId(CONSIGNMENTS) };
}

const isUnset = (value: SqlValue | undefined) =>
  value === undefined || value === null || value === "" || value === 0 || value === "0";

/**
 * Saves the consignment and its lines: the consignment's cloud write first; then every line
 * at once, each to the cloud and then to the local table; the consignment's local row last,
 * and only when every line reached the cloud. `removedItems` are stored lines taken off the
 * page: they are written inactive, so they leave the consignment in the cloud and locally.
 * Returns what was stored (the consignment with its id, and the page's lines with theirs), or
 * 0 when a cloud write failed or nobody is signed in.
 */
export async function saveConsignment(
  consignment: DbRecord,
  items: readonly DbRecord[],
  removedItems: readonly DbRecord[] = [],
): Promise<StoredShipment | 0> {
  try {
    const companyId = getCompanyId();
    if (!companyId) throw new Error("nobody is signed in");
    const now = Date.now();
    const savedConsignment = await writeToCloud(CONSIGNMENTS, {
      ...consignment,
      cid: companyId,
      createOn: isUnset(consignment.createOn) ? now : consignment.createOn,
      isActive: "Y",
    });
    const lrId = savedConsignment.id;

    const lineRecords: DbRecord[] = [
      ...items.map((line) => ({
        ...line,
        lrId,
        createOn: isUnset(line.createOn) ? now : (line.createOn as SqlValue),
        isActive: "Y",
      })),
      ...removedItems.map((line) => ({ ...line, lrId, isActive: "N" })),
    ];
    const lineResults = await Promise.allSettled(
      lineRecords.map(async (line): Promise<CloudSaved> => {
        const saved = await writeToCloud(CONSIGNMENT_ITEMS, line);
        await writeLocalCopy(saved);
        return saved;
      }),
    );
    // Every line write has ended; one that did not reach the cloud fails the save, and the
    // consignment's local row is then left for the pull loop to bring from the cloud.
    const failed = lineResults.find((result) => result.status === "rejected");
    if (failed) throw failed.reason;

    await writeLocalCopy(savedConsignment);
    const savedLines = lineResults
      .slice(0, items.length)
      .map((result) => (result as PromiseFulfilledResult<CloudSaved>).value.record);
    return { consignment: savedConsignment.record, items: savedLines };
  } catch (error) {
    console.log("Error saving logistics shipment:", errorText(error));
    return 0;
  }
}
