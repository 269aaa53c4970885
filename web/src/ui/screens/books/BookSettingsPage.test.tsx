// @vitest-environment jsdom
// The book settings page in the page area, on a real company database through the bridge tool
// and the real haulvane-server as the cloud store.
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord, initCloudClient, setCloudRecord } from "../../../cloud/cloudStore";
import { listWaitingChanges, sendWaitingChanges } from "../../../cloud/outbox";
import { WAITING_SAVE_MESSAGE } from "../../../cloud/saveRule";
import { updateSyncStatus } from "../../../cloud/syncStatus";
import { clearSession } from "../../../session/session";
import { useBridgeTool } from "../../../testing/bridgeFixture";
import { captureConsole } from "../../../testing/consoleCapture";
import { refuseCommits } from "../../../testing/syncTestKit";
import { testCloudClient } from "../../../testing/testCloudSession";
import { unreachableHost } from "../../../testing/unreachableHost";
import { openCompany, renderPageAt } from "../../../testing/vehicleTestKit";
import { WAITING_CHANGES_PATH } from "../../frame/paths";
import { SETTINGS_SAVED_MESSAGE } from "./BookSettingsPage";
import { PREFERENCE_TABLE, defaultBookSettings, loadBookSettings, saveBookSettings, type BookSettings } from "../../../book/billing/bookSettings";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";
import { useTestStore } from "../../../testing/storeFixture";

configure({ asyncUtilTimeout: 8000 });

const PAGE = "/books/settings";
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLSelectElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: "Save Settings" }) as HTMLButtonElement;
const notice = () => document.querySelector('[data-settings="notice"]')?.textContent ?? "";

const stored: BookSettings = {
  ...defaultBookSettings,
  gstMode: "FCM",
  gstRate: 5,
  companyStateCode: "27",
  bankName: "STATE BANK",
  bankAccountNo: "1234567890",
  bankIfsc: "SBIN0001234",
  bankBranch: "SITABULDI",
};

/** Opens the page of a company whose settings are `stored`, once they are shown. */
async function openWithStored(companyId: string): Promise<void> {
  await openCompany(companyId);
  await saveBookSettings(stored);
  renderPageAt(PAGE);
  await screen.findByText("Book Settings");
}

let messages: WatchedMessages;
beforeEach(() => {
  captureConsole(["log", "error", "warn"]);
  messages = watchMessages();
  updateSyncStatus({ serverReachable: null });
});
afterEach(() => {
  messages.stop();
  cleanup();
  vi.restoreAllMocks();
  clearSession();
});

describe("book settings page", () => {
  useBridgeTool();
  const store = useTestStore();

  it("shows the stored settings, and saves an edit for the company with a word that it did", async () => {
    await openWithStored("settings-co");
    expect(["GST on freight", "Rate (%)", "Company State Code", "Bank Name", "Account No.", "IFSC", "Branch"].map((label) => field(label).value)).toEqual([
      "FCM",
      "5",
      "27",
      "STATE BANK",
      "1234567890",
      "SBIN0001234",
      "SITABULDI",
    ]);
    // A rate is kept as typed on its way to a decimal.
    for (const typed of ["1", "12", "12.", "12.5"]) type("Rate (%)", typed);
    type("Bank Name", "  BANK OF NAGPUR ");
    type("Company State Code", "");
    fireEvent.click(saveButton());
    await waitFor(() => expect(notice()).toBe(SETTINGS_SAVED_MESSAGE));
    expect(messages.shown).toEqual([]);
    expect(screen.getByTestId("path").textContent).toBe(PAGE);

    const expected = { ...stored, gstRate: 12.5, bankName: "BANK OF NAGPUR", companyStateCode: "" };
    expect(await loadBookSettings()).toEqual(expected);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstRate")).toMatchObject({ configNo: 12.5, configValue: "12.5" });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankName")).toMatchObject({ configValue: "BANK OF NAGPUR" });

    // Reverse charge leaves the rate as it is, but out of use.
    fireEvent.change(field("GST on freight"), { target: { value: "RCM" } });
    expect(field("Rate (%)").disabled).toBe(true);
    expect(notice()).toBe("");
  });

  it.each([
    ["a rate above 28", "Rate (%)", "30", "The GST rate must be between 0 and 28."],
    ["a negative rate", "Rate (%)", "-1", "The GST rate must be between 0 and 28."],
    ["no rate", "Rate (%)", "", "The GST rate must be between 0 and 28."],
    ["a state code that is not two digits", "Company State Code", "2A", "The state code has two digits, e.g. 27."],
    ["a rate in words", "Rate (%)", "five", "Rate (%): Not a number: type digits only, e.g. 1,25,000.50"],
    ["a rate with a percent sign", "Rate (%)", "5%", "Rate (%): Not a number: type digits only, e.g. 1,25,000.50"],
    ["an IFSC without its zero", "IFSC", "SBIN1001234", "IFSC: Not a valid IFSC: four letters, a zero, six letters or digits, e.g. SBIN0001234"],
    ["a short IFSC", "IFSC", "SBIN000123", "IFSC: Not a valid IFSC: four letters, a zero, six letters or digits, e.g. SBIN0001234"],
  ])("refuses %s and writes nothing", async (_case, label, value, message) => {
    await openWithStored("settings-bad");
    type(label, value);
    fireEvent.click(saveButton());
    expect(messages.shown).toContain(message);
    expect(field(label).value).toBe(value);
    expect(await loadBookSettings()).toEqual(stored);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstRate")).toMatchObject({ configNo: 5 });
  });

  it("keeps the typed values and writes nothing when the store refuses the save", async () => {
    await openWithStored("settings-refused");
    type("Rate (%)", "18");
    type("IFSC", "HDFC0000001");
    refuseCommits(400);
    try {
      fireEvent.click(saveButton());
      await waitFor(() => expect(messages.shown).toContainEqual(expect.stringMatching(/^The settings were not saved: .*refused by test/)));
    } finally {
      vi.mocked(globalThis.fetch).mockRestore();
    }
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(notice()).toBe("");
    expect(field("Rate (%)").value).toBe("18");
    expect(field("IFSC").value).toBe("HDFC0000001");
    expect(await loadBookSettings()).toEqual(stored);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankIfsc")).toMatchObject({ configValue: "SBIN0001234" });
    expect(await listWaitingChanges()).toEqual([]);
  });

  it("says when another computer changed the same setting meanwhile, and the waiting-changes page lets the user keep theirs", async () => {
    await openWithStored("settings-clash");
    // Another computer changes the IFSC after this page loaded it.
    await setCloudRecord(PREFERENCE_TABLE, "BOOKS_bankIfsc", { category: "BOOKS", configKey: "bankIfsc", configValue: "ICIC0000001", configNo: null });
    type("IFSC", "HDFC0000001");
    type("Account No.", "5555");
    fireEvent.click(saveButton());
    await waitFor(() => expect(notice()).toMatch(/changed on another computer meanwhile: config value: yours HDFC0000001, theirs ICIC0000001/));
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankIfsc")).toMatchObject({ configValue: "ICIC0000001" });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankAccountNo")).toMatchObject({ configValue: "1234567890" });

    cleanup();
    renderPageAt(WAITING_CHANGES_PATH);
    const row = (await screen.findByText("Conflict")).closest("tr")!;
    expect(row.querySelector("[data-change-detail]")?.textContent).toBe(
      "Changed on another computer meanwhile: config value: yours HDFC0000001, theirs ICIC0000001.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Keep theirs" }));
    // The other computer's IFSC is taken here; this computer's own account number still goes.
    await waitFor(async () => expect((await loadBookSettings()).bankIfsc).toBe("ICIC0000001"));
    expect((await listWaitingChanges()).map((change) => change.state)).toEqual(["waiting"]);
    expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankAccountNo")).toMatchObject({ configValue: "5555" });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankIfsc")).toMatchObject({ configValue: "ICIC0000001" });
  });

  it("says that a save made without a connection waits on this computer", async () => {
    await openWithStored("settings-offline");
    type("Branch", "DHARAMPETH");
    initCloudClient({ host: await unreachableHost() });
    try {
      fireEvent.click(saveButton());
      await waitFor(() => expect(notice()).toBe(WAITING_SAVE_MESSAGE));
    } finally {
      initCloudClient(testCloudClient(store()));
    }
    expect((await loadBookSettings()).bankBranch).toBe("DHARAMPETH");
    expect((await listWaitingChanges()).map((change) => change.label)).toEqual(["Book settings"]);

    // The waiting-changes page names it in words.
    cleanup();
    renderPageAt(WAITING_CHANGES_PATH);
    const row = (await screen.findByText("Book settings")).closest("tr")!;
    expect([...row.querySelectorAll("td")].slice(0, 2).map((cell) => cell.textContent)).toEqual(["Settings", "Book settings"]);
  });
});
