// Outstanding: every party with money due on its bills and its "Paid" / "To Pay" LRs, the open
// amounts by their age in days past the bill's or LR's date (0–30, 31–60, 61–90, over 90), and
// what the party has paid on account.
import { getCompanyId } from "../../session/session";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { roundPaise } from "../common/money";
import { parseAmount, todayAsLrDate } from "../common/values";
import { AC_VOUCHERS, BILLS, CONSIGNMENTS, LR_PAYER, RECEIPT_TYPE, SALES_GROUP } from "../postings/bookTables";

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
  buckets: Record<AgeBucket, number>;
  total: number;
  onAccount: number;
  openBills: number;
  oldestDays: number;
};

const emptyBuckets = (): Record<AgeBucket, number> => ({ "0-30": 0, "31-60": 0, "61-90": 0, "90+": 0 });

/**
 * The parties with open bills, most overdue first: by the amount over 90 days, then 61–90,
 * then 31–60, then 0–30. `today` is a stored day (midnight UTC). Raises on a failed read.
 */
export async function getOutstanding(today: number = todayAsLrDate()): Promise<PartyOutstanding[]> {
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
    .leftJoin("APP_LEDGER_MASTER AS l", "l.id = b.ledgerId")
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
    .leftJoin("APP_LEDGER_MASTER AS l", `l.id = ${LR_PAYER}`)
    .where(
      "lc.cid = ? AND lc.isActive = 'Y' AND lc.paymentMode IN ('Paid', 'To Pay') AND LOWER(COALESCE(lc.deliveryStatus, '')) <> 'cancelled' " +
        `AND COALESCE(${LR_PAYER}, '') <> ''`,
      [getCompanyId() ?? ""],
    )
    .getRows<DbRecord>();
  const onAccountRead = new SelectQueryBuilder()
    .select(["crLedgerId", "COALESCE(SUM(amount), 0) AS onAccount"])
    .from(AC_VOUCHERS)
    .where("isActive = 'Y' AND vchType = ? AND refType = 'On Account'", [RECEIPT_TYPE])
    .groupBy("crLedgerId")
    .getRows<DbRecord>();
  // Independent reads, sent together: the host answers them from its pool of connections.
  const [bills, lrs, onAccountRows] = await Promise.all([billsRead, lrsRead, onAccountRead]);
  const onAccount = new Map(onAccountRows.map((row) => [String(row.crLedgerId), roundPaise(parseAmount(row.onAccount))]));
  const parties = new Map<string, PartyOutstanding>();
  for (const bill of [...bills, ...lrs]) {
    const open = roundPaise(parseAmount(bill.grandTotal) - parseAmount(bill.settled));
    if (open <= 0) continue;
    const partyId = String(bill.ledgerId ?? "");
    let party = parties.get(partyId);
    if (!party) {
      party = { partyId, partyName: String(bill.partyName ?? ""), buckets: emptyBuckets(), total: 0, onAccount: onAccount.get(partyId) ?? 0, openBills: 0, oldestDays: 0 };
      parties.set(partyId, party);
    }
    const days = daysPast(Number(bill.longDate ?? 0), today);
    const bucket = bucketOf(days);
    party.buckets[bucket] = roundPaise(party.buckets[bucket] + open);
    party.total = roundPaise(party.total + open);
    party.openBills += 1;
    party.oldestDays = Math.max(party.oldestDays, days);
  }
  const byAge = [...ageBuckets].reverse();
  return [...parties.values()].sort((a, b) => {
    for (const bucket of byAge) {
      const difference = b.buckets[bucket] - a.buckets[bucket];
      if (difference !== 0) return difference;
    }
    return a.partyName.localeCompare(b.partyName);
  });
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
