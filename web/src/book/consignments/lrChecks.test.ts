// An LR's sanity checks as a table of cases: what is refused, what is asked, what passes.
import { describe, expect, it } from "vitest";
import type { DbRecord } from "../../db/record";
import { firstRefusal, questionsOf } from "../common/checks";
import { lrChecks } from "./lrChecks";
import { changeLine, newConsignment, newItemLine, withTotals } from "./shipmentData";

const TODAY = Date.UTC(2027, 0, 15);
const day = (offset: number) => TODAY + offset * 86_400_000;

const line = (qty: string, rate: string, weightKg = "100"): DbRecord =>
  changeLine(changeLine({ ...newItemLine(), itemName: "Cotton bales", weightKg }, "qty", qty), "rate", rate);

/** A To Pay LR of today with one line of 10 × ₹250, consignor and billing party chosen. */
function lr(fields: DbRecord = {}, lines: DbRecord[] = [line("10", "250")]) {
  const record = withTotals(
    { ...newConsignment(new Date(TODAY)), lrNo: "NGP-1", lrDate: TODAY, consignorId: "c1", consignorName: "ACME TRADERS", billingPartyId: "b1", billingPartyName: "DECCAN MILLS", ...fields },
    lines,
  );
  return { record, lines };
}

describe("an LR's sanity checks", () => {
  const cases: [string, ReturnType<typeof lr>, string | undefined, string[]][] = [
    ["an ordinary LR passes", lr(), undefined, []],
    ["a negative quantity is refused", lr({}, [line("-5", "250")]), "Qty, line 1 cannot be below zero", []],
    ["a negative rate on the second line is refused", lr({}, [line("1", "10"), line("2", "-10")]), "Rate, line 2 cannot be below zero", []],
    ["a negative weight is refused", lr({}, [line("1", "10", "-1")]), "Weight (Kg), line 1 cannot be below zero", []],
    [
      "a rate of ₹99,999,999,999 is refused",
      lr({}, [line("1", "99999999999")]),
      "Rate, line 1 is more than ₹99,99,99,999.99, the largest amount the book takes",
      [],
    ],
    ["the largest amount itself passes", lr({}, [line("1", "999999999.99")]), undefined, []],
    ["a negative freight is refused", lr({ freightAmount: -500 }), "Freight cannot be below zero", []],
    ["negative other charges are refused", lr({ otherCharges: -1 }), "Other Charges cannot be below zero", []],
    [
      "a grand total past the largest amount is refused",
      lr({ freightAmount: 999999999.99 }),
      "Grand Total is more than ₹99,99,99,999.99, the largest amount the book takes",
      [],
    ],
    ["an LR dated yesterday passes", lr({ lrDate: day(-1) }), undefined, []],
    ["an LR dated tomorrow is asked about", lr({ lrDate: day(1) }), undefined, ["LR Date 16/01/2027 is 1 day after today."]],
    ["an LR dated 30 days ahead is asked about", lr({ lrDate: day(30) }), undefined, ["LR Date 14/02/2027 is 30 days after today."]],
    [
      "an LR dated months ahead is refused",
      lr({ lrDate: day(90) }),
      "LR Date 15/04/2027 is 90 days after today: an LR cannot be dated more than 30 days ahead",
      [],
    ],
    [
      "a delivery before the booking is refused",
      lr({ lrDate: day(-3), deliveryDate: day(-4) }),
      "Delivery Date 11/01/2027 is before the LR Date 12/01/2027: a consignment is delivered after it is booked",
      [],
    ],
    ["a delivery on the booking day passes", lr({ lrDate: day(-3), deliveryDate: day(-3) }), undefined, []],
    [
      "a delivery after today is refused",
      lr({ deliveryDate: day(2) }),
      "Delivery Date 17/01/2027 is after today: a delivery is recorded once it has happened",
      [],
    ],
    [
      "a TBB LR without a billing party is asked about, naming the consignor",
      lr({ paymentMode: "TBB", billingPartyId: "", billingPartyName: "" }),
      undefined,
      ["This TBB LR has no Billing Party: its freight will be billed to the consignor, ACME TRADERS."],
    ],
    [
      "a TBB LR with neither billing party nor consignor is refused",
      lr({ paymentMode: "TBB", billingPartyId: "", consignorId: "", consignorName: "" }),
      "A TBB LR needs a Billing Party: choose the party the freight is billed to",
      [],
    ],
    ["a To Pay LR without a billing party passes", lr({ billingPartyId: "" }), undefined, []],
    [
      "every question is asked together",
      lr({ lrDate: day(2), paymentMode: "TBB", billingPartyId: "" }),
      undefined,
      ["LR Date 17/01/2027 is 2 days after today.", "This TBB LR has no Billing Party: its freight will be billed to the consignor, ACME TRADERS."],
    ],
  ];
  it.each(cases)("%s", (_name, { record, lines }, refused, questions) => {
    const findings = lrChecks(record, lines, TODAY);
    expect(firstRefusal(findings)).toBe(refused);
    if (refused === undefined) expect(questionsOf(findings)).toEqual(questions);
  });

  it("reads figures kept as text, as the lines keep them", () => {
    expect(firstRefusal(lrChecks({ ...lr().record }, [{ ...newItemLine(), qty: "-2", rate: "5", amount: "-10" }], TODAY))).toBe("Qty, line 1 cannot be below zero");
  });
});
