// Outstanding: every party with money due on its opening balance, its bills and its "Paid" /
// "To Pay" LRs, the open amounts by their age in days past the item's date (0–30, 31–60,
// 61–90, over 90), less what the party has paid that settles none of them: receipts on
// account, an opening credit balance (an advance), and anything received past an item's
// amount. So a party's total is the balance its statement closes with, as long as its entries
// are its opening balance, bills, LRs and receipts.
//
// A party's opening balance counts when the party is a Sundry Debtor or has bills, LRs or
// receipts of its own; it is dated the first day of the books' year (see openingBalance.ts).
import { getCompanyId } from "../../session/session";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { roundPaise } from "../common/money";
import { parseAmount, todayAsLrDate } from "../common/values";
import { AC_VOUCHERS, BILLS, CONSIGNMENTS, LEDGERS, LR_PAYER, RECEIPT_TYPE, SALES_GROUP } from "../postings/bookTables";
import { OPENING_ITEM, isDebtorLedger, openingDay, openingFigure } from "../ledgers/openingBalance";

const DAY_MS = 86_400_000;

export const ageBuckets = ["0-30", "31-60", "61-90", "90+"] as const;
export type AgeBucket = (typeof ageBuckets)[number];

/** The bucket of a bill `days` days past its date. */
export function bucketOf(days: number): AgeBucket {
  if (days <= 30) return "0-30";
  if (days <= 60) return "31-60";
  if (days <= 90) return "61-90";
  return "90+";
}

/** Whole days from the bill's day to `today` (both stored as midnight UTC). */
export function daysPast(billDate: number, today: number): number {
  return Math.max(0, Math.floor((today - billDate) / DAY_MS));
}

export type PartyOutstanding = {
  partyId: string;
  partyName: string;
  /** The open amounts of the party's opening balance, bills and LRs, by age. */
  buckets: Record<AgeBucket, number>;
  /** What the party owes: the buckets less `onAccount`; its statement's closing balance. */
  total: number;
  /** What the party paid that settles no item: receipts on account, an opening credit, overpayments. */
  onAccount: number;
  /** How many items are open: the opening balance, bills and LRs. */
  openBills: number;
  oldestDays: number;
};

const emptyBuckets = (): Record<AgeBucket, number> => ({ "0-30": 0, "31-60": 0, "61-90": 0, "90+": 0 });

/**
 * The parties with open items or money on account, most overdue first: by the amount over 90
 * days, then 61–90, then 31–60, then 0–30. `today` is a stored day (midnight UTC). Raises on a
 * failed read.
 */
export async function getOutstanding(today: number = todayAsLrDate()): Promise<PartyOutstanding[]> {
  const companyId = getCompanyId() ?? "";
  const billsRead = new SelectQueryBuilder()
    .select([
      "b.ledgerId",
      "COALESCE(l.ledgerName, b.buyerName) AS partyName",
      "b.longDate",
      "b.grandTotal",
      `(SELECT COALESCE(SUM(r.amount), 0) FROM ${AC_VOUCHERS} AS r WHERE r.isActive = 'Y' AND r.vchType = ${RECEIPT_TYPE} ` +
        "AND r.refType = 'Agst Ref' AND r.refNo = b.vchNo AND r.crLedgerId = b.ledgerId) AS settled",
    ])
    .from(`${BILLS} AS b`)
    .leftJoin(`${LEDGERS} AS l`, "l.id = b.ledgerId")
    .where("b.isActive = 'Y' AND b.vchGroup = ?", [SALES_GROUP])
    .getRows<DbRecord>();
  // The LRs a receipt settles like bills: due from their paying party from the LR's day.
  const lrsRead = new SelectQueryBuilder()
    .select([
      `${LR_PAYER} AS ledgerId`,
      "l.ledgerName AS partyName",
      "lc.lrDate AS longDate",
      "lc.totalAmount AS grandTotal",
      `(SELECT COALESCE(SUM(r.amount), 0) FROM ${AC_VOUCHERS} AS r WHERE r.isActive = 'Y' AND r.vchType = ${RECEIPT_TYPE} ` +
        "AND r.refType = 'Agst Ref' AND r.aeId = lc.id || 'E1') AS settled",
    ])
    .from(`${CONSIGNMENTS} AS lc`)
    .leftJoin(`${LEDGERS} AS l`, `l.id = ${LR_PAYER}`)
    .where(
      "lc.cid = ? AND lc.isActive = 'Y' AND lc.paymentMode IN ('Paid', 'To Pay') AND LOWER(COALESCE(lc.deliveryStatus, '')) <> 'cancelled' " +
        `AND COALESCE(${LR_PAYER}, '') <> ''`,
      [companyId],
    )
    .getRows<DbRecord>();
  // Every party that received money: what is on account, and what settled its opening balance.
  const receiptsRead = new SelectQueryBuilder()
    .select([
      "crLedgerId",
      "COALESCE(SUM(CASE WHEN refType = 'On Account' THEN amount ELSE 0 END), 0) AS onAccount",
      `COALESCE(SUM(CASE WHEN refType = 'Agst Ref' AND aeId = '${OPENING_ITEM}' THEN amount ELSE 0 END), 0) AS openingSettled`,
    ])
    .from(AC_VOUCHERS)
    .where("isActive = 'Y' AND vchType = ?", [RECEIPT_TYPE])
    .groupBy("crLedgerId")
    .getRows<DbRecord>();
  const openingsRead = new SelectQueryBuilder()
    .select(["id", "ledgerName", "groupId", "groupName", "openingBalance", "totalDebit", "totalCredit", "createOn"])
    .from(LEDGERS)
    .where(
      "COALESCE(cid, '') IN (?, '') AND COALESCE(openingBalance, 0) + COALESCE(totalDebit, 0) - COALESCE(totalCredit, 0) <> 0",
      [companyId],
    )
    .getRows<DbRecord>();
  // Independent reads, sent together: the host answers them from its pool of connections.
  const [bills, lrs, receiptRows, openings] = await Promise.all([billsRead, lrsRead, receiptsRead, openingsRead]);
  const receipts = new Map(
    receiptRows.map((row) => [
      String(row.crLedgerId),
      { onAccount: roundPaise(parseAmount(row.onAccount)), openingSettled: roundPaise(parseAmount(row.openingSettled)) },
    ]),
  );
  // The open items: every bill and LR, and the opening balance of each party it counts for.
  type Item = { ledgerId: string; partyName: string; date: number; total: number; settled: number };
  const items: Item[] = [...bills, ...lrs].map((row) => ({
    ledgerId: String(row.ledgerId ?? ""),
    partyName: String(row.partyName ?? ""),
    date: Number(row.longDate ?? 0),
    total: parseAmount(row.grandTotal),
    settled: parseAmount(row.settled),
  }));
  const withItems = new Set([...items.map((item) => item.ledgerId), ...receipts.keys()]);
  for (const ledger of openings) {
    const id = String(ledger.id);
    if (!isDebtorLedger(ledger) && !withItems.has(id)) continue;
    items.push({
      ledgerId: id,
      partyName: String(ledger.ledgerName ?? ""),
      date: openingDay(ledger, today),
      total: openingFigure(ledger),
      settled: receipts.get(id)?.openingSettled ?? 0,
    });
  }

  const parties = new Map<string, PartyOutstanding>();
  const partyOf = (id: string, name: string): PartyOutstanding => {
    let party = parties.get(id);
    if (!party) {
      party = { partyId: id, partyName: name, buckets: emptyBuckets(), total: 0, onAccount: receipts.get(id)?.onAccount ?? 0, openBills: 0, oldestDays: 0 };
      parties.set(id, party);
    }
    return party;
  };
  for (const item of items) {
    const open = roundPaise(item.total - item.settled);
    if (open === 0) continue;
    const party = partyOf(item.ledgerId, item.partyName);
    if (!party.partyName) party.partyName = item.partyName;
    if (open < 0) {
      // An advance, or more received against the item than it was for: it settles nothing.
      party.onAccount = roundPaise(party.onAccount - open);
      continue;
    }
    const days = daysPast(item.date, today);
    const bucket = bucketOf(days);
    party.buckets[bucket] = roundPaise(party.buckets[bucket] + open);
    party.openBills += 1;
    party.oldestDays = Math.max(party.oldestDays, days);
  }
  // Money on account of a party with nothing open is still its balance.
  for (const [id, { onAccount }] of receipts) {
    if (onAccount > 0 && !parties.has(id)) partyOf(id, "");
  }
  const names = await namesOf([...parties.values()].filter((party) => !party.partyName).map((party) => party.partyId));
  for (const party of parties.values()) {
    if (!party.partyName) party.partyName = names.get(party.partyId) ?? "";
    party.total = roundPaise(ageBuckets.reduce((sum, bucket) => sum + party.buckets[bucket], 0) - party.onAccount);
  }
  const byAge = [...ageBuckets].reverse();
  return [...parties.values()]
    .filter((party) => party.openBills > 0 || party.onAccount > 0)
    .sort((a, b) => {
      for (const bucket of byAge) {
        const difference = b.buckets[bucket] - a.buckets[bucket];
        if (difference !== 0) return difference;
      }
      return a.partyName.localeCompare(b.partyName);
    });
}

/** The names of the ledgers `ids`. */
async function namesOf(ids: readonly string[]): Promise<Map<string, string>> {
  if (ids.length === 0) return new Map();
  const rows = await new SelectQueryBuilder()
    .select(["id", "ledgerName"])
    .from(LEDGERS)
    .where(`id IN (${ids.map(() => "?").join(", ")})`, [...ids])
    .getRows<DbRecord>();
  return new Map(rows.map((row) => [String(row.id), String(row.ledgerName ?? "")]));
}

/** The totals of every column of the outstanding list. */
export function outstandingTotals(rows: readonly PartyOutstanding[]): { buckets: Record<AgeBucket, number>; total: number; onAccount: number } {
  const buckets = emptyBuckets();
  let total = 0;
  let onAccount = 0;
  for (const row of rows) {
    for (const bucket of ageBuckets) buckets[bucket] = roundPaise(buckets[bucket] + row.buckets[bucket]);
    total = roundPaise(total + row.total);
    onAccount = roundPaise(onAccount + row.onAccount);
  }
  return { buckets, total, onAccount };
}
