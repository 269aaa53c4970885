// A party's statement: the ledger's opening balance at the start of the period, every entry
// of the period with its voucher's number and narration and the running balance, and the
// closing balance. Debit balances are positive ("Dr"), credit balances negative ("Cr").
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { roundPaise } from "../common/money";
import { formatAmount, parseAmount } from "../common/values";
import { currentBalance } from "../ledgers/ledgerData";
import { ENTRIES, LEDGERS } from "../postings/bookTables";

export type StatementLine = {
  id: string;
  date: number;
  vchType: string;
  vchNo: string;
  particulars: string;
  narration: string;
  debit: number;
  credit: number;
  balance: number;
};

export type Statement = { ledger: DbRecord; opening: number; lines: StatementLine[]; debits: number; credits: number; closing: number };

/** "1,250.00 Dr", "300.00 Cr"; a zero balance is "0.00". */
export function balanceText(balance: number): string {
  const rounded = roundPaise(balance);
  if (rounded === 0) return "0.00";
  return `${formatAmount(Math.abs(rounded))} ${rounded > 0 ? "Dr" : "Cr"}`;
}

/**
 * The statement of `ledgerId` for the days `fromDate` to `toDate` (stored days, both included).
 * The opening balance is the ledger's own opening figures plus every active entry before the
 * period. Undefined when the ledger is not on this computer. Raises on a failed read.
 */
export async function getStatement(ledgerId: string, fromDate: number, toDate: number): Promise<Statement | undefined> {
  const ledger = await new SelectQueryBuilder().from(LEDGERS).where("id = ?", [ledgerId]).getRow<DbRecord>();
  if (!ledger) return undefined;
  const before = await new SelectQueryBuilder()
    .select("COALESCE(SUM(COALESCE(debit, 0) - COALESCE(credit, 0)), 0) AS amount")
    .from(ENTRIES)
    .where("ledgerId = ? AND isActive = 'Y' AND longDate < ?", [ledgerId, fromDate])
    .getRow<{ amount: SqlValue }>();
  const opening = roundPaise(currentBalance(ledger) + parseAmount(before?.amount));
  const rows = await new SelectQueryBuilder()
    .from(ENTRIES)
    .where("ledgerId = ? AND isActive = 'Y' AND longDate BETWEEN ? AND ?", [ledgerId, fromDate, toDate])
    .orderBy(["longDate", "createOn", "id"])
    .getRows<DbRecord>();
  let balance = opening;
  let debits = 0;
  let credits = 0;
  const lines = rows.map((row) => {
    const debit = roundPaise(parseAmount(row.debit));
    const credit = roundPaise(parseAmount(row.credit));
    debits = roundPaise(debits + debit);
    credits = roundPaise(credits + credit);
    balance = roundPaise(balance + debit - credit);
    return {
      id: String(row.id),
      date: Number(row.longDate ?? 0),
      vchType: String(row.vchType ?? ""),
      vchNo: String(row.vchNo ?? ""),
      particulars: String(row.particulars ?? ""),
      narration: String(row.note ?? ""),
      debit,
      credit,
      balance,
    };
  });
  return { ledger, opening, lines, debits, credits, closing: balance };
}
