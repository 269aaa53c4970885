// @vitest-environment jsdom
// The driver form and list on a real company database through the bridge tool, saving to the
// real haulvane-server document store; and the trip form, which offers only active vehicles and
// drivers.
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { getCloudRecord } from "../../../cloud/cloudStore";
import { insertRecord } from "../../../db/database";
import { useBridgeTool } from "../../../testing/bridgeFixture";
import { DRIVERS_TABLE, getDriverById, getDriverList } from "../../../book/fleet/driverData";
import { openCompany, renderPageAt, shownPath, storeVehicles } from "../../../testing/vehicleTestKit";
import { captureConsole } from "../../../testing/consoleCapture";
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
const driver = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  driverName: `Driver ${id}`,
  licenseNo: `LIC-${id}`,
  status: "Active",
  isActive: "Y",
  ...fields,
});

describe("driver form", () => {
  useBridgeTool();
  useTestStore();

  it("refuses a licence expiry that does not exist, then saves the day typed in a row", async () => {
    await openCompany("drivers-dates");
    renderPageAt("/logistic/driver/0/save");
    type("Driver Name", "Ramesh Yadav");
    type("Licence Number", "MH31 20190012345");
    type("Licence Expiry", "31022027");
    fireEvent.blur(field("Licence Expiry"));
    expect(screen.getByText("Not a valid date: February 2027 has 28 days")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save Driver" }));
    await waitFor(() => expect(messages.shown).toEqual(["Licence Expiry: Not a valid date: February 2027 has 28 days"]));
    expect(await getDriverList({ includeInactive: true })).toEqual([]);

    type("Licence Expiry", "28022027");
    fireEvent.click(screen.getByRole("button", { name: "Save Driver" }));
    await waitFor(() => expect(shownPath()).toBe("/logistic/driver/list"));
    expect(await getDriverList()).toMatchObject([{ driverName: "Ramesh Yadav", licenseExpiry: Date.UTC(2027, 1, 28), isActive: "Y" }]);
  });

  it("deactivates a driver and activates him again; the list shows him only when asked", async () => {
    await openCompany("drivers-active");
    expect(await insertRecord(DRIVERS_TABLE, driver("d1", { driverName: "Suresh Patil" }))).toBe(1);
    renderPageAt("/logistic/driver/d1/save");
    fireEvent.click(await screen.findByRole("button", { name: "Deactivate" }));
    fireEvent.click(screen.getByRole("button", { name: "Save Driver" }));
    await waitFor(() => expect(shownPath()).toBe("/logistic/driver/list"));
    expect(await getDriverById("d1")).toMatchObject({ isActive: "N" });
    expect(await getCloudRecord(DRIVERS_TABLE, "d1")).toMatchObject({ isActive: "N" });
    await screen.findByText("There are no records to display");
    fireEvent.click(screen.getByLabelText("Show deactivated"));
    const marked = await screen.findByText("Deactivated");
    expect(within(marked.closest("[data-inactive]") as HTMLElement).getByText("Suresh Patil")).toBeTruthy();

    cleanup();
    renderPageAt("/logistic/driver/d1/save");
    fireEvent.click(await screen.findByRole("button", { name: "Activate" }));
    fireEvent.click(screen.getByRole("button", { name: "Save Driver" }));
    await waitFor(() => expect(shownPath()).toBe("/logistic/driver/list"));
    expect((await getDriverList()).map((row) => row.id)).toEqual(["d1"]);
  });
});

describe("trip form's choices", () => {
  useBridgeTool();

  it("offers active vehicles and drivers only, and names a deactivated one a trip already has", async () => {
    await openCompany("trip-choices");
    await storeVehicles([
      { id: "v1", vehicleNo: "MH 01 AA 0001", cid: "trip-choices", isActive: "Y" },
      { id: "v2", vehicleNo: "MH 01 AA 0002", cid: "trip-choices", isActive: "N" },
    ]);
    for (const row of [driver("d1", { driverName: "Active Driver" }), driver("d2", { driverName: "Gone Driver", isActive: "N" })]) {
      expect(await insertRecord(DRIVERS_TABLE, row)).toBe(1);
    }
    const options = (id: string) => [...document.querySelectorAll(`#${id} option`)].map((option) => option.textContent);
    renderPageAt("/logistic/trip/0/save");
    await screen.findByText("New Trip");
    expect(options("trip-vehicle")).toEqual(["Select Vehicle...", "MH 01 AA 0001"]);
    expect(options("trip-driver")).toEqual(["Select Driver...", "Active Driver (LIC-d1)"]);

    cleanup();
    expect(await insertRecord("LOGISTICS_TRIPS", { id: "t1", tripNo: "T-1", vehicleId: "v2", driverId: "d2", tripStatus: "Planned", cid: "trip-choices", isActive: "Y" })).toBe(1);
    renderPageAt("/logistic/trip/t1/save");
    await screen.findByText("Trip T-1");
    expect(options("trip-vehicle")).toEqual(["Select Vehicle...", "MH 01 AA 0001", "MH 01 AA 0002 (deactivated)"]);
    expect(options("trip-driver")).toEqual(["Select Driver...", "Active Driver (LIC-d1)", "Gone Driver (LIC-d2) (deactivated)"]);
  });
});
