// @vitest-environment jsdom
// A new freight bill on one computer while another computer changes the book settings: the
// open form reads them again after a pull and when it makes the bill, without being reopened.
// Two computers (real bridge tools) of one company against the real haulvane-server.
import { act, cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../../cloud/cloudStore";
import { pullTable, runPullCycle } from "../../../cloud/pullLoop";
import { insertRecord } from "../../../db/database";
import type { DbRecord } from "../../../db/record";
import { runSchemaCheck } from "../../../db/upkeep";
import { StorageKeys } from "../../../session/session";
import { signIn } from "../../../testing/bridgeFixture";
import { captureConsole } from "../../../testing/consoleCapture";
import { renderPageAreaAt } from "../../../testing/frameTestKit";
import { useCloudAndComputers } from "../../../testing/syncTestKit";
import { changeLine, newConsignment, newItemLine, saveConsignment, todayAsLrDate, withTotals } from "../../../book/consignments/shipmentData";
import { BILLS } from "../../../book/billing/billData";
import { PREFERENCE_TABLE, defaultBookSettings, saveBookSettings } from "../../../book/billing/bookSettings";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";

configure({ asyncUtilTimeout: 8000 });

const COMPANY = "billform-co";
const computers = useCloudAndComputers(["nagpur", "pune"]);
const PARTY: DbRecord = {
  id: "PARTYMAHA",
  ledgerName: "MAHA TEXTILES",
  cid: COMPANY,
  groupName: "SUNDRY DEBTOR",
  ledgerGstIn: "27AAACM1234F1Z5",
  openingBalance: 0,
  isActive: "Y",
};

function onComputer(name: string): void {
  computers.use(name);
  signIn(COMPANY);
}

/** Books a TBB LR of today for the party on the current computer. */
async function bookTbb(lrNo: string, amount: number): Promise<void> {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cotton bales", weightKg: "100" }, "qty", "1"), "rate", String(amount));
  const consignment = withTotals({ ...newConsignment(), lrNo, lrDate: todayAsLrDate(), paymentMode: "TBB", billingPartyId: PARTY.id }, [line]);
  expect(await saveConsignment(consignment, [line])).not.toBe(0);
}

/** Opens a new bill for the party with its LR `lrNo` ticked. */
async function openBillFor(lrNo: string): Promise<void> {
  renderPageAreaAt("/books/bill/0/save");
  const picker = screen.getByRole("combobox", { name: "Billing Party" });
  fireEvent.change(picker, { target: { value: "maha" } });
  await screen.findByRole("option");
  fireEvent.keyDown(picker, { key: "ArrowDown" });
  fireEvent.keyDown(picker, { key: "Enter" });
  await waitFor(() => expect(document.querySelector(`[data-lr="${lrNo}"]`)).not.toBeNull());
}

const totals = () => document.querySelector('[data-bill="totals"]')?.textContent ?? "";
const shownPath = () => screen.getByTestId("path").textContent ?? "";

/** Saves the bill on the page; the id of the bill it shows next. */
async function saveShownBill(): Promise<string> {
  fireEvent.click(screen.getByRole("button", { name: "Save Bill" }));
  await waitFor(() => expect(shownPath()).toMatch(/^\/books\/bill\/(?!0\/)[^/]+\/save$/));
  return shownPath().split("/")[3]!;
}

beforeAll(async () => {
  captureConsole();
  try {
    for (const name of ["nagpur", "pune"]) {
      onComputer(name);
      await runSchemaCheck();
      expect(await insertRecord("APP_LEDGER_MASTER", PARTY)).toBe(1);
    }
  } finally {
    vi.restoreAllMocks();
  }
}, 60_000);

let messages: WatchedMessages;
beforeEach(() => {
  captureConsole(["error", "warn"]);
  messages = watchMessages();
});
afterEach(() => {
  messages.stop();
  cleanup();
  vi.restoreAllMocks();
});

describe("a new freight bill and the company's book settings", () => {
  it("shows forward charge once the pull brings it from the other computer, and makes the bill with it", async () => {
    onComputer("nagpur");
    await saveBookSettings({ ...defaultBookSettings, gstMode: "FCM", gstRate: 12, companyStateCode: "27" });

    onComputer("pune");
    await bookTbb("FORM-1", 1000);
    await openBillFor("FORM-1");
    expect(totals()).toContain("reverse charge");

    await act(async () => {
      await runPullCycle();
    });
    await waitFor(() => expect(totals()).toContain("CGST + SGST @ 12%"));
    expect(totals()).toContain("1,120.00");

    const id = await saveShownBill();
    expect(await getCloudRecord(BILLS, id)).toMatchObject({ taxableValue: 1000, taxAmount: 120, grandTotal: 1120, isGstRcm: "N", isInterState: "N" });
    await screen.findByText("CGST + SGST");
  });

  it("makes the bill with the settings as they stand when it is saved, not as the form found them", async () => {
    onComputer("nagpur");
    await saveBookSettings({ ...defaultBookSettings, gstMode: "RCM", companyStateCode: "27" });

    onComputer("pune");
    await bookTbb("FORM-2", 2000);
    await openBillFor("FORM-2");
    expect(totals()).toContain("CGST + SGST @ 12%");
    // The pull of the settings alone: the open form hears nothing of it.
    expect((await pullTable(PREFERENCE_TABLE)).cloudError).toBeUndefined();
    expect(totals()).toContain("CGST + SGST @ 12%");

    const id = await saveShownBill();
    expect(await getCloudRecord(BILLS, id)).toMatchObject({ taxableValue: 2000, taxAmount: 0, grandTotal: 2000, isGstRcm: "Y" });
    await screen.findByText("Reverse charge");
  });
});

describe("printing a saved bill", () => {
  it("keeps Print off until the letterhead and the settings are read, so the bill prints with them", async () => {
    onComputer("pune");
    await saveBookSettings({ ...defaultBookSettings, bankName: "DECCAN GRAMIN BANK", companyStateCode: "27" });
    const added = await computers.server().admin(["add-company", "--id", COMPANY, "--name", "Pune Goods Carriers", "--gstin", "27AAACP1234F1Z5"]);
    expect(added.code).toBe(0);
    await bookTbb("FORM-3", 1500);
    await openBillFor("FORM-3");
    const id = await saveShownBill();
    cleanup();

    // The letterhead is not cached on this computer and its read is held up on the network.
    localStorage.removeItem(StorageKeys.APP_COMPANY_DETAIL);
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const realFetch = globalThis.fetch;
    // A single document is read with a batchGet that names it in its body.
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
      if (typeof init?.body === "string" && init.body.includes("APP_COMPANY_DETAIL")) await held;
      return realFetch(input, init);
    });
    const print = vi.spyOn(window, "print").mockImplementation(() => undefined);

    renderPageAreaAt(`/books/bill/${id}/save`);
    const printButton = await screen.findByRole("button", { name: "Print" });
    await screen.findAllByText("FORM-3");
    expect(printButton).toHaveProperty("disabled", true);

    release();
    await waitFor(() => expect(printButton).toHaveProperty("disabled", false));
    fireEvent.click(printButton);
    await waitFor(() => expect(print).toHaveBeenCalled());
    const printed = document.querySelector('[data-book-print="freight-bill"]')?.textContent ?? "";
    expect(printed).toContain("Pune Goods Carriers");
    expect(printed).toContain("DECCAN GRAMIN BANK");
  });
});
