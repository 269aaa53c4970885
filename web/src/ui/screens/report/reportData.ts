// The consignment report's rows: the signed-in company's active consignments, newest LR date
// first, each with its consignor's name, its route's places and its trip's vehicle.
import { getCompanyId } from "../../../session/session";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import { errorText, type SqlValue } from "../../../db/record";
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
};

type StoredRow = Omit<ConsignmentRow, "date" | "lrDate"> & { date: SqlValue };

export async function getConsignmentList(): Promise<ConsignmentRow[]> {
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
      ])
      .from("LOGISTICS_CONSIGNMENTS as lc")
      .leftJoin("APP_LEDGER_MASTER as c", "lc.consignorId = c.id")
      .leftJoin("LOGISTICS_ROUTES as r", "lc.routeId = r.id")
      .leftJoin("LOGISTICS_TRIPS as t", "lc.tripId = t.id")
      .leftJoin("LOGISTICS_VEHICLES as v", "t.vehicleId = v.id")
      .where("lc.cid = ? AND lc.isActive = 'Y'", [companyId])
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
  return [row.cnNo, row.customer, row.origin, row.destination, row.vehicle]
    .map((value) => (value === null || value === undefined ? "" : String(value).toLowerCase()))
    .join("\u0000");
}

/** The rows whose number, customer, origin, destination or vehicle holds `search`, case-insensitively. */
export function filterRows<R extends { haystack: string }>(rows: readonly R[], search: string): readonly R[] {
  const needle = search.toLowerCase();
  if (needle === "") return rows;
  return rows.filter((row) => row.haystack.includes(needle));
}

export type StatusGroup = "delivered" | "pending" | "inTransit";

/** "Delivered" and "Pending" stand apart; every other state (Booked, In Transit, ...) is on its way. */
export function statusGroup(status: string | null | undefined): StatusGroup {
  if (status === "Delivered") return "delivered";
  if (status === "Pending") return "pending";
  return "inTransit";
}

export function countByStatus(rows: readonly { status: string | null }[]): Record<StatusGroup, number> {
  const counts: Record<StatusGroup, number> = { delivered: 0, pending: 0, inTransit: 0 };
  for (const row of rows) counts[statusGroup(row.status)] += 1;
  return counts;
}
