// Cash received from one party: the Income-tax Act (section 269ST) does not allow receiving
// ₹2,00,000 or more in cash from one person in a day (or for one transaction), so such a receipt
// is refused, not asked about: the money is taken by bank or UPI instead. The day's earlier
// cash receipts from the same party count with it.
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { SqlValue } from "../../db/record";
import { formatMoney } from "../common/indianFormat";
import { roundPaise } from "../common/money";
import { dayFieldText } from "../common/typedValues";
import { parseAmount } from "../common/values";
import { AC_VOUCHERS, RECEIPT_TYPE } from "../postings/bookTables";

/** The least cash from one party in a day that is not allowed. */
export const CASH_RECEIPT_LIMIT = 2_00_000;

const rupees = (amount: number) => `₹${formatMoney(amount, 2)}`;

/**
 * The refusal of a cash receipt of `amount` from `partyName` on `date`, when `earlier` (the cash
 * already received from the party that day) and it reach the limit; undefined otherwise.
 */
export function cashReceiptProblem(amount: number, earlier: number, partyName: string, date: number): string | undefined {
  const total = roundPaise(amount + earlier);
  if (total < CASH_RECEIPT_LIMIT) return undefined;
  const day = dayFieldText(date);
  const counted = earlier > 0 ? ` (${rupees(amount)} with ${rupees(earlier)} already received in cash that day)` : "";
  return (
    `Cash of ${rupees(total)} from ${partyName} on ${day}${counted} is not allowed: ` +
    `cash of ${rupees(CASH_RECEIPT_LIMIT)} or more from one party in a day cannot be received (Income-tax Act, section 269ST). ` +
    "Receive it by bank or UPI."
  );
}

/** The cash received from the party on the day by its active receipts (each receipt counted once). */
export async function cashReceivedOn(partyId: string, date: number): Promise<number> {
  const rows = await new SelectQueryBuilder()
    .select("vchNo, MAX(totalAmount) AS totalAmount")
    .from(AC_VOUCHERS)
    .where("crLedgerId = ? AND vchType = ? AND Mode = 'Cash' AND longDate = ? AND isActive = 'Y'", [partyId, RECEIPT_TYPE, date])
    .groupBy("vchNo")
    .getRows<{ totalAmount: SqlValue }>();
  return roundPaise(rows.reduce((sum, row) => sum + parseAmount(row.totalAmount), 0));
}
