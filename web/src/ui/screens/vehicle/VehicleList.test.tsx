// @vitest-environment jsdom
// The fleet list in the page area, reading a real company database through the bridge tool.
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { runStatement, type DbRecord } from "../../../db/database";
import { useBridgeTool } from "../../../testing/bridgeFixture";
import { VEHICLES_TABLE, formatDayMonthYear } from "../../../book/fleet/vehicleData";
import { openCompany, renderPageAt, shownPath, storeVehicles, storedDay } from "../../../testing/vehicleTestKit";
import { captureConsole } from "../../../testing/consoleCapture";

beforeEach(() => {
  captureConsole();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  clearSession();
});

const vehicle = (vehicleNo: string, fields: DbRecord = {}): DbRecord => ({
  id: `id-${vehicleNo}`,
  vehicleNo,
  vehicleType: "Light",
  insuranceExpiry: storedDay(400),
  cid: "list-co",
  isActive: "Y",
  ...fields,
});

// Twelve listed vehicles: one expired insurance, two without a date, one running out next
// month, four heavy ones; and two that must not be listed or counted.
const fleet: DbRecord[] = [
  vehicle("A01", { insuranceExpiry: storedDay(-1), vehicleType: "Heavy", ownerName: "Ravi Tata" }),
  vehicle("A02", { insuranceExpiry: 0 }),
  vehicle("A03", { insuranceExpiry: null, vehicleType: "Heavy" }),
  vehicle("A04", { insuranceExpiry: storedDay(31), vehicleType: "Container", vehicleModel: "Eicher Pro" }),
  ...["A05", "A06", "A07", "A08", "A09", "A10", "A11"].map((no) => vehicle(no)),
  vehicle("A12", { vehicleType: "Heavy" }),
  vehicle("B01", { vehicleType: "heavy" }),
  vehicle("Z98", { insuranceExpiry: storedDay(-5), vehicleType: "Heavy", isActive: "N" }),
  vehicle("Z99", { insuranceExpiry: storedDay(-5), vehicleType: "Heavy", cid: "other-co" }),
];

const tile = (label: string) =>
  document.querySelector(`[data-tile="${label}"] [data-tile-value]`)?.textContent;
const recordsFound = () => screen.getByText(/^Total \d+ records found$/).textContent;
const shownVehicleNos = () =>
  within(document.querySelector(".rdt_TableBody") as HTMLElement)
    .getAllByRole("row")
    .map((row) => within(row).getAllByRole("cell")[0].textContent);
const insuranceCell = (vehicleNo: string) => {
  const row = screen.getByText(vehicleNo).closest('[role="row"]') as HTMLElement;
  return within(row).getAllByRole("cell")[4].firstElementChild as HTMLElement;
};

describe("vehicle fleet list", () => {
  useBridgeTool();
  beforeAll(async () => {
    await openCompany("list-co");
    await storeVehicles(fleet);
    clearSession();
  });

  it("lists the company's active vehicles ten to a page and sums up the fleet", async () => {
    await openCompany("list-co");
    renderPageAt("/logistic/vehicle/list");
    expect(screen.getByText("Loading...")).toBeTruthy();
    await screen.findByText("1-10 of 13");

    expect(recordsFound()).toBe("Total 13 records found");
    expect(shownVehicleNos()).toEqual(["A01", "A02", "A03", "A04", "A05", "A06", "A07", "A08", "A09", "A10"]);
    expect([tile("Active Fleet"), tile("Compliance Alert"), tile("Heavy Vehicles")]).toEqual(["13", "1", "3"]);

    // Expired and missing insurance in red, the rest in grey.
    const expired = insuranceCell("A01");
    expect(expired.textContent).toBe(formatDayMonthYear(storedDay(-1)));
    expect(expired.className).toContain("text-red-600");
    for (const missing of ["A02", "A03"]) {
      expect(insuranceCell(missing).textContent).toBe("-");
      expect(insuranceCell(missing).className).toContain("text-red-600");
    }
    expect(insuranceCell("A04").textContent).toBe(formatDayMonthYear(storedDay(31)));
    expect(insuranceCell("A04").className).toContain("text-gray-500");

    fireEvent.click(screen.getByRole("button", { name: "Next Page" }));
    expect(shownVehicleNos()).toEqual(["A11", "A12", "B01"]);
    expect(screen.getByText("11-13 of 13")).toBeTruthy();
  });

  it.each([
    ["tata", ["A01"]],
    ["CONTAINER", ["A04"]],
    ["a1", ["A10", "A11", "A12"]],
    // A number is found with its spaces and hyphens aside.
    ["a 0-1", ["A01"]],
    ["eicher", []],
  ])("the search %j narrows the grid and its count, not the tiles", async (search, shown) => {
    await openCompany("list-co");
    renderPageAt("/logistic/vehicle/list");
    await screen.findByText("1-10 of 13");
    fireEvent.change(screen.getByPlaceholderText("Search vehicle or owner..."), { target: { value: search } });

    expect(recordsFound()).toBe(`Total ${shown.length} records found`);
    if (shown.length > 0) expect(shownVehicleNos()).toEqual(shown);
    else expect(screen.getByText("There are no records to display")).toBeTruthy();
    expect([tile("Active Fleet"), tile("Compliance Alert"), tile("Heavy Vehicles")]).toEqual(["13", "1", "3"]);
  });

  it("opens the form for a new vehicle and for a listed one", async () => {
    await openCompany("list-co");
    renderPageAt("/logistic/vehicle/list");
    await screen.findByText("1-10 of 13");
    const row = screen.getByText("A04").closest('[role="row"]') as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Edit" }));
    expect(shownPath()).toBe("/logistic/vehicle/id-A04/save");
    cleanup();

    renderPageAt("/logistic/vehicle/list");
    fireEvent.click(screen.getByRole("button", { name: "Add New Vehicle" }));
    expect(shownPath()).toBe("/logistic/vehicle/0/save");
  });

  it("shows an empty fleet when the table cannot be read", async () => {
    await openCompany("list-broken");
    await runStatement(`DROP TABLE ${VEHICLES_TABLE}`);
    renderPageAt("/logistic/vehicle/list");
    await screen.findByText("There are no records to display");
    expect(recordsFound()).toBe("Total 0 records found");
    expect([tile("Active Fleet"), tile("Compliance Alert"), tile("Heavy Vehicles")]).toEqual(["0", "0", "0"]);
  });

  it("lists the deactivated vehicles too, marked, when asked, and counts only the active ones", async () => {
    await openCompany("list-co");
    renderPageAt("/logistic/vehicle/list");
    await screen.findByText("1-10 of 13");
    expect(screen.queryByText("Z98")).toBeNull();
    fireEvent.click(screen.getByLabelText("Show deactivated"));
    fireEvent.change(screen.getByPlaceholderText("Search vehicle or owner..."), { target: { value: "z9" } });
    await waitFor(() => expect(shownVehicleNos()).toEqual(["Z98Deactivated"]));
    expect(tile("Active Fleet")).toBe("13");
    expect(tile("Compliance Alert")).toBe("1");
  });
});
