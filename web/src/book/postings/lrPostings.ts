// The postings of a "Paid" or "To Pay" LR. Such an LR is not billed: its freight is due from
// the party who pays it at once, so the LR itself debits that party and credits freight income
// when it is saved, and a receipt settles it like a bill. The entries' ids are the LR's id with
// "E1" (the party) and "E2" (freight income); every save of the LR writes them again with the
// LR's figures, so an edited amount, date or party replaces the earlier posting. When the LR no
// longer carries such a charge (cancelled, changed to TBB, no amount or no paying party) its
// entries are written inactive: the LR no longer posts.
import type { CloudSaved } from "../../cloud/saveRule";
import type { DbRecord } from "../../db/record";
import { roundPaise } from "../common/money";
import { lrDateText, parseAmount } from "../common/values";
import { BookLedgers, postingWrites, voucherEntries, withdrawalWrites } from "./postings";

export const LR_VOUCHER = "LR";
export const payingModes = ["Paid", "To Pay"] as const;

export { LR_PAYER } from "./bookTables";

/** The ledger that pays the LR, as `LR_PAYER` reads it; "" when none is named. */
export function lrPayerId(lr: DbRecord): string {
  const billing = String(lr.billingPartyId ?? "").trim();
  if (billing) return billing;
  return String((lr.paymentMode === "Paid" ? lr.consignorId : lr.consigneeId) ?? "").trim();
}

/** The paying party's name as the LR carries it. */
function lrPayerName(lr: DbRecord): string {
  if (String(lr.billingPartyId ?? "").trim()) return String(lr.billingPartyName ?? "");
  return String((lr.paymentMode === "Paid" ? lr.consignorName : lr.consigneeName) ?? "");
}

/** An LR whose freight is due from a party now: active, "Paid" or "To Pay", not cancelled, with an amount and a payer. */
export function isChargedLr(lr: DbRecord): boolean {
  return (
    lr.isActive !== "N" &&
    (payingModes as readonly string[]).includes(String(lr.paymentMode ?? "")) &&
    String(lr.deliveryStatus ?? "").trim().toLowerCase() !== "cancelled" &&
    roundPaise(parseAmount(lr.totalAmount)) > 0 &&
    lrPayerId(lr) !== ""
  );
}

/**
 * The writes that bring the LR's postings in line with the LR (`lr` as it is being saved, with
 * its id): its two entries and the freight income ledger when this computer lacks it; the
 * entries written inactive when the LR no longer posts; nothing for an LR that never posted.
 */
export async function lrPostingWrites(lr: DbRecord, now = Date.now()): Promise<CloudSaved[]> {
  const lrId = String(lr.id ?? "");
  if (!lrId) return [];
  if (!isChargedLr(lr)) {
    return withdrawalWrites(await voucherEntries(lrId), now);
  }
  const amount = roundPaise(parseAmount(lr.totalAmount));
  const lrDate = Number(lr.lrDate ?? 0);
  const lrNo = String(lr.lrNo ?? "");
  const mode = String(lr.paymentMode);
  const note = `${mode} LR ${String(lr.routeName ?? "")}`.trim();
  return postingWrites({ id: lrId, vchType: LR_VOUCHER, vchGroup: "Sales", vchNo: lrNo, date: lrDate }, [
    {
      suffix: "E1",
      ledgerId: lrPayerId(lr),
      debit: amount,
      credit: 0,
      particulars: BookLedgers.FREIGHT_INCOME.name,
      note,
      refType: "New Ref",
      refDueDate: lrDateText(lrDate),
    },
    { suffix: "E2", ledgerId: BookLedgers.FREIGHT_INCOME.id, debit: 0, credit: amount, particulars: lrPayerName(lr), note },
  ], [BookLedgers.FREIGHT_INCOME], now);
}
