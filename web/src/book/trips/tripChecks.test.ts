// A trip's checks as a table of cases: expired papers asked about, impossible deliveries refused.
import { describe, expect, it } from "vitest";
import type { DbRecord } from "../../db/record";
import { firstRefusal, questionsOf } from "../common/checks";
import { TRIP_CANCELLED, TRIP_COMPLETED, TRIP_IN_TRANSIT, TRIP_PLANNED } from "../consignments/consignmentStatus";
import { tripChecks } from "./tripChecks";

const D = (month: number, day: number) => Date.UTC(2027, month - 1, day);
const TODAY = D(1, 20);
const TRIP: DbRecord = { tripNo: "T-1", tripDate: D(1, 15), vehicleId: "v1", driverId: "d1" };
const VEHICLE: DbRecord = { id: "v1", vehicleNo: "mh14gu7788", insuranceExpiry: D(6, 30), permitExpiry: 0, fitnessExpiry: D(3, 1), pucExpiry: D(1, 15) };
const DRIVER: DbRecord = { id: "d1", driverName: "RAMESH PATIL", licenseExpiry: D(12, 31) };

describe("a trip's checks", () => {
  const cases: [string, string, Parameters<typeof tripChecks>[2], string | undefined, string[]][] = [
    ["papers valid through the trip's day pass", TRIP_PLANNED, { vehicle: VEHICLE, driver: DRIVER }, undefined, []],
    [
      "an expired insurance and licence are asked about when the trip is planned",
      TRIP_PLANNED,
      { vehicle: { ...VEHICLE, insuranceExpiry: D(1, 14) }, driver: { ...DRIVER, licenseExpiry: D(1, 1) } },
      undefined,
      ["Vehicle MH 14 GU 7788: its insurance expired on 14/01/2027.", "Driver RAMESH PATIL: the driving licence expired on 01/01/2027."],
    ],
    [
      "every expired paper of the vehicle is named when the trip starts",
      TRIP_IN_TRANSIT,
      { vehicle: { ...VEHICLE, permitExpiry: D(1, 10), pucExpiry: D(1, 14) }, driver: DRIVER },
      undefined,
      ["Vehicle MH 14 GU 7788: its permit expired on 10/01/2027.", "Vehicle MH 14 GU 7788: its PUC certificate expired on 14/01/2027."],
    ],
    ["papers are not asked about when the trip is cancelled", TRIP_CANCELLED, { vehicle: { ...VEHICLE, insuranceExpiry: D(1, 1) }, driver: DRIVER }, undefined, []],
    ["a delivery on the trip's day passes", TRIP_COMPLETED, { lrs: [{ lrNo: "NGP-1", lrDate: D(1, 14) }], deliveryDate: D(1, 15), today: TODAY }, undefined, []],
    ["a delivery before the trip's day is refused", TRIP_COMPLETED, { deliveryDate: D(1, 14), today: TODAY }, "Delivery Date 14/01/2027 is before the trip date 15/01/2027", []],
    [
      "a delivery before an LR's booking is refused",
      TRIP_COMPLETED,
      { lrs: [{ lrNo: "NGP-1", lrDate: D(1, 14) }, { lrNo: "NGP-2", lrDate: D(1, 18) }], deliveryDate: D(1, 16), today: TODAY },
      "Delivery Date 16/01/2027 is before LR NGP-2 was booked on 18/01/2027",
      [],
    ],
    [
      "a delivery after today is refused",
      TRIP_COMPLETED,
      { deliveryDate: D(1, 21), today: TODAY },
      "Delivery Date 21/01/2027 is after today: a delivery is recorded once it has happened",
      [],
    ],
  ];
  it.each(cases)("%s", (_case, status, records, refused, questions) => {
    const findings = tripChecks(TRIP, status, records);
    expect(firstRefusal(findings)).toBe(refused);
    expect(questionsOf(findings)).toEqual(questions);
  });
});
