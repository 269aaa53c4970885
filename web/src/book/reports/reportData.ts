// The consignment report's rows: the signed-in company's active consignments, newest LR date
// first, each with its consignor's name, its route's places and its trip's vehicle; searched by
// number, consignor, consignee, billing party, places, vehicle and route. Its CSV export adds the
// consignee, the billing party, the payment mode and the number of the bill the LR is on.
import { getCompanyId } from "../../session/session";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type SqlValue } from "../../db/record";
import { roundPaise } from "../common/money";
import { lrDateText } from "../common/values";
import { BILL_LINES, BILLS } from "../postings/bookTables";

export type ConsignmentRow = {
  id: string;
  cnNo: string | null;
  /** The LR date as "DD-MM-YYYY". */
  date: string;
  /** The stored LR date (milliseconds), by which the date column sorts. */
  lrDate: number;
  status: string | null;
  totalAmount: number | null;
  customer: string | null;
  origin: string | null;
  destination: string | null;
  vehicle: string | null;
  /** The route's name: the chosen route's, else the name typed on the LR. */
  routeName: string | null;
};

/** LR dates from `from` (inclusive) to `to` (exclusive), as stored (midnight UTC of a day). */
export type DateRange = { from: number; to: number };

const DAY_MS = 86_400_000;

/** The calendar month of the user's today: its first day to the first day of the next. */
export function thisMonth(now: Date = new Date()): DateRange {
  return { from: Date.UTC(now.getFullYear(), now.getMonth(), 1), to: Date.UTC(now.getFullYear(), now.getMonth() + 1, 1) };
}

/** The range of two chosen days, both included; an unset day leaves that end open. */
export function rangeOfDays(first: number, last: number): DateRange {
  return { from: first || 0, to: last ? last + DAY_MS : Number.MAX_SAFE_INTEGER };
}

type StoredRow = Omit<ConsignmentRow, "date" | "lrDate"> & { date: SqlValue };

const ROUTE_NAME = "COALESCE(NULLIF(r.routeName, ''), lc.routeName)";
// A party's name as its ledger has it now, else as the LR was saved with it.
const CONSIGNEE = "COALESCE(NULLIF(ce.ledgerName, ''), lc.consigneeName)";
const BILLING_PARTY = "COALESCE(NULLIF(bp.ledgerName, ''), lc.billingPartyName)";

/** The fields a search looks in, as SQL over the report's joins (see `searchText`). */
const SEARCHED = ["lc.lrNo", "c.ledgerName", CONSIGNEE, BILLING_PARTY, "r.sourcePlace", "r.destinationPlace", "v.vehicleNo", ROUTE_NAME];

/** The report's statement: its columns, joins and the company, date and search conditions. */
function reportQuery(companyId: string, range?: DateRange, search = ""): SelectQueryBuilder {
  let condition = range ? "lc.cid = ? AND lc.isActive = 'Y' AND lc.lrDate >= ? AND lc.lrDate < ?" : "lc.cid = ? AND lc.isActive = 'Y'";
  const params: SqlValue[] = range ? [companyId, range.from, range.to] : [companyId];
  const needle = search.toLowerCase();
  if (needle !== "") {
    condition += ` AND (${SEARCHED.map((field) => `instr(lower(COALESCE(${field}, '')), ?) > 0`).join(" OR ")})`;
    params.push(...SEARCHED.map(() => needle));
  }
  return new SelectQueryBuilder()
    .from("LOGISTICS_CONSIGNMENTS as lc")
    .leftJoin("APP_LEDGER_MASTER as c", "lc.consignorId = c.id")
    .leftJoin("APP_LEDGER_MASTER as ce", "lc.consigneeId = ce.id")
    .leftJoin("APP_LEDGER_MASTER as bp", "lc.billingPartyId = bp.id")
    .leftJoin("LOGISTICS_ROUTES as r", "lc.routeId = r.id")
    .leftJoin("LOGISTICS_TRIPS as t", "lc.tripId = t.id")
    .leftJoin("LOGISTICS_VEHICLES as v", "t.vehicleId = v.id")
    .where(condition, params);
}

const ROW_COLUMNS = [
  "lc.id",
  "lc.lrNo as cnNo",
  "lc.lrDate as date",
  "lc.deliveryStatus as status",
  "lc.totalAmount",
  "c.ledgerName as customer",
  "r.sourcePlace as origin",
  "r.destinationPlace as destination",
  "v.vehicleNo as vehicle",
  `${ROUTE_NAME} as routeName`,
];

function asReportRow(row: StoredRow): ConsignmentRow {
  const stored = Number(row.date);
  return { ...row, date: lrDateText(row.date), lrDate: Number.isFinite(stored) ? stored : 0 };
}

/** A report row with what the CSV export adds to the grid's columns. */
export type ConsignmentExportRow = ConsignmentRow & {
  consignee: string | null;
  billingParty: string | null;
  paymentMode: string | null;
  /** The number of the active bill the LR is on, or null. */
  billNo: string | null;
};

const EXPORT_COLUMNS = [
  ...ROW_COLUMNS,
  `${CONSIGNEE} as consignee`,
  `${BILLING_PARTY} as billingParty`,
  "lc.paymentMode as paymentMode",
  `(SELECT bm.vchNo FROM ${BILL_LINES} AS bl INNER JOIN ${BILLS} AS bm ON bm.id = bl.masterId ` +
    "WHERE bl.itemId = lc.id AND bl.isActive = 'Y' AND bm.isActive = 'Y' LIMIT 1) as billNo",
];

/** The rows of the range the search matches, newest first, with the export's columns; none on a failed read (logged). */
export async function getConsignmentExport(range?: DateRange, search = ""): Promise<ConsignmentExportRow[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    const rows = await reportQuery(companyId, range, search)
      .select(EXPORT_COLUMNS)
      .orderBy(["lc.lrDate DESC", "lc.rowid"])
      .getRows<StoredRow & Omit<ConsignmentExportRow, keyof ConsignmentRow>>();
    return rows.map((row) => ({ ...row, ...asReportRow(row) }));
  } catch (error) {
    console.log("Failed to load consignments from SQLite:", errorText(error));
    return [];
  }
}

export async function getConsignmentList(range?: DateRange, search = ""): Promise<ConsignmentRow[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    const rows = await reportQuery(companyId, range, search).select(ROW_COLUMNS).orderBy("lc.lrDate DESC").getRows<StoredRow>();
    return rows.map(asReportRow);
  } catch (error) {
    console.log("Failed to load consignments from SQLite:", errorText(error));
    return [];
  }
}

/** Columns the report can be sorted by (the grid's sortable columns). */
export type ReportSortColumn = "cnNo" | "date" | "customer" | "origin" | "destination";
const sortExpressions: { readonly [column in ReportSortColumn]: string } = {
  cnNo: "COALESCE(lc.lrNo, '')",
  date: "lc.lrDate",
  customer: "COALESCE(c.ledgerName, '')",
  origin: "COALESCE(r.sourcePlace, '')",
  destination: "COALESCE(r.destinationPlace, '')",
};
export type ReportSort = { column: ReportSortColumn; direction: "asc" | "desc" };

export type ReportPageQuery = { range?: DateRange; search: string; sort?: ReportSort; limit: number; offset: number };

/**
 * One page of the report: the rows of the range that the search matches, newest LR date first
 * unless sorted, read with the page's limit so a company of tens of thousands of LRs gets its
 * first page at once. Raises nothing: a failure is logged and gives no rows.
 */
export async function loadReportPage(query: ReportPageQuery): Promise<ConsignmentRow[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  const order = query.sort && Object.hasOwn(sortExpressions, query.sort.column)
    ? [`${sortExpressions[query.sort.column]} ${query.sort.direction === "desc" ? "DESC" : "ASC"}`, "lc.lrDate DESC", "lc.rowid"]
    : ["lc.lrDate DESC", "lc.rowid"];
  try {
    const rows = await reportQuery(companyId, query.range, query.search)
      .select(ROW_COLUMNS)
      .orderBy(order)
      .limit(query.limit)
      .offset(query.offset)
      .getRows<StoredRow>();
    return rows.map(asReportRow);
  } catch (error) {
    console.log("Failed to load consignments from SQLite:", errorText(error));
    return [];
  }
}

export type ReportSummary = { total: number; counts: Record<StatusGroup, number>; freight: number };

export const emptySummary: ReportSummary = {
  total: 0,
  counts: { booked: 0, inTransit: 0, delivered: 0, pending: 0, cancelled: 0 },
  freight: 0,
};

/**
 * What the whole matching set adds up to, in one statement: how many LRs, how many in each
 * state (as `statusGroup` sorts them), and their freight. A cancelled LR is listed and counted
 * among the cancelled, but its freight is not in the total: nothing is earned by it. A failure
 * gives the empty summary.
 */
export async function loadReportSummary(range: DateRange | undefined, search: string): Promise<ReportSummary> {
  const companyId = getCompanyId();
  if (!companyId) return emptySummary;
  const state = "lower(trim(COALESCE(lc.deliveryStatus, '')))";
  try {
    const row = await reportQuery(companyId, range, search)
      .select([
        "COUNT(*) AS total",
        `SUM(${state} = 'in transit') AS inTransit`,
        `SUM(${state} = 'delivered') AS delivered`,
        `SUM(${state} = 'pending') AS pending`,
        `SUM(${state} = 'cancelled') AS cancelled`,
        `TOTAL(CASE WHEN ${state} = 'cancelled' THEN 0 ELSE CAST(lc.totalAmount AS REAL) END) AS freight`,
      ])
      .getRow<{ [field: string]: SqlValue }>();
    const count = (field: string) => Number(row?.[field] ?? 0) || 0;
    const total = count("total");
    const counts = {
      inTransit: count("inTransit"),
      delivered: count("delivered"),
      pending: count("pending"),
      cancelled: count("cancelled"),
      booked: 0,
    };
    counts.booked = total - counts.inTransit - counts.delivered - counts.pending - counts.cancelled;
    return { total, counts, freight: roundPaise(count("freight")) };
  } catch (error) {
    console.log("Failed to load consignments from SQLite:", errorText(error));
    return emptySummary;
  }
}

/** The text a row is searched in: its shown fields, lower-cased, kept apart by a separator no typed text holds. */
export function searchText(row: ConsignmentRow): string {
  return [row.cnNo, row.customer, row.origin, row.destination, row.vehicle, row.routeName]
    .map((value) => (value === null || value === undefined ? "" : String(value).toLowerCase()))
    .join("\u0000");
}

/** The rows whose number, customer, origin, destination or vehicle holds `search`, case-insensitively. */
export function filterRows<R extends { haystack: string }>(rows: readonly R[], search: string): readonly R[] {
  const needle = search.toLowerCase();
  if (needle === "") return rows;
  return rows.filter((row) => row.haystack.includes(needle));
}

export type StatusGroup = "booked" | "inTransit" | "delivered" | "pending" | "cancelled";

/** The state an LR is in; letter case aside, a state this system does not set counts as booked. */
export function statusGroup(status: string | null | undefined): StatusGroup {
  switch (String(status ?? "").trim().toLowerCase()) {
    case "delivered":
      return "delivered";
    case "pending":
      return "pending";
    case "in transit":
      return "inTransit";
    case "cancelled":
      return "cancelled";
    default:
      return "booked";
  }
}

export function countByStatus(rows: readonly { status: string | null }[]): Record<StatusGroup, number> {
  const counts: Record<StatusGroup, number> = { booked: 0, inTransit: 0, delivered: 0, pending: 0, cancelled: 0 };
  for (const row of rows) counts[statusGroup(row.status)] += 1;
  return counts;
}

/** The freight of the rows: the sum of their grand totals, cancelled LRs aside, kept to the paisa. */
export function freightTotal(rows: readonly { totalAmount: number | null; status: string | null }[]): number {
  return roundPaise(rows.reduce((sum, row) => (statusGroup(row.status) === "cancelled" ? sum : sum + (Number(row.totalAmount) || 0)), 0));
}

const CSV_HEADER = [
  "LR No",
  "LR Date",
  "Consignor",
  "Consignee",
  "Billing Party",
  "Payment Mode",
  "Route",
  "Origin",
  "Destination",
  "Vehicle",
  "Status",
  "Freight",
  "Bill No",
];

function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** The rows as CSV text (RFC 4180: comma-separated, CRLF line ends, quoted where needed). */
export function reportCsv(rows: readonly ConsignmentExportRow[]): string {
  const text = (value: unknown) => (value === null || value === undefined ? "" : String(value));
  const lines = [CSV_HEADER, ...rows.map((row) => [
    text(row.cnNo),
    row.date,
    text(row.customer),
    text(row.consignee),
    text(row.billingParty),
    text(row.paymentMode),
    text(row.routeName),
    text(row.origin),
    text(row.destination),
    text(row.vehicle),
    text(row.status),
    roundPaise(Number(row.totalAmount) || 0).toFixed(2),
    text(row.billNo),
  ])];
  return lines.map((fields) => fields.map(csvField).join(",")).join("\r\n") + "\r\n";
}
