// The consignment report's rows: the signed-in company's active consignments, newest LR date
// first, each with its consignor's name, its route's places and its trip's vehicle.
import { getCompanyId } from "../../../session/session";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import { errorText, type SqlValue } from "../../../db/record";
import { roundPaise } from "../shipment/money";
import { lrDateText } from "../shipment/shipmentData";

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

export async function getConsignmentList(range?: DateRange): Promise<ConsignmentRow[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    const rows = await new SelectQueryBuilder()
      .select([
        "lc.id",
        "lc.lrNo as cnNo",
        "lc.lrDate as date",
        "lc.deliveryStatus as status",
        "lc.totalAmount",
        "c.ledgerName as customer",
        "r.sourcePlace as origin",
        "r.destinationPlace as destination",
        "v.vehicleNo as vehicle",
        "COALESCE(NULLIF(r.routeName, ''), lc.routeName) as routeName",
      ])
      .from("LOGISTICS_CONSIGNMENTS as lc")
      .leftJoin("APP_LEDGER_MASTER as c", "lc.consignorId = c.id")
      .leftJoin("LOGISTICS_ROUTES as r", "lc.routeId = r.id")
      .leftJoin("LOGISTICS_TRIPS as t", "lc.tripId = t.id")
      .leftJoin("LOGISTICS_VEHICLES as v", "t.vehicleId = v.id")
      .where(
        range ? "lc.cid = ? AND lc.isActive = 'Y' AND lc.lrDate >= ? AND lc.lrDate < ?" : "lc.cid = ? AND lc.isActive = 'Y'",
        range ? [companyId, range.from, range.to] : [companyId],
      )
      .orderBy("lc.lrDate DESC")
      .getRows<StoredRow>();
    return rows.map((row) => {
      const stored = Number(row.date);
      return { ...row, date: lrDateText(row.date), lrDate: Number.isFinite(stored) ? stored : 0 };
    });
  } catch (error) {
    console.log("Failed to load consignments from SQLite:", errorText(error));
    return [];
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

/** The freight of the rows: the sum of their grand totals, kept to the paisa. */
export function freightTotal(rows: readonly { totalAmount: number | null }[]): number {
  return roundPaise(rows.reduce((sum, row) => sum + (Number(row.totalAmount) || 0), 0));
}

const CSV_HEADER = ["LR No", "LR Date", "Consignor", "Route", "Origin", "Destination", "Vehicle", "Status", "Freight"];

function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** The rows as CSV text (RFC 4180: comma-separated, CRLF line ends, quoted where needed). */
export function reportCsv(rows: readonly ConsignmentRow[]): string {
  const text = (value: unknown) => (value === null || value === undefined ? "" : String(value));
  const lines = [CSV_HEADER, ...rows.map((row) => [
    text(row.cnNo),
    row.date,
    text(row.customer),
    text(row.routeName),
    text(row.origin),
    text(row.destination),
    text(row.vehicle),
    text(row.status),
    roundPaise(Number(row.totalAmount) || 0).toFixed(2),
  ])];
  return lines.map((fields) => fields.map(csvField).join(",")).join("\r\n") + "\r\n";
}
