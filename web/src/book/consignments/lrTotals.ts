// An LR's totals (quantity, weight, amount) are figures of its active lines. Two computers that
// add lines to one LR each write the header with the totals of the lines they knew, so after
// both are pulled the header counts only the last sender's. Once a pull has caught up, this
// step finds the LRs whose stored totals differ from their active lines and saves them again
// with the totals recomputed (and their postings with them): every computer computes the same
// figures from the same lines, so the writes agree.
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord } from "../../db/record";
import { lrPostingWrites } from "../postings/lrPostings";
import { idsWithWaitingChange } from "../../cloud/outbox";
import { prepareWrite, saveWrites } from "../../cloud/saveRule";
import { CONSIGNMENTS, CONSIGNMENT_ITEMS, LR_TOTAL_FIELDS, withTotals } from "./shipmentData";

/** The LRs whose stored totals may differ from their active lines (a cheap SQL test, checked exactly after). */
async function candidates(): Promise<DbRecord[]> {
  return new SelectQueryBuilder()
    .select("lc.*")
    .from(`${CONSIGNMENTS} AS lc`)
    .where(
      "lc.isActive = 'Y' AND EXISTS (SELECT 1 FROM " +
        CONSIGNMENT_ITEMS +
        " AS li WHERE li.lrId = lc.id) AND (" +
        `ABS(COALESCE(lc.totalQty, 0) - (SELECT TOTAL(CAST(li.qty AS REAL)) FROM ${CONSIGNMENT_ITEMS} AS li WHERE li.lrId = lc.id AND li.isActive = 'Y')) > 0.0005 OR ` +
        `ABS(COALESCE(lc.totalWeightKg, 0) - (SELECT TOTAL(CAST(li.weightKg AS REAL)) FROM ${CONSIGNMENT_ITEMS} AS li WHERE li.lrId = lc.id AND li.isActive = 'Y')) > 0.0005 OR ` +
        `ABS(COALESCE(lc.totalAmount, 0) - COALESCE(lc.freightAmount, 0) - COALESCE(lc.insuranceAmount, 0) - COALESCE(lc.otherCharges, 0) - ` +
        `(SELECT TOTAL(CAST(li.amount AS REAL)) FROM ${CONSIGNMENT_ITEMS} AS li WHERE li.lrId = lc.id AND li.isActive = 'Y')) > 0.005)`,
      [],
    )
    .getRows<DbRecord>();
}

const sameFigure = (a: unknown, b: unknown) => Math.abs(Number(a ?? 0) - Number(b ?? 0)) < 0.0005;

/** The LRs (as stored) whose totals differ from their active lines, each with the totals it should have. */
export async function lrsWithStaleTotals(): Promise<{ stored: DbRecord; recomputed: DbRecord }[]> {
  const stale: { stored: DbRecord; recomputed: DbRecord }[] = [];
  for (const stored of await candidates()) {
    const lines = await new SelectQueryBuilder()
      .from(CONSIGNMENT_ITEMS)
      .where("lrId = ? AND isActive = 'Y'", [String(stored.id)])
      .getRows<DbRecord>();
    const recomputed = withTotals(stored, lines);
    if (!LR_TOTAL_FIELDS.every((field) => sameFigure(stored[field], recomputed[field]))) {
      stale.push({ stored, recomputed });
    }
  }
  return stale;
}

/**
 * Whether a change of this computer waits for the LR or one of its lines: its rows are then not
 * the store's, and totals worked out from them would be written over the figures every other
 * computer works out (two computers would each put back their own, for ever). The change
 * carries its own totals; once it is sent, the pull brings what the others settle on.
 */
async function waitsHere(lrId: string): Promise<boolean> {
  if ((await idsWithWaitingChange(CONSIGNMENTS, [lrId])).size > 0) return true;
  const lines = await new SelectQueryBuilder().select("id").from(CONSIGNMENT_ITEMS).where("lrId = ?", [lrId]).getRows<{ id: unknown }>();
  return (await idsWithWaitingChange(CONSIGNMENT_ITEMS, lines.map((line) => String(line.id)))).size > 0;
}

/**
 * Saves every LR whose totals differ from its active lines with the totals recomputed, and its
 * postings, but for LRs with a change of this computer waiting. Returns how many were saved;
 * never raises (a failure is logged, the next pull tries again).
 */
export async function settleLrTotals(): Promise<number> {
  let settled = 0;
  try {
    for (const { recomputed } of await lrsWithStaleTotals()) {
      if (await waitsHere(String(recomputed.id))) continue;
      const header = await prepareWrite(CONSIGNMENTS, recomputed);
      await saveWrites([header, ...(await lrPostingWrites(header.record))]);
      settled += 1;
    }
  } catch (error) {
    console.log({ message: "LR totals not settled yet", error: errorText(error) });
  }
  return settled;
}
