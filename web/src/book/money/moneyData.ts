// Money in and out of a cash, bank or UPI ledger against a party: receipts (money received
// from a party) and payments (money paid to a supplier) are one kind of voucher seen from the
// two sides. A voucher is one APP_AC_VOUCHER row per settled open item (refType "Agst Ref",
// refNo the item's number, aeId the id of the ledger entry the item stands on) and one for the
// part on account (refType "On Account"), all sharing the voucher's number; the party's side
// (crLedgerId of a receipt, drLedgerId of a payment) and the cash or bank side (the other
// column) are on every row. Its two ledger entries move the amount between the party and the
// cash or bank ledger. Cancelling makes the rows inactive, which reopens what they settled,
// and undoes the entries with reversing ones; nothing is deleted.
import { getCompanyId } from "../../session/session";
import { newCloudId } from "../../cloud/cloudStore";
import { prepareWrite, type CloudSaved, type DocumentClash } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { roundPaise } from "../common/money";
import { amountProblem } from "../common/checks";
import { getNumberPrefix } from "../consignments/numberSeries";
import { lrDateText, parseAmount } from "../common/values";
import { financialYearLabel, financialYearStart, nextSerial } from "../billing/billData";
import { AC_VOUCHERS } from "../postings/bookTables";
import { postingWrites, reversalWrites, voucherEntries, type Posting } from "../postings/postings";
import { saveClaimed, type ClaimPlan } from "../claims/claimData";

export { AC_VOUCHERS };
export const moneyModes = ["Cash", "Bank", "UPI"] as const;
export type MoneyMode = (typeof moneyModes)[number];

/** Something of a party's that money can settle: a bill, an LR, an opening balance, a ledger entry. */
export type OpenItem = {
  /** Unique among the party's items: the bill's, LR's or entry's id ("OPENING" for the opening balance). */
  id: string;
  /** What the item is, as the page shows it: "Bill", "LR", "Opening", or the voucher type of an entry. */
  kind: string;
  vchNo: string;
  date: number;
  dueDate: number;
  total: number;
  settled: number;
  balance: number;
  /** Kept in the settling row's aeId: the ledger entry the item stands on. */
  entryId: string;
};

export type MoneyKind = {
  /** APP_AC_VOUCHER's vchType and vchGroup: 123 receipts, 122 payments. */
  vchType: number;
  /** The voucher's name ("Receipt"), the entries' vchType and the start of its messages. */
  name: string;
  /** The reversing entries' vchType ("Receipt Cancelled"). */
  cancelledName: string;
  /** The number series between the computer's prefix and the financial year: NGP/RC/26-27/1. */
  series: string;
  /** "cr": the party is credited (a receipt); "dr": the party is debited (a payment). */
  partySide: "cr" | "dr";
  /** What the settled items are called in the messages: "bill or LR". */
  itemWord: string;
  partyMissing: string;
  /** "received", "paid". */
  verb: string;
  openItems(partyId: string): Promise<OpenItem[]>;
  /** More writes that go with settling `items` in the same commit (e.g. a posting the item lacks). */
  settlementWrites?(items: readonly OpenItem[]): Promise<CloudSaved[]>;
  /** The claims that settling each item by its part changes (a bill's settled amount), decided by the store. */
  settlementClaims?(parts: readonly { item: OpenItem; part: number }[], party: DbRecord): Promise<ClaimPlan[]>;
  /** A refusal that reads the books (the day's cash from the party), asked after the draft's own checks. */
  bookProblem?(draft: MoneyDraft): Promise<string | undefined>;
  /** The claims that cancelling the voucher's rows changes. */
  cancelClaims?(rows: readonly DbRecord[]): Promise<ClaimPlan[]>;
};

/** The APP_AC_VOUCHER column holding the party and the one holding the cash or bank ledger. */
export function moneyColumns(kind: MoneyKind): { party: "crLedgerId" | "drLedgerId"; account: "crLedgerId" | "drLedgerId" } {
  return kind.partySide === "cr" ? { party: "crLedgerId", account: "drLedgerId" } : { party: "drLedgerId", account: "crLedgerId" };
}

/** SQL: the amount settled by active vouchers of `kind` on rows whose `column` equals `value` (SQL), for the party `?`. */
export function settledSql(kind: MoneyKind, column: "refNo" | "aeId", value: string): string {
  const { party } = moneyColumns(kind);
  return (
    `(SELECT COALESCE(SUM(r.amount), 0) FROM ${AC_VOUCHERS} AS r WHERE r.isActive = 'Y' AND r.vchType = ${kind.vchType} ` +
    `AND r.refType = 'Agst Ref' AND r.${column} = ${value} AND r.${party} = ?)`
  );
}

/** The item with its balance; undefined when nothing is left to settle. */
export function openItem(fields: Omit<OpenItem, "balance" | "total" | "settled"> & { total: SqlValue | number; settled: SqlValue | number }): OpenItem | undefined {
  const total = roundPaise(parseAmount(fields.total));
  const settled = roundPaise(parseAmount(fields.settled));
  const balance = roundPaise(total - settled);
  return balance > 0 ? { ...fields, total, settled, balance } : undefined;
}

/** Settles `amount` against the items in their order, each up to its balance; the rest is on account. */
export function allocateOldestFirst(amount: number, items: readonly { id: string; balance: number }[]): { allocations: Map<string, number>; onAccount: number } {
  let left = roundPaise(amount);
  const allocations = new Map<string, number>();
  for (const item of items) {
    if (left <= 0) break;
    const part = Math.min(left, item.balance);
    allocations.set(item.id, part);
    left = roundPaise(left - part);
  }
  return { allocations, onAccount: Math.max(0, left) };
}

export type MoneyDraft = {
  party: DbRecord;
  date: number;
  amount: number;
  /** The cash, bank or UPI ledger the money went into or came from. */
  account: DbRecord;
  mode: MoneyMode;
  instNo: string;
  instDate: number;
  narration: string;
  /** Amount settled per open item (by item id); what is left of the amount is on account. */
  allocations: ReadonlyMap<string, number>;
};

export type SavedMoney = { id: string; vchNo: string; onAccount: number; queued: boolean; conflict?: DocumentClash[] };

/** The item as a message names it: "bill NGP/26-27/4", "LR NGP-1001", "the opening balance". */
function itemName(item: OpenItem): string {
  if (item.kind === "Opening") return "the opening balance";
  return `${item.kind === "LR" ? "LR" : "bill"} ${item.vchNo}`;
}

/** What stops the voucher, as the page shows it; undefined when it can be saved. */
export function moneyProblem(kind: MoneyKind, draft: MoneyDraft, items: readonly OpenItem[]): string | undefined {
  if (!draft.party.id) return kind.partyMissing;
  if (!draft.account.id) return "Choose the cash, bank or UPI ledger.";
  if (String(draft.account.id) === String(draft.party.id)) return "The cash, bank or UPI ledger cannot be the party itself.";
  if (!(draft.amount > 0)) return "The amount must be more than 0.";
  const tooLarge = amountProblem("The amount", draft.amount);
  if (tooLarge) return `${tooLarge}.`;
  if (!draft.date) return `${kind.name} Date is required.`;
  let settled = 0;
  for (const [itemId, part] of draft.allocations) {
    if (part < 0) return "A settled amount cannot be negative.";
    if (part === 0) continue;
    const item = items.find((open) => open.id === itemId);
    if (!item) return `A settled ${kind.itemWord} is no longer open.`;
    if (part > item.balance) return `More than the balance of ${itemName(item)} is settled.`;
    settled += part;
  }
  if (roundPaise(settled) > roundPaise(draft.amount)) return `The settled amounts add up to more than the amount ${kind.verb}.`;
  return undefined;
}

/** Saves a receipt or payment (its voucher rows and two entries) in one commit. Raises with the page's message. */
export async function saveMoney(kind: MoneyKind, draft: MoneyDraft): Promise<SavedMoney> {
  const items = await kind.openItems(String(draft.party.id ?? ""));
  const problem = moneyProblem(kind, draft, items) ?? (await kind.bookProblem?.(draft));
  if (problem) throw new Error(problem);
  if (!getCompanyId()) throw new Error("Nobody is signed in.");
  const amount = roundPaise(draft.amount);
  const fy = financialYearStart(draft.date);
  const prefix = `${getNumberPrefix()}/${kind.series}/${financialYearLabel(fy)}/`;
  const serial = await nextSerial(AC_VOUCHERS, prefix);
  const vchNo = `${prefix}${serial}`;
  const id = await newCloudId(AC_VOUCHERS);
  const now = Date.now();
  const partyId = String(draft.party.id);
  const accountId = String(draft.account.id);
  const partyName = String(draft.party.ledgerName ?? "");
  const accountName = String(draft.account.ledgerName ?? "");
  const columns = moneyColumns(kind);
  const common: DbRecord = {
    longDate: draft.date,
    prefix,
    fYear: String(fy),
    vchNo,
    vchGroup: kind.vchType,
    vchType: kind.vchType,
    [columns.party]: partyId,
    [columns.account]: accountId,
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
  const settledItems: OpenItem[] = [];
  const parts: { item: OpenItem; part: number }[] = [];
  let settled = 0;
  for (const item of items) {
    const part = roundPaise(draft.allocations.get(item.id) ?? 0);
    if (part <= 0) continue;
    settledItems.push(item);
    parts.push({ item, part });
    settled = roundPaise(settled + part);
    rows.push({
      ...common,
      id: `${id}A${rows.length + 1}`,
      aeId: item.entryId,
      amount: part,
      refType: "Agst Ref",
      refNo: item.vchNo,
      refDate: lrDateText(item.date),
      refAmount: String(item.total),
      refDueDate: lrDateText(item.dueDate),
    });
  }
  const onAccount = roundPaise(amount - settled);
  if (onAccount > 0) {
    rows.push({ ...common, id: `${id}A${rows.length + 1}`, aeId: "", amount: onAccount, refType: "On Account", refNo: "", refDate: "", refAmount: "", refDueDate: "" });
  }
  const note = draft.narration || [draft.mode, draft.instNo].filter(Boolean).join(" ");
  const partyCredited = kind.partySide === "cr";
  const postings: Posting[] = [
    {
      suffix: "E1",
      ledgerId: partyId,
      debit: partyCredited ? 0 : amount,
      credit: partyCredited ? amount : 0,
      particulars: accountName,
      note,
      refType: settled > 0 ? "Agst Ref" : "On Account",
      refAdjustmentTotal: settled,
      refOnAccountTotal: onAccount,
    },
    { suffix: "E2", ledgerId: accountId, debit: partyCredited ? amount : 0, credit: partyCredited ? 0 : amount, particulars: partyName, note },
  ];
  const writes: CloudSaved[] = [];
  for (const row of rows) writes.push(await prepareWrite(AC_VOUCHERS, row));
  writes.push(...(await postingWrites({ id, vchType: kind.name, vchGroup: kind.name, vchNo, date: draft.date }, postings, [], now)));
  if (kind.settlementWrites) writes.push(...(await kind.settlementWrites(settledItems)));
  const claims = kind.settlementClaims ? await kind.settlementClaims(parts, draft.party) : [];
  const { queued, conflict } = await saveClaimed(writes, claims);
  return { id, vchNo, onAccount, queued, ...(conflict ? { conflict } : {}) };
}

export type MoneyRow = {
  id: string;
  vchNo: string;
  date: number;
  partyName: string;
  accountName: string;
  mode: string;
  amount: number;
  onAccount: number;
  settledBills: string;
  status: "Active" | "Cancelled";
};

/** The vouchers of `kind`, newest first, one row per voucher, cancelled ones included. Raises on a failed read. */
export async function getMoneyList(kind: MoneyKind): Promise<MoneyRow[]> {
  const { party } = moneyColumns(kind);
  const rows = await new SelectQueryBuilder()
    .select([
      "MIN(r.id) AS firstRow",
      "r.vchNo",
      "MAX(r.longDate) AS date",
      "MAX(p.ledgerName) AS partyName",
      "MAX(r.particulars) AS accountName",
      "MAX(r.Mode) AS mode",
      "SUM(r.amount) AS amount",
      "SUM(CASE WHEN r.refType = 'On Account' THEN r.amount ELSE 0 END) AS onAccount",
      "GROUP_CONCAT(NULLIF(r.refNo, ''), ', ') AS settledBills",
      "MAX(CASE WHEN r.isActive = 'Y' THEN 1 ELSE 0 END) AS active",
    ])
    .from(`${AC_VOUCHERS} AS r`)
    .leftJoin("APP_LEDGER_MASTER AS p", `p.id = r.${party}`)
    .where("r.vchType = ?", [kind.vchType])
    .groupBy("r.vchNo")
    .orderBy(["date DESC", "MAX(r.createOn) DESC"])
    .getRows<Record<string, SqlValue>>();
  return rows.map((row) => ({
    id: String(row.firstRow ?? "").replace(/A\d+$/, ""),
    vchNo: String(row.vchNo ?? ""),
    date: Number(row.date ?? 0),
    partyName: String(row.partyName ?? ""),
    accountName: String(row.accountName ?? ""),
    mode: String(row.mode ?? ""),
    amount: roundPaise(parseAmount(row.amount)),
    onAccount: roundPaise(parseAmount(row.onAccount)),
    settledBills: String(row.settledBills ?? ""),
    status: Number(row.active) === 1 ? "Active" : "Cancelled",
  }));
}

/**
 * Cancels a receipt or payment: its rows become inactive (what it settled is open again) and
 * its two entries are undone by reversing entries dated `date`. Raises with the page's message.
 */
export async function cancelMoney(kind: MoneyKind, voucherId: string, date: number): Promise<{ queued: boolean; conflict?: DocumentClash[] }> {
  const name = kind.name.toLowerCase();
  // The id goes into a LIKE pattern: letters and digits only.
  if (!/^[A-Za-z0-9]+$/.test(voucherId)) throw new Error(`The ${name} is not on this computer.`);
  const rows = await new SelectQueryBuilder()
    .from(AC_VOUCHERS)
    .where("id LIKE ? AND vchType = ?", [`${voucherId}A%`, kind.vchType])
    .orderBy("id")
    .getRows<DbRecord>();
  const own = rows.filter((row) => /^A\d+$/.test(String(row.id).slice(voucherId.length)));
  if (own.length === 0) throw new Error(`The ${name} is not on this computer.`);
  if (own.some((row) => row.isActive !== "Y")) throw new Error(`The ${name} is already cancelled.`);
  const entries = await voucherEntries(voucherId);
  if (entries.length === 0) throw new Error(`The ${name}'s ledger entries have not reached this computer yet. Try again in a moment.`);
  const vchNo = String(own[0]!.vchNo ?? "");
  const now = Date.now();
  const writes: CloudSaved[] = [];
  for (const row of own) writes.push(await prepareWrite(AC_VOUCHERS, { ...row, isActive: "N", modifyOn: now }));
  writes.push(...(await reversalWrites(entries, date, kind.cancelledName, `${kind.name} ${vchNo} cancelled`, now)));
  const claims = kind.cancelClaims ? await kind.cancelClaims(own) : [];
  const { queued, conflict } = await saveClaimed(writes, claims);
  return conflict ? { queued, conflict } : { queued };
}
