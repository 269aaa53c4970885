// Changes that wait on a computer while the store cannot be reached, and changes that must
// reach every computer whatever their clocks say: two computers (two bridge data folders)
// against the real haulvane-server through the real Firebase client.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../session/session";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import { captureConsole } from "../testing/consoleCapture";
import { createTestTables, refuseCommits, useCloudAndComputers } from "../testing/syncTestKit";
import { testCloudClient } from "../testing/testCloudSession";
import { getCloudRecord, initCloudClient, setCloudRecord } from "./cloudStore";
import { keepMine, listConflicts, listWaitingChanges, retryChange, sendWaitingChanges } from "./outbox";
import { pullTable, runPullCycle } from "./pullLoop";
import { prepareWrite, saveByRule, saveWrites } from "./saveRule";
import { updateSyncStatus } from "./syncStatus";
import { unreachableHost } from "../testing/unreachableHost";

const LEDGERS = "APP_LEDGER_MASTER";
const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
const ITEMS = "LOGISTICS_CONSIGNMENT_ITEMS";
const HOUR = 3_600_000;

beforeEach(() => {
  captureConsole(["log", "error", "warn"]);
  updateSyncStatus({ serverReachable: null });
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

const row = (table: string, id: string) => new SelectQueryBuilder().from(table).get(id);

describe("waiting changes and clocks that disagree", () => {
  const computers = useCloudAndComputers(["A", "B"]);

  /** Runs `work` as computer `name`, whose clock is `offsetMs` off. */
  async function on<T>(name: string, offsetMs: number, work: () => Promise<T>): Promise<T> {
    computers.use(name);
    // What one document last learnt about the store is its own, not the other computer's.
    updateSyncStatus({ serverReachable: null });
    const realNow = Date.now.bind(Date);
    const clock = vi.spyOn(Date, "now").mockImplementation(() => realNow() + offsetMs);
    try {
      return await work();
    } finally {
      clock.mockRestore();
    }
  }

  /** Runs `work` while the store cannot be reached. */
  async function offline<T>(work: () => Promise<T>): Promise<T> {
    initCloudClient({ host: await unreachableHost() });
    updateSyncStatus({ serverReachable: null });
    try {
      return await work();
    } finally {
      initCloudClient(testCloudClient(computers.server()));
    }
  }

  it("every change reaches the other computer, one clock two hours behind and one a day ahead", async () => {
    signIn("skew-co");
    const behind = (work: () => Promise<unknown>) => on("A", -2 * HOUR, work);
    const ahead = (work: () => Promise<unknown>) => on("B", 24 * HOUR, work);
    await behind(createTestTables);
    await ahead(createTestTables);
    const ids: Record<string, string> = {};
    const save = async (key: string, record: DbRecord) => (ids[key] = await saveByRule(LEDGERS, { cid: "skew-co", ...record }));
    const nameOn = async (id: string) => (await row(LEDGERS, id))?.ledgerName;

    await ahead(() => save("b1", { id: "", ledgerName: "Saved ahead" }));
    await behind(() => save("a1", { id: "", ledgerName: "Saved behind" }));
    await behind(runPullCycle);
    await ahead(runPullCycle);
    await behind(async () => expect(await nameOn(ids.b1!)).toBe("Saved ahead"));
    await ahead(async () => expect(await nameOn(ids.a1!)).toBe("Saved behind"));

    // Each edits the other's ledger and saves a new one; the slow clock's writes come after
    // the fast clock's in real time, with times that lie a day before them.
    await ahead(() => save("b1", { id: ids.a1!, ledgerName: "Behind's, edited ahead" }));
    await ahead(() => save("b2", { id: "", ledgerName: "Second ahead" }));
    await behind(runPullCycle);
    await behind(() => save("a1", { id: ids.b1!, ledgerName: "Ahead's, edited behind" }));
    await behind(() => save("a2", { id: "", ledgerName: "Second behind" }));
    await ahead(runPullCycle);

    const expected = {
      [ids.a1!]: "Behind's, edited ahead",
      [ids.b1!]: "Ahead's, edited behind",
      [ids.a2!]: "Second behind",
      [ids.b2!]: "Second ahead",
    };
    await behind(runPullCycle);
    for (const computer of [behind, ahead]) {
      await computer(async () => {
        for (const [id, name] of Object.entries(expected)) expect(await nameOn(id)).toBe(name);
      });
    }
  });

  it("a line written with an earlier time after another computer pulled past a later one is not skipped", async () => {
    signIn("lines-co");
    await on("B", 0, createTestTables);
    await on("A", 0, createTestTables);
    const now = Date.now();
    // Two lines of one shipment written by separate writes; the first lands with the later time.
    await setCloudRecord(ITEMS, "line-2", { lrId: "LR1", itemName: "Second", updateOn: now + 5 });
    await on("B", 0, () => pullTable(ITEMS));
    await setCloudRecord(ITEMS, "line-1", { lrId: "LR1", itemName: "First", updateOn: now });
    await on("B", 0, () => pullTable(ITEMS));
    await on("B", 0, async () => {
      expect((await new SelectQueryBuilder().from(ITEMS).orderBy("id").getRows()).map((line) => line.id)).toEqual(["line-1", "line-2"]);
    });
  });

  it("offline: a shipment waits as one change, the pull leaves waiting rows alone, a field both changed waits for the user's choice", async () => {
    signIn("away-co");
    await on("B", 0, createTestTables);
    await on("A", 0, createTestTables);
    const partyId = await on("A", 0, () => saveByRule(LEDGERS, { id: "", cid: "away-co", ledgerName: "PARTY" }));
    await on("B", 0, runPullCycle);

    // A loses the connection: a shipment with two lines and an edit of the party wait.
    const shipment = await on("A", 0, () =>
      offline(async () => {
        const consignment = await prepareWrite(CONSIGNMENTS, { id: "", cid: "away-co", lrNo: "LR-9", lrDate: Date.UTC(2026, 11, 15) });
        const lines = [
          await prepareWrite(ITEMS, { id: "0001700000000Lline0001", lrId: consignment.id, itemName: "Bags" }),
          await prepareWrite(ITEMS, { id: "0001700000001Lline0002", lrId: consignment.id, itemName: "Drums" }),
        ];
        expect((await saveWrites([consignment, ...lines])).queued).toBe(true);
        await saveByRule(LEDGERS, { id: partyId, cid: "away-co", ledgerName: "PARTY, EDITED OFFLINE" });
        return { consignment, lines };
      }),
    );
    await on("A", 0, async () => {
      expect((await listWaitingChanges()).map((change) => [change.tableName, change.label])).toEqual([
        [CONSIGNMENTS, "LR-9"],
        [LEDGERS, "PARTY, EDITED OFFLINE"],
      ]);
      expect(await row(ITEMS, "0001700000001Lline0002")).toMatchObject({ itemName: "Drums", updateOn: 0 });
    });

    // Meanwhile B changes the party; A's pull must not overwrite A's waiting edit.
    await on("B", 0, () => saveByRule(LEDGERS, { id: partyId, cid: "away-co", ledgerName: "PARTY, EDITED ON B" }));
    await on("A", 0, async () => {
      await runPullCycle();
      expect(await row(LEDGERS, partyId)).toMatchObject({ ledgerName: "PARTY, EDITED OFFLINE" });

      // The connection is back: the shipment goes with its lines in one commit; the party's name,
      // changed on both computers, is not sent over B's: it waits for the user's choice.
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false, conflicts: 1 });
      expect(await getCloudRecord(LEDGERS, partyId)).toMatchObject({ ledgerName: "PARTY, EDITED ON B" });
      const [conflict, ...others] = await listWaitingChanges();
      expect(others).toEqual([]);
      expect(conflict).toMatchObject({ tableName: LEDGERS, recordId: partyId, label: "PARTY, EDITED OFFLINE", state: "conflict" });
      expect(conflict!.clashes.flatMap((clash) => clash.fields)).toEqual([
        { field: "ledgerName", mine: "PARTY, EDITED OFFLINE", theirs: "PARTY, EDITED ON B" },
      ]);
      await keepMine(conflict!.changeId);
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      expect(await listWaitingChanges()).toEqual([]);
      expect(await getCloudRecord(LEDGERS, partyId)).toMatchObject({ ledgerName: "PARTY, EDITED OFFLINE" });
      expect(await listConflicts()).toEqual([]);
      await runPullCycle();
      expect(await row(LEDGERS, partyId)).toMatchObject(await getCloudRecord(LEDGERS, partyId));
    });
    await on("B", 0, async () => {
      await runPullCycle();
      expect(await row(CONSIGNMENTS, shipment.consignment.id)).toMatchObject({ lrNo: "LR-9" });
      for (const line of shipment.lines) expect(await row(ITEMS, line.id)).toMatchObject({ itemName: line.record.itemName });
      expect(await row(LEDGERS, partyId)).toMatchObject({ ledgerName: "PARTY, EDITED OFFLINE" });
      // B's own change was not replaced unseen on B either: it did not wait, so nothing is kept here.
      expect(await listConflicts()).toEqual([]);
    });
  });

  it("a record saved, then changed while the store cannot be reached, is sent as no conflict", async () => {
    // The store sets when and by whom a record was made; the local copy of a save holds what
    // this computer sent until the next pull. Neither is anybody else's change.
    signIn("own-co");
    await on("A", 0, createTestTables);
    await on("A", 0, async () => {
      const id = await saveByRule(LEDGERS, { id: "", cid: "own-co", ledgerName: "MINE", createOn: Date.now(), createBy: "" });
      await offline(async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerName: "MINE, EDITED OFFLINE" }));
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      expect(await listConflicts()).toEqual([]);
      expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerName: "MINE, EDITED OFFLINE" });
    });
  });

  it("a change the store refuses stays, with the reason, until it is retried", async () => {
    signIn("refusal-co");
    await on("A", 0, createTestTables);
    const id = await on("A", 0, () => offline(() => saveByRule(LEDGERS, { id: "", cid: "refusal-co", ledgerName: "ODD" })));
    computers.use("A");
    refuseCommits(400);
    expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 1, unreachable: false });
    vi.mocked(globalThis.fetch).mockRestore();
    const [refused] = await listWaitingChanges();
    expect(refused).toMatchObject({ recordId: id, state: "refused", attempts: 1 });
    expect(refused!.lastError).toContain("refused by test");
    // Not sent again on its own; after "Retry" it goes.
    expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 0, unreachable: false });
    await retryChange(refused!.changeId);
    expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerName: "ODD" });
  });
});
