// @vitest-environment jsdom
// The dashboard's figures from a real company database (the bridge tool and SQLite, tables made
// by the start-up upkeep), the page drawn from them, and an empty company.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { updateSyncStatus } from "../../../cloud/syncStatus";
import { insertRecord, type DbRecord } from "../../../db/database";
import { runSchemaCheck } from "../../../db/upkeep";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { Dashboard } from "./Dashboard";
import { figuresReadAhead, forgetReadAhead, loadDashboardFigures, monthSpans, readHomePageAhead } from "../../../book/reports";
import { formatChange, formatCount, formatRupees, tileLines } from "./dashboardFormat";
import { captureConsole } from "../../../testing/consoleCapture";

const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();
// Mid-March: "the same days of last month" run from 1 February to 15 February, noon.
const NOW = at(2026, 3, 15, 12);
const FAR = at(2030, 1, 1);

const COMPANY = "dash-co";

function consignment(id: string, lrDate: number, fields: DbRecord = {}): DbRecord {
  return { id, lrNo: `LR-${id}`, lrDate, cid: COMPANY, createOn: lrDate, ...fields };
}

const consignments: DbRecord[] = [
  consignment("C6", at(2026, 1, 5), { totalAmount: 10000, deliveryStatus: "Delivered", deliveryDate: 0 }),
  consignment("C1", at(2026, 2, 10), { totalAmount: 50000, deliveryStatus: "Delivered", deliveryDate: at(2026, 2, 20) }),
  consignment("C8", at(2026, 2, 14), { totalAmount: 30000, deliveryStatus: "Delivered", deliveryDate: at(2026, 2, 16) }),
  consignment("C9", at(2026, 2, 20), { totalAmount: 40000, deliveryStatus: "Delivered", deliveryDate: at(2026, 2, 28) }),
  // Booked in February, delivered in March: still undelivered when March began.
  consignment("C2", at(2026, 2, 25), { totalAmount: 150000, deliveryStatus: "Delivered", deliveryDate: at(2026, 3, 5) }),
  consignment("C7", at(2026, 3, 1), { totalAmount: 25000, deliveryStatus: "Delivered", deliveryDate: at(2026, 3, 3) }),
  consignment("C3", at(2026, 3, 2), {
    totalAmount: 200000,
    deliveryStatus: "In Transit",
    consignorId: "L1",
    consignorName: "Old Name",
    routeId: "R1",
  }),
  consignment("C4", at(2026, 3, 10), { totalAmount: 75000, deliveryStatus: "Booked", consignorName: "Swift Retailers" }),
  consignment("C5", at(2026, 3, 14), { deliveryStatus: "Pending" }),
  // Neither another company's consignment nor a deleted one counts.
  { ...consignment("X1", at(2026, 3, 10), { totalAmount: 999999, deliveryStatus: "Pending" }), cid: "other-co" },
  consignment("X2", at(2026, 3, 11), { totalAmount: 888888, deliveryStatus: "Pending", isActive: "N" }),
];

const trips: DbRecord[] = [
  { id: "T1", tripNo: "1", tripDate: at(2026, 3, 3), tripStatus: "Running", cid: COMPANY },
  { id: "T2", tripNo: "2", tripDate: at(2026, 3, 5), tripStatus: "Completed", cid: COMPANY },
  { id: "T3", tripNo: "3", tripDate: at(2026, 2, 10), tripStatus: "In Transit", cid: COMPANY },
  { id: "T4", tripNo: "4", tripDate: at(2026, 2, 20), tripStatus: "completed", cid: COMPANY },
  { id: "T5", tripNo: "5", tripDate: at(2026, 3, 12), tripStatus: null, cid: COMPANY },
  { id: "T6", tripNo: "6", tripDate: at(2026, 3, 12), tripStatus: "Running", cid: "other-co" },
];

const today = at(2026, 3, 15);
const vehicles: DbRecord[] = [
  { id: "V1", vehicleNo: "MH12AB1", insuranceExpiry: FAR, permitExpiry: FAR, fitnessExpiry: FAR, pucExpiry: FAR, cid: COMPANY },
  // Expired insurance and permit, no PUC date.
  { id: "V2", vehicleNo: "MH12AB2", insuranceExpiry: at(2026, 3, 14), permitExpiry: at(2026, 1, 1), fitnessExpiry: FAR, pucExpiry: 0, cid: COMPANY },
  // Insurance expiring today is still in date.
  { id: "V3", vehicleNo: "MH12AB3", insuranceExpiry: today, permitExpiry: at(2026, 3, 1), fitnessExpiry: FAR, pucExpiry: FAR, cid: COMPANY },
  { id: "V4", vehicleNo: "MH12AB4", insuranceExpiry: FAR, cid: COMPANY, isActive: "N" },
];

async function seed(): Promise<void> {
  signIn(COMPANY);
  await runSchemaCheck();
  const rows: Array<[string, DbRecord]> = [
    ["APP_LEDGER_MASTER", { id: "L1", ledgerName: "Global Industries", cid: COMPANY }],
    ["LOGISTICS_ROUTES", { id: "R1", routeName: "Mumbai-Delhi", sourcePlace: "Mumbai", destinationPlace: "Delhi" }],
    ...consignments.map((row): [string, DbRecord] => ["LOGISTICS_CONSIGNMENTS", row]),
    ...trips.map((row): [string, DbRecord] => ["LOGISTICS_TRIPS", row]),
    ...vehicles.map((row): [string, DbRecord] => ["LOGISTICS_VEHICLES", row]),
  ];
  for (const [table, row] of rows) {
    if ((await insertRecord(table, row)) !== 1) throw new Error(`could not seed ${table} ${row.id}`);
  }
}

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function renderDashboard() {
  return render(
    <MemoryRouter initialEntries={["/app/0/home"]}>
      <Dashboard />
      <PathProbe />
    </MemoryRouter>,
  );
}

const tile = (title: string) => {
  const element = document.querySelector<HTMLElement>(`[data-tile="${title}"]`)!;
  return {
    value: element.querySelector("[data-tile-value]")?.textContent,
    change: element.querySelector("[data-tile-change]")?.textContent,
    after: element.querySelector("[data-tile-after]")?.textContent,
  };
};
const bars = () =>
  [...document.querySelectorAll<HTMLElement>("[data-bar]")].map((bar) => [
    bar.dataset.bar,
    bar.querySelector("[data-bar-percent]")?.textContent,
  ]);
const tableRows = () =>
  [...document.querySelectorAll('[data-card="shipments"] [role="row"]')]
    .slice(1)
    .map((row) => [...row.querySelectorAll('[role="cell"]')].map((cell) => cell.textContent));

describe("formatting", () => {
  it.each([
    [0, "₹0"],
    [45300.4, "₹45,300"],
    [99999, "₹99,999"],
    [100000, "₹1.00 L"],
    [420000, "₹4.20 L"],
    [12500000, "₹1.25 Cr"],
    [-250000, "-₹2.50 L"],
  ])("rupees %d → %s", (value, text) => {
    expect(formatRupees(value)).toBe(text);
  });

  it("groups counts in the Indian way", () => {
    expect([formatCount(1284), formatCount(123456), formatCount(12345678)]).toEqual(["1,284", "1,23,456", "1,23,45,678"]);
  });

  it.each<[number, number, string, string]>([
    [112, 100, "+12%", "up"],
    [97, 100, "-3%", "down"],
    [100, 100, "0%", "none"],
    [0, 0, "0%", "none"],
    [3, 0, "+3", "up"],
    [0, 4, "-100%", "down"],
  ])("change %d against %d → %s", (current, previous, text, tone) => {
    expect(formatChange({ current, previous })).toEqual({ text, tone });
  });

  // Each tile's line compares like with like, or says only what is true without a comparison.
  it.each<[keyof typeof tileLines, number, number, string, string, string]>([
    ["totalConsignments", 9, 5, "+4", "up", "this month"],
    ["totalConsignments", 5, 5, "None", "none", "this month"],
    // No trip running, one started (and finished) this month: no comparison with last month's.
    ["activeTrips", 1, 0, "1", "none", "started this month"],
    ["activeTrips", 0, 3, "0", "none", "started this month"],
    ["pendingDeliveries", 3, 1, "+2", "down", "since the month began"],
    ["pendingDeliveries", 1, 3, "-2", "up", "since the month began"],
    ["pendingDeliveries", 2, 2, "No change", "none", "since the month began"],
    ["revenueMonthToDate", 112, 100, "+12%", "up", "against the same days of last month"],
    ["revenueMonthToDate", 45300, 0, "+₹45,300", "up", "against the same days of last month"],
  ])("%s, %d against %d → %s %s", (tile, current, previous, text, tone, after) => {
    expect(tileLines[tile]({ current, previous })).toEqual({ text, tone, after });
  });

  it("compares with the same days of last month, never past its end", () => {
    const spans = monthSpans(at(2026, 3, 31, 18));
    expect(spans.monthStart).toBe(at(2026, 3, 1));
    expect(spans.previousMonthStart).toBe(at(2026, 2, 1));
    expect(spans.previousMonthSameTime).toBe(at(2026, 3, 1));
    expect(monthSpans(at(2026, 1, 10)).previousMonthStart).toBe(at(2025, 12, 1));
  });
});

describe("with a company database", () => {
  useBridgeTool();
  let logSpy: ReturnType<typeof vi.spyOn>;

  beforeAll(async () => {
    captureConsole();
    await seed();
    vi.restoreAllMocks();
  }, 60_000);

  beforeEach(() => {
    logSpy = captureConsole().log;
    signIn(COMPANY);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
    void logSpy;
    clearSession();
    updateSyncStatus({ running: false, lastPullAt: 0, serverReachable: null, lastError: "" });
  });
  afterAll(() => clearSession());

  it("reads the figures of the company's active records", async () => {
    const figures = await loadDashboardFigures(NOW);
    expect(figures.totalConsignments).toEqual({ value: 9, change: { current: 9, previous: 5 } });
    expect(figures.pendingDeliveries).toEqual({ value: 3, change: { current: 3, previous: 1 } });
    expect(figures.revenueMonthToDate).toEqual({ value: 300000, change: { current: 300000, previous: 80000 } });
    expect(figures.activeTrips).toEqual({ value: 3, change: { current: 3, previous: 1 } });
    expect(figures.fleet).toEqual({ vehicles: 3, insuranceValid: 2, permitValid: 1, fitnessAndPucValid: 2 });
    expect(figures.recentShipments).toEqual([
      { id: "C5", lrNo: "LR-C5", customer: "", origin: "", destination: "", status: "Pending" },
      { id: "C4", lrNo: "LR-C4", customer: "Swift Retailers", origin: "", destination: "", status: "Booked" },
      { id: "C3", lrNo: "LR-C3", customer: "Global Industries", origin: "Mumbai", destination: "Delhi", status: "In Transit" },
      { id: "C7", lrNo: "LR-C7", customer: "", origin: "", destination: "", status: "Delivered" },
      { id: "C2", lrNo: "LR-C2", customer: "", origin: "", destination: "", status: "Delivered" },
    ]);
  });

  it("draws the tiles, the table, the bars and the sync state from them", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(NOW);
    updateSyncStatus({ running: true, lastPullAt: at(2026, 3, 15, 11), serverReachable: true, lastError: "" });
    renderDashboard();
    await waitFor(() => expect(tile("Total Consignments").value).toBe("9"));
    expect(tile("Total Consignments")).toEqual({ value: "9", change: "+4", after: "this month" });
    expect(tile("Active Trips")).toEqual({ value: "3", change: "3", after: "started this month" });
    expect(tile("Pending Deliveries")).toEqual({ value: "3", change: "+2", after: "since the month began" });
    expect(tile("Revenue (MTD)")).toEqual({ value: "₹3.00 L", change: "+275%", after: "against the same days of last month" });
    expect(tableRows()).toEqual([
      ["LR-C5", "—", "—", "—", "Pending"],
      ["LR-C4", "Swift Retailers", "—", "—", "Booked"],
      ["LR-C3", "Global Industries", "Mumbai", "Delhi", "In Transit"],
      ["LR-C7", "—", "—", "—", "Delivered"],
      ["LR-C2", "—", "—", "—", "Delivered"],
    ]);
    expect(bars()).toEqual([
      ["Insurance", "67%"],
      ["Permit", "33%"],
      ["Fitness & PUC", "67%"],
    ]);
    const health = within(document.querySelector<HTMLElement>('[data-card="health"]')!);
    expect(health.getByText(/The sync server is reachable\. Last successful sync: 15 Mar 2026/)).toBeTruthy();
    fireEvent.click(health.getByRole("button", { name: "View Service Status" }));
    expect(document.querySelector('[data-frame="service-status"]')?.textContent).toBe(
      `Sync loopRunningSync serverReachableLast successful sync${new Date(at(2026, 3, 15, 11)).toLocaleString("en-IN", { dateStyle: "medium", timeStyle: "short" })}` +
        "Waiting changesNoneLast successful sendNeverLast errorNone",
    );

    // A failed cycle shows at once, with the changes that wait for the connection.
    act(() => updateSyncStatus({ serverReachable: false, lastError: "connection refused", waiting: 3 }));
    expect(health.getByText(/The sync server cannot be reached\..*Offline — 3 changes waiting\./)).toBeTruthy();
    expect(document.querySelector('[data-frame="service-status"]')?.textContent).toContain("Offline — 3 changes waiting");
    act(() => updateSyncStatus({ waiting: 0 }));
    expect(document.querySelector('[data-frame="service-status"]')?.textContent).toContain("connection refused");
  });

  it.each([
    ["Create Consignment", "/logistic/0/save"],
    ["Export Report", "/logistic/0/home"],
  ])("%s opens %s", async (name, path) => {
    renderDashboard();
    fireEvent.click(screen.getByRole("button", { name }));
    expect(screen.getByTestId("path").textContent).toBe(path);
  });

  it("shows zeros and an empty table for a company without records", async () => {
    signIn("empty-co");
    await runSchemaCheck();
    renderDashboard();
    await waitFor(() => expect(screen.getByText("There are no records to display")).toBeTruthy());
    expect(tile("Total Consignments")).toEqual({ value: "0", change: "None", after: "this month" });
    expect(tile("Active Trips")).toEqual({ value: "0", change: "0", after: "started this month" });
    expect(tile("Pending Deliveries")).toEqual({ value: "0", change: "No change", after: "since the month began" });
    expect(tile("Revenue (MTD)")).toEqual({ value: "₹0", change: "0%", after: "against the same days of last month" });
    expect(bars()).toEqual([
      ["Insurance", "0%"],
      ["Permit", "0%"],
      ["Fitness & PUC", "0%"],
    ]);
    expect(screen.getByText("Cloud sync is not running.")).toBeTruthy();
  }, 60_000);

  it("shows zeros when the database cannot be read", async () => {
    clearSession();
    renderDashboard();
    await waitFor(() => expect(screen.getByText("There are no records to display")).toBeTruthy());
    expect(tile("Total Consignments")).toEqual({ value: "0", change: "None", after: "this month" });
    expect(JSON.stringify(logSpy.mock.calls)).toContain("dashboard figures could not be read");
  });

  // The start-up reads the figures just before it opens the page, so the first drawing shows them.
  it("draws figures read ahead at once, hands them out once, and reads again after a pull", async () => {
    await readHomePageAhead(0);
    renderDashboard();
    expect(tile("Total Consignments").value).toBe("9");
    expect(document.querySelector('[data-receivables="total"]')?.textContent).toBe("₹0");
    cleanup();

    // Used up by the page shown: the next home page reads for itself.
    renderDashboard();
    expect(tile("Total Consignments").value).toBe("…");
    await waitFor(() => expect(tile("Total Consignments").value).toBe("9"));
    cleanup();

    // A pull finished after the reading: it is drawn first, then the page reads again.
    await readHomePageAhead(0);
    await insertRecord("LOGISTICS_CONSIGNMENTS", consignment("C10", at(2026, 3, 14)));
    updateSyncStatus({ lastPullAt: at(2026, 3, 15, 11) });
    renderDashboard();
    expect(tile("Total Consignments").value).toBe("9");
    await waitFor(() => expect(tile("Total Consignments").value).toBe("10"));
  });

  it("leaves a reading older than a few seconds to the page, and keeps one until a shown page used it", async () => {
    await readHomePageAhead(0, Date.now() - 60_000);
    expect(figuresReadAhead(0)).toBeUndefined();
    await readHomePageAhead(0);
    // A drawing React sets aside does not use it up.
    expect(figuresReadAhead(0)?.current).toBe(true);
    expect(figuresReadAhead(5)?.current).toBe(false);
    forgetReadAhead("figures");
    expect(figuresReadAhead(0)).toBeUndefined();
  });
});
