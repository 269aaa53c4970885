// Ledger entries (APP_LEDGER_ACCOUNT): one document per amount debited or credited to a ledger
// by a voucher. Balances and statements are sums over these entries, so two computers posting
// to one party at the same time each add documents of their own and nothing is overwritten.
// An entry's id is its voucher's id followed by a short suffix, so a repeated save of a
// voucher writes the same entries again instead of adding more.
import { getCompanyId } from "../../session/session";
import { prepareWrite, type CloudSaved } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { AccountGroupId } from "../../db/referenceData";
import { missingLedgerWrites } from "../ledgers/saveLedger";
import { roundPaise } from "../common/money";
import { lrDateText } from "../common/values";

import { ENTRIES, LEDGERS } from "./bookTables";

export { ENTRIES, LEDGERS };

export type Posting = {
  /** Appended to the voucher's id: the entry's id. Letters and digits only. */
  suffix: string;
  ledgerId: string;
  debit: number;
  credit: number;
  /** The other side of the entry, as a statement line reads it ("FREIGHT INCOME", "BANK"). */
  particulars: string;
  note: string;
  refType?: string;
  refDueDate?: string;
  refAdjustmentTotal?: number;
  refOnAccountTotal?: number;
};

export type PostingVoucher = { id: string; vchType: string; vchGroup: string; vchNo: string; date: number };

/** The day of `date` (midnight UTC) as the number 20261215 and its month as 202612. */
export function dayNumbers(date: number): { intDate: number; yearMonth: number } {
  const day = new Date(date);
  const yearMonth = day.getUTCFullYear() * 100 + day.getUTCMonth() + 1;
  return { intDate: yearMonth * 100 + day.getUTCDate(), yearMonth };
}

/** The entry records of a voucher's postings, every field a column of APP_LEDGER_ACCOUNT. */
export function entryRecords(voucher: PostingVoucher, postings: readonly Posting[], now = Date.now()): DbRecord[] {
  const companyId = getCompanyId() ?? "";
  const { intDate, yearMonth } = dayNumbers(voucher.date);
  return postings.map((posting, index) => {
    const debit = roundPaise(posting.debit);
    const credit = roundPaise(posting.credit);
    return {
      id: `${voucher.id}${posting.suffix}`,
      slNo: index + 1,
      longDate: voucher.date,
      ledgerId: posting.ledgerId,
      vchType: voucher.vchType,
      vchGroup: voucher.vchGroup,
      vchNo: voucher.vchNo,
      particulars: posting.particulars,
      note: posting.note,
      intDate,
      strDate: lrDateText(voucher.date),
      yearMonth,
      debit,
      credit,
      crdr: debit >= credit ? "Dr" : "Cr",
      // The amount of this entry alone; running balances are worked out when read.
      balance: roundPaise(debit - credit),
      refType: posting.refType ?? "",
      refDueDate: posting.refDueDate ?? "",
      refPaidTotal: 0,
      refBalanceTotal: 0,
      refAdjustmentTotal: roundPaise(posting.refAdjustmentTotal ?? 0),
      refOnAccountTotal: roundPaise(posting.refOnAccountTotal ?? 0),
      cid: companyId,
      createBy: "",
      createOn: now,
      modifyBy: "",
      modifyOn: now,
      isActive: "Y",
    };
  });
}

/** Entries that undo `entries` (debit and credit swapped), dated `date`, with ids ending in "X" and the entry's number. */
export function reversalRecords(entries: readonly DbRecord[], date: number, vchType: string, note: string, now = Date.now()): DbRecord[] {
  const { intDate, yearMonth } = dayNumbers(date);
  return entries.map((entry, index) => {
    const debit = roundPaise(Number(entry.credit ?? 0));
    const credit = roundPaise(Number(entry.debit ?? 0));
    const base = String(entry.id).replace(/E\d+$/, "");
    return {
      ...entry,
      id: `${base}X${index + 1}`,
      longDate: date,
      intDate,
      strDate: lrDateText(date),
      yearMonth,
      vchType,
      note,
      debit,
      credit,
      crdr: debit >= credit ? "Dr" : "Cr",
      balance: roundPaise(debit - credit),
      refType: "",
      refDueDate: "",
      refAdjustmentTotal: 0,
      refOnAccountTotal: 0,
      createOn: now,
      modifyOn: now,
      updateOn: 0,
    };
  });
}

// Every write of a ledger entry is made here: a voucher's save takes these writes into its own
// atomic commit, so its entries never reach another computer without the voucher.

/** The writes of a voucher's postings: its entries and the book ledgers among `ledgers` this computer lacks. */
export async function postingWrites(
  voucher: PostingVoucher,
  postings: readonly Posting[],
  ledgers: readonly BookLedger[] = [],
  now = Date.now(),
): Promise<CloudSaved[]> {
  const writes: CloudSaved[] = [];
  for (const entry of entryRecords(voucher, postings, now)) writes.push(await prepareWrite(ENTRIES, entry));
  writes.push(...(await missingLedgerWrites(ledgers)));
  return writes;
}

/** The writes of entries that undo `entries` on `date` (see `reversalRecords`). */
export async function reversalWrites(entries: readonly DbRecord[], date: number, vchType: string, note: string, now = Date.now()): Promise<CloudSaved[]> {
  const writes: CloudSaved[] = [];
  for (const entry of reversalRecords(entries, date, vchType, note, now)) writes.push(await prepareWrite(ENTRIES, entry));
  return writes;
}

/** The writes that take `entries` off the books: each written again inactive. */
export async function withdrawalWrites(entries: readonly DbRecord[], now = Date.now()): Promise<CloudSaved[]> {
  const writes: CloudSaved[] = [];
  for (const entry of entries) writes.push(await prepareWrite(ENTRIES, { ...entry, isActive: "N", modifyOn: now }));
  return writes;
}

/** The active entries of a voucher (ids starting with the voucher's id and "E"). */
export async function voucherEntries(voucherId: string): Promise<DbRecord[]> {
  // Ids hold letters and digits only, so they are safe inside the LIKE pattern.
  return new SelectQueryBuilder()
    .from(ENTRIES)
    .where("id LIKE ? AND isActive = 'Y'", [`${voucherId}E%`])
    .orderBy("slNo")
    .getRows<DbRecord>();
}

/** Every active entry of a ledger added up: debits minus credits (0 when none). Raises on a failed read. */
export async function postedBalance(ledgerId: string): Promise<number> {
  const row = await new SelectQueryBuilder()
    .select("COALESCE(SUM(COALESCE(debit, 0) - COALESCE(credit, 0)), 0) AS posted")
    .from(ENTRIES)
    .where("ledgerId = ? AND isActive = 'Y'", [ledgerId])
    .getRow<{ posted: SqlValue }>();
  return roundPaise(Number(row?.posted ?? 0));
}

// ---- the ledgers the books post to ---------------------------------------------------------

/** Account group 30 of the reference list, "DIRECT INCOME": freight is a transporter's trade income. */

/**
 * The ledgers a freight bill posts to besides the party. Their ids are fixed, so two computers
 * that create one at the same time write the same document instead of two ledgers.
 */
export const BookLedgers = {
  FREIGHT_INCOME: { id: "BOOKSFREIGHTINCOME", name: "FREIGHT INCOME", groupId: 30 },
  OUTPUT_CGST: { id: "BOOKSOUTPUTCGST", name: "OUTPUT CGST", groupId: AccountGroupId.DUTIES_AND_TAXES },
  OUTPUT_SGST: { id: "BOOKSOUTPUTSGST", name: "OUTPUT SGST", groupId: AccountGroupId.DUTIES_AND_TAXES },
  OUTPUT_IGST: { id: "BOOKSOUTPUTIGST", name: "OUTPUT IGST", groupId: AccountGroupId.DUTIES_AND_TAXES },
} as const;
export type BookLedger = (typeof BookLedgers)[keyof typeof BookLedgers];

