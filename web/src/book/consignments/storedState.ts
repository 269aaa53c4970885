// An LR's journey fields (its trip, state, loading and delivery days) are moved by its trip
// as well as by the shipment page. A page opened before the trip moved the LR must not put the
// old values back when it saves: the save takes them from the stored row, except the ones the
// page itself changed ("Mark Delivered", "Cancel LR").
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { CONSIGNMENTS } from "./shipmentData";

const JOURNEY_FIELDS = ["tripId", "deliveryStatus", "loadingDate", "deliveryDate"] as const;
const PAGE_STATUS_FIELDS = ["deliveryStatus", "deliveryDate"] as const;

export function stateFields(record: DbRecord): DbRecord {
  const fields: DbRecord = {};
  for (const field of JOURNEY_FIELDS) if (field in record) fields[field] = record[field];
  return fields;
}

/** The record with its journey fields as stored, but for the state the page set itself. */
export async function withStoredState(record: DbRecord, pageSetStatus: boolean): Promise<DbRecord> {
  const id = String(record.id ?? "");
  if (id === "") return record;
  const storedRow = await new SelectQueryBuilder().from(CONSIGNMENTS).where("id = ?", [id]).getRow<DbRecord>();
  if (!storedRow) return record;
  const merged = { ...record, ...stateFields(storedRow) };
  if (pageSetStatus) for (const field of PAGE_STATUS_FIELDS) merged[field] = record[field];
  return merged;
}
