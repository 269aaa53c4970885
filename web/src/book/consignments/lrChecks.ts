// An LR's sanity checks before it is saved, beyond its required fields (shipmentProblem):
// figures below zero or past the largest amount are refused; a date after today is asked
// about, and refused once it is more than a month ahead; a delivery before the booking or after
// today is refused; a TBB LR without a billing party is asked about, naming the consignor the
// bill would go to (refused when there is no consignor either).
import type { DbRecord, SqlValue } from "../../db/record";
import { amountProblem, ask, daysBetween, refuse, type Finding } from "../common/checks";
import { dayFieldText } from "../common/typedValues";
import { parseAmount, todayAsLrDate } from "../common/values";

/** An LR dated more days after today than this is refused; one dated 1 to this many days ahead is asked about. */
export const LR_MOST_DAYS_AHEAD = 30;

const lineFigures = [
  { field: "qty", label: "Qty" },
  { field: "weightKg", label: "Weight (Kg)" },
  { field: "rate", label: "Rate" },
  { field: "amount", label: "Amount" },
] as const;

const charges = [
  { field: "freightAmount", label: "Freight" },
  { field: "insuranceAmount", label: "Insurance" },
  { field: "otherCharges", label: "Other Charges" },
  { field: "totalAmount", label: "Grand Total" },
] as const;

const figure = (value: SqlValue | undefined): number | null =>
  value === undefined || value === null || String(value).trim() === "" ? null : parseAmount(value);

const storedDay = (value: SqlValue | undefined): number => {
  const day = figure(value);
  return day === null ? 0 : day;
};

const daysWord = (days: number) => (days === 1 ? "1 day" : `${days} days`);

/** The LR's findings, in the order of the page; `today` is the user's day as stored. */
export function lrChecks(consignment: DbRecord, items: readonly DbRecord[], today: number = todayAsLrDate()): Finding[] {
  const findings: Finding[] = [];
  items.forEach((line, index) => {
    for (const { field, label } of lineFigures) {
      // Quantities and weights are not amounts, but neither goes below zero nor past the same bound.
      const problem = amountProblem(`${label}, line ${index + 1}`, figure(line[field]));
      if (problem) findings.push(refuse(problem));
    }
  });
  for (const { field, label } of charges) {
    const problem = amountProblem(label, figure(consignment[field]));
    if (problem) findings.push(refuse(problem));
  }

  const lrDate = storedDay(consignment.lrDate);
  if (lrDate !== 0) {
    const ahead = daysBetween(today, lrDate);
    if (ahead > LR_MOST_DAYS_AHEAD) {
      findings.push(refuse(`LR Date ${dayFieldText(lrDate)} is ${daysWord(ahead)} after today: an LR cannot be dated more than ${LR_MOST_DAYS_AHEAD} days ahead`));
    } else if (ahead > 0) {
      findings.push(ask(`LR Date ${dayFieldText(lrDate)} is ${daysWord(ahead)} after today.`));
    }
  }
  const delivered = storedDay(consignment.deliveryDate);
  if (delivered !== 0) {
    if (lrDate !== 0 && delivered < lrDate) {
      findings.push(refuse(`Delivery Date ${dayFieldText(delivered)} is before the LR Date ${dayFieldText(lrDate)}: a consignment is delivered after it is booked`));
    } else if (delivered > today) {
      findings.push(refuse(`Delivery Date ${dayFieldText(delivered)} is after today: a delivery is recorded once it has happened`));
    }
  }

  if (consignment.paymentMode === "TBB" && String(consignment.billingPartyId ?? "").trim() === "") {
    const consignor = String(consignment.consignorName ?? "").trim();
    if (String(consignment.consignorId ?? "").trim() === "") findings.push(refuse("A TBB LR needs a Billing Party: choose the party the freight is billed to"));
    else findings.push(ask(`This TBB LR has no Billing Party: its freight will be billed to the consignor, ${consignor || "the consignor"}.`));
  }
  return findings;
}
