// The chaos test's faults do what they claim, against the real store and bridges: a cut link and
// a stopped store keep saves on the PC, a lost answer leaves the commit made in the store, a
// killed store keeps what it confirmed, a crashed host comes back with its rows, and a skewed
// clock is the PC's own.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { getCloudRecord } from "../cloud/cloudStore";
import { listConflicts, listWaitingChanges, sendWaitingChanges } from "../cloud/outbox";
import { saveByRule } from "../cloud/saveRule";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { openCompany } from "./chaosSteps";
import { startChaosWorld, type ChaosWorld } from "./chaosWorld";
import { captureConsole } from "./consoleCapture";

const VEHICLES = "LOGISTICS_VEHICLES";
let world: ChaosWorld;
let company = 0;

beforeAll(async () => {
  world = await startChaosWorld(["A", "B"]);
});
afterAll(async () => {
  await world?.close();
});
beforeEach(async () => {
  captureConsole(["error", "warn"]);
  await world.resetPcs();
  company += 1;
  for (const pc of ["B", "A"]) {
    world.use(pc);
    await openCompany(`faults${company}`, `P${pc}`);
  }
});

const vehicle = (vehicleNo: string) => ({ id: "", cid: `faults${company}`, vehicleNo });
const localVehicle = (id: string) => new SelectQueryBuilder().from(VEHICLES).where("id = ?", [id]).getRow();

describe("the chaos test's faults", () => {
  it.each([
    { fault: "a cut link", cut: async () => void (world.active.linkCut = true), mend: async () => void (world.active.linkCut = false) },
    { fault: "a stopped store", cut: () => world.stopStore(), mend: () => world.startStore() },
    { fault: "a killed store", cut: () => world.killStore(), mend: () => world.startStore() },
  ])("$fault keeps the save on the PC until the store is reached again", async ({ cut, mend }) => {
    const before = await saveByRule(VEHICLES, vehicle("MH31AA0001"));
    await cut();
    const id = await saveByRule(VEHICLES, vehicle("MH31AA0002"));
    expect((await listWaitingChanges()).map((change) => change.recordId)).toEqual([id]);
    expect(await localVehicle(id)).toMatchObject({ vehicleNo: "MH31AA0002" });
    await mend();
    // What the store confirmed before the fault is still there.
    expect(await getCloudRecord(VEHICLES, before)).toMatchObject({ vehicleNo: "MH31AA0001" });
    expect(await getCloudRecord(VEHICLES, id)).toEqual({});
    expect(await sendWaitingChanges()).toMatchObject({ sent: 1, unreachable: false });
    expect(await getCloudRecord(VEHICLES, id)).toMatchObject({ vehicleNo: "MH31AA0002" });
  });

  it("a lost answer leaves the commit made in the store and the change waiting on the PC, sent later without a conflict", async () => {
    world.active.loseNextCommitReply = true;
    const lostBefore = world.repliesLost;
    const id = await saveByRule(VEHICLES, vehicle("MH31AA0003"));
    expect(world.repliesLost).toBe(lostBefore + 1);
    expect(await listWaitingChanges()).toHaveLength(1);
    expect(await getCloudRecord(VEHICLES, id)).toMatchObject({ vehicleNo: "MH31AA0003" });
    expect(await sendWaitingChanges()).toMatchObject({ sent: 1 });
    expect(await listConflicts()).toEqual([]);
  });

  it("a crashed host fails its requests from the n-th on and comes back with its rows", async () => {
    const id = await saveByRule(VEHICLES, vehicle("MH31AA0004"));
    world.active.crashBeforeRequest = 1;
    await expect(localVehicle(id)).rejects.toThrow(/down/);
    expect(world.active.tool).toBeUndefined();
    await world.restartBridge("A");
    expect(await localVehicle(id)).toMatchObject({ vehicleNo: "MH31AA0004" });
  });

  it("a skewed clock is the PC's own", async () => {
    world.pc("B").skewMs = 5 * 3_600_000;
    const onA = Date.now();
    world.use("B");
    const onB = Date.now();
    world.use("A");
    expect(onB - onA).toBeGreaterThanOrEqual(5 * 3_600_000);
    expect(onB - onA).toBeLessThan(5 * 3_600_000 + 60_000);
    expect(Math.abs(Date.now() - onA)).toBeLessThan(60_000);
  });
});
