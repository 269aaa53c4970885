// Dispatch against the real haulvane-server (cloud store) and the real bridge (SQLite), on two
// computers of one company: trips moving their LRs from booking to delivery, the report's joins
// and counts that follow, LR numbers proposed from each PC's series and refused when taken
// (also when the other LR came by pull), and amounts kept to the paisa.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../cloud/cloudStore";
import { pullTable } from "../../cloud/pullLoop";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { runSchemaCheck } from "../../db/upkeep";
import { localStore } from "../../platform/storage";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { useCloudAndComputers, watchStoreTraffic } from "../../testing/syncTestKit";
import { saveDriver, newDriver } from "../fleet/driverData";
import { countByStatus, getConsignmentList } from "../reports/reportData";
import { newRoute, resolveShipmentRoute, saveRoute } from "../routes/routeData";
import { roundPaise } from "../common/money";
import {
  LR_SERIES,
  NUMBER_PREFIX_KEY,
  TRIP_SERIES,
  lrNumberProblem,
  nextInSeries,
  proposeNumber,
  setNumberPrefix,
  tripNumberProblem,
} from "../consignments/numberSeries";
import {
  CONSIGNMENTS,
  CONSIGNMENT_ITEMS,
  changeLine,
  getConsignmentById,
  itemsTotal,
  newConsignment,
  newItemLine,
  saveConsignment,
  withTotals,
} from "../consignments/shipmentData";
import { newVehicle, saveVehicle } from "../fleet/vehicleData";
import { TRIPS_TABLE, getAssignableLrs, getTripList, newTrip, saveTrip, tripResult } from "./tripData";

const COMPANY = "dispatchco";
const computers = useCloudAndComputers(["nagpur", "pune"]);

const stored = (table: string, id: string) =>
  new SelectQueryBuilder().from(table).where("id = ?", [id]).getRow<DbRecord>();

/** Books an LR through the shipment save; returns its id. */
async function bookLr(lrNo: string, fields: DbRecord = {}, lrDate = Date.UTC(2026, 11, 15)): Promise<string> {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cotton bales" }, "qty", "10"), "rate", "250");
  const consignment = withTotals({ ...newConsignment(), lrNo, lrDate, ...fields }, [line]);
  const saved = await saveConsignment(consignment, [line]);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  return String(saved.consignment.id);
}

async function onComputer(name: string, prefix?: string): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
  if (prefix) localStore().setItem(NUMBER_PREFIX_KEY, prefix);
  else localStore().removeItem(NUMBER_PREFIX_KEY);
  await runSchemaCheck();
}

beforeAll(async () => {
  await onComputer("pune");
  await onComputer("nagpur");
});

beforeEach(() => {
  captureConsole(["error"]);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a trip moves its LRs", () => {
  it("from booked to in transit with the loading date, to delivered with the delivery date; the report and its cards follow", async () => {
    await onComputer("nagpur", "NGP");
    const vehicleId = await saveVehicle({ ...newVehicle(), vehicleNo: "MH31CQ4455" });
    const driverId = await saveDriver({ ...newDriver(), driverName: "Ramesh Yadav", licenseNo: "MH31 2019001" });
    const routeId = await saveRoute({ ...newRoute(), routeName: "Nagpur to Pune", sourcePlace: "Nagpur", destinationPlace: "Pune" });
    expect([vehicleId, driverId, routeId]).not.toContain(0);
    const first = await bookLr("NGP-2001", { routeId: String(routeId), routeName: "Nagpur to Pune" });
    const second = await bookLr("NGP-2002", { routeId: String(routeId), routeName: "Nagpur to Pune" });
    const leftBehind = await bookLr("NGP-2003");

    const tripDate = Date.UTC(2026, 11, 16);
    const trip: DbRecord = {
      ...newTrip(),
      tripNo: "NGP-T1001",
      tripDate,
      vehicleId: String(vehicleId),
      driverId: String(driverId),
      routeId: String(routeId),
      fuelExpenses: 4000.5,
      tollExpenses: 850,
      driverAllowance: 600,
    };
    // Planned, with three LRs; then one is taken off again.
    const planned = await saveTrip(trip, [first, second, leftBehind], []);
    if (planned === 0) throw new Error("trip not saved");
    expect((await stored(CONSIGNMENTS, leftBehind))?.tripId).toBe(planned.id);
    // An LR on an open trip is offered to no other trip.
    expect((await getAssignableLrs("")).map((lr) => lr.id)).not.toContain(first);
    const tripId = planned.id;
    const saved = { ...trip, id: tripId };
    expect(await saveTrip(saved, [first, second], [first, second, leftBehind])).toEqual({ id: tripId, lrsNotSaved: [] });
    expect(await stored(CONSIGNMENTS, leftBehind)).toMatchObject({ tripId: "", deliveryStatus: "Booked" });
    expect(await stored(CONSIGNMENTS, first)).toMatchObject({ tripId, deliveryStatus: "Booked", loadingDate: 0 });

    await saveTrip({ ...saved, tripStatus: "In Transit" }, [first, second], [first, second]);
    for (const id of [first, second]) {
      expect(await stored(CONSIGNMENTS, id)).toMatchObject({ tripId, deliveryStatus: "In Transit", loadingDate: tripDate });
      // The change reached the cloud too, so the other PCs pull it.
      expect(await getCloudRecord(CONSIGNMENTS, id)).toMatchObject({ deliveryStatus: "In Transit", tripId });
    }
    const inTransit = await getConsignmentList();
    expect(countByStatus(inTransit)).toMatchObject({ booked: 1, inTransit: 2, delivered: 0 });

    const deliveryDate = Date.UTC(2026, 11, 18);
    await saveTrip({ ...saved, tripStatus: "Completed" }, [first, second], [first, second], deliveryDate);
    for (const id of [first, second]) {
      expect(await stored(CONSIGNMENTS, id)).toMatchObject({
        deliveryStatus: "Delivered",
        loadingDate: tripDate,
        deliveryDate,
      });
    }

    const rows = await getConsignmentList();
    expect(rows.filter((row) => row.id === first || row.id === second)).toEqual([
      expect.objectContaining({ cnNo: "NGP-2001", origin: "Nagpur", destination: "Pune", vehicle: "MH31CQ4455", status: "Delivered" }),
      expect.objectContaining({ cnNo: "NGP-2002", origin: "Nagpur", destination: "Pune", vehicle: "MH31CQ4455", status: "Delivered" }),
    ]);
    expect(countByStatus(rows)).toMatchObject({ booked: 1, inTransit: 0, delivered: 2 });

    // The trip's list row and result: freight 2 × 2500 less 5450.50 of expenses.
    const listed = (await getTripList()).find((row) => row.id === tripId);
    expect(listed).toMatchObject({ tripNo: "NGP-T1001", vehicleNo: "MH31CQ4455", driverName: "Ramesh Yadav", lrCount: 2, freight: 5000 });
    expect(tripResult(saved, [await stored(CONSIGNMENTS, first), await stored(CONSIGNMENTS, second)] as DbRecord[])).toBe(-450.5);
    // Completed: its LRs are free for no other trip (they are delivered), the booked one is.
    expect((await getAssignableLrs("")).map((lr) => lr.id)).toEqual(expect.arrayContaining([leftBehind]));
    expect((await getAssignableLrs("")).map((lr) => lr.id)).not.toContain(first);
  });

  it("a cancelled trip lets its LRs go back to booked", async () => {
    await onComputer("nagpur", "NGP");
    const lr = await bookLr("NGP-2101");
    const trip = { ...newTrip(), tripNo: "NGP-T1101", vehicleId: "v", driverId: "d", tripStatus: "In Transit" };
    const saved = await saveTrip(trip, [lr], []);
    if (saved === 0) throw new Error("trip not saved");
    expect((await stored(CONSIGNMENTS, lr))?.deliveryStatus).toBe("In Transit");
    await saveTrip({ ...trip, id: saved.id, tripStatus: "Cancelled" }, [lr], [lr]);
    expect(await stored(CONSIGNMENTS, lr)).toMatchObject({ tripId: "", deliveryStatus: "Booked", loadingDate: 0 });
    expect((await stored(TRIPS_TABLE, saved.id))?.tripStatus).toBe("Cancelled");
  });

  it("a route typed on the shipment page is found by its name or made once", async () => {
    await onComputer("nagpur", "NGP");
    const made = await resolveShipmentRoute("", "Wardha to Amravati");
    expect(made).toBeDefined();
    expect(await stored("LOGISTICS_ROUTES", made!.routeId)).toMatchObject({
      routeName: "Wardha to Amravati",
      sourcePlace: "Wardha",
      destinationPlace: "Amravati",
    });
    expect(await resolveShipmentRoute("", "  wardha TO amravati ")).toEqual(made);
    expect(await resolveShipmentRoute("", " ")).toBeUndefined();
  });
});

describe("an LR saved on two computers", () => {
  /** The writes of the commits sent while `work` ran: each document's table and id with the fields it set. */
  async function writesOf(work: () => Promise<unknown>): Promise<Array<[string, string[] | undefined]>> {
    const traffic = watchStoreTraffic();
    try {
      await work();
    } finally {
      traffic.stop();
    }
    return traffic.commits.flatMap((commit) =>
      commit.writes.map((write): [string, string[] | undefined] => [write.update.name.split("/").slice(-2).join("/"), write.updateMask?.fieldPaths]),
    );
  }

  it("a save writes only the lines that changed, and a trip only its LRs' journey fields: a freight typed on the other computer meanwhile stays", async () => {
    await onComputer("nagpur", "NGP");
    const lines: DbRecord[] = [];
    for (const itemName of ["Cotton bales", "Yarn cones", "Dye drums"]) {
      lines.push(changeLine(changeLine({ ...newItemLine(lines), itemName }, "qty", "2"), "rate", "100"));
    }
    const booked = await saveConsignment(withTotals({ ...newConsignment(), lrNo: "NGP-3001", lrDate: Date.UTC(2026, 11, 15) }, lines), lines);
    if (booked === 0) throw new Error("LR not saved");
    const lrId = String(booked.consignment.id);

    const loaded = await getConsignmentById(lrId);
    const renamed = loaded!.items.map((line, index) => (index === 1 ? { ...line, itemName: "Yarn cones, dyed" } : line));
    expect(await writesOf(() => saveConsignment(loaded!.consignment, renamed))).toEqual([
      [`${CONSIGNMENT_ITEMS}/${String(renamed[1]!.id)}`, ["itemName", "updateOn"]],
    ]);

    // Pune raises the freight; Nagpur, not pulled since, puts the LR on a trip.
    await onComputer("pune", "PUN");
    await pullTable(CONSIGNMENTS);
    await pullTable(CONSIGNMENT_ITEMS);
    const onPune = await getConsignmentById(lrId);
    const raised = await saveConsignment(withTotals({ ...onPune!.consignment, freightAmount: 1500 }, onPune!.items), onPune!.items);
    expect(raised).not.toBe(0);
    await onComputer("nagpur", "NGP");
    const trip = { ...newTrip(), tripNo: "NGP-T3001", tripDate: Date.UTC(2026, 11, 16), vehicleId: "v", driverId: "d", tripStatus: "In Transit" };
    let tripId = "";
    const writes = await writesOf(async () => {
      const saved = await saveTrip(trip, [lrId], []);
      if (saved === 0 || saved.lrsNotSaved.length > 0) throw new Error("trip not saved");
      tripId = saved.id;
    });
    expect(writes.filter(([name]) => name.startsWith(CONSIGNMENTS))).toEqual([
      [`${CONSIGNMENTS}/${lrId}`, ["tripId", "deliveryStatus", "loadingDate", "updateOn"]],
      [`${CONSIGNMENTS}/${lrId}`, ["tripId", "deliveryStatus", "loadingDate", "updateOn"]],
    ]);
    const both = { freightAmount: 1500, totalAmount: 2100, tripId, deliveryStatus: "In Transit", loadingDate: Date.UTC(2026, 11, 16) };
    expect(await getCloudRecord(CONSIGNMENTS, lrId)).toMatchObject(both);
    expect(await stored(CONSIGNMENTS, lrId)).toMatchObject(both);
  });

  it("lines keep the order they were added in on every computer, one clock two hours behind", async () => {
    await onComputer("nagpur", "NGP");
    const lines: DbRecord[] = [];
    for (const itemName of ["First", "Second"]) lines.push({ ...newItemLine(lines), itemName, qty: 1 });
    const booked = await saveConsignment({ ...newConsignment(), lrNo: "NGP-3101", lrDate: Date.UTC(2026, 11, 15) }, lines);
    if (booked === 0) throw new Error("LR not saved");
    const lrId = String(booked.consignment.id);

    await onComputer("pune", "PUN");
    await pullTable(CONSIGNMENTS);
    await pullTable(CONSIGNMENT_ITEMS);
    const realNow = Date.now.bind(Date);
    const clock = vi.spyOn(Date, "now").mockImplementation(() => realNow() - 2 * 3_600_000);
    // Pune's page is a document of its own: nothing of what Nagpur's made its lines with.
    vi.resetModules();
    const { newItemLine: newLineOnPune } = await import("../consignments/shipmentData");
    const onPune = await getConsignmentById(lrId);
    const added = [...onPune!.items, { ...newLineOnPune(onPune!.items), itemName: "Third, added on Pune", qty: 1 }];
    expect(await saveConsignment(onPune!.consignment, added)).not.toBe(0);
    clock.mockRestore();
    const names = async () => (await getConsignmentById(lrId))!.items.map((line) => line.itemName);
    expect(await names()).toEqual(["First", "Second", "Third, added on Pune"]);
    await onComputer("nagpur", "NGP");
    await pullTable(CONSIGNMENT_ITEMS);
    expect(await names()).toEqual(["First", "Second", "Third, added on Pune"]);
  });
});

describe("LR numbers", () => {
  it("each PC proposes from its own series, company-wide, and a taken number is refused, also one that came by pull", async () => {
    await onComputer("nagpur", "NGP");
    expect(await proposeNumber(LR_SERIES)).toMatch(/^NGP-\d+$/);
    const before = await proposeNumber(LR_SERIES);
    const takenId = await bookLr(before, {}, Date.UTC(2026, 11, 15));

    await onComputer("pune", "PUN");
    const puneProposal = await proposeNumber(LR_SERIES);
    expect(puneProposal).toMatch(/^PUN-\d+$/);
    expect(await lrNumberProblem(before, "")).toBeUndefined(); // not pulled yet
    await pullTable(CONSIGNMENTS);
    // The series are apart: Pune still proposes its own next number, never Nagpur's.
    expect(await proposeNumber(LR_SERIES)).toBe(puneProposal);
    expect(await lrNumberProblem(` ${before.toLowerCase()} `, "")).toBe(
      `LR number ${before.toLowerCase()} is already used (LR of 15-12-2026).`,
    );
    // The LR itself may keep its number.
    expect(await lrNumberProblem(before, takenId)).toBeUndefined();
    // Set to Nagpur's prefix, Pune continues the company's series after the pulled LR.
    expect(setNumberPrefix("ngp")).toBe(true);
    expect(await proposeNumber(LR_SERIES)).toBe(nextInSeries("NGP-", [before]));
    expect(setNumberPrefix("N G P")).toBe(false);
  });

  it("trip numbers follow the same rule", async () => {
    await onComputer("pune", "PUN");
    const number = await proposeNumber(TRIP_SERIES);
    expect(number).toMatch(/^PUN-T\d+$/);
    const saved = await saveTrip({ ...newTrip(), tripNo: number, tripDate: Date.UTC(2026, 11, 1), vehicleId: "v", driverId: "d" }, [], []);
    if (saved === 0) throw new Error("trip not saved");
    expect(await tripNumberProblem(number, "")).toBe(`Trip number ${number} is already used (trip of 01-12-2026).`);
    expect(await tripNumberProblem(number, saved.id)).toBeUndefined();
    expect(await proposeNumber(TRIP_SERIES)).toBe(nextInSeries("PUN-T", [number]));
  });

  it.each([
    ["an empty series starts at 1001", [], "NGP-1001"],
    ["the highest number counts, not the last", ["NGP-1001", "NGP-1010", "NGP-1002"], "NGP-1011"],
    ["other series and odd numbers are passed over", ["PUN-5000", "NGP-12A", "NGP-", "ngp-1004"], "NGP-1005"],
  ])("%s", (_case, taken, next) => {
    expect(nextInSeries("NGP-", taken)).toBe(next);
  });
});

describe("amounts are kept to the paisa", () => {
  it.each([
    [3 * 0.1, 0.3],
    [0.1 + 0.2, 0.3],
    [1.005, 1.01],
    [2.675, 2.68],
    [99.995, 100],
    [-1.005, -1.01],
    [1234567.891, 1234567.89],
    [-0.001, 0],
  ])("%s is stored as %s", (value, paise) => {
    expect(roundPaise(value)).toBe(paise);
  });

  it("line amounts are rounded and the subtotal is the sum of the rounded lines", () => {
    const line = (qty: string, rate: string) => changeLine(changeLine(newItemLine(), "qty", qty), "rate", rate);
    const lines = [line("3", "0.1"), line("3", "33.333"), line("1", "0.005")];
    expect(lines.map((l) => l.amount)).toEqual([0.3, 100, 0.01]);
    expect(itemsTotal(lines)).toBe(100.31);
    expect(withTotals({ ...newConsignment(), otherCharges: "0.1", freightAmount: "0.2" }, lines).totalAmount).toBe(100.61);
  });
});
