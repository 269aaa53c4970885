// The shipment's records and their arithmetic, the loader of a stored consignment, and the save
// that writes a consignment with its item lines to the cloud store and the local tables.
import { getCompanyId } from "../../session/session";
import { newCloudId } from "../../cloud/cloudStore";
import { registerDerivedFields } from "../../cloud/merge";
import { prepareWrite, saveByRule, type CloudSaved, type DocumentClash } from "../../cloud/saveRule";
import {
  ClaimRefusal,
  claimMessages,
  isClaimRefusal,
  lrKeptOffBill,
  lrNumberHeld,
  lrNumberReleased,
  normalisedNumber,
  saveClaimed,
  type ClaimPlan,
  type Holder,
} from "../claims/claimData";
import { billHoldingLr, billLockedChanges, changesText } from "./billLock";
import { lrPostingWrites } from "../postings/lrPostings";
import { randomCloudId } from "../../db/cloudId";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";
import {
  formatAmount,
  formatCount,
  lrDateFromInput,
  lrDateInputValue,
  lrDateText,
  parseAmount,
  todayAsLrDate,
  validDate,
} from "../common/values";
import { roundPaise } from "../common/money";

export const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
export const CONSIGNMENT_ITEMS = "LOGISTICS_CONSIGNMENT_ITEMS";

/** An LR's figures worked out from its lines (see withTotals), settled after a pull by lrTotals.ts. */
export const LR_TOTAL_FIELDS = ["totalQty", "totalWeightKg", "totalAmount"] as const;
registerDerivedFields(CONSIGNMENTS, LR_TOTAL_FIELDS);

export const packagingTypes = ["Box", "Bag", "Unit", "Carton", "Pallet", "Drum", "Crate", "Container"] as const;
export const paymentModes = ["To Pay", "Paid", "TBB"] as const;

export { formatAmount, formatCount, lrDateFromInput, lrDateInputValue, lrDateText, parseAmount, todayAsLrDate };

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

let lastLineNumber = 0;

/** The number a line's id starts with: its place among its consignment's lines. */
function lineNumber(id: SqlValue | undefined): number {
  const leading = /^\d+/.exec(String(id ?? ""));
  return leading ? Number(leading[0]) : 0;
}

/**
 * A new line's id: its place after `lines` (the consignment's lines on the page) as a number
 * 13 digits wide, then "L" and eight random letters and digits. A consignment's lines are read
 * back ordered by that number, then by id (the letter ends the number), so a line added later
 * sorts after every line the clerk saw, on every computer, whatever their clocks say. Lines made
 * before on this page count too, so lines added one after another keep their order. The random
 * part keeps two computers that add a line to the same consignment at once from writing the
 * same document. (Lines made before this numbering start with their time of creation, a larger
 * number: a line added to such a consignment still comes after them.)
 */
export function newLineId(lines: readonly DbRecord[] = []): string {
  const highest = lines.reduce((max, line) => Math.max(max, lineNumber(line.id)), 0);
  lastLineNumber = Math.max(highest, lastLineNumber) + 1;
  return `${String(lastLineNumber).padStart(13, "0")}L${randomCloudId().slice(0, 8)}`;
}

/** A new item line with a fresh id, placed after `lines`. */
export function newItemLine(lines: readonly DbRecord[] = []): DbRecord {
  return {
    id: newLineId(lines),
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
  if (field === "qty" || field === "rate") changed.amount = roundPaise(parseAmount(changed.qty) * parseAmount(changed.rate));
  return changed;
}

/** The sum of the lines' amounts, each kept to the paisa: the printed lines add up to it. */
export function itemsTotal(items: readonly DbRecord[]): number {
  return roundPaise(items.reduce((sum, line) => sum + roundPaise(parseAmount(line.amount)), 0));
}

/** The consignment with its three totals recomputed from the lines and the charges. */
export function withTotals(consignment: DbRecord, items: readonly DbRecord[]): DbRecord {
  return {
    ...consignment,
    totalQty: items.reduce((sum, line) => sum + parseAmount(line.qty), 0),
    // Weights to the gram, so 0.1 + 0.2 kg is stored as 0.3.
    totalWeightKg: Math.round(items.reduce((sum, line) => sum + parseAmount(line.weightKg), 0) * 1000) / 1000,
    totalAmount: roundPaise(
      itemsTotal(items) +
        roundPaise(parseAmount(consignment.freightAmount)) +
        roundPaise(parseAmount(consignment.insuranceAmount)) +
        roundPaise(parseAmount(consignment.otherCharges)),
    ),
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

export type StoredShipment = {
  consignment: DbRecord;
  items: DbRecord[];
  /** Kept on this computer, to be sent when the store can be reached again. */
  queued?: boolean;
  /** Kept on this computer because another computer changed the same fields meanwhile; the user chooses. */
  conflict?: DocumentClash[];
};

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
      // The lines are written concurrently, so their rows lie in any order; their ids start with
      // their places, given as the clerk added them (see newLineId).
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

/** The consignment's money fields as numbers kept to the paisa, as they are stored. */
export function paiseAmounts(consignment: DbRecord): DbRecord {
  const money: DbRecord = {};
  for (const field of ["freightAmount", "insuranceAmount", "otherCharges", "totalAmount"]) {
    money[field] = roundPaise(parseAmount(consignment[field]));
  }
  return money;
}

const isUnset = (value: SqlValue | undefined) =>
  value === undefined || value === null || value === "" || value === 0 || value === "0";

/**
 * Saves the consignment and its lines in one atomic cloud commit (another computer never sees
 * the consignment without its lines), then writes them to the local tables; when the store
 * cannot be reached they are written locally at once and wait to be sent (`queued`).
 * `removedItems` are stored lines taken off the page: they are written inactive, so they leave
 * the consignment in the cloud and locally. Returns what was stored (the consignment with its
 * id, and the page's lines with theirs), or 0 when the store refused the save or nobody is
 * signed in; then nothing was written anywhere. `postings` gives the writes of the books that go
 * with the consignment as stored (its ledger entries); they are part of the same commit. The LR
 * claims its number in the store (and lets its old number go when renumbered): the save raises
 * a ClaimRefusal naming the other LR when the number is taken there. An LR on an active bill
 * keeps its freight, lines, parties and state of not cancelled (see billLock.ts): a save that
 * changes them raises a ClaimRefusal naming the bill, here or, when the bill was made on
 * another computer and not pulled yet, from the store.
 */
export async function saveConsignment(
  consignment: DbRecord,
  items: readonly DbRecord[],
  removedItems: readonly DbRecord[] = [],
  postings: (stored: DbRecord) => Promise<CloudSaved[]> = async () => [],
): Promise<StoredShipment | 0> {
  try {
    const companyId = getCompanyId();
    if (!companyId) throw new Error("nobody is signed in");
    const billPlans = await billLockPlans(consignment, items, removedItems);
    const now = Date.now();
    const savedConsignment = await prepareWrite(CONSIGNMENTS, {
      ...consignment,
      ...paiseAmounts(consignment),
      cid: companyId,
      createOn: isUnset(consignment.createOn) ? now : consignment.createOn,
      isActive: "Y",
    });
    const lrId = savedConsignment.id;
    const lineRecords: DbRecord[] = [
      ...items.map((line) => ({
        ...line,
        amount: roundPaise(parseAmount(line.amount)),
        lrId,
        createOn: isUnset(line.createOn) ? now : (line.createOn as SqlValue),
        isActive: "Y",
      })),
      ...removedItems.map((line) => ({ ...line, lrId, isActive: "N" })),
    ];
    const lines: CloudSaved[] = [];
    for (const line of lineRecords) lines.push(await prepareWrite(CONSIGNMENT_ITEMS, line));
    const books = await postings(savedConsignment.record);
    const { queued, conflict } = await saveClaimed([savedConsignment, ...lines, ...books], [
      ...(await numberClaims(savedConsignment.record)),
      ...billPlans,
    ]);
    return {
      consignment: savedConsignment.record,
      items: lines.slice(0, items.length).map((line) => line.record),
      queued,
      ...(conflict ? { conflict } : {}),
    };
  } catch (error) {
    if (isClaimRefusal(error)) throw error;
    console.log("Error saving logistics shipment:", errorText(error));
    return 0;
  }
}

/**
 * The claim plans of a stored LR's save that changes what a bill is made of: refused at once
 * with the bill's number when this computer knows a bill holding the LR, else one plan that
 * has the store check that no bill took it meanwhile (a "TBB" LR's). None for a new LR or
 * another change.
 */
async function billLockPlans(consignment: DbRecord, items: readonly DbRecord[], removedItems: readonly DbRecord[]): Promise<ClaimPlan[]> {
  const id = String(consignment.id ?? "");
  if (id === "") return [];
  const stored = await getConsignmentById(id);
  if (!stored) return [];
  const changes = billLockedChanges(stored, consignment, items, removedItems);
  if (changes.length === 0) return [];
  const what = changesText(changes);
  const lrNo = String(stored.consignment.lrNo ?? consignment.lrNo ?? "").trim();
  const bill = await billHoldingLr(id);
  if (bill) throw new ClaimRefusal(claimMessages.lrBilled(lrNo, bill.vchNo, what));
  // Only a "TBB" LR is billed: the others' saves leave the claim alone.
  const billable = [stored.consignment.paymentMode, consignment.paymentMode].some((mode) => String(mode ?? "").trim() === "TBB");
  if (!billable) return [];
  const holder: Holder = { table: CONSIGNMENTS, id, no: lrNo, date: Number(consignment.lrDate ?? 0) };
  return [lrKeptOffBill({ id, lrNo }, holder, what)];
}

/** The LR's number held by it, and the number it carried before let go when it was renumbered. */
async function numberClaims(lr: DbRecord): Promise<ClaimPlan[]> {
  const lrNo = String(lr.lrNo ?? "").trim();
  const holder: Holder = { table: CONSIGNMENTS, id: String(lr.id), no: lrNo, date: Number(lr.lrDate ?? 0) };
  const plans: ClaimPlan[] = [];
  if (lrNo !== "") plans.push(await lrNumberHeld(lrNo, holder));
  const before = await new SelectQueryBuilder().from(CONSIGNMENTS).where("id = ?", [holder.id]).getRow<DbRecord>();
  const oldNo = String(before?.lrNo ?? "").trim();
  if (oldNo !== "" && normalisedNumber(oldNo) !== normalisedNumber(lrNo)) plans.push(await lrNumberReleased(oldNo, holder));
  return plans;
}

/** The LR's save as a page makes it: the LR, its lines and the ledger postings it carries. */
export function saveLr(consignment: DbRecord, items: readonly DbRecord[], removedItems: readonly DbRecord[] = []): Promise<StoredShipment | 0> {
  return saveConsignment(consignment, items, removedItems, lrPostingWrites);
}

/**
 * Saves a change of an LR's state made elsewhere (a trip taking it on, moving or letting it
 * go): the whole stored record by the save rule. Returns its id; raises when it is not saved.
 */
export async function saveLrState(lr: DbRecord): Promise<string> {
  return saveByRule(CONSIGNMENTS, lr);
}

/** The write of such a change, for a save that commits it with records of its own (a trip's). */
export function lrStateWrite(lr: DbRecord): Promise<CloudSaved> {
  return prepareWrite(CONSIGNMENTS, lr);
}
