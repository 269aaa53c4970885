// @vitest-environment jsdom
// The printed freight bill's markup, as a table of cases over forward and reverse charge within
// and between states: the place of supply, whether tax is payable on reverse charge, the GST the
// recipient pays under it, each LR's parties and vehicle, and the PANs.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { DbRecord } from "../../../db/record";
import { defaultBookSettings, type StoredBill } from "../../../book/billing";
import { FreightBillPrint } from "./BookPrint";

const COMPANY: DbRecord = {
  companyName: "Joshi Freight Carriers",
  address1: "Plot 12, Wardha Road",
  address2: "",
  city: "Nagpur",
  state: "MAHARASHTRA",
  pincode: "440015",
  gstin: "27AAACJ1234F1Z5",
};

function bill({ rcm, interState, party }: { rcm: boolean; interState: boolean; party: DbRecord }): StoredBill {
  const taxable = 3000;
  const tax = rcm ? 0 : 360;
  return {
    header: {
      vchNo: "NGP/26-27/7",
      longDate: Date.UTC(2026, 11, 10),
      dueDate: Date.UTC(2026, 11, 25),
      isActive: "Y",
      isGstRcm: rcm ? "Y" : "N",
      isInterState: interState ? "Y" : "N",
      taxableValue: taxable,
      taxAmount: tax,
      grandTotal: taxable + tax,
      buyerName: party.ledgerName,
    },
    lineRows: [{ taxPercentage: rcm ? 0 : 12 }],
    lines: [
      { id: "lr1", lrNo: "NGP-1001", lrDate: Date.UTC(2026, 11, 1), routeName: "Nagpur to Pune", packages: 10, weightKg: 500, amount: 1000, status: "Delivered", tax: 0, consignorName: "MAHA TEXTILES", consigneeName: "PUNE MILLS", vehicleNo: "MH40AB1234" },
      { id: "lr2", lrNo: "NGP-1002", lrDate: Date.UTC(2026, 11, 2), routeName: "Nagpur to Pune", packages: 5, weightKg: 250, amount: 2000, status: "Booked", tax: 0, consignorName: "MAHA TEXTILES", consigneeName: "DECCAN AGRO", vehicleNo: "" },
    ],
    party,
  };
}

const LOCAL = { ledgerName: "MAHA TEXTILES", ledgerGstIn: "27AAACM1234F1Z5" };
const OUTSIDE = { ledgerName: "MYSORE SILK MILLS", ledgerState: "KARNATAKA", ledgerPAN: "AABCM5678K" };

const printed = (selector: string) => document.querySelector(`[data-book-print="freight-bill"] ${selector}`)?.textContent?.replace(/\s+/g, " ").trim();

afterEach(cleanup);

describe("the printed freight bill", () => {
  it.each([
    ["forward charge within the state", { rcm: false, interState: false, party: LOCAL }, "Place of Supply: MAHARASHTRA (27)", "No", undefined, "AAACM1234F"],
    ["forward charge to another state", { rcm: false, interState: true, party: OUTSIDE }, "Place of Supply: KARNATAKA (29)", "No", undefined, "AABCM5678K"],
    [
      "reverse charge within the state",
      { rcm: true, interState: false, party: LOCAL },
      "Place of Supply: MAHARASHTRA (27)",
      "Yes",
      "GST on this service is payable by the recipient under reverse charge: ₹ 150.00 (CGST @ 2.5% ₹ 75.00 + SGST @ 2.5% ₹ 75.00 on ₹ 3,000.00).",
      "AAACM1234F",
    ],
    [
      "reverse charge to another state",
      { rcm: true, interState: true, party: OUTSIDE },
      "Place of Supply: KARNATAKA (29)",
      "Yes",
      "GST on this service is payable by the recipient under reverse charge: ₹ 150.00 (IGST @ 5% ₹ 150.00 on ₹ 3,000.00).",
      "AABCM5678K",
    ],
  ])("%s", (_case, fixture, placeOfSupply, reverseCharge, recipientTax, partyPan) => {
    render(<FreightBillPrint bill={bill(fixture)} company={COMPANY} settings={defaultBookSettings} />);
    expect(printed('[data-bill-print="place-of-supply"]')).toBe(placeOfSupply);
    expect(printed('[data-bill-print="reverse-charge"]')).toBe(`Tax payable on reverse charge: ${reverseCharge}`);
    expect(printed('[data-bill-print="rcm"]')).toBe(recipientTax);
    expect(printed('[data-bill-print="party-pan"]')).toBe(partyPan);
    expect(printed('[data-print="company-pan"]')).toBe("AAACJ1234F");
    expect([...document.querySelectorAll('[data-print="address"]')].map((line) => line.textContent)).toEqual(["Plot 12, Wardha Road", "Nagpur, MAHARASHTRA - 440015"]);
    const lines = [...document.querySelectorAll('[data-bill-print="line"]')].map((row) => [...row.children].map((cell) => cell.textContent).slice(1, 7));
    expect(lines).toEqual([
      ["NGP-1001", "01-12-2026", "Nagpur to Pune", "MAHA TEXTILES", "PUNE MILLS", "MH40AB1234"],
      ["NGP-1002", "02-12-2026", "Nagpur to Pune", "MAHA TEXTILES", "DECCAN AGRO", ""],
    ]);
    expect(printed("")).not.toMatch(/State:/);
  });
});
