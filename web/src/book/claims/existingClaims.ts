// The claims of the records made before claims existed: the LRs on active bills, the numbers of
// active LRs, the LRs on open trips and the amounts settled on active bills. Without them a
// save on another computer would find those claims free. This step, run once the first pull of
// a sign-in has brought what the store holds, creates each missing claim with base 0, so the
// store takes it only where no computer has made it yet: a claim another computer made, and
// perhaps changed since, stays as it is. It runs once per company on this computer; a run the
// store could not answer is tried again at the next start. Nothing of it waits in the outbox:
// a claim the store does not take now is no change of this computer's clerk.
import { getCompanyId } from "../../session/session";
import { localStore } from "../../platform/storage";
import { commitCloudWrites } from "../../cloud/cloudStore";
import { isUnreachable } from "../../cloud/reachability";
import { writeConfirmed } from "../../cloud/outbox";
import { prepareWrite, type CloudSaved } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";
import { roundPaise } from "../common/money";
import { parseAmount } from "../common/values";
import { AC_VOUCHERS, BILLS, CONSIGNMENTS, RECEIPT_TYPE, SALES_GROUP } from "../postings/bookTables";
import {
  CLAIMS,
  billLrClaimId,
  claimRecord,
  billSettledClaimId,
  lrNumberClaimId,
  tripLrClaimId,
  type Claim,
  type Holder,
} from "./claimData";

/** The most claims one commit carries. */
const CLAIMS_PER_COMMIT = 200;

/** The local storage key that marks the company's older records as claimed on this computer. */
export const claimsMadeKey = (companyId: string) => `claimsMade:${companyId}`;

export type ClaimsOutcome = { made: number; found: number; done: boolean };

const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value));

/** Every claim the company's records on this computer call for, the first holder of each id winning. */
async function wantedClaims(companyId: string): Promise<Claim[]> {
  const wanted = new Map<string, Claim>();
  const add = (claim: Claim) => {
    if (!wanted.has(claim.id)) wanted.set(claim.id, claim);
  };
  const held = (kind: Claim["kind"], id: string, claimed: string, holder: Holder): Claim => ({
    id,
    kind,
    claimed,
    holder,
    amount: 0,
    limitAmount: 0,
    active: true,
  });

  // The LRs on active freight bills, the oldest bill first.
  const billed = await new SelectQueryBuilder()
    .select(["bl.itemId AS lrId", "lc.lrNo", "bl.descripiton AS line", "bm.id AS billId", "bm.vchNo", "bm.longDate"])
    .from("INV_VOUCHER_ITEM AS bl")
    .innerJoin(`${BILLS} AS bm`, "bm.id = bl.masterId")
    .leftJoin(`${CONSIGNMENTS} AS lc`, "lc.id = bl.itemId")
    .where("bl.isActive = 'Y' AND bm.isActive = 'Y' AND bm.vchGroup = ? AND COALESCE(bl.itemId, '') <> ''", [SALES_GROUP])
    .orderBy(["bm.longDate", "bm.createOn", "bm.id"])
    .getRows<DbRecord>();
  for (const row of billed) {
    const bill: Holder = { table: BILLS, id: text(row.billId), no: text(row.vchNo), date: Number(row.longDate ?? 0) };
    // A line names its LR's number first, for an LR this computer does not hold.
    const lrNo = row.lrNo === null || row.lrNo === undefined ? (text(row.line).split(" ")[0] ?? "") : text(row.lrNo);
    add(held("billLr", billLrClaimId(text(row.lrId)), lrNo.trim(), bill));
  }

  // What active bills have settled on them by receipts.
  const bills = await new SelectQueryBuilder()
    .select([
      "b.id",
      "b.vchNo",
      "b.longDate",
      "b.grandTotal",
      `(SELECT COALESCE(SUM(r.amount), 0) FROM ${AC_VOUCHERS} AS r WHERE r.isActive = 'Y' AND r.vchType = ${RECEIPT_TYPE} ` +
        "AND r.refType = 'Agst Ref' AND r.refNo = b.vchNo AND r.crLedgerId = b.ledgerId) AS settled",
    ])
    .from(`${BILLS} AS b`)
    .where("b.isActive = 'Y' AND b.vchGroup = ?", [SALES_GROUP])
    .getRows<DbRecord>();
  for (const row of bills) {
    const bill: Holder = { table: BILLS, id: text(row.id), no: text(row.vchNo), date: Number(row.longDate ?? 0) };
    add({
      ...held("billSettled", billSettledClaimId(bill.id), bill.no, bill),
      amount: roundPaise(parseAmount(row.settled)),
      limitAmount: roundPaise(parseAmount(row.grandTotal)),
    });
  }

  // The numbers of active LRs, the first booked keeping a number two LRs share.
  const lrs = await new SelectQueryBuilder()
    .select(["lc.id", "lc.lrNo", "lc.lrDate", "lc.tripId", "t.id AS openTripId", "t.tripNo", "t.tripDate"])
    .from(`${CONSIGNMENTS} AS lc`)
    .leftJoin(
      "LOGISTICS_TRIPS AS t",
      "t.id = lc.tripId AND t.isActive = 'Y' AND LOWER(TRIM(IFNULL(t.tripStatus, ''))) NOT IN ('completed', 'cancelled')",
    )
    .where("lc.cid = ? AND lc.isActive = 'Y'", [companyId])
    .orderBy(["lc.createOn", "lc.lrDate", "lc.id"])
    .getRows<DbRecord>();
  for (const row of lrs) {
    const lrNo = text(row.lrNo).trim();
    const lr: Holder = { table: CONSIGNMENTS, id: text(row.id), no: lrNo, date: Number(row.lrDate ?? 0) };
    if (lrNo !== "") add(held("lrNo", await lrNumberClaimId(lrNo), lrNo, lr));
    // The LRs on open trips.
    if (text(row.openTripId) !== "") {
      const trip: Holder = { table: "LOGISTICS_TRIPS", id: text(row.openTripId), no: text(row.tripNo), date: Number(row.tripDate ?? 0) };
      add(held("tripLr", tripLrClaimId(lr.id), lrNo, trip));
    }
  }
  return [...wanted.values()];
}

/** Commits `writes`, each only where the store has no such document; the number it took. Raises when the store cannot be reached. */
async function createWhereAbsent(writes: readonly CloudSaved[]): Promise<number> {
  try {
    const versions = await commitCloudWrites(writes);
    await writeConfirmed(writes.map((write, index) => ({ write, version: versions[index]!, local: write.record })));
    return writes.length;
  } catch (error) {
    if (isUnreachable(error) || writes.length === 1) {
      if (isUnreachable(error)) throw error;
      // Another computer made this claim: it stands.
      return 0;
    }
  }
  // One claim of the commit was there already: each goes on its own.
  let made = 0;
  for (const write of writes) made += await createWhereAbsent([write]);
  return made;
}

/**
 * Makes the signed-in company's missing claims (see above). Done once per company on this
 * computer. Raises on a failed read or when the store cannot be reached; the next start tries again.
 */
export async function makeMissingClaims(): Promise<ClaimsOutcome> {
  const companyId = getCompanyId();
  if (!companyId) throw new Error("nobody is signed in");
  if (localStore().getItem(claimsMadeKey(companyId)) === "Y") return { made: 0, found: 0, done: true };
  const wanted = await wantedClaims(companyId);
  const present = new Set<string>();
  const ids = wanted.map((claim) => claim.id);
  for (let start = 0; start < ids.length; start += 500) {
    const chunk = ids.slice(start, start + 500);
    const rows = await new SelectQueryBuilder()
      .select("id")
      .from(CLAIMS)
      .where(`id IN (${chunk.map(() => "?").join(", ")})`, chunk)
      .getRows<{ id: SqlValue }>();
    for (const row of rows) present.add(text(row.id));
  }
  const missing = wanted.filter((claim) => !present.has(claim.id));
  let made = 0;
  for (let start = 0; start < missing.length; start += CLAIMS_PER_COMMIT) {
    const writes: CloudSaved[] = [];
    for (const claim of missing.slice(start, start + CLAIMS_PER_COMMIT)) {
      const prepared = await prepareWrite(CLAIMS, claimRecord(claim, companyId));
      writes.push({ ...prepared, record: { ...prepared.record, updateOn: 0 }, base: 0, fields: undefined, baseValues: {} });
    }
    made += await createWhereAbsent(writes);
  }
  localStore().setItem(claimsMadeKey(companyId), "Y");
  return { made, found: wanted.length, done: true };
}

/** Runs `makeMissingClaims`, logging instead of raising: the next start tries again. */
export async function makeMissingClaimsQuietly(): Promise<void> {
  try {
    const outcome = await makeMissingClaims();
    if (outcome.made > 0) console.log({ message: "claims made for records of before claims", ...outcome });
  } catch (error) {
    console.log({ message: "claims of older records not made yet", error: errorText(error) });
  }
}
