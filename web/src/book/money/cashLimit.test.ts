// The cash limit of a receipt as a table of cases: the amount alone, and with the day's earlier cash.
import { describe, expect, it } from "vitest";
import { cashReceiptProblem } from "./cashLimit";

const DAY = Date.UTC(2026, 11, 5);

describe("cash received from one party in a day", () => {
  it.each([
    ["₹1,99,999.99 alone", 199999.99, 0, undefined],
    [
      "₹2,00,000 alone",
      200000,
      0,
      "Cash of ₹2,00,000.00 from DECCAN AGRO on 05/12/2026 is not allowed: cash of ₹2,00,000.00 or more from one party in a day cannot be received (Income-tax Act, section 269ST). Receive it by bank or UPI.",
    ],
    [
      "₹50,000 after ₹1,50,000 that day",
      50000,
      150000,
      "Cash of ₹2,00,000.00 from DECCAN AGRO on 05/12/2026 (₹50,000.00 with ₹1,50,000.00 already received in cash that day) is not allowed: cash of ₹2,00,000.00 or more from one party in a day cannot be received (Income-tax Act, section 269ST). Receive it by bank or UPI.",
    ],
    ["₹49,999.99 after ₹1,50,000 that day", 49999.99, 150000, undefined],
  ])("%s", (_case, amount, earlier, problem) => {
    expect(cashReceiptProblem(amount, earlier, "DECCAN AGRO", DAY)).toBe(problem);
  });
});
