// Payments: money paid to a supplier (a Sundry Creditors ledger) from a cash, bank or UPI
// ledger, settled against what the company owes the supplier, oldest first unless the clerk
// says otherwise, with the rest "on account". What it owes: the supplier's opening credit
// balance and every active credit entry on its ledger that carries a bill reference
// ("New Ref") and was not reversed. A payment is the money voucher of moneyData.ts with the
// supplier debited and the cash or bank ledger credited: drLedgerId the supplier, crLedgerId
// the cash or bank ledger, vchType 122.
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { roundPaise } from "../common/money";
import { parseAmount, todayAsLrDate } from "../common/values";
import {
  AC_VOUCHERS,
  cancelMoney,
  getMoneyList,
  moneyColumns,
  openItem,
  saveMoney,
  type MoneyDraft,
  type MoneyKind,
  type MoneyRow,
  type OpenItem,
  type SavedMoney,
} from "./moneyData";
import { ENTRIES, LEDGERS } from "../postings/postings";
import { OPENING_ITEM, OPENING_REF, openingDay, openingFigure } from "../ledgers/openingBalance";

export const PAYMENT_TYPE = 122;
export const PAYMENT = "Payment";
/** The open item of a supplier's opening credit balance (also the aeId of the rows settling it). */
export { OPENING_ITEM };

/** "15-12-2026" as the stored day (midnight UTC); 0 when the text is not such a day. */
function dayFromText(text: string): number {
  const match = /^(\d{2})-(\d{2})-(\d{4})$/.exec(text.trim());
  return match ? Date.UTC(Number(match[3]), Number(match[2]) - 1, Number(match[1])) : 0;
}

/** What is settled by active payments to the supplier, per aeId. */
async function settledBySupplier(supplierId: string): Promise<Map<string, number>> {
  const rows = await new SelectQueryBuilder()
    .select(["aeId", "COALESCE(SUM(amount), 0) AS settled"])
    .from(AC_VOUCHERS)
    .where(`isActive = 'Y' AND vchType = ? AND refType = 'Agst Ref' AND ${moneyColumns(PAYMENTS).party} = ?`, [PAYMENT_TYPE, supplierId])
    .groupBy("aeId")
    .getRows<{ aeId: SqlValue; settled: SqlValue }>();
  return new Map(rows.map((row) => [String(row.aeId ?? ""), roundPaise(parseAmount(row.settled))]));
}

/** The supplier's opening credit balance and unsettled credit entries with a bill reference, oldest first. Raises on a failed read. */
export async function getPaymentItems(supplierId: string): Promise<OpenItem[]> {
  const settled = await settledBySupplier(supplierId);
  const items: OpenItem[] = [];
  const ledger = await new SelectQueryBuilder().from(LEDGERS).where("id = ?", [supplierId]).getRow<DbRecord>();
  if (ledger) {
    // The ledger's own figures (its balance before any entry): below 0 is owed to the supplier.
    const opening = openingFigure(ledger);
    const date = openingDay(ledger, todayAsLrDate());
    const item = openItem({ id: OPENING_ITEM, kind: "Opening", vchNo: OPENING_REF, date, dueDate: date, total: -opening, settled: settled.get(OPENING_ITEM) ?? 0, entryId: OPENING_ITEM });
    if (item) items.push(item);
  }
  const entries = await new SelectQueryBuilder()
    .select(["id", "vchType", "vchNo", "longDate", "credit", "refType", "refDueDate"])
    .from(ENTRIES)
    .where("ledgerId = ? AND isActive = 'Y'", [supplierId])
    .orderBy(["longDate", "createOn", "id"])
    .getRows<DbRecord>();
  // A voucher undone by reversing entries (ids ending "X" and a number) owes nothing.
  const reversed = new Set(entries.map((entry) => String(entry.id)).filter((id) => /X\d+$/.test(id)).map((id) => id.replace(/X\d+$/, "")));
  for (const entry of entries) {
    const id = String(entry.id);
    if (entry.refType !== "New Ref" || parseAmount(entry.credit) <= 0 || reversed.has(id.replace(/E\d+$/, ""))) continue;
    const date = Number(entry.longDate ?? 0);
    const item = openItem({
      id,
      kind: String(entry.vchType ?? "") || "Bill",
      vchNo: String(entry.vchNo ?? ""),
      date,
      dueDate: dayFromText(String(entry.refDueDate ?? "")) || date,
      total: entry.credit ?? 0,
      settled: settled.get(id) ?? 0,
      entryId: id,
    });
    if (item) items.push(item);
  }
  return items;
}

export const PAYMENTS: MoneyKind = {
  vchType: PAYMENT_TYPE,
  name: PAYMENT,
  cancelledName: "Payment Cancelled",
  series: "PY",
  partySide: "dr",
  itemWord: "bill",
  partyMissing: "Choose the supplier.",
  verb: "paid",
  openItems: getPaymentItems,
};

export type PaymentDraft = MoneyDraft;

/** Saves a payment (its voucher rows and two entries) in one commit. Raises with the page's message. */
export function savePayment(draft: PaymentDraft): Promise<SavedMoney> {
  return saveMoney(PAYMENTS, draft);
}

/** The payments, newest first: one row per payment number, cancelled ones included. Raises on a failed read. */
export function getPaymentList(): Promise<MoneyRow[]> {
  return getMoneyList(PAYMENTS);
}

/** Cancels the payment `id`: what it settled is owed again and its entries are reversed. */
export function cancelPayment(id: string, date: number): ReturnType<typeof cancelMoney> {
  return cancelMoney(PAYMENTS, id, date);
}
