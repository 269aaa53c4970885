// The trips: a vehicle with its driver on a route, carrying LRs. A trip's state moves its LRs:
// a planned trip holds them ("Booked"), a started trip sets them "In Transit" with the trip's
// date as their loading date, a completed trip sets them "Delivered" with the delivery date,
// and a cancelled trip lets them go (back to "Booked", off the trip). A trip's save writes the
// trip and every LR it changes (each whole record) in one commit, with the claims that keep an
// LR on one open trip only: the store refuses the save when another open trip holds an LR.
import { getCompanyId } from "../../session/session";
import { changeNotice, prepareWrite, type CloudSaved } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../../db/record";
import {
  LR_BOOKED,
  LR_CANCELLED,
  LR_DELIVERED,
  LR_IN_TRANSIT,
  TRIP_CANCELLED,
  TRIP_COMPLETED,
  TRIP_IN_TRANSIT,
  TRIP_PLANNED,
  isClosedLr,
  isOpenTrip,
  lrStatusOf,
} from "../consignments/consignmentStatus";
import { roundPaise } from "../common/money";
import { CONSIGNMENTS, lrStateWrite } from "../consignments/shipmentData";
import { isClaimRefusal, lrOffTrip, lrOnTrip, saveClaimed, type ClaimPlan, type Holder } from "../claims/claimData";
import { parseAmount, todayAsLrDate } from "../common/values";

export const TRIPS_TABLE = "LOGISTICS_TRIPS";

export function newTrip(now: Date = new Date()): DbRecord {
  return {
    id: "",
    tripNo: "",
    tripDate: todayAsLrDate(now),
    vehicleId: "",
    driverId: "",
    routeId: "",
    startOdometer: null,
    endOdometer: null,
    fuelExpenses: 0,
    tollExpenses: 0,
    driverAllowance: 0,
    tripStatus: TRIP_PLANNED,
    cid: "",
    createOn: 0,
    createBy: "",
    isActive: "Y",
  };
}

/** What an LR earns: its grand total (item amounts, freight, insurance and other charges). */
export function lrFreight(lr: DbRecord): number {
  return roundPaise(parseAmount(lr.totalAmount));
}

export function tripExpenses(trip: DbRecord): number {
  return roundPaise(
    parseAmount(trip.fuelExpenses) + parseAmount(trip.tollExpenses) + parseAmount(trip.driverAllowance),
  );
}

/** The trip's result: the freight of its LRs less fuel, toll and the driver's allowance. */
export function tripResult(trip: DbRecord, lrs: readonly DbRecord[]): number {
  return roundPaise(lrs.reduce((sum, lr) => sum + lrFreight(lr), 0) - tripExpenses(trip));
}

export type TripRow = DbRecord & {
  vehicleNo: SqlValue;
  driverName: SqlValue;
  routeName: SqlValue;
  lrCount: number;
  freight: number;
};

/** The company's active trips, newest first, with vehicle, driver, route, LR count and freight. */
export async function getTripList(): Promise<TripRow[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    const rows = await new SelectQueryBuilder()
      .select([
        "t.*",
        "v.vehicleNo AS vehicleNo",
        "d.driverName AS driverName",
        "r.routeName AS routeName",
        `(SELECT COUNT(*) FROM ${CONSIGNMENTS} lc WHERE lc.tripId = t.id AND lc.isActive = 'Y') AS lrCount`,
        `(SELECT TOTAL(lc.totalAmount) FROM ${CONSIGNMENTS} lc WHERE lc.tripId = t.id AND lc.isActive = 'Y') AS freight`,
      ])
      .from(`${TRIPS_TABLE} AS t`)
      .leftJoin("LOGISTICS_VEHICLES AS v", "t.vehicleId = v.id")
      .leftJoin("LOGISTICS_DRIVERS AS d", "t.driverId = d.id")
      .leftJoin("LOGISTICS_ROUTES AS r", "t.routeId = r.id")
      .where("t.cid = ? AND t.isActive = 'Y'", [companyId])
      .orderBy(["t.tripDate DESC", "t.tripNo DESC"])
      .getRows<TripRow>();
    return rows.map((row) => ({ ...row, lrCount: Number(row.lrCount) || 0, freight: roundPaise(Number(row.freight) || 0) }));
  } catch (error) {
    console.log("Failed to load trips from SQLite:", errorText(error));
    return [];
  }
}

export async function getTripById(id: string): Promise<DbRecord | undefined> {
  try {
    return await new SelectQueryBuilder().from(TRIPS_TABLE).where("id = ?", [id]).getRow<DbRecord>();
  } catch (error) {
    console.log(`Failed to load trip ${id}:`, errorText(error));
    return undefined;
  }
}

/** The active LRs carried by the trip, by LR date and number. */
export async function getTripLrs(tripId: string): Promise<DbRecord[]> {
  if (tripId === "") return [];
  try {
    return await new SelectQueryBuilder()
      .from(CONSIGNMENTS)
      .where("tripId = ? AND isActive = 'Y'", [tripId])
      .orderBy(["lrDate ASC", "lrNo ASC"])
      .getRows<DbRecord>();
  } catch (error) {
    console.log(`Failed to load the LRs of trip ${tripId}:`, errorText(error));
    return [];
  }
}

/**
 * The LRs a trip may take: the company's active LRs not yet delivered or cancelled that are on
 * no trip, or on a trip that is over (completed, cancelled or gone), or already on this trip.
 */
export async function getAssignableLrs(tripId: string): Promise<DbRecord[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  try {
    return await new SelectQueryBuilder()
      .select("lc.*")
      .from(`${CONSIGNMENTS} AS lc`)
      .leftJoin(`${TRIPS_TABLE} AS t`, "lc.tripId = t.id AND t.isActive = 'Y'")
      .where(
        "lc.cid = ? AND lc.isActive = 'Y' AND (lc.tripId = ? OR (" +
          "LOWER(IFNULL(lc.deliveryStatus, '')) NOT IN ('delivered', 'cancelled') AND (" +
          "IFNULL(lc.tripId, '') = '' OR t.id IS NULL OR LOWER(IFNULL(t.tripStatus, '')) IN ('completed', 'cancelled'))))",
        [companyId, tripId],
      )
      .orderBy(["lc.lrDate ASC", "lc.lrNo ASC"])
      .getRows<DbRecord>();
  } catch (error) {
    console.log("Failed to load the LRs for a trip:", errorText(error));
    return [];
  }
}

/**
 * The LR as the trip leaves it, or undefined when nothing changes. `onTrip` tells whether the
 * LR is (still) on the trip; `deliveryDate` is the day a completed trip delivered.
 */
export function lrForTrip(lr: DbRecord, trip: DbRecord, onTrip: boolean, deliveryDate: number): DbRecord | undefined {
  const status = lrStatusOf(lr.deliveryStatus);
  let next: DbRecord;
  const tripStatus = String(trip.tripStatus ?? TRIP_PLANNED);
  if (!onTrip || tripStatus === TRIP_CANCELLED) {
    // Off the trip. An LR that was only on its way goes back to the booking desk; one that
    // reached its consignee or was cancelled keeps its state.
    if (String(lr.tripId ?? "") !== String(trip.id)) return undefined;
    next = { ...lr, tripId: "" };
    if (!isClosedLr(status)) next = { ...next, deliveryStatus: LR_BOOKED, loadingDate: 0 };
  } else if (status === LR_CANCELLED || status === LR_DELIVERED) {
    next = { ...lr, tripId: trip.id as SqlValue };
  } else if (tripStatus === TRIP_IN_TRANSIT) {
    next = { ...lr, tripId: trip.id as SqlValue, deliveryStatus: LR_IN_TRANSIT, loadingDate: trip.tripDate as SqlValue };
  } else if (tripStatus === TRIP_COMPLETED) {
    const loaded = parseAmount(lr.loadingDate);
    next = {
      ...lr,
      tripId: trip.id as SqlValue,
      deliveryStatus: LR_DELIVERED,
      loadingDate: loaded !== 0 ? loaded : (trip.tripDate as SqlValue),
      deliveryDate,
    };
  } else {
    next = { ...lr, tripId: trip.id as SqlValue, deliveryStatus: LR_BOOKED, loadingDate: 0 };
  }
  const changed = ["tripId", "deliveryStatus", "loadingDate", "deliveryDate"].some(
    (field) => String(next[field] ?? "") !== String(lr[field] ?? ""),
  );
  return changed ? next : undefined;
}

export type TripSaved = { id: string; lrsNotSaved: string[] };

/**
 * Saves the trip and every LR whose state the trip changes in one commit (cloud first, then
 * locally): those in `lrIds` are put on it, those of `previousLrIds` no longer chosen are let
 * go. An open trip holds each of its LRs in the store, and lets go the ones it no longer
 * carries (all of them once completed or cancelled). Returns the trip's id with the LRs that
 * could not be read here (left as they are), or 0 when nothing could be saved. Raises a
 * ClaimRefusal naming the other trip when another open trip holds one of the LRs; then
 * nothing was written.
 */
export async function saveTrip(
  trip: DbRecord,
  lrIds: readonly string[],
  previousLrIds: readonly string[],
  deliveryDate: number = todayAsLrDate(new Date()),
): Promise<TripSaved | 0> {
  let tripWrite: CloudSaved;
  try {
    const companyId = getCompanyId();
    if (!companyId) throw new Error("nobody is signed in");
    const createdAt = Number(trip.createOn);
    tripWrite = await prepareWrite(TRIPS_TABLE, {
      ...trip,
      cid: companyId,
      createOn: Number.isFinite(createdAt) && createdAt !== 0 ? createdAt : Date.now(),
      isActive: "Y",
    });
  } catch (error) {
    console.log("Error saving trip:", errorText(error));
    return 0;
  }
  const id = tripWrite.id;
  const saved = { ...trip, id };
  const holder: Holder = { table: TRIPS_TABLE, id, no: String(trip.tripNo ?? "").trim(), date: parseAmount(trip.tripDate) };
  const holds = isOpenTrip(trip.tripStatus);
  const chosen = new Set(lrIds);
  const writes: CloudSaved[] = [tripWrite];
  const claims: ClaimPlan[] = [];
  const lrsNotSaved: string[] = [];
  try {
    for (const lrId of new Set([...lrIds, ...previousLrIds])) {
      const lr = await new SelectQueryBuilder()
        .from(CONSIGNMENTS)
        .where("id = ?", [lrId])
        .getRow<DbRecord>()
        .catch((error: unknown) => {
          console.log(`Failed to load consignment ${lrId}:`, errorText(error));
          return undefined;
        });
      if (!lr) {
        lrsNotSaved.push(lrId);
        continue;
      }
      const next = lrForTrip(lr, saved, chosen.has(lrId), deliveryDate);
      if (next) writes.push(await lrStateWrite(next));
      const ref = { id: lrId, lrNo: String(lr.lrNo ?? "") };
      if (holds && chosen.has(lrId)) claims.push(lrOnTrip(ref, holder));
      else if (String(lr.tripId ?? "") === id || previousLrIds.includes(lrId)) claims.push(lrOffTrip(ref, holder));
    }
    await saveClaimed(writes, claims);
  } catch (error) {
    if (isClaimRefusal(error)) throw error;
    console.log("Error saving trip:", errorText(error));
    return 0;
  }
  return { id, lrsNotSaved };
}

/**
 * What the page says after a trip's save that did not reach the store at once: that it waits on
 * this computer, or that the trip or one of its LRs met another computer's change of the same
 * fields; "" when everything reached the store.
 */
export async function tripSaveNotice(tripId: string, lrIds: readonly string[]): Promise<string> {
  for (const [table, id] of [[TRIPS_TABLE, tripId] as const, ...lrIds.map((lrId) => [CONSIGNMENTS, lrId] as const)]) {
    const notice = await changeNotice(table, id);
    if (notice !== "") return notice;
  }
  return "";
}

/** The first missing field of a trip about to be saved, as the message the user sees. */
export function tripProblem(trip: DbRecord): string | undefined {
  if (String(trip.tripNo ?? "").trim() === "") return "Trip Number is required";
  if (parseAmount(trip.tripDate) === 0) return "Trip Date is required";
  if (String(trip.vehicleId ?? "") === "") return "Choose the vehicle of the trip";
  if (String(trip.driverId ?? "") === "") return "Choose the driver of the trip";
  return undefined;
}
