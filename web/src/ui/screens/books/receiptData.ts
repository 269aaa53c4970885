// Receipts: money received from a party into a cash, bank or UPI ledger, settled against the
// party's open bills (oldest first unless the clerk says otherwise) with the rest "on account".
// A receipt is one APP_AC_VOUCHER row per settled bill (refType "Agst Ref", refNo the bill's
// number) and one for the part on account (refType "On Account"), all sharing the receipt's
// number, and two ledger entries: the party credited and the cash or bank ledger debited.
import { getCompanyId } from "../../../session/session";
import { newCloudId } from "../../../cloud/cloudStore";
import { prepareWrite, saveWrites, type CloudSaved } from "../../../cloud/saveRule";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../../db/record";
import { roundPaise } from "../shipment/money";
import { getNumberPrefix } from "../shipment/numberSeries";
import { lrDateText, parseAmount } from "../shipment/shipmentData";
import { BILLS, SALES_GROUP, financialYearLabel, financialYearStart, nextSerial } from "./billData";
import { ENTRIES, entryRecords } from "./postings";

export const AC_VOUCHERS = "APP_AC_VOUCHER";
export const RECEIPT_TYPE = 123;
export const RECEIPT = "Receipt";
export const receiptModes = ["Cash", "Bank", "UPI"] as const;
export type ReceiptMode = (typeof receiptModes)[number];

export type OpenBill = { id: string; vchNo: string; date: number; dueDate: number; total: number; settled: number; balance: number };

/** The party's active bills with money still due on them, oldest first. Raises on a failed read. */
export async function getOpenBills(partyId: string): Promise<OpenBill[]> {
  const rows = await new SelectQueryBuilder()
    .select([
      "b.id",
      "b.vchNo",
      "b.longDate",
      "b.dueDate",
      "b.grandTotal",
      `(SELECT COALESCE(SUM(r.amount), 0) FROM ${AC_VOUCHERS} AS r WHERE r.isActive = 'Y' AND r.vchType = ${RECEIPT_TYPE} ` +
        "AND r.refType = 'Agst Ref' AND r.refNo = b.vchNo AND r.crLedgerId = b.ledgerId) AS settled",
    ])
    .from(`${BILLS} AS b`)
    .where("b.isActive = 'Y' AND b.vchGroup = ? AND b.ledgerId = ?", [SALES_GROUP, partyId])
    .orderBy(["b.longDate", "b.fYear", "CAST(b.slNo AS INTEGER)", "b.vchNo"])
    .getRows<DbRecord>();
  return rows
    .map((row) => {
      const total = roundPaise(parseAmount(row.grandTotal));
      const settled = roundPaise(parseAmount(row.settled));
      return {
        id: String(row.id),
        vchNo: String(row.vchNo ?? ""),
        date: Number(row.longDate ?? 0),
        dueDate: Number(row.dueDate ?? 0),
        total,
        settled,
        balance: roundPaise(total - settled),
      };
    })
    .filter((bill) => bill.balance > 0);
}

/** Settles `amount` against the bills in their order, each up to its balance; the rest is on account. */
export function allocateOldestFirst(amount: number, bills: readonly OpenBill[]): { allocations: Map<string, number>; onAccount: number } {
  let left = roundPaise(amount);
  const allocations = new Map<string, number>();
  for (const bill of bills) {
    if (left <= 0) break;
    const part = Math.min(left, bill.balance);
    allocations.set(bill.id, part);
    left = roundPaise(left - part);
  }
  return { allocations, onAccount: Math.max(0, left) };
}

export type ReceiptDraft = {
  party: DbRecord;
  date: number;
  amount: number;
  /** The cash, bank or UPI ledger the money went into. */
  account: DbRecord;
  mode: ReceiptMode;
  instNo: string;
  instDate: number;
  narration: string;
  /** Amount settled per open bill (by bill id); what is left of the amount is on account. */
  allocations: ReadonlyMap<string, number>;
};

export type SavedReceipt = { id: string; vchNo: string; onAccount: number; queued: boolean };

/** What stops the receipt, as the page shows it; undefined when it can be saved. */
export function receiptProblem(draft: ReceiptDraft, bills: readonly OpenBill[]): string | undefined {
  if (!draft.party.id) return "Choose the party.";
  if (!draft.account.id) return "Choose the cash, bank or UPI ledger.";
  if (!(draft.amount > 0)) return "The amount must be more than 0.";
  if (!draft.date) return "Receipt Date is required.";
  let settled = 0;
  for (const [billId, part] of draft.allocations) {
    if (part < 0) return "A settled amount cannot be negative.";
    if (part === 0) continue;
    const bill = bills.find((open) => open.id === billId);
    if (!bill) return "A settled bill is no longer open.";
    if (part > bill.balance) return `More than the balance of bill ${bill.vchNo} is settled.`;
    settled += part;
  }
  if (roundPaise(settled) > roundPaise(draft.amount)) return "The settled amounts add up to more than the amount received.";
  return undefined;
}

/** Saves a receipt (its voucher rows and two entries) in one commit. Raises with the page's message. */
export async function saveReceipt(draft: ReceiptDraft): Promise<SavedReceipt> {
  const bills = await getOpenBills(String(draft.party.id ?? ""));
  const problem = receiptProblem(draft, bills);
  if (problem) throw new Error(problem);
  if (!getCompanyId()) throw new Error("Nobody is signed in.");
  const amount = roundPaise(draft.amount);
  const fy = financialYearStart(draft.date);
  const prefix = `${getNumberPrefix()}/RC/${financialYearLabel(fy)}/`;
  const serial = await nextSerial(AC_VOUCHERS, prefix);
  const vchNo = `${prefix}${serial}`;
  const id = await newCloudId(AC_VOUCHERS);
  const now = Date.now();
  const partyId = String(draft.party.id);
  const partyName = String(draft.party.ledgerName ?? "");
  const accountName = String(draft.account.ledgerName ?? "");
  const common: DbRecord = {
    longDate: draft.date,
    prefix,
    fYear: String(fy),
    vchNo,
    vchGroup: RECEIPT_TYPE,
    vchType: RECEIPT_TYPE,
    drLedgerId: String(draft.account.id),
    crLedgerId: partyId,
    particulars: accountName,
    notes: draft.narration,
    Mode: draft.mode,
    instNo: draft.instNo,
    instDate: draft.instDate ? lrDateText(draft.instDate) : "",
    bankName: draft.mode === "Cash" ? "" : accountName,
    totalAmount: amount,
    taxAmount: 0,
    createOn: now,
    createBy: "",
    modifyOn: now,
    modifyBy: "",
    isActive: "Y",
  };
  const rows: DbRecord[] = [];
  let settled = 0;
  let index = 0;
  for (const bill of bills) {
    const part = roundPaise(draft.allocations.get(bill.id) ?? 0);
    if (part <= 0) continue;
    index += 1;
    settled = roundPaise(settled + part);
    rows.push({
      ...common,
      id: `${id}A${index}`,
      amount: part,
      refType: "Agst Ref",
      refNo: bill.vchNo,
      refDate: lrDateText(bill.date),
      refAmount: String(bill.total),
      refDueDate: lrDateText(bill.dueDate),
    });
  }
  const onAccount = roundPaise(amount - settled);
  if (onAccount > 0) {
    rows.push({ ...common, id: `${id}A${index + 1}`, amount: onAccount, refType: "On Account", refNo: "", refDate: "", refAmount: "", refDueDate: "" });
  }
  const note = draft.narration || [draft.mode, draft.instNo].filter(Boolean).join(" ");
  const entries = entryRecords({ id, vchType: RECEIPT, vchGroup: "Receipt", vchNo, date: draft.date }, [
    {
      suffix: "E1",
      ledgerId: partyId,
      debit: 0,
      credit: amount,
      particulars: accountName,
      note,
      refType: settled > 0 ? "Agst Ref" : "On Account",
      refAdjustmentTotal: settled,
      refOnAccountTotal: onAccount,
    },
    { suffix: "E2", ledgerId: String(draft.account.id), debit: amount, credit: 0, particulars: partyName, note },
  ], now);
  const writes: CloudSaved[] = [];
  for (const row of rows) writes.push(await prepareWrite(AC_VOUCHERS, row));
  for (const entry of entries) writes.push(await prepareWrite(ENTRIES, entry));
  const { queued } = await saveWrites(writes);
  return { id, vchNo, onAccount, queued };
}

export type ReceiptRow = { vchNo: string; date: number; partyName: string; accountName: string; mode: string; amount: number; onAccount: number; settledBills: string };

/** The receipts, newest first: one row per receipt number. Raises on a failed read. */
export async function getReceiptList(): Promise<ReceiptRow[]> {
  const rows = await new SelectQueryBuilder()
    .select([
      "r.vchNo",
      "MAX(r.longDate) AS date",
      "MAX(p.ledgerName) AS partyName",
      "MAX(r.particulars) AS accountName",
      "MAX(r.Mode) AS mode",
      "SUM(r.amount) AS amount",
      "SUM(CASE WHEN r.refType = 'On Account' THEN r.amount ELSE 0 END) AS onAccount",
      "GROUP_CONCAT(NULLIF(r.refNo, ''), ', ') AS settledBills",
    ])
    .from(`${AC_VOUCHERS} AS r`)
    .leftJoin("APP_LEDGER_MASTER AS p", "p.id = r.crLedgerId")
    .where("r.isActive = 'Y' AND r.vchType = ?", [RECEIPT_TYPE])
    .groupBy("r.vchNo")
    .orderBy(["date DESC", "MAX(r.createOn) DESC"])
    .getRows<Record<string, SqlValue>>();
  return rows.map((row) => ({
    vchNo: String(row.vchNo ?? ""),
    date: Number(row.date ?? 0),
    partyName: String(row.partyName ?? ""),
    accountName: String(row.accountName ?? ""),
    mode: String(row.mode ?? ""),
    amount: roundPaise(parseAmount(row.amount)),
    onAccount: roundPaise(parseAmount(row.onAccount)),
    settledBills: String(row.settledBills ?? ""),
  }));
}

