// Rules of the tax invoice a freight bill is: its number's length, and the GST a recipient pays
// under reverse charge, which the bill states though it does not charge it.
import { roundPaise } from "../common/money";
import { PREFIX_MOST_LETTERS } from "../consignments/numberSeries";

/** The most characters of a GST invoice's number. */
export const BILL_NUMBER_MOST = 16;


/**
 * The refusal of a bill's (or a credit note's) number longer than the invoice rules allow;
 * undefined when it fits.
 */
export function billNumberProblem(vchNo: string, what: "bill" | "credit note" = "bill"): string | undefined {
  if (vchNo.length <= BILL_NUMBER_MOST) return undefined;
  return (
    `The ${what} number ${vchNo} would have ${vchNo.length} characters; a GST ${what === "bill" ? "invoice" : "credit note"} number has at most ${BILL_NUMBER_MOST}. ` +
    `Set this PC's number prefix to at most ${PREFIX_MOST_LETTERS} letters or digits (Series, on the shipment page).`
  );
}

/** GST on goods transport by a GTA when the recipient pays it under reverse charge: 5%. */
export const REVERSE_CHARGE_RATE = 5;

export type ReverseChargeTax = { rate: number; cgst: number; sgst: number; igst: number; tax: number };

/** The GST the recipient pays under reverse charge on `taxable`: IGST between states, else CGST and SGST in halves. */
export function reverseChargeTax(taxable: number, interState: boolean): ReverseChargeTax {
  if (interState) {
    const igst = roundPaise((taxable * REVERSE_CHARGE_RATE) / 100);
    return { rate: REVERSE_CHARGE_RATE, cgst: 0, sgst: 0, igst, tax: igst };
  }
  const half = roundPaise((taxable * REVERSE_CHARGE_RATE) / 200);
  return { rate: REVERSE_CHARGE_RATE, cgst: half, sgst: half, igst: 0, tax: roundPaise(half * 2) };
}
