// What the dashboard and the consignment report add up, from a real company database (the real
// bridge and SQLite): a cancelled LR is listed, but no total, count of consignments or revenue
// counts it, whatever letter case its state was saved in.
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertRecord, type DbRecord } from "../../db/database";
import { runSchemaCheck } from "../../db/upkeep";
import { signIn, useBridgeTool } from "../../testing/bridgeFixture";
import { captureConsole } from "../../testing/consoleCapture";
import { loadDashboardFigures, type DashboardFigures } from "./dashboardData";
import { freightTotal, getConsignmentList, loadReportSummary, type DateRange } from "./reportData";

const COMPANY = "totalsco";
const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();
// Mid-March: last month's same days run from 1 February to 15 February, noon.
const NOW = at(2026, 3, 15, 12);

const lr = (id: string, lrDate: number, totalAmount: number, deliveryStatus: string, fields: DbRecord = {}): DbRecord => ({
  id,
  lrNo: `LR-${id}`,
  lrDate,
  totalAmount,
  deliveryStatus,
  cid: COMPANY,
  createOn: lrDate,
  ...fields,
});

const LRS: DbRecord[] = [
  // Last month, within its first fifteen days, and later.
  lr("F1", at(2026, 2, 5), 10_000, "Delivered", { deliveryDate: at(2026, 2, 8) }),
  lr("F2", at(2026, 2, 10), 7_000, "Cancelled"),
  lr("F3", at(2026, 2, 20), 4_000, "In Transit"),
  lr("F4", at(2026, 2, 22), 9_000, "CANCELLED"),
  // This month.
  lr("M1", at(2026, 3, 2), 20_000, "Booked"),
  lr("M2", at(2026, 3, 3), 30_000, "Delivered", { deliveryDate: at(2026, 3, 6) }),
  lr("M3", at(2026, 3, 4), 50_000, "Cancelled"),
  lr("M4", at(2026, 3, 5), 40_000, " cancelled "),
  lr("M5", at(2026, 3, 9), 5_500.5, "In Transit"),
];

useBridgeTool();

beforeAll(async () => {
  signIn(COMPANY);
  await runSchemaCheck();
  for (const row of LRS) expect(await insertRecord("LOGISTICS_CONSIGNMENTS", row), String(row.id)).toBe(1);
});

beforeEach(() => {
  signIn(COMPANY);
  captureConsole();
  vi.restoreAllMocks();
});

describe("the dashboard's figures leave cancelled LRs out", () => {
  let figures: DashboardFigures;
  beforeAll(async () => {
    signIn(COMPANY);
    figures = await loadDashboardFigures(NOW);
  });

  it.each<[string, (figures: DashboardFigures) => unknown, unknown]>([
    // F1, F3, M1, M2, M5; of them F1 and F3 were booked before March.
    ["Total Consignments", (f) => f.totalConsignments, { value: 5, change: { current: 5, previous: 2 } }],
    // M1, M2 and M5 this month; F1 in last month's first fifteen days.
    ["Revenue (MTD)", (f) => f.revenueMonthToDate, { value: 55_500.5, change: { current: 55_500.5, previous: 10_000 } }],
    // M1, M5 and F3 now; F3 when March began.
    ["Pending Deliveries", (f) => f.pendingDeliveries, { value: 3, change: { current: 3, previous: 1 } }],
  ])("%s", (_, figure, expected) => {
    expect(figure(figures)).toEqual(expected);
  });
});

describe("the consignment report lists cancelled LRs but does not add them up", () => {
  const march: DateRange = { from: Date.UTC(2026, 2, 1), to: Date.UTC(2026, 3, 1) };
  const february: DateRange = { from: Date.UTC(2026, 1, 1), to: Date.UTC(2026, 2, 1) };

  it.each<[string, DateRange | undefined, string, { total: number; cancelled: number; freight: number }]>([
    ["every LR", undefined, "", { total: 9, cancelled: 4, freight: 69_500.5 }],
    ["this month", march, "", { total: 5, cancelled: 2, freight: 55_500.5 }],
    ["last month", february, "", { total: 4, cancelled: 2, freight: 14_000 }],
    ["a search finding only a cancelled LR", undefined, "lr-m3", { total: 1, cancelled: 1, freight: 0 }],
  ])("%s", async (_, range, search, expected) => {
    const summary = await loadReportSummary(range, search);
    expect({ total: summary.total, cancelled: summary.counts.cancelled, freight: summary.freight }).toEqual(expected);
    // The rows listed add up to the same freight.
    expect(freightTotal(await getConsignmentList(range, search))).toBe(expected.freight);
  });
});
