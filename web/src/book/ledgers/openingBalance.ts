// A party's opening balance: what it owed (debit) or had paid ahead (credit) when its ledger
// came into the books. It is an open item like a bill: receipts settle it (rows whose aeId is
// `OPENING_ITEM`), the outstanding list ages it, and its statement starts from it.
//
// The company keeps no day its books begin on, so an opening balance is dated the first day
// of the financial year (April to March) in which its ledger was made (`createOn`, stamped by
// the store); a ledger without that stamp (saved here and not pulled back yet) takes the first
// day of the financial year of `today`.
import type { DbRecord } from "../../db/record";
import { AccountGroupId } from "../../db/referenceData";
import { roundPaise } from "../common/money";
import { amountOf } from "./ledgerData";

/** The open item of a party's opening balance, and the aeId of the voucher rows settling it. */
export const OPENING_ITEM = "OPENING";
/** The opening balance as a voucher row names what it settles (refNo) and the pages show it. */
export const OPENING_REF = "Opening Balance";

/** The ledger's own opening figures, every entry aside: debit positive, credit negative. */
export function openingFigure(ledger: DbRecord): number {
  return roundPaise(amountOf(ledger.openingBalance) + amountOf(ledger.totalDebit) - amountOf(ledger.totalCredit));
}

/** The first day (stored as midnight UTC) of the financial year, April to March, holding `day`. */
export function financialYearFirstDay(day: number): number {
  const date = new Date(day);
  const startYear = date.getUTCMonth() >= 3 ? date.getUTCFullYear() : date.getUTCFullYear() - 1;
  return Date.UTC(startYear, 3, 1);
}

/** The day the party's opening balance stands on: the start of the books' financial year when its ledger was made. */
export function openingDay(ledger: DbRecord, today: number): number {
  const made = amountOf(ledger.createOn);
  return financialYearFirstDay(made > 0 ? made : today);
}

/** A ledger of the Sundry Debtors group: a party whose opening balance is due to the company. */
export function isDebtorLedger(ledger: DbRecord): boolean {
  return amountOf(ledger.groupId) === AccountGroupId.SUNDRY_DEBTOR || /^\s*SUNDRY\s+DEBTOR/i.test(String(ledger.groupName ?? ""));
}
