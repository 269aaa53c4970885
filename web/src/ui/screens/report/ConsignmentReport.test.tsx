// @vitest-environment jsdom
// The consignment report against a real company database (the real bridge and SQLite): which
// consignments it lists, what the joins bring, and the page's search, count and summary.
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { insertRecord } from "../../../db/database";
import type { DbRecord } from "../../../db/record";
import { runSchemaCheck } from "../../../db/upkeep";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { newConsignment } from "../../../book/consignments/shipmentData";
import { currentPath, renderAt } from "../../../testing/shipmentTestKit";
import { getConsignmentExport, getConsignmentList, loadReportPage, loadReportSummary, reportCsv, type ReportPageQuery } from "../../../book/reports";
import { captureConsole } from "../../../testing/consoleCapture";

const COMPANY = "repco";

useBridgeTool();

const consignment = (fields: DbRecord): DbRecord => ({ ...newConsignment(), cid: COMPANY, ...fields });

beforeAll(async () => {
  signIn(COMPANY);
  await runSchemaCheck();
  const rows: [string, DbRecord][] = [
    ["APP_LEDGER_MASTER", { id: "acme", ledgerName: "ACME TRADERS", cid: COMPANY }],
    ["APP_LEDGER_MASTER", { id: "godavari", ledgerName: "GODAVARI SPINNERS", cid: COMPANY }],
    // A freight bill of c3, and a cancelled one of c1.
    ["INV_VOUCHER_MASTER", { id: "b1", vchNo: "NGP/25-26/7", isActive: "Y" }],
    ["INV_VOUCHER_ITEM", { id: "b1l1", masterId: "b1", itemId: "c3", isActive: "Y" }],
    ["INV_VOUCHER_MASTER", { id: "b0", vchNo: "NGP/25-26/3", isActive: "N" }],
    ["INV_VOUCHER_ITEM", { id: "b0l1", masterId: "b0", itemId: "c1", isActive: "Y" }],
    ["LOGISTICS_ROUTES", { id: "r1", routeName: "West", sourcePlace: "Pune", destinationPlace: "Surat" }],
    ["LOGISTICS_VEHICLES", { id: "v1", vehicleNo: "MH12AB1234", cid: COMPANY }],
    ["LOGISTICS_TRIPS", { id: "t1", tripNo: "T-1", vehicleId: "v1", cid: COMPANY }],
    // Listed: newest LR date first.
    ["LOGISTICS_CONSIGNMENTS", consignment({ id: "c1", lrNo: "LR-1", lrDate: Date.UTC(2026, 0, 5), consignorId: "acme", routeId: "r1", tripId: "t1", deliveryStatus: "Delivered" })],
    ["LOGISTICS_CONSIGNMENTS", consignment({ id: "c2", lrNo: "LR-2", lrDate: Date.UTC(2026, 1, 9), consignorId: "gone", consigneeId: "godavari", consigneeName: "GODAVARI SPG", deliveryStatus: "Pending" })],
    // Same LR number as c1: both list.
    ["LOGISTICS_CONSIGNMENTS", consignment({ id: "c3", lrNo: "LR-1", lrDate: Date.UTC(2025, 11, 31), consignorId: "acme", billingPartyId: "gone", billingPartyName: "KAVERI MILLS", paymentMode: "TBB" })],
    // Not listed: inactive, or another company's.
    ["LOGISTICS_CONSIGNMENTS", consignment({ id: "c4", lrNo: "LR-4", lrDate: Date.UTC(2026, 0, 1), isActive: "N" })],
    ["LOGISTICS_CONSIGNMENTS", consignment({ id: "c5", lrNo: "LR-5", lrDate: Date.UTC(2026, 0, 1), cid: "other" })],
  ];
  for (const [table, row] of rows) expect(await insertRecord(table, row), `${table} ${String(row.id)}`).toBe(1);
});

beforeEach(() => {
  signIn(COMPANY);
  captureConsole();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("getConsignmentList", () => {
  it("lists the company's active consignments, newest first, with consignor, route and vehicle", async () => {
    expect(await getConsignmentList()).toEqual([
      { id: "c2", cnNo: "LR-2", date: "09-02-2026", lrDate: Date.UTC(2026, 1, 9), status: "Pending", totalAmount: 0, customer: null, origin: null, destination: null, vehicle: null, routeName: "" },
      { id: "c1", cnNo: "LR-1", date: "05-01-2026", lrDate: Date.UTC(2026, 0, 5), status: "Delivered", totalAmount: 0, customer: "ACME TRADERS", origin: "Pune", destination: "Surat", vehicle: "MH12AB1234", routeName: "West" },
      { id: "c3", cnNo: "LR-1", date: "31-12-2025", lrDate: Date.UTC(2025, 11, 31), status: "Booked", totalAmount: 0, customer: "ACME TRADERS", origin: null, destination: null, vehicle: null, routeName: "" },
    ]);
  });

  it.each<[string, Partial<ReportPageQuery>, string[]]>([
    ["a page after the first", { limit: 2, offset: 1 }, ["c1", "c3"]],
    ["sorted by number, ties newest first", { sort: { column: "cnNo", direction: "asc" } }, ["c1", "c3", "c2"]],
    ["sorted by date, oldest first", { sort: { column: "date", direction: "asc" } }, ["c3", "c1", "c2"]],
    ["searched by the route's name", { search: "west" }, ["c1"]],
    ["searched by customer, any letter case", { search: "Acme" }, ["c1", "c3"]],
    ["searched by the consignee's ledger name", { search: "godavari spinners" }, ["c2"]],
    ["searched by the billing party's name saved on the LR", { search: "kaveri" }, ["c3"]],
  ])("pages, sorts and searches in the database: %s", async (_, query, ids) => {
    const page = await loadReportPage({ search: "", limit: 10, offset: 0, ...query });
    expect(page.map((row) => row.id)).toEqual(ids);
  });

  it("counts the whole matching set by state, with its freight", async () => {
    expect(await loadReportSummary(undefined, "")).toEqual({
      total: 3,
      counts: { booked: 1, inTransit: 0, delivered: 1, pending: 1, cancelled: 0 },
      freight: 0,
    });
    expect((await loadReportSummary(undefined, "lr-1")).total).toBe(2);
    expect((await loadReportSummary({ from: Date.UTC(2026, 0, 1), to: Date.UTC(2026, 1, 1) }, "")).total).toBe(1);
  });

  it("exports every matching row as CSV with consignee, billing party, payment mode and bill number", async () => {
    const rows = await getConsignmentExport(undefined, "");
    expect(rows.map((row) => [row.id, row.consignee, row.billingParty, row.paymentMode, row.billNo])).toEqual([
      ["c2", "GODAVARI SPINNERS", "", "To Pay", null],
      ["c1", "", "", "To Pay", null],
      ["c3", "", "KAVERI MILLS", "TBB", "NGP/25-26/7"],
    ]);
    expect(reportCsv(rows).split("\r\n")).toEqual([
      "LR No,LR Date,Consignor,Consignee,Billing Party,Payment Mode,Route,Origin,Destination,Vehicle,Status,Freight,Bill No",
      "LR-2,09-02-2026,,GODAVARI SPINNERS,,To Pay,,,,,Pending,0.00,",
      "LR-1,05-01-2026,ACME TRADERS,,,To Pay,West,Pune,Surat,MH12AB1234,Delivered,0.00,",
      "LR-1,31-12-2025,ACME TRADERS,,KAVERI MILLS,TBB,,,,,Booked,0.00,NGP/25-26/7",
      "",
    ]);
    expect((await getConsignmentExport(undefined, "kaveri")).map((row) => row.id)).toEqual(["c3"]);
  });

  it("reads nothing without a signed-in company", async () => {
    clearSession();
    expect(await getConsignmentList()).toEqual([]);
  });
});

describe("the report page", () => {
  const shownNumbers = () =>
    [...document.querySelectorAll('[role="row"]')].slice(1).map((row) => row.querySelector('[role="cell"]')?.textContent);
  /** Opens the report with the LR dates of the fixtures in range (the page starts at this month). */
  async function openReport() {
    renderAt("/logistic/0/home");
    fireEvent.change(screen.getByLabelText("From"), { target: { value: "2025-12-01" } });
    fireEvent.change(screen.getByLabelText("To"), { target: { value: "2026-02-28" } });
  }
  const figure = (label: string) =>
    document.querySelector(`[data-summary-card="${label}"] [data-summary-figure]`)?.textContent;

  it("searches number, customer, places and vehicle; the count and the summary follow the search", async () => {
    await openReport();
    await waitFor(() => expect(screen.getByText("Showing 3 records")).toBeTruthy());
    expect(shownNumbers()).toEqual(["LR-2", "LR-1", "LR-1"]);
    // The counts come in after the first page is drawn.
    await waitFor(() =>
      expect([figure("Booked"), figure("In Transit"), figure("Total Delivered"), figure("Delayed")]).toEqual(["1", "0", "1", "1"]),
    );
    // The card of held-up consignments is titled "Delayed"; what it counts is said in its tooltip.
    expect(document.querySelector('[data-summary-card="Delayed"]')?.getAttribute("title")).toMatch(/Pending/);

    const search = screen.getByPlaceholderText("Search CN, Customer, Route...");
    fireEvent.change(search, { target: { value: "mh12" } });
    await waitFor(() => expect(screen.getByText("Showing 1 records")).toBeTruthy());
    expect(shownNumbers()).toEqual(["LR-1"]);
    await waitFor(() => expect([figure("Total Delivered"), figure("Booked")]).toEqual(["1", "0"]));

    fireEvent.change(search, { target: { value: "surat" } });
    await waitFor(() => expect(shownNumbers()).toEqual(["LR-1"]));
    fireEvent.change(search, { target: { value: "nothing like this" } });
    await waitFor(() => expect(screen.getByText("Showing 0 records")).toBeTruthy());
    expect(screen.getByText("There are no records to display")).toBeTruthy();
  });

  it("finds a match beyond the first page, and counts every page", async () => {
    const many = "repco-many";
    signIn(many);
    await runSchemaCheck();
    // 40 consignments, one a day: LR-M-01 is the oldest and so the last, on the second page.
    for (let day = 1; day <= 40; day++) {
      const number = String(day).padStart(2, "0");
      const row = consignment({ id: `m${number}`, lrNo: `LR-M-${number}`, lrDate: Date.UTC(2026, 0, day), cid: many, deliveryStatus: day % 4 === 0 ? "Delivered" : "Booked" });
      expect(await insertRecord("LOGISTICS_CONSIGNMENTS", row)).toBe(1);
    }
    await openReport();
    await waitFor(() => expect(screen.getByText("Showing 40 records")).toBeTruthy());
    // The grid shows the first 25; the count and the cards cover all 40.
    expect(shownNumbers()).toHaveLength(25);
    expect(shownNumbers()).not.toContain("LR-M-01");
    await waitFor(() => expect([figure("Booked"), figure("Total Delivered")]).toEqual(["30", "10"]));

    fireEvent.change(screen.getByPlaceholderText("Search CN, Customer, Route..."), { target: { value: "lr-m-01" } });
    // The rows and the count arrive apart: the grid paints before the count comes in.
    await waitFor(() => expect(shownNumbers()).toEqual(["LR-M-01"]));
    await waitFor(() => expect(screen.getByText("Showing 1 records")).toBeTruthy());
    fireEvent.change(screen.getByPlaceholderText("Search CN, Customer, Route..."), { target: { value: "LR-M-0" } });
    await waitFor(() => expect(screen.getByText("Showing 9 records")).toBeTruthy());
    await waitFor(() => expect(shownNumbers()).toEqual(["LR-M-09", "LR-M-08", "LR-M-07", "LR-M-06", "LR-M-05", "LR-M-04", "LR-M-03", "LR-M-02", "LR-M-01"]));
  });

  it("sorts the date column by the day, not by its day-first text", async () => {
    await openReport();
    await waitFor(() => expect(screen.getByText("Showing 3 records")).toBeTruthy());
    const dates = () =>
      [...document.querySelectorAll('[role="row"]')].slice(1).map((row) => row.querySelectorAll('[role="cell"]')[1]?.textContent);
    fireEvent.click(screen.getByText("Date"));
    await waitFor(() => expect(dates()).toEqual(["31-12-2025", "05-01-2026", "09-02-2026"]));
    fireEvent.click(screen.getByText("Date"));
    await waitFor(() => expect(dates()).toEqual(["09-02-2026", "05-01-2026", "31-12-2025"]));
  });

  it("shows each status as its badge and opens a row with Edit / View", async () => {
    await openReport();
    await waitFor(() => expect(screen.getByText("Showing 3 records")).toBeTruthy());
    const badges = [...document.querySelectorAll("[data-status-badge]")].map((badge) => [
      badge.textContent,
      badge.getAttribute("data-status-badge"),
    ]);
    expect(badges).toEqual([
      ["Pending", "pending"],
      ["Delivered", "delivered"],
      ["Booked", "booked"],
    ]);
    const rows = document.querySelectorAll('[role="row"]');
    fireEvent.click(within(rows[2] as HTMLElement).getByRole("button", { name: "Edit / View" }));
    await waitFor(() => expect(currentPath()).toBe("/logistic/c1/save"));
  });
});
