// @vitest-environment jsdom
// The printed LR's markup: the company's address and PAN, the jurisdiction clause, the
// signatory, and which copies of a TBB LR print its freight.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { DbRecord } from "../../../db/record";
import { StorageKeys, setLocalItem } from "../../../session/session";
import { localStore } from "../../../platform/storage";
import { changeLine, newConsignment, newItemLine, withTotals } from "../../../book/consignments/shipmentData";
import { noteCopies, type NoteDetails } from "../../../book/trips";
import { ConsignmentNote } from "./ConsignmentNote";

const COMPANY: DbRecord = {
  companyName: "Joshi Freight Carriers",
  address1: "Plot 12, Wardha Road",
  address2: "",
  city: "Nagpur",
  state: "MAHARASHTRA",
  pincode: "440015",
  gstin: "27AAACJ1234F1Z5",
  phoneNo: "0712-2233445",
};

const DETAILS: NoteDetails = {
  vehicleNo: "MH 40 AB 1234",
  driverName: "RAMESH PATIL",
  consignor: { address: "Itwari, Nagpur, MAHARASHTRA", gstin: "27AAACM1234F1Z5", pan: "AAACM1234F" },
  consignee: { address: "Pune", gstin: "", pan: "" },
};

const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cotton bales", weightKg: "500" }, "qty", "10"), "rate", "250");
const lr = (paymentMode: string) =>
  withTotals({ ...newConsignment(), lrNo: "NGP-1001", paymentMode, consignorName: "MAHA TEXTILES", consigneeName: "PUNE MILLS", freightAmount: 1000, otherCharges: 50 }, [line]);

async function printed(company: DbRecord, paymentMode = "To Pay") {
  setLocalItem(StorageKeys.APP_COMPANY_DETAIL, company);
  render(<ConsignmentNote consignment={lr(paymentMode)} items={[line]} copies={noteCopies} details={DETAILS} />);
  await screen.findAllByText(String(company.companyName));
}

const copy = (name: string) => document.querySelector(`[data-note-copy="${name}"]`) as HTMLElement;
const all = (element: ParentNode, selector: string) => [...element.querySelectorAll(selector)].map((node) => node.textContent);

afterEach(() => {
  cleanup();
  localStore().removeItem(StorageKeys.APP_COMPANY_DETAIL);
});

describe("the printed LR", () => {
  it.each([
    ["one street line", COMPANY, ["Plot 12, Wardha Road", "Nagpur, MAHARASHTRA - 440015"]],
    ["two street lines", { ...COMPANY, address2: "Near Ajni Square" }, ["Plot 12, Wardha Road, Near Ajni Square", "Nagpur, MAHARASHTRA - 440015"]],
    ["no street, no pincode", { ...COMPANY, address1: "", pincode: "" }, ["Nagpur, MAHARASHTRA"]],
  ])("prints the company's address without a stray comma: %s", async (_case, company, lines) => {
    await printed(company);
    expect(all(copy("Office"), '[data-note="address"]')).toEqual(lines);
  });

  it("prints the company's PAN from its GSTIN and the consignor's PAN, names the company's city in the jurisdiction, and signs for the company", async () => {
    await printed(COMPANY);
    const office = copy("Office");
    expect(office.querySelector('[data-note="pan"]')?.textContent).toBe("AAACJ1234F");
    expect(office.textContent).toContain("PAN: AAACM1234F");
    expect(office.querySelector('[data-note="jurisdiction"]')?.textContent).toBe("Subject to Nagpur jurisdiction.");
    expect(office.querySelector('[data-note="signatory-for"]')?.textContent).toBe("For Joshi Freight Carriers");
    expect(office.querySelector('[data-note="signatory"]')?.textContent).toBe("Authorised Signatory");
    expect(office.textContent).not.toMatch(/No Signature Required|local jurisdiction/);
  });

  const amounts = (name: string) => {
    const page = copy(name);
    return [
      ...all(page, "tbody tr td:nth-child(6), tbody tr td:nth-child(7)"),
      page.querySelector('[data-note="subtotal"]')?.textContent,
      page.querySelector('[data-note="grandTotal"]')?.textContent,
    ];
  };
  it.each([
    ["To Pay", "Consignee", ["250.00", "₹2,500.00", "₹2,500.00", "₹3,550.00"]],
    ["To Pay", "Driver", ["250.00", "₹2,500.00", "₹2,500.00", "₹3,550.00"]],
    ["TBB", "Consignor", ["250.00", "₹2,500.00", "₹2,500.00", "₹3,550.00"]],
    ["TBB", "Office", ["250.00", "₹2,500.00", "₹2,500.00", "₹3,550.00"]],
    ["TBB", "Consignee", ["TBB", "TBB", "TBB", "TBB"]],
    ["TBB", "Driver", ["TBB", "TBB", "TBB", "TBB"]],
  ])("a %s LR's %s copy prints its amounts as shown", async (mode, name, shown) => {
    await printed(COMPANY, mode);
    expect(amounts(name)).toEqual(shown);
    if (shown[0] === "TBB") expect(copy(name).textContent).not.toMatch(/₹/);
  });
});
