// An LR's totals after two computers each added a line without seeing the other's: the store
// ends with three active lines and a header counting two of them; once pulled, the settling step saves
// the header with the totals of all three, and the other computer agrees after its pull.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord, initCloudClient } from "../../cloud/cloudStore";
import { listWaitingChanges } from "../../cloud/outbox";
import { updateSyncStatus } from "../../cloud/syncStatus";
import { testCloudClient } from "../../testing/testCloudSession";
import { unreachableHost } from "../../testing/unreachableHost";
import { pullTable } from "../../cloud/pullLoop";
import { runSchemaCheck } from "../../db/upkeep";
import type { DbRecord } from "../../db/record";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { useCloudAndComputers } from "../../testing/syncTestKit";
import { lrsWithStaleTotals, settleLrTotals } from "./lrTotals";
import { changeLine, getConsignmentById, newConsignment, newItemLine, saveConsignment, withConsignmentId, withTotals } from "./shipmentData";

const COMPANY = "totalsco";
const computers = useCloudAndComputers(["nagpur", "pune"]);

async function onComputer(name: string): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
}

async function pullLrs(): Promise<void> {
  for (const table of ["LOGISTICS_CONSIGNMENTS", "LOGISTICS_CONSIGNMENT_ITEMS"]) await pullTable(table);
}

const line = (id: string, itemName: string, qty: string, rate: string, weightKg: string): DbRecord =>
  changeLine(changeLine({ ...newItemLine(), id, itemName, weightKg }, "qty", qty), "rate", rate);

/** Adds `added` to the LR as this computer knows it and saves it. */
async function addLine(lrId: string, added: DbRecord): Promise<void> {
  const shipment = await getConsignmentById(lrId);
  const items = [...shipment!.items, added];
  expect(await saveConsignment(withTotals(shipment!.consignment, items), items)).not.toBe(0);
}

beforeAll(async () => {
  for (const name of ["nagpur", "pune"]) {
    await onComputer(name);
    await runSchemaCheck();
  }
}, 60_000);

beforeEach(() => captureConsole());
afterEach(() => vi.restoreAllMocks());

describe("an LR's totals", () => {
  it("are settled to its active lines after lines added on two computers met", async () => {
    await onComputer("nagpur");
    const first = line("1000", "Cement bags", "10", "100", "500");
    const lr = await withConsignmentId(withTotals({ ...newConsignment(), lrNo: "NGP-77", freightAmount: 50 }, [first]));
    expect(await saveConsignment(lr, [first])).not.toBe(0);
    await onComputer("pune");
    await pullLrs();

    // Each adds a line to the LR as it knows it, neither pulling the other's.
    await addLine(String(lr.id), line("2000", "Steel rods", "5", "80", "250"));
    await onComputer("nagpur");
    await addLine(String(lr.id), line("3000", "Tiles", "2", "300", "120"));
    await pullLrs();
    const [stale] = await lrsWithStaleTotals();
    // The header's figures never clash: the store's (the other computer's, two lines) are kept.
    expect(stale?.stored).toMatchObject({ id: lr.id, totalQty: 15 });
    expect(stale?.recomputed).toMatchObject({ totalQty: 17, totalWeightKg: 870, totalAmount: 1000 + 400 + 600 + 50 });

    expect(await settleLrTotals()).toBe(1);
    expect(await lrsWithStaleTotals()).toEqual([]);
    expect(await getCloudRecord("LOGISTICS_CONSIGNMENTS", String(lr.id))).toMatchObject({ totalQty: 17, totalAmount: 2050 });
    await onComputer("pune");
    await pullLrs();
    expect(await lrsWithStaleTotals()).toEqual([]);
    expect((await getConsignmentById(String(lr.id)))?.consignment).toMatchObject({ totalQty: 17, totalWeightKg: 870, totalAmount: 2050 });
    // Nothing to settle again: the step writes only when a figure differs.
    expect(await settleLrTotals()).toBe(0);
  }, 60_000);

  it("are left alone on a computer where a change of the LR or its lines waits: its rows are not the store's", async () => {
    await onComputer("nagpur");
    const first = line("4000", "Cement bags", "10", "100", "500");
    const lr = await withConsignmentId(withTotals({ ...newConsignment(), lrNo: "NGP-78" }, [first]));
    expect(await saveConsignment(lr, [first])).not.toBe(0);
    await onComputer("pune");
    await pullLrs();
    await onComputer("nagpur");
    await addLine(String(lr.id), line("5000", "Steel rods", "5", "80", "250"));

    // Pune adds a line while the store cannot be reached, then pulls nagpur's line.
    await onComputer("pune");
    initCloudClient({ host: await unreachableHost() });
    updateSyncStatus({ serverReachable: null });
    await addLine(String(lr.id), line("6000", "Tiles", "2", "300", "120"));
    initCloudClient(testCloudClient(computers.server()));
    updateSyncStatus({ serverReachable: null });
    await pullLrs();
    expect(await listWaitingChanges()).toHaveLength(1);
    expect(await lrsWithStaleTotals()).toHaveLength(1);
    expect(await settleLrTotals()).toBe(0);
  }, 60_000);
});
