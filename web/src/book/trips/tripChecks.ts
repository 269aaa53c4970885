// A trip's sanity checks before it is saved. A vehicle whose papers (insurance, permit, fitness,
// PUC) or a driver whose licence had expired by the trip's date is asked about, naming each
// paper and its date: the renewed paper may be in hand but not yet entered, so the clerk
// decides. A completed trip's delivery before its date or an LR's booking, or after today, is
// refused.
import type { DbRecord, SqlValue } from "../../db/record";
import { ask, refuse, type Finding } from "../common/checks";
import { dayFieldText } from "../common/typedValues";
import { parseAmount, todayAsLrDate } from "../common/values";
import { formatVehicleNo } from "../fleet/vehicleData";
import { TRIP_COMPLETED, TRIP_IN_TRANSIT, TRIP_PLANNED } from "../consignments/consignmentStatus";

const vehiclePapers = [
  { field: "insuranceExpiry", name: "insurance" },
  { field: "permitExpiry", name: "permit" },
  { field: "fitnessExpiry", name: "fitness certificate" },
  { field: "pucExpiry", name: "PUC certificate" },
] as const;

const day = (value: SqlValue | undefined): number => parseAmount(value);

/**
 * The trip's findings as it is saved with `status` (the one it moves to); `vehicle` and
 * `driver` are the chosen records, `lrs` the LRs it carries, `deliveryDate` the day a
 * completed trip delivered.
 */
export function tripChecks(
  trip: DbRecord,
  status: string,
  { vehicle, driver, lrs = [], deliveryDate = 0, today = todayAsLrDate() }: { vehicle?: DbRecord; driver?: DbRecord; lrs?: readonly DbRecord[]; deliveryDate?: number; today?: number },
): Finding[] {
  const findings: Finding[] = [];
  const tripDate = day(trip.tripDate);
  if ((status === TRIP_PLANNED || status === TRIP_IN_TRANSIT) && tripDate !== 0) {
    if (vehicle) {
      const vehicleNo = formatVehicleNo(String(vehicle.vehicleNo ?? ""));
      for (const { field, name } of vehiclePapers) {
        const expiry = day(vehicle[field]);
        if (expiry !== 0 && expiry < tripDate) findings.push(ask(`Vehicle ${vehicleNo}: its ${name} expired on ${dayFieldText(expiry)}.`));
      }
    }
    const licence = day(driver?.licenseExpiry);
    if (driver && licence !== 0 && licence < tripDate) {
      findings.push(ask(`Driver ${String(driver.driverName ?? "")}: the driving licence expired on ${dayFieldText(licence)}.`));
    }
  }
  if (status === TRIP_COMPLETED && deliveryDate !== 0) {
    const booked = lrs.filter((lr) => day(lr.lrDate) > deliveryDate).sort((a, b) => day(b.lrDate) - day(a.lrDate));
    if (tripDate !== 0 && deliveryDate < tripDate) {
      findings.push(refuse(`Delivery Date ${dayFieldText(deliveryDate)} is before the trip date ${dayFieldText(tripDate)}`));
    } else if (booked.length > 0) {
      findings.push(refuse(`Delivery Date ${dayFieldText(deliveryDate)} is before LR ${String(booked[0].lrNo ?? "")} was booked on ${dayFieldText(day(booked[0].lrDate))}`));
    } else if (deliveryDate > today) {
      findings.push(refuse(`Delivery Date ${dayFieldText(deliveryDate)} is after today: a delivery is recorded once it has happened`));
    }
  }
  return findings;
}
