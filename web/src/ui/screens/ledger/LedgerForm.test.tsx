// @vitest-environment jsdom
// The ledger form end to end below the window: the real bridge and company database, the real
// haulvane-server as the cloud store, reached through the real cloud client.
import { listWaitingChanges } from "../../../cloud/outbox";
import { WAITING_SAVE_MESSAGE } from "../../../cloud/saveRule";
import { updateSyncStatus } from "../../../cloud/syncStatus";
import { refuseCommits } from "../../../testing/syncTestKit";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../../../session/session";
import { getCloudRecord, initCloudClient } from "../../../cloud/cloudStore";
import { testCloudClient } from "../../../testing/testCloudSession";
import type { DbRecord } from "../../../db/record";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { startTestServer, type TestServer } from "../../../testing/serverFixture";
import { RouteParamsContext } from "../../frame/routeParams";
import { LedgerForm } from "./LedgerForm";
import { getLedgerById, LEDGER_TABLE, loadLedgerPage } from "../../../book/ledgers";
import { prepareLedgerCompany, seedLedgers } from "../../../testing/ledgerTestKit";
import { captureConsole } from "../../../testing/consoleCapture";
import { unreachableHost } from "../../../testing/unreachableHost";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";

configure({ asyncUtilTimeout: 8000 });

const company = "form-co";
const CLOUD_ID = /^[A-Za-z0-9]{20}$/;

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function openForm(id: string) {
  return render(
    <MemoryRouter initialEntries={[`/ledger/${id}/save`]}>
      <RouteParamsContext value={{ id }}>
        <LedgerForm />
      </RouteParamsContext>
      <PathProbe />
    </MemoryRouter>,
  );
}

const path = () => screen.getByTestId("path").textContent;
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(input(label), { target: { value } });
const toggle = (label: string) => fireEvent.click(screen.getByLabelText(label));
const saveButton = () => screen.getByRole("button", { name: /Save Ledger|Update Ledger|Saving\.\.\./ });

/** Ledgers whose stored name is `name`. */
async function storedNamed(name: string): Promise<DbRecord[]> {
  const page = await loadLedgerPage({ search: name, limit: 50, offset: 0 });
  return page.rows.filter((row) => row.ledgerName === name);
}

let messages: WatchedMessages;
let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole(["error"]).log;
  messages = watchMessages();
});
afterEach(() => {
  messages.stop();
  cleanup();
  vi.restoreAllMocks();
});

describe("ledger form", () => {
  useBridgeTool();
  let server: TestServer;

  beforeAll(async () => {
    server = await startTestServer();
    initCloudClient(testCloudClient(server));
    await prepareLedgerCompany(company);
    await seedLedgers([
      {
        id: "walkin0000000000000a",
        slNo: 8,
        ledgerName: "WALK-IN-CUSTOMER",
        ledgerAlias: "walk-in",
        groupName: "SUNDRY DEBTOR",
        groupId: 26,
        ledgerCity: null,
        openingBalance: -5000,
        balance: null,
        crdr: null,
        createBy: "APPLICATION",
        createOn: 1700000000000,
        cid: company,
        isActive: "Y",
      },
      // Written elsewhere: the opening balance in openingBalance, the form's balance left at 0.
      {
        id: "kaveri00000000000000",
        slNo: 0,
        ledgerName: "KAVERI TRANSPORT",
        groupName: "SUNDRY CREDITOR",
        openingBalance: 5000,
        balance: 0,
        crdr: "Dr",
        cid: company,
        isActive: "Y",
      },
    ]);
  }, 60_000);
  beforeEach(() => signIn(company));
  afterAll(async () => {
    clearSession();
    await server?.stop();
  });

  it("creates a ledger: cloud first, then the local row; the list shows its opening balance", async () => {
    openForm("0");
    expect(screen.getByRole("heading", { name: "Create New Ledger" })).toBeTruthy();
    expect(screen.getByText("Configure a new account ledger")).toBeTruthy();

    type("Ledger Name", "  Acme & Co. (India)  ");
    type("Alias / Short Name", "acme & co");
    fireEvent.change(input("Account Group"), { target: { value: "SUNDRY DEBTOR" } });
    type("Opening Balance", "1500");
    fireEvent.change(input("Type"), { target: { value: "Cr" } });
    type("City", "Pune");
    fireEvent.change(input("State"), { target: { value: "MAHARASHTRA" } });
    type("PAN / IT No.", "aapfu0939f");
    type("GSTIN / UIN", "27AAPFU0939F1ZV");
    toggle("Inventory Affected");
    toggle("Cost Centers Applicable");
    toggle("Is Active");
    fireEvent.click(saveButton());

    await waitFor(() => expect(path()).toBe("/ledger/0/list"));
    expect(messages.shown).toEqual([]);
    const [local] = await storedNamed("ACME & CO. (INDIA)");
    expect(local.id).toMatch(CLOUD_ID);
    const expected = {
      ledgerName: "ACME & CO. (INDIA)",
      ledgerAlias: "acme & co",
      groupName: "SUNDRY DEBTOR",
      groupId: 26,
      parentId: 2,
      nature: "ASSET",
      balance: 1500,
      crdr: "Cr",
      openingBalance: -1500,
      ledgerCity: "Pune",
      ledgerState: "MAHARASHTRA",
      ledgerStateCode: "27",
      ledgerPAN: "AAPFU0939F",
      ledgerGstIn: "27AAPFU0939F1ZV",
      inventoryValue: "N",
      costCenter: "Y",
      isActive: "N",
      slNo: 0,
      cid: company,
      createOn: 0,
    };
    expect(local).toMatchObject({ ...expected, updateOn: 0 });
    const cloud = await getCloudRecord(LEDGER_TABLE, String(local.id));
    // The cloud notes when the record was made, at the store's time.
    expect(cloud).toMatchObject({ ...expected, createOn: expect.any(Number), id: local.id });
    expect(cloud.createOn).toBeGreaterThan(0);
    expect(cloud.updateOn).toBeGreaterThan(0);
    expect(log).toHaveBeenCalledWith("Ledger saved successfully:", local.id);
  });

  it("keeps the template's group and an empty balance as none", async () => {
    openForm("0");
    type("Ledger Name", "plain ledger");
    type("Opening Balance", "");
    fireEvent.click(saveButton());
    await waitFor(() => expect(path()).toBe("/ledger/0/list"));
    const [local] = await storedNamed("PLAIN LEDGER");
    expect(local).toMatchObject({
      groupName: "PRIMARY", groupId: 1, parentId: 1, parentName: "PRIMARY", nature: "",
      // An empty field is no opening balance: the template's 0.
      balance: 0, crdr: "Dr", openingBalance: 0, inventoryValue: "Y", costCenter: "N", isActive: "Y",
    });
  });

  it("edits a stored ledger in place, keeping what the form does not show", async () => {
    const id = "walkin0000000000000a";
    openForm(id);
    expect(screen.getByRole("heading", { name: "Edit Ledger" })).toBeTruthy();
    expect(screen.getByText(`Modifying ledger details for ID: ${id}`)).toBeTruthy();
    await waitFor(() => expect(input("Ledger Name").value).toBe("WALK-IN-CUSTOMER"));
    // Its opening balance was stored only as a signed figure.
    expect(input("Opening Balance").value).toBe("5000");
    expect((input("Type") as unknown as HTMLSelectElement).value).toBe("Cr");
    expect((input("Account Group") as unknown as HTMLSelectElement).value).toBe("SUNDRY DEBTOR");

    type("Phone Number", "9822000000");
    fireEvent.click(screen.getByRole("button", { name: "Update Ledger" }));
    await waitFor(() => expect(path()).toBe("/ledger/0/list"));

    expect(await getLedgerById(id)).toMatchObject({
      id,
      slNo: 8,
      ledgerName: "WALK-IN-CUSTOMER",
      ledgerAlias: "walk-in",
      ledgerPhoneNo: "9822000000",
      openingBalance: -5000,
      balance: 5000,
      crdr: "Cr",
      createBy: "APPLICATION",
      createOn: 1700000000000,
      updateOn: 0,
    });
    expect(await getCloudRecord(LEDGER_TABLE, id)).toMatchObject({ ledgerName: "WALK-IN-CUSTOMER", slNo: 8 });
  });

  it("keeps an opening balance stored only in openingBalance when another field is edited", async () => {
    const id = "kaveri00000000000000";
    openForm(id);
    await waitFor(() => expect(input("Ledger Name").value).toBe("KAVERI TRANSPORT"));
    expect(input("Opening Balance").value).toBe("5000");
    expect((input("Type") as unknown as HTMLSelectElement).value).toBe("Dr");

    type("City", "Salem");
    fireEvent.click(screen.getByRole("button", { name: "Update Ledger" }));
    await waitFor(() => expect(path()).toBe("/ledger/0/list"));
    expect(await getLedgerById(id)).toMatchObject({ ledgerCity: "Salem", openingBalance: 5000, balance: 5000, crdr: "Dr" });
    expect(await getCloudRecord(LEDGER_TABLE, id)).toMatchObject({ ledgerCity: "Salem", openingBalance: 5000 });
  });

  it("an unknown id opens an empty form titled Edit Ledger, whose save makes a new ledger", async () => {
    openForm("nosuchledger");
    expect(screen.getByRole("heading", { name: "Edit Ledger" })).toBeTruthy();
    // The fields stay disabled until the read has answered.
    await waitFor(() => expect(input("Ledger Name").matches(":disabled")).toBe(false));
    expect(screen.getByRole("button", { name: "Update Ledger" }).hasAttribute("disabled")).toBe(false);
    expect(input("Ledger Name").value).toBe("");
    type("Ledger Name", "new from unknown");
    fireEvent.click(screen.getByRole("button", { name: "Update Ledger" }));
    await waitFor(() => expect(path()).toBe("/ledger/0/list"));
    const [local] = await storedNamed("NEW FROM UNKNOWN");
    expect(local.id).toMatch(CLOUD_ID);
    expect(await getLedgerById("nosuchledger")).toEqual({ id: "" });
  });

  it.each([
    ["an empty name", "", "Ledger Name is required"],
    ["a name of removed characters only", " (&) / - ", "Ledger Name is required"],
  ])("refuses %s", async (_, name, message) => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", name);
    fireEvent.click(saveButton());
    expect(messages.shown).toContain(message);
    expect(path()).toBe("/ledger/0/save");
    expect(await countNow()).toBe(before);
  });

  it.each([
    ["an opening balance with a stray letter", "Opening Balance", "12,500.5x", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["credit days with a word", "Credit Days", "30 days", "Not a number: type digits only, e.g. 1,250"],
    ["credit days with a fraction", "Credit Days", "7.5", "Whole numbers only, e.g. 30"],
  ])("refuses %s at the field and at the save, naming the field", async (_, label, typed, problem) => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", "figure check");
    type(label, typed);
    fireEvent.blur(input(label));
    expect(input(label).value).toBe(typed);
    expect(screen.getByText(problem)).toBeTruthy();
    fireEvent.click(saveButton());
    expect(messages.shown).toEqual([`${label}: ${problem}`]);
    expect(document.activeElement).toBe(input(label));
    expect(path()).toBe("/ledger/0/save");
    expect(await countNow()).toBe(before);
  });

  it("saves figures typed in Indian grouping as the figures shown", async () => {
    openForm("0");
    type("Ledger Name", "Shah & Sons");
    type("Opening Balance", "12,500.50");
    type("Credit Days", "30");
    fireEvent.click(saveButton());
    await waitFor(() => expect(path()).toBe("/ledger/0/list"));
    const [local] = await storedNamed("SHAH & SONS");
    expect(local).toMatchObject({ ledgerName: "SHAH & SONS", balance: 12500.5, openingBalance: 12500.5, extField1: "30" });
    expect(await getCloudRecord(LEDGER_TABLE, String(local.id))).toMatchObject({ balance: 12500.5, openingBalance: 12500.5, extField1: "30" });
  });

  it.each([
    ["case and spaces aside", "kaveri   transport", 'A ledger named "KAVERI TRANSPORT" already exists'],
    ["a book ledger", "cash", 'A ledger named "CASH" already exists'],
  ])("refuses the name of a stored ledger, %s, naming it", async (_, name, message) => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", name);
    fireEvent.click(saveButton());
    await waitFor(() => expect(messages.shown).toEqual([message]));
    expect(document.activeElement).toBe(input("Ledger Name"));
    expect(path()).toBe("/ledger/0/save");
    expect(await countNow()).toBe(before);
  });

  it("refuses a GSTIN of another state than the one chosen, at the field and at the save", async () => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", "state check");
    fireEvent.change(input("State"), { target: { value: "GUJARAT" } });
    type("GSTIN / UIN", "27AAPFU0939F1ZV");
    fireEvent.blur(input("GSTIN / UIN"));
    expect(screen.getByText("This GSTIN is of MAHARASHTRA (27), not of GUJARAT (24)")).toBeTruthy();
    fireEvent.click(saveButton());
    expect(messages.shown).toEqual(["GSTIN / UIN is not valid. Please correct it or leave it empty."]);
    expect(await countNow()).toBe(before);
  });

  it("shows a bad PAN or GSTIN at the field and refuses the save naming it", async () => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", "tax check");
    type("GSTIN / UIN", "27AAPFU0939F1ZW");
    fireEvent.blur(input("GSTIN / UIN"));
    expect(screen.getByText(/Not a valid GSTIN/)).toBeTruthy();
    expect(input("GSTIN / UIN").getAttribute("aria-invalid")).toBe("true");

    fireEvent.click(saveButton());
    expect(messages.shown.at(-1)).toEqual("GSTIN / UIN is not valid. Please correct it or leave it empty.");

    type("PAN / IT No.", "AAPFU0939");
    fireEvent.click(saveButton());
    expect(messages.shown.at(-1)).toEqual(
      "PAN / IT No. and GSTIN / UIN are not valid. Please correct them or leave them empty.",
    );
    expect(screen.getByText(/Enter a PAN like/)).toBeTruthy();
    expect(path()).toBe("/ledger/0/save");
    expect(await countNow()).toBe(before);
  });

  it("a valid GSTIN fills an empty state, never a chosen one", async () => {
    openForm("0");
    const state = () => (input("State") as unknown as HTMLSelectElement).value;
    type("GSTIN / UIN", "29aagcb7383j1z4");
    expect(input("GSTIN / UIN").value).toBe("29AAGCB7383J1Z4");
    expect(state()).toBe("KARNATAKA");
    fireEvent.change(input("State"), { target: { value: "" } });
    type("GSTIN / UIN", "24AAACC1206D1ZM");
    expect(state()).toBe("GUJARAT");

    fireEvent.change(input("State"), { target: { value: "GOA" } });
    type("GSTIN / UIN", "27AAPFU0939F1ZV");
    expect(state()).toBe("GOA");
  });

  it("a refused cloud write keeps the page with the failure message and writes nothing locally", async () => {
    refuseCommits(400);
    try {
      openForm("0");
      type("Ledger Name", "never stored");
      fireEvent.click(saveButton());
      await waitFor(() => expect(messages.shown).toContain("Failed to save ledger. Please try again."));
      expect(path()).toBe("/ledger/0/save");
      expect(saveButton().textContent).toBe("Save Ledger");
      expect(saveButton().hasAttribute("disabled")).toBe(false);
      expect(await storedNamed("NEVER STORED")).toEqual([]);
      expect(log.mock.calls.some((call) => call[0] === "Error saving ledger:")).toBe(true);
    } finally {
      vi.mocked(globalThis.fetch).mockRestore();
    }
  });

  it("without a connection the ledger is saved on this computer, says so and returns to the list", async () => {
    initCloudClient({ host: await unreachableHost() });
    updateSyncStatus({ serverReachable: null });
    try {
      openForm("0");
      type("Ledger Name", "kept here");
      fireEvent.click(saveButton());
      await waitFor(() => expect(messages.shown).toContain(WAITING_SAVE_MESSAGE));
      await waitFor(() => expect(path()).toBe("/ledger/0/list"));
      expect(await storedNamed("KEPT HERE")).toHaveLength(1);
      expect((await listWaitingChanges()).map((change) => change.label)).toContain("KEPT HERE");
    } finally {
      initCloudClient(testCloudClient(server));
      updateSyncStatus({ serverReachable: null });
    }
  });

  it("Enter in a field does not save, and Tab follows the drawn order", async () => {
    openForm("0");
    type("Ledger Name", "enter test");
    fireEvent.keyDown(input("Ledger Name"), { key: "Enter" });
    fireEvent.keyPress(input("Ledger Name"), { key: "Enter", charCode: 13 });
    expect(messages.shown).toEqual([]);
    expect(path()).toBe("/ledger/0/save");

    const order = Array.from(document.querySelectorAll<HTMLElement>("input, select, button")).map(
      (element) => element.getAttribute("aria-label") ?? (element.id ? document.querySelector(`label[for="${element.id}"]`)?.textContent : null) ?? element.closest("label")?.textContent ?? element.textContent,
    );
    expect(order).toEqual([
      "Ledger Name", "Alias / Short Name", "Account Group", "Opening Balance", "Type", "Credit Days",
      "Inventory Affected", "Cost Centers Applicable", "Is Active",
      "Address", "City", "State", "Phone Number", "PAN / IT No.", "GSTIN / UIN", "Email ID",
      "Cancel", "Save Ledger",
    ]);
    expect(document.querySelector("[tabindex]:not([tabindex='0']):not([tabindex='-1'])")).toBeNull();
  });

  it("Cancel returns to the list without saving", async () => {
    const before = await countNow();
    openForm("0");
    type("Ledger Name", "cancelled");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(path()).toBe("/ledger/0/list");
    expect(await countNow()).toBe(before);
  });
});

async function countNow(): Promise<number> {
  return (await loadLedgerPage({ search: "", limit: 1, offset: 0 })).total;
}
