// What the printed LR shows beyond the page's own record: the vehicle and driver of its trip,
// and the consignor's and consignee's address and GSTIN from their ledgers. Read before
// printing, so the paper never catches them half loaded.
import type { DbRecord } from "../../db/record";
import { errorText } from "../../db/record";
import { getDriverById } from "../fleet/driverData";
import { getLedgerById } from "../ledgers/ledgerData";
import { getTripById } from "./tripData";
import { getVehicleById } from "../fleet/vehicleData";
import { partyPan } from "../company/letterhead";

export type PartyDetail = { address: string; gstin: string; pan: string };
export type NoteDetails = { vehicleNo: string; driverName: string; consignor: PartyDetail; consignee: PartyDetail };

export const noNoteDetails: NoteDetails = {
  vehicleNo: "",
  driverName: "",
  consignor: { address: "", gstin: "", pan: "" },
  consignee: { address: "", gstin: "", pan: "" },
};

const text = (value: DbRecord[string] | undefined) => (value == null ? "" : String(value).trim());

async function party(id: string): Promise<PartyDetail> {
  if (id === "") return { address: "", gstin: "", pan: "" };
  const ledger = await getLedgerById(id);
  const place = [text(ledger.ledgerCity), text(ledger.ledgerState)].filter((part) => part !== "").join(", ");
  const address = [text(ledger.ledgerAddress), place].filter((part) => part !== "").join(", ");
  return { address, gstin: text(ledger.ledgerGstIn), pan: partyPan(ledger) };
}

/** The details of the LR's note; whatever cannot be read is left empty (and logged). */
export async function loadNoteDetails(consignment: DbRecord): Promise<NoteDetails> {
  try {
    const tripId = text(consignment.tripId);
    const trip = tripId === "" ? undefined : await getTripById(tripId);
    const [vehicle, driver, consignor, consignee] = await Promise.all([
      trip && text(trip.vehicleId) !== "" ? getVehicleById(text(trip.vehicleId)) : undefined,
      trip && text(trip.driverId) !== "" ? getDriverById(text(trip.driverId)) : undefined,
      party(text(consignment.consignorId)),
      party(text(consignment.consigneeId)),
    ]);
    return {
      vehicleNo: text(vehicle?.vehicleNo),
      driverName: text(driver?.driverName),
      consignor,
      consignee,
    };
  } catch (error) {
    console.log("Failed to load the details of the consignment note:", errorText(error));
    return noNoteDetails;
  }
}

export const noteCopies = ["Consignor", "Consignee", "Driver", "Office"] as const;
export type NoteCopy = (typeof noteCopies)[number];

/**
 * Whether a copy of the LR prints its freight. A TBB LR's freight is billed to the party later:
 * the consignee's and the driver's copies say "TBB" in place of the amounts, so neither the
 * receiver nor the lorry carries the agreed rate; the consignor's and the office's copies show them.
 */
export function copyShowsFreight(paymentMode: unknown, copy: NoteCopy | undefined): boolean {
  return !(String(paymentMode ?? "") === "TBB" && (copy === "Consignee" || copy === "Driver"));
}
