// @vitest-environment jsdom
// The vehicle form in the page area, on a real company database through the bridge tool and,
// for saving, the real haulvane-server document store.
import { refuseCommits } from "../../../testing/syncTestKit";
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { getCloudRecord } from "../../../cloud/cloudStore";
import type { DbRecord } from "../../../db/database";
import { useBridgeTool } from "../../../testing/bridgeFixture";
import { VEHICLES_TABLE, getVehicleById, getVehicleList } from "../../../book/fleet/vehicleData";
import { inputDay, openCompany, renderPageAt, shownPath, storeVehicles, storedDay } from "../../../testing/vehicleTestKit";
import { captureConsole } from "../../../testing/consoleCapture";
import { dayFieldText } from "../../../book/common";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";
import { useTestStore } from "../../../testing/storeFixture";

let messages: WatchedMessages;
beforeEach(() => {
  captureConsole();
  messages = watchMessages();
});
afterEach(() => {
  messages.stop();
  cleanup();
  vi.restoreAllMocks();
  clearSession();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: "Save Vehicle details" }) as HTMLButtonElement;
const dateLabels = ["Reg. Date", "Insu. Expiry", "Permit Exp.", "Fitness Exp.", "PUC Expiry"];

const stored: DbRecord = {
  id: "StoredVehicle0000001",
  vehicleNo: "ka01ab1234",
  vehicleModel: "Ashok Leyland 1616",
  vehicleType: "Trailer",
  capacityKg: 16000,
  ownerName: "S. Kumar",
  registrationDate: storedDay(-800),
  insuranceExpiry: storedDay(0),
  permitExpiry: storedDay(-1),
  fitnessExpiry: storedDay(10),
  pucExpiry: storedDay(60),
  cid: "form-co",
  updateOn: 1718000000000,
  createOn: 1700000000000,
  isActive: "N",
};

describe("vehicle form", () => {
  const bridge = useBridgeTool();

  it("starts a new vehicle from the template", async () => {
    await openCompany("form-co");
    renderPageAt("/logistic/vehicle/0/save");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Add New Vehicle");
    expect(screen.getByText("Never")).toBeTruthy();
    expect(document.activeElement).toBe(field("Vehicle Number"));
    const types = within(field("Vehicle Type")).getAllByRole("option");
    expect(types.map((option) => option.textContent)).toEqual([
      "Heavy",
      "Light",
      "Container",
      "Trailer",
      "Tanker",
      "Reefer",
    ]);
    expect(field("Vehicle Type").value).toBe("Heavy");
    expect(["Load Capacity (Kg)", "Length", "Width", "Height"].map((label) => field(label).value)).toEqual([
      "0",
      "0",
      "0",
      "0",
    ]);
    expect(dateLabels.map((label) => field(label).value)).toEqual(["", "", "", "", ""]);
    expect(screen.getByText("Active in Fleet")).toBeTruthy();
  });

  it("refuses a blank vehicle number and writes nothing", async () => {
    await openCompany("form-co");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "   ");
    bridge.requests.length = 0;
    fireEvent.click(saveButton());
    expect(messages.shown).toContain("Vehicle Number is required");
    expect(bridge.requests).toEqual([]);
    expect(shownPath()).toBe("/logistic/vehicle/0/save");
  });

  it("opens a stored vehicle: its values, status, last cloud write and expiry flags", async () => {
    await openCompany("form-co");
    await storeVehicles([stored]);
    renderPageAt(`/logistic/vehicle/${stored.id}/save`);
    expect(screen.getByText("Loading Vehicle Data...")).toBeTruthy();
    await screen.findByText("Edit Vehicle");

    expect(field("Vehicle Number").value).toBe("ka01ab1234");
    expect(field("Vehicle Number").className).toContain("uppercase");
    expect(field("Vehicle Type").value).toBe("Trailer");
    expect(field("Load Capacity (Kg)").value).toBe("16000");
    expect(field("Owner Name").value).toBe("S. Kumar");
    expect(field("Insu. Expiry").value).toBe(dayFieldText(storedDay(0)));
    // 2024-06-10 06:13:20 UTC, day first (the same day from UTC-6 to UTC+17).
    expect(document.querySelector('[data-field="lastUpdated"]')?.textContent).toMatch(/^10\/06\/2024, \d{1,2}:13:20\s?[ap]m$/i);
    expect(screen.getByText("Status: Deactivated")).toBeTruthy();
    expect(document.querySelector("[data-active]")?.getAttribute("data-active")).toBe("N");

    // Red once past, amber within a month; the registration date is no expiry.
    const flags = dateLabels.map((label) => field(label).getAttribute("data-expiry-state"));
    expect(flags).toEqual([null, "due", "expired", "due", "valid"]);
    expect(screen.getByText("Expires today")).toBeTruthy();
    expect(screen.getByText("Expired")).toBeTruthy();
    expect(screen.getByText("Expires in 10 days")).toBeTruthy();
    expect(field("Permit Exp.").getAttribute("aria-invalid")).toBe("true");
  });

  it("keeps the template under 'Edit Vehicle' when the id has no row", async () => {
    await openCompany("form-co");
    renderPageAt("/logistic/vehicle/NoSuchVehicle0000001/save");
    await screen.findByText("Edit Vehicle");
    expect(field("Vehicle Number").value).toBe("");
    expect(field("Vehicle Type").value).toBe("Heavy");
    expect(screen.getByText("Never")).toBeTruthy();
  });

  it.each(["Load Capacity (Kg)", "Length", "Width", "Height"])(
    "%s keeps a number with a decimal point as it is typed",
    async (label) => {
      await openCompany("form-co");
      renderPageAt("/logistic/vehicle/0/save");
      // What the field reports after each keystroke of "2.05" and of "0.05" ("2." and "0." read
      // as no number yet).
      for (const typed of ["2", "2.", "2.0", "2.05", "", "0", "0.", "0.0", "0.05", "10.50"]) {
        type(label, typed);
        if (!typed.endsWith(".")) expect(field(label).value).toBe(typed);
      }
    },
  );

  it("goes back to the list on Cancel without saving", async () => {
    await openCompany("form-co");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "MH01-ZZ-0001");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(shownPath()).toBe("/logistic/vehicle/list");
    await waitFor(() => expect(screen.queryByText("Loading...")).toBeNull());
    expect(screen.queryByText("MH01-ZZ-0001")).toBeNull();
  });
});

describe("saving a vehicle through the document store", () => {
  useBridgeTool();
  useTestStore();

  it("saves a new vehicle as typed and returns to the list, which counts its expired insurance", async () => {
    await openCompany("form-new");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "mh12ab1234");
    fireEvent.blur(field("Vehicle Number"));
    expect(field("Vehicle Number").value).toBe("MH 12 AB 1234");
    type("Vehicle Model", "Tata Prima");
    fireEvent.change(field("Vehicle Type"), { target: { value: "Tanker" } });
    type("Load Capacity (Kg)", "");
    type("Length", "7.5");
    for (const typed of ["0", "0.", "0.0", "0.05"]) type("Width", typed);
    type("Owner Phone", "98200 12345");
    type("Insu. Expiry", inputDay(-1));
    type("Permit Exp.", inputDay(200));
    type("Permit Exp.", "");
    fireEvent.click(saveButton());

    await waitFor(() => expect(shownPath()).toBe("/logistic/vehicle/list"));
    expect(messages.shown).toEqual(["Vehicle details saved successfully!"]);
    await screen.findByText("MH 12 AB 1234");
    expect(document.querySelector('[data-tile="Compliance Alert"] [data-tile-value]')?.textContent).toBe("1");

    const [row] = await getVehicleList();
    expect(row).toMatchObject({
      vehicleNo: "MH 12 AB 1234",
      vehicleModel: "Tata Prima",
      vehicleType: "Tanker",
      capacityKg: null,
      dimLength: 7.5,
      dimWidth: 0.05,
      ownerPhone: "98200 12345",
      insuranceExpiry: storedDay(-1),
      permitExpiry: null,
      cid: "form-new",
      updateOn: 0,
      isActive: "Y",
    });
    const cloud = await getCloudRecord(VEHICLES_TABLE, String(row.id));
    expect(cloud).toMatchObject({ vehicleNo: "MH 12 AB 1234", capacityKg: null });
    // The store's time of the creation, taken after this computer's.
    expect(cloud.createOn).toBeGreaterThanOrEqual(Number(row.createOn));
    expect(cloud.updateOn).toBeGreaterThan(0);
  });

  it("activates an opened deactivated vehicle and keeps its first creation time", async () => {
    await openCompany("form-co");
    await storeVehicles([{ ...stored, id: "Deactivated000000001" }]);
    renderPageAt("/logistic/vehicle/Deactivated000000001/save");
    await screen.findByText("Status: Deactivated");
    type("Fitness Exp.", inputDay(365));
    fireEvent.click(screen.getByRole("button", { name: "Activate" }));
    expect(screen.getByText("Active in Fleet")).toBeTruthy();
    fireEvent.click(saveButton());
    await waitFor(() => expect(messages.shown).toContain("Vehicle details saved successfully!"));

    const expected = { isActive: "Y", fitnessExpiry: storedDay(365), cid: "form-co" };
    expect(await getVehicleById("Deactivated000000001")).toMatchObject({ ...expected, createOn: 1700000000000, updateOn: 0 });
    // The vehicle was never in the store: this save makes its document, at the store's time.
    const cloud = await getCloudRecord(VEHICLES_TABLE, "Deactivated000000001");
    expect(cloud).toMatchObject(expected);
    expect(cloud.createOn).toBeGreaterThan(1700000000000);
  });

  it.each([
    ["a capacity with a unit", "Load Capacity (Kg)", "25 tons", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["a length in western grouping", "Length", "1,000,000", "Commas go in the Indian places, e.g. 1,25,000.50"],
    ["an expiry typed in a row that does not exist", "Insu. Expiry", "31022027", "Not a valid date: February 2027 has 28 days"],
  ])("%s is kept, refused at the field and by the save, and nothing is written", async (_case, label, typed, problem) => {
    await openCompany("form-typed");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "MH 40 AB 1234");
    type(label, typed);
    fireEvent.blur(field(label));
    expect(field(label).value).toBe(typed);
    expect(screen.getByText(problem)).toBeTruthy();
    fireEvent.click(saveButton());
    await waitFor(() => expect(messages.shown).toEqual([`${label}: ${problem}`]));
    expect(document.activeElement).toBe(field(label));
    expect(shownPath()).toBe("/logistic/vehicle/0/save");
    expect(await getVehicleList({ includeInactive: true })).toEqual([]);
  });

  it("saves a capacity typed in Indian grouping and a day typed in a row as written", async () => {
    await openCompany("form-grouped");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "MH 40 AB 1235");
    type("Load Capacity (Kg)", "25,000");
    type("Insu. Expiry", "01032027");
    fireEvent.click(saveButton());
    await waitFor(() => expect(shownPath()).toBe("/logistic/vehicle/list"));
    expect(await getVehicleList()).toMatchObject([{ capacityKg: 25000, insuranceExpiry: Date.UTC(2027, 2, 1) }]);
  });

  it("refuses a truck the fleet has already, however its number is typed, naming the stored one", async () => {
    await openCompany("form-same-truck");
    await storeVehicles([{ ...stored, id: "Truck000000000000001", vehicleNo: "MH 14 GU 7788", cid: "form-same-truck", isActive: "Y" }]);
    for (const typed of ["MH14GU7788", "mh14 gu 7788", "MH-14-GU-7788"]) {
      cleanup();
      messages.shown.length = 0;
      renderPageAt("/logistic/vehicle/0/save");
      type("Vehicle Number", typed);
      fireEvent.click(saveButton());
      await waitFor(() => expect(messages.shown).toEqual(["Vehicle MH 14 GU 7788 is already in the fleet"]));
      expect(shownPath()).toBe("/logistic/vehicle/0/save");
    }
    expect((await getVehicleList({ includeInactive: true })).map((row) => row.id)).toEqual(["Truck000000000000001"]);
  });

  it("deactivates a vehicle from its form: kept deactivated, left off the list", async () => {
    await openCompany("form-deactivate");
    await storeVehicles([{ ...stored, id: "Active00000000000001", cid: "form-deactivate", isActive: "Y" }]);
    renderPageAt("/logistic/vehicle/Active00000000000001/save");
    await screen.findByText("Active in Fleet");
    fireEvent.click(screen.getByRole("button", { name: "Deactivate" }));
    expect(screen.getByText("Status: Deactivated")).toBeTruthy();
    fireEvent.click(saveButton());
    await waitFor(() => expect(shownPath()).toBe("/logistic/vehicle/list"));
    expect(await getVehicleById("Active00000000000001")).toMatchObject({ isActive: "N" });
    expect(await getCloudRecord(VEHICLES_TABLE, "Active00000000000001")).toMatchObject({ isActive: "N" });
    expect(await getVehicleList()).toEqual([]);
  });

  it("stays on the form with its values when the store refuses the write", async () => {
    await openCompany("form-refused");
    renderPageAt("/logistic/vehicle/0/save");
    type("Vehicle Number", "GJ05-XY-9999");
    refuseCommits(400);
    try {
      fireEvent.click(saveButton());
      await waitFor(() => expect(messages.shown).toContain("Failed to save vehicle. Please try again."));
    } finally {
      vi.mocked(globalThis.fetch).mockRestore();
    }
    expect(shownPath()).toBe("/logistic/vehicle/0/save");
    expect(field("Vehicle Number").value).toBe("GJ05-XY-9999");
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(await getVehicleList()).toEqual([]);
  });
});
