// An LR on an active freight bill keeps what the bill was made of: its freight and charges
// (and how they are paid), its item lines, its parties, and its not being cancelled. The bill
// carries those amounts to the party's account and into the GST data, so to change them the
// bill is cancelled first (or a credit note made, where the bill's period is locked). Its
// journey fields, delivery and the rest stay open.
//
// This computer decides from its own rows (the bill's lines and the LR's bill claim, both
// brought by the pull); the save also writes the LR's bill claim again, so a bill another
// computer made of the LR meanwhile makes the store refuse the save (see claims/claimData.ts).
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { BILLS, BILL_LINES, SALES_GROUP } from "../postings/bookTables";
import { CLAIMS, billLrClaimId, claimOf } from "../claims/claimData";
import { roundPaise } from "../common/money";
import { parseAmount } from "../common/values";
import { LR_CANCELLED, lrStatusOf } from "./consignmentStatus";

/** The bill holding an LR: its id and number. */
export type HoldingBill = { id: string; vchNo: string };

/** What the page locks, by the words the refusal uses for it. */
export const BILL_LOCKED_FIELDS = {
  freight: ["freightAmount", "insuranceAmount", "otherCharges", "paymentMode"],
  parties: ["consignorId", "consigneeId", "billingPartyId", "consignorName", "consigneeName", "billingPartyName"],
} as const;

const MONEY_FIELDS: ReadonlySet<string> = new Set(["freightAmount", "insuranceAmount", "otherCharges", "qty", "weightKg", "rate", "amount"]);
const LINE_FIELDS = ["itemName", "packagingType", "qty", "weightKg", "rate", "amount"] as const;

const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value).trim());

function sameValue(field: string, a: SqlValue | undefined, b: SqlValue | undefined): boolean {
  if (MONEY_FIELDS.has(field)) return roundPaise(parseAmount(a)) === roundPaise(parseAmount(b));
  return text(a) === text(b);
}

/**
 * The active bill an LR is on, as this computer knows it: an active bill line naming the LR,
 * else the LR's bill claim held by a bill. Undefined when it is on none. Raises on a failed read.
 */
export async function billHoldingLr(lrId: string): Promise<HoldingBill | undefined> {
  if (lrId === "") return undefined;
  const line = await new SelectQueryBuilder()
    .select(["bm.id AS id", "bm.vchNo AS vchNo"])
    .from(`${BILL_LINES} AS bl`)
    .innerJoin(`${BILLS} AS bm`, "bm.id = bl.masterId")
    .where("bl.itemId = ? AND bl.isActive = 'Y' AND bm.isActive = 'Y' AND bm.vchGroup = ?", [lrId, SALES_GROUP])
    .orderBy(["bm.longDate", "bm.id"])
    .getRow<DbRecord>();
  if (line) return { id: text(line.id), vchNo: text(line.vchNo) };
  const claim = claimOf(await new SelectQueryBuilder().from(CLAIMS).where("id = ?", [billLrClaimId(lrId)]).getRow<DbRecord>());
  if (claim?.active && claim.holder.table === BILLS) return { id: claim.holder.id, vchNo: claim.holder.no };
  return undefined;
}

/**
 * What of a bill's making a save of the LR changes, in the refusal's words ("freight", "item
 * lines", "parties"), or ["cancel"] when it cancels the LR; empty when it changes none of it.
 * `stored` is the LR as stored here with its active lines; `items` the lines the save keeps
 * and `removedItems` the stored lines it takes off.
 */
export function billLockedChanges(
  stored: { consignment: DbRecord; items: readonly DbRecord[] },
  consignment: DbRecord,
  items: readonly DbRecord[],
  removedItems: readonly DbRecord[] = [],
): string[] {
  const before = stored.consignment;
  const wasCancelled = lrStatusOf(before.deliveryStatus) === LR_CANCELLED || before.isActive === "N";
  const cancels = lrStatusOf(consignment.deliveryStatus) === LR_CANCELLED || consignment.isActive === "N";
  if (cancels && !wasCancelled) return ["cancel"];
  const changes: string[] = [];
  const differs = (fields: readonly string[]) =>
    fields.some((field) => field in consignment && !sameValue(field, consignment[field], before[field]));
  if (differs(BILL_LOCKED_FIELDS.freight)) changes.push("freight");
  const storedLines = new Map(stored.items.map((line) => [text(line.id), line]));
  const linesChanged =
    removedItems.some((line) => storedLines.has(text(line.id))) ||
    items.length !== stored.items.length ||
    items.some((line) => {
      const was = storedLines.get(text(line.id));
      return !was || LINE_FIELDS.some((field) => !sameValue(field, line[field], was[field]));
    });
  if (linesChanged) changes.push("item lines");
  if (differs(BILL_LOCKED_FIELDS.parties.filter((field) => field.endsWith("Id")))) changes.push("parties");
  return changes;
}

/** "freight", "freight and item lines", "freight, item lines and parties". */
export function changesText(changes: readonly string[]): string {
  if (changes.length <= 1) return changes[0] ?? "";
  return `${changes.slice(0, -1).join(", ")} and ${changes[changes.length - 1]!}`;
}
