// The cloud store client and the save rule against the real haulvane-server (through the real
// Firebase client) and the real bridge.
import { doc, getDoc } from "firebase/firestore/lite";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../session/session";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import {
  commitCloudWrites,
  companyDocument,
  getCloudRecord,
  initCloudClient,
  newCloudId,
  readCloudCopies,
  requireCompanyDocument,
  setCloudRecord,
} from "./cloudStore";
import { testCloudClient } from "../testing/testCloudSession";
import { runPullCycle } from "./pullLoop";
import { listWaitingChanges, sendWaitingChanges } from "./outbox";
import { saveByRule } from "./saveRule";
import { updateSyncStatus } from "./syncStatus";
import { createTestTables, refuseCommits, useCloudAndComputers } from "../testing/syncTestKit";
import { captureConsole } from "../testing/consoleCapture";
import { unreachableHost } from "../testing/unreachableHost";

const LEDGERS = "APP_LEDGER_MASTER";
const CLOUD_ID = /^[A-Za-z0-9]{20}$/;

beforeEach(() => {
  captureConsole(["error", "warn"]);
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

/** The stored fields of a cloud document exactly as the store holds them (no `id` added). */
async function rawDocument(table: string, id: string): Promise<Record<string, unknown> | undefined> {
  const snapshot = await getDoc(doc(requireCompanyDocument(), table, id));
  return snapshot.exists() ? snapshot.data() : undefined;
}

const localRow = (table: string, id: string) => new SelectQueryBuilder().from(table).get(id);

describe("cloud store and the save rule", () => {
  const computers = useCloudAndComputers(["A"]);

  it("without a signed-in company there is no company document and no id", async () => {
    expect(companyDocument()).toBeUndefined();
    await expect(newCloudId(LEDGERS)).rejects.toThrow(/nobody is signed in/);
    await expect(setCloudRecord(LEDGERS, "x", { a: 1 })).rejects.toThrow(/nobody is signed in/);
    await expect(getCloudRecord(LEDGERS, "x")).rejects.toThrow(/nobody is signed in/);
  });

  it("new ids are 20 letters and digits, all different", async () => {
    signIn("ids-co");
    const ids = await Promise.all(Array.from({ length: 200 }, () => newCloudId(LEDGERS)));
    for (const id of ids) expect(id).toMatch(CLOUD_ID);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("a save writes the cloud first, then the local row with updateOn 0; the next cycle brings the cloud's time", async () => {
    signIn("save-co");
    await createTestTables();
    const record: DbRecord = { id: "", cid: "save-co", ledgerName: "Sharma Roadways", openingBalance: 1250.5 };
    const before = Date.now();
    const id = await saveByRule(LEDGERS, record);
    const after = Date.now();

    expect(id).toMatch(CLOUD_ID);
    expect(record).toEqual({ id: "", cid: "save-co", ledgerName: "Sharma Roadways", openingBalance: 1250.5 });
    const stored = await rawDocument(LEDGERS, id);
    expect(stored).not.toHaveProperty("id");
    expect(stored).toMatchObject({ cid: "save-co", ledgerName: "Sharma Roadways", openingBalance: 1250.5 });
    const cloudTime = stored?.updateOn as number;
    expect(cloudTime).toBeGreaterThanOrEqual(before);
    expect(cloudTime).toBeLessThanOrEqual(after);
    expect(await getCloudRecord(LEDGERS, id)).toEqual({ ...stored, id });

    expect(await localRow(LEDGERS, id)).toMatchObject({ id, ledgerName: "Sharma Roadways", updateOn: 0 });
    await runPullCycle();
    expect(await localRow(LEDGERS, id)).toMatchObject({ id, ledgerName: "Sharma Roadways", updateOn: cloudTime });
  });

  it("saving a record that has an id writes only the fields it changed, in the cloud as in the local row", async () => {
    signIn("replace-co");
    await createTestTables();
    const id = await saveByRule(LEDGERS, { id: "", cid: "replace-co", ledgerName: "Old", ledgerGstIn: "27AAAAA0000A1Z5" });
    expect(await saveByRule(LEDGERS, { id, cid: "replace-co", ledgerName: "New" })).toBe(id);

    expect(await rawDocument(LEDGERS, id)).toMatchObject({ ledgerName: "New", ledgerGstIn: "27AAAAA0000A1Z5" });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ id, ledgerName: "New" });
    // Locally an absent field is left as it was: the upsert changes only what the record carries.
    expect(await localRow(LEDGERS, id)).toMatchObject({ ledgerName: "New", updateOn: 0 });
  });

  it("a commit sent by this client reads back through the Firebase client value for value, and answers each document's version", async () => {
    signIn("rest-co");
    const values: DbRecord = { text: 'Widget "A" / ü€', whole: 3, negative: -7, fraction: 12.5, zero: 0, nothing: null, big: 1_700_000_000_123 };
    const versions = await commitCloudWrites([
      { table: LEDGERS, id: "rest-1", record: { id: "rest-1", ...values } },
      { table: LEDGERS, id: "rest-2", record: { id: "rest-2", ledgerName: "Second" } },
    ]);
    const [first, second] = [await rawDocument(LEDGERS, "rest-1"), await rawDocument(LEDGERS, "rest-2")];
    expect(first).toMatchObject(values);
    // The store's stamp of each document is its version, as the commit answers it and a read gives it.
    expect(versions).toEqual([first?.updateOn, second?.updateOn]);
    expect(await readCloudCopies([{ table: LEDGERS, id: "rest-2" }, { table: LEDGERS, id: "none" }])).toEqual([
      { record: { ...second, id: "rest-2" }, version: second?.updateOn },
      undefined,
    ]);
  });

  it("a missing document reads as an empty record; an id with a path separator is refused", async () => {
    signIn("read-co");
    expect(await getCloudRecord(LEDGERS, "doesNotExist")).toEqual({});
    await expect(setCloudRecord(LEDGERS, "a/b/c", { x: 1 })).rejects.toThrow(/invalid record id/);
    await expect(setCloudRecord(LEDGERS, "", { x: 1 })).rejects.toThrow(/invalid record id/);
  });

  it("a cloud write the store refuses writes nothing locally and keeps nothing waiting", async () => {
    signIn("refused-co");
    await createTestTables();
    refuseCommits(400);
    await expect(saveByRule(LEDGERS, { id: "L-refused", cid: "refused-co", ledgerName: "X" })).rejects.toThrow();
    await expect(saveByRule(LEDGERS, { id: "", cid: "refused-co", ledgerName: "Y" })).rejects.toThrow();
    vi.mocked(globalThis.fetch).mockRestore();
    expect(await new SelectQueryBuilder().from(LEDGERS).getRows()).toEqual([]);
    expect(await listWaitingChanges()).toEqual([]);
    expect(await getCloudRecord(LEDGERS, "L-refused")).toEqual({});
  });

  it("a store that cannot be reached lets the save wait: written locally at once, sent later", async () => {
    signIn("away-co");
    await createTestTables();
    updateSyncStatus({ serverReachable: null });
    initCloudClient({ host: await unreachableHost() });
    let id: string;
    try {
      id = await saveByRule(LEDGERS, { id: "", cid: "away-co", ledgerName: "Waits" });
    } finally {
      initCloudClient(testCloudClient(computers.server()));
    }
    expect(await localRow(LEDGERS, id)).toMatchObject({ ledgerName: "Waits", updateOn: 0 });
    expect((await listWaitingChanges()).map((change) => [change.recordId, change.label, change.state])).toEqual([
      [id, "Waits", "waiting"],
    ]);
    expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerName: "Waits" });
    expect(await listWaitingChanges()).toEqual([]);
  });

  it("with nobody signed in a save fails before anything is written anywhere", async () => {
    const requestsBefore = computers.requests.length;
    await expect(saveByRule(LEDGERS, { id: "", ledgerName: "Nobody's" })).rejects.toThrow(/nobody is signed in/);
    await expect(saveByRule(LEDGERS, { id: "L-nobody", ledgerName: "Nobody's" })).rejects.toThrow(/nobody is signed in/);
    expect(computers.requests.length).toBe(requestsBefore);
  });
});
