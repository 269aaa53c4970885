// Receipts: money received from a party into a cash, bank or UPI ledger, settled against the
// party's open items (oldest first unless the clerk says otherwise) with the rest "on account".
// The open items are the party's opening debit balance (see ledgers/openingBalance.ts), its
// freight bills and the "Paid" and "To Pay" LRs it pays (see lrPostings.ts). A receipt is the
// money voucher of moneyData.ts with the party credited and the cash or bank ledger debited:
// crLedgerId the party, drLedgerId the cash or bank ledger.
import { getCompanyId } from "../../session/session";
import type { CloudSaved } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { roundPaise } from "../common/money";
import { parseAmount, todayAsLrDate } from "../common/values";
import { LEDGER_TABLE } from "../ledgers/ledgerData";
import { OPENING_ITEM, OPENING_REF, openingDay, openingFigure } from "../ledgers/openingBalance";
import { BILLS, CONSIGNMENTS, SALES_GROUP, settledOnBill } from "../billing/billData";
import { LR_PAYER, lrPostingWrites } from "../postings/lrPostings";
import {
  AC_VOUCHERS,
  cancelMoney,
  getMoneyList,
  moneyModes,
  moneyProblem,
  openItem,
  saveMoney,
  settledSql,
  type MoneyDraft,
  type MoneyKind,
  type MoneyMode,
  type MoneyRow,
  type OpenItem,
  type SavedMoney,
} from "./moneyData";
import { voucherEntries } from "../postings/postings";
import { billSettling, billUnsettling, openingSettling, openingUnsettling, type ClaimPlan, type Holder } from "../claims/claimData";
import { RECEIPT_TYPE } from "../postings/bookTables";
import { cashReceiptProblem, cashReceivedOn } from "./cashLimit";

export { AC_VOUCHERS, allocateOldestFirst } from "./moneyData";
export { RECEIPT_TYPE };
export const RECEIPT = "Receipt";
export const receiptModes = moneyModes;
export type ReceiptMode = MoneyMode;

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

/**
 * The "Paid" and "To Pay" LRs the party pays with money still due on them, oldest first: the
 * company's active LRs of those modes, not cancelled, with an amount. Raises on a failed read.
 */
export async function getOpenLrs(partyId: string): Promise<OpenItem[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  const rows = await new SelectQueryBuilder()
    .select(["lc.id", "lc.lrNo", "lc.lrDate", "lc.totalAmount", `${settledSql(RECEIPTS, "aeId", "lc.id || 'E1'")} AS settled`])
    .from(`${CONSIGNMENTS} AS lc`)
    .where(
      "lc.cid = ? AND lc.isActive = 'Y' AND lc.paymentMode IN ('Paid', 'To Pay') AND LOWER(COALESCE(lc.deliveryStatus, '')) <> 'cancelled' " +
        `AND ${LR_PAYER} = ?`,
      [partyId, companyId, partyId],
    )
    .orderBy(["lc.lrDate", "lc.lrNo"])
    .getRows<DbRecord>();
  return rows.flatMap((row) => {
    const lrDate = Number(row.lrDate ?? 0);
    const item = openItem({
      id: String(row.id),
      kind: "LR",
      vchNo: String(row.lrNo ?? ""),
      date: lrDate,
      dueDate: lrDate,
      total: row.totalAmount ?? 0,
      settled: row.settled ?? 0,
      entryId: `${String(row.id)}E1`,
    });
    return item ? [item] : [];
  });
}

/** What active receipts have settled on the party's opening balance. Raises on a failed read. */
async function settledOnOpening(partyId: string): Promise<number> {
  const row = await new SelectQueryBuilder()
    .select("COALESCE(SUM(amount), 0) AS settled")
    .from(AC_VOUCHERS)
    .where("isActive = 'Y' AND vchType = ? AND refType = 'Agst Ref' AND aeId = ? AND crLedgerId = ?", [RECEIPT_TYPE, OPENING_ITEM, partyId])
    .getRow<DbRecord>();
  return roundPaise(parseAmount(row?.settled));
}

/** The party's ledger, or undefined when it is not on this computer. */
const partyLedger = (partyId: string) => new SelectQueryBuilder().from(LEDGER_TABLE).where("id = ?", [partyId]).getRow<DbRecord>();

/**
 * The party's opening balance as an open item, when it is a debit with something left to
 * settle, dated the first day of the books' year (see `openingDay`). Raises on a failed read.
 */
export async function getOpeningItem(partyId: string, today: number = todayAsLrDate()): Promise<OpenItem | undefined> {
  const ledger = await partyLedger(partyId);
  if (!ledger) return undefined;
  const opening = openingFigure(ledger);
  if (opening <= 0) return undefined;
  const date = openingDay(ledger, today);
  return openItem({ id: OPENING_ITEM, kind: "Opening", vchNo: OPENING_REF, date, dueDate: date, total: opening, settled: await settledOnOpening(partyId), entryId: OPENING_ITEM });
}

const kindOrder = (kind: string) => (kind === "Opening" ? 0 : kind === "Bill" ? 1 : 2);

/** The party's opening balance, open bills and LRs together, oldest first (of one day: the opening, bills, LRs). */
export async function getReceiptItems(partyId: string): Promise<OpenItem[]> {
  const opening = await getOpeningItem(partyId);
  const bills: OpenItem[] = (await getOpenBills(partyId)).map((bill) => ({ ...bill, kind: "Bill", entryId: `${bill.id}E1` }));
  const lrs = await getOpenLrs(partyId);
  return [...(opening ? [opening] : []), ...bills, ...lrs].sort((a, b) => a.date - b.date || kindOrder(a.kind) - kindOrder(b.kind));
}

/** The posting of each settled LR that this computer does not hold (an LR saved before LRs posted). */
async function missingLrPostings(items: readonly OpenItem[]): Promise<CloudSaved[]> {
  const writes: CloudSaved[] = [];
  for (const item of items) {
    if (item.kind !== "LR" || (await voucherEntries(item.id)).length > 0) continue;
    const lr = await new SelectQueryBuilder().from(CONSIGNMENTS).where("id = ?", [item.id]).getRow<DbRecord>();
    if (lr) writes.push(...(await lrPostingWrites(lr)));
  }
  return writes;
}

/**
 * The settled amount of each bill the receipt settles, raised by its part; the store refuses it
 * past the bill's total or on a cancelled bill. The opening balance is held the same way, past
 * the opening balance. An LR's part needs no claim.
 */
async function billSettlements(parts: readonly { item: OpenItem; part: number }[], party: DbRecord): Promise<ClaimPlan[]> {
  return parts.flatMap(({ item, part }) => {
    if (item.kind === "Opening") {
      const holder: Holder = { table: LEDGER_TABLE, id: String(party.id), no: String(party.ledgerName ?? ""), date: item.date };
      return [openingSettling(holder, item.total, part, item.settled)];
    }
    if (item.kind !== "Bill") return [];
    return [billSettling({ table: BILLS, id: item.id, no: item.vchNo, date: item.date }, item.total, part, item.settled)];
  });
}

/** The settled amount of each bill, and of the opening balance, the cancelled receipt's rows settled, lowered by the row's amount. */
async function billUnsettlements(rows: readonly DbRecord[]): Promise<ClaimPlan[]> {
  const plans: ClaimPlan[] = [];
  for (const row of rows) {
    if (row.refType !== "Agst Ref") continue;
    if (row.aeId === OPENING_ITEM) {
      const partyId = String(row.crLedgerId ?? "");
      const ledger = await partyLedger(partyId);
      if (!ledger) continue;
      const part = roundPaise(parseAmount(row.amount));
      const holder: Holder = { table: LEDGER_TABLE, id: partyId, no: String(ledger.ledgerName ?? ""), date: openingDay(ledger, todayAsLrDate()) };
      plans.push(openingUnsettling(holder, openingFigure(ledger), part, roundPaise((await settledOnOpening(partyId)) - part)));
      continue;
    }
    // A bill's row names the bill's party entry ("<bill id>E1") and its number.
    const billId = String(row.aeId ?? "").replace(/E1$/, "");
    const bill = await new SelectQueryBuilder()
      .from(BILLS)
      .where("id = ? AND vchNo = ? AND vchGroup = ?", [billId, String(row.refNo ?? ""), SALES_GROUP])
      .getRow<DbRecord>();
    if (!bill) continue;
    const part = roundPaise(parseAmount(row.amount));
    const holder: Holder = { table: BILLS, id: billId, no: String(bill.vchNo ?? ""), date: Number(bill.longDate ?? 0) };
    const settledHere = await settledOnBill(bill);
    plans.push(billUnsettling(holder, roundPaise(parseAmount(bill.grandTotal)), part, roundPaise(settledHere - part)));
  }
  return plans;
}

export const RECEIPTS: MoneyKind = {
  vchType: RECEIPT_TYPE,
  name: RECEIPT,
  cancelledName: "Receipt Cancelled",
  series: "RC",
  partySide: "cr",
  itemWord: "bill or LR",
  partyMissing: "Choose the party.",
  verb: "received",
  openItems: getReceiptItems,
  settlementWrites: missingLrPostings,
  settlementClaims: billSettlements,
  cancelClaims: billUnsettlements,
  bookProblem: async (draft) =>
    draft.mode === "Cash"
      ? cashReceiptProblem(draft.amount, await cashReceivedOn(String(draft.party.id), draft.date), String(draft.party.ledgerName ?? ""), draft.date)
      : undefined,
};

export type ReceiptDraft = MoneyDraft;
export type SavedReceipt = SavedMoney;

/** What stops the receipt, as the page shows it; undefined when it can be saved. */
export function receiptProblem(draft: ReceiptDraft, items: readonly OpenItem[]): string | undefined {
  return moneyProblem(RECEIPTS, draft, items);
}

/** Saves a receipt (its voucher rows and two entries) in one commit. Raises with the page's message. */
export function saveReceipt(draft: ReceiptDraft): Promise<SavedReceipt> {
  return saveMoney(RECEIPTS, draft);
}

export type ReceiptRow = MoneyRow;

/** The receipts, newest first: one row per receipt number, cancelled ones included. Raises on a failed read. */
export function getReceiptList(): Promise<ReceiptRow[]> {
  return getMoneyList(RECEIPTS);
}

/** Cancels the receipt `id`: the bills and LRs it settled are open again and its entries reversed. */
export function cancelReceipt(id: string, date: number): ReturnType<typeof cancelMoney> {
  return cancelMoney(RECEIPTS, id, date);
}
