// Pull synchronisation between two computers (two bridge data folders) through the real
// haulvane-server and the real Firebase client.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../session/session";
import { insertRecord } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import { collection, getDocs } from "firebase/firestore/lite";
import { getCloudRecord, requireCompanyDocument, setCloudRecord } from "./cloudStore";
import {
  MAX_APPLY_ATTEMPTS,
  MISSING_TABLE_RETRY_MS,
  PULL_PAUSE_MS,
  PULL_TABLES,
  formatSyncTime,
  getTableWatermark,
  pullTable,
  runPullCycle,
  startPullLoop,
  whenPullLoopEnded,
} from "./pullLoop";
import { listGivenUp } from "./outbox";
import { saveByRule } from "./saveRule";
import { catchUpText, getSyncStatus, subscribeSyncStatus } from "./syncStatus";
import { cloudDocuments, createTestTables, manualPause, useCloudAndComputers } from "../testing/syncTestKit";
import { captureConsole } from "../testing/consoleCapture";

const LEDGERS = "APP_LEDGER_MASTER";

let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole(["error", "warn"]).log;
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

const rows = (table: string) => new SelectQueryBuilder().from(table).orderBy("id").getRows();
const row = (table: string, id: string) => new SelectQueryBuilder().from(table).get(id);
const logTexts = () => log.mock.calls.map((call) => call[0]).filter((entry) => typeof entry === "string");

describe("pull synchronisation", () => {
  const computers = useCloudAndComputers(["A", "B"]);

  it("a ledger, a vehicle and a consignment with its lines saved on A appear on B after one cycle", async () => {
    signIn("conv-co");
    computers.use("A");
    await createTestTables();
    const ledgerId = await saveByRule(LEDGERS, { id: "", cid: "conv-co", ledgerName: "Gupta Carriers", openingBalance: 0 });
    const vehicleId = await saveByRule("LOGISTICS_VEHICLES", { id: "", cid: "conv-co", vehicleNo: "MH12AB1234" });
    const consignmentId = await saveByRule("LOGISTICS_CONSIGNMENTS", {
      id: "",
      cid: "conv-co",
      lrNo: "LR-101",
      lrDate: Date.UTC(2026, 0, 5),
      consignorName: "Gupta Carriers",
      routeName: "Pune - Nagpur",
    });
    for (const [id, itemName] of [["1765800000001", "Cartons"], ["1765800000002", "Drums"]]) {
      await saveByRule("LOGISTICS_CONSIGNMENT_ITEMS", { id, lrId: consignmentId, itemName, qty: 4 });
    }
    // A document written by another program: a field in another letter case and one that is
    // no column stay in the cloud.
    await setCloudRecord(LEDGERS, "outside", { cid: "conv-co", ledgerName: "Typed elsewhere", ledgerGstin: "27X", note: "n", updateOn: 1000 });

    computers.use("B");
    await createTestTables();
    const requestsBefore = computers.requests.length;
    await runPullCycle();

    for (const [table, id] of [
      [LEDGERS, ledgerId],
      ["LOGISTICS_VEHICLES", vehicleId],
      ["LOGISTICS_CONSIGNMENTS", consignmentId],
      ["LOGISTICS_CONSIGNMENT_ITEMS", "1765800000001"],
      ["LOGISTICS_CONSIGNMENT_ITEMS", "1765800000002"],
    ] as const) {
      const cloud = await getCloudRecord(table, id);
      expect(cloud.updateOn).toBeGreaterThan(0);
      // The store notes who made every document; a table without that column does not keep it.
      const pulled = await row(table, id);
      const { createBy, ...withoutCreator } = cloud;
      expect(createBy).toBe("user-of-conv-co");
      expect(pulled).toMatchObject(pulled !== undefined && "createBy" in pulled ? cloud : withoutCreator);
    }
    const outside = await row(LEDGERS, "outside");
    expect(outside).toMatchObject({
      id: "outside",
      cid: "conv-co",
      ledgerName: "Typed elsewhere",
      ledgerGstIn: null,
      openingBalance: null,
      // The store's stamp, not the 1000 the writer sent.
      updateOn: (await getCloudRecord(LEDGERS, "outside")).updateOn,
      isActive: null,
    });
    expect(outside).not.toHaveProperty("ledgerGstin");
    expect(outside).not.toHaveProperty("note");
    // The columns of a table are listed once for its batch, not once per document.
    const listings = computers.requests
      .slice(requestsBefore)
      .filter((request) => request.query === "PRAGMA table_info(LOGISTICS_CONSIGNMENT_ITEMS)");
    expect(listings).toHaveLength(1);
  });

  it("750 documents arrive in batches of 300, 300 and 150, also those sharing one updateOn at the boundary", async () => {
    signIn("bulk-co");
    computers.use("B");
    await createTestTables();
    const base = 1_700_000_000_000;
    // Documents 290 to 309 were written within one millisecond.
    const documents = Array.from({ length: 750 }, (_, index) => ({
      id: `doc${String(index).padStart(4, "0")}`,
      cid: "bulk-co",
      ledgerName: `Party ${index}`,
      updateOn: base + (index >= 290 && index < 310 ? 290 : index),
    }));
    await cloudDocuments(LEDGERS, [...documents].reverse());

    const fetched: number[] = [];
    const stored: number[] = [];
    for (let cycle = 0; cycle < 4; cycle += 1) {
      fetched.push((await pullTable(LEDGERS)).fetched);
      stored.push((await rows(LEDGERS)).length);
    }
    expect(fetched).toEqual([300, 300, 150, 0]);
    expect(stored).toEqual([300, 600, 750, 750]);
    // Every row holds the stamp the store gave its document.
    const stamps = new Map(
      (await getDocs(collection(requireCompanyDocument(), LEDGERS))).docs.map((d) => [d.id, d.get("updateOn") as number]),
    );
    expect((await rows(LEDGERS)).map((ledger) => ledger.updateOn)).toEqual(documents.map((d) => stamps.get(d.id)));
    expect(await getTableWatermark(LEDGERS)).toBe(Math.max(...stamps.values()));
  });

  it("a computer joining later gets every older ledger, whatever time its own rows carry", async () => {
    signIn("join-co");
    computers.use("A");
    await createTestTables();
    const saved: string[] = [];
    for (const name of ["Cash", "Bharat Logistics", "Om Transport"]) {
      saved.push(await saveByRule(LEDGERS, { id: "", cid: "join-co", ledgerName: name }));
    }

    computers.use("B");
    await createTestTables();
    // A default ledger written on B when it first opened the company, stamped with its own time.
    expect(await insertRecord(LEDGERS, { id: "default-cash", cid: "join-co", ledgerName: "Cash", updateOn: Date.now() + 60_000 })).toBe(1);
    await runPullCycle();
    const names = (await rows(LEDGERS)).filter((ledger) => saved.includes(String(ledger.id)));
    expect(names).toHaveLength(3);
  });

  it("a document of another company changes nothing locally and is not fetched again", async () => {
    signIn("own-co");
    computers.use("B");
    await createTestTables();
    const mine: DbRecord[] = [
      { id: "shared-id", cid: "own-co", ledgerName: "Mine", updateOn: 5 },
      { id: "oldest", cid: "own-co", ledgerName: "Oldest", updateOn: 1 },
    ];
    for (const ledger of mine) await insertRecord(LEDGERS, ledger);
    await cloudDocuments(LEDGERS, [
      { id: "shared-id", cid: "someone-else", ledgerName: "Theirs", updateOn: 2000 },
      { id: "theirs-2", cid: "someone-else", ledgerName: "Theirs too", updateOn: 2001 },
    ]);

    expect((await pullTable(LEDGERS)).fetched).toBe(2);
    const kept = (await rows(LEDGERS)).map(({ id, cid, ledgerName, updateOn, isActive }) => ({ id, cid, ledgerName, updateOn, isActive }));
    expect(kept).toEqual([
      { ...mine[1], isActive: null },
      { ...mine[0], isActive: null },
    ]);
    expect((await pullTable(LEDGERS)).fetched).toBe(0);
  });

  it("a document whose local write failed is fetched again; one that never succeeds is passed after a few tries", async () => {
    signIn("retry-co");
    computers.use("B");
    await createTestTables();
    await cloudDocuments(LEDGERS, [
      { id: "R1", cid: "retry-co", ledgerName: "One", updateOn: 3001 },
      { id: "R2", cid: "retry-co", ledgerName: "Two", updateOn: 3002 },
      { id: "R3", cid: "retry-co", ledgerName: "Three", updateOn: 3003 },
    ]);
    let failing: string | undefined = "R2";
    computers.intercept = (request) => {
      const ledgerWrite = request.op === "db.execute" && String(request.query).includes(LEDGERS);
      if (ledgerWrite && failing !== undefined && JSON.stringify(request.values).includes(`"${failing}"`)) {
        throw new Error("disk I/O error");
      }
    };
    try {
      expect((await pullTable(LEDGERS)).fetched).toBe(3);
      expect((await rows(LEDGERS)).map((ledger) => ledger.id)).toEqual(["R1", "R3"]);
      failing = undefined;
      expect((await pullTable(LEDGERS)).fetched).toBe(2);
      expect((await rows(LEDGERS)).map((ledger) => ledger.id)).toEqual(["R1", "R2", "R3"]);
      expect((await pullTable(LEDGERS)).fetched).toBe(0);

      await cloudDocuments(LEDGERS, [{ id: "R4", cid: "retry-co", ledgerName: "Four", updateOn: 3004 }]);
      failing = "R4";
      const attempts: number[] = [];
      for (let cycle = 0; cycle <= MAX_APPLY_ATTEMPTS; cycle += 1) attempts.push((await pullTable(LEDGERS)).fetched);
      expect(attempts).toEqual([...Array<number>(MAX_APPLY_ATTEMPTS).fill(1), 0]);
      // The passed document is remembered on this computer, for the waiting-changes page.
      expect((await listGivenUp()).map((document) => [document.tableName, document.recordId, document.attempts])).toEqual([
        [LEDGERS, "R4", MAX_APPLY_ATTEMPTS],
      ]);
    } finally {
      computers.intercept = undefined;
    }
  });

  it("a cycle against an unreachable store is reported in the sync status and stops nothing", async () => {
    signIn("status-co");
    computers.use("B");
    await createTestTables();
    await computers.server().kill();
    try {
      const results = await runPullCycle();
      expect(results).toHaveLength(PULL_TABLES.length);
      expect(getSyncStatus()).toMatchObject({ serverReachable: false });
      expect(getSyncStatus().lastError).not.toBe("");
    } finally {
      await computers.server().restart();
    }
    await runPullCycle();
    expect(getSyncStatus()).toMatchObject({ serverReachable: true, lastError: "" });
    expect(getSyncStatus().lastPullAt).toBeGreaterThan(0);
  });
});

describe("pull loop control", () => {
  useCloudAndComputers(["A"]);
  const cyclesStarted = () => logTexts().filter((text) => text === `Starting sequential sync for: ${LEDGERS}`).length;

  beforeEach(() => signIn("loop-co"));

  it("a second start starts nothing, and a stop during the pause ends the loop after it", async () => {
    const pause = manualPause();
    const stop = startPullLoop({ wait: pause.wait });
    const again = startPullLoop({ wait: pause.wait });
    await vi.waitFor(() => expect(pause.waiting).toBe(1));
    expect(cyclesStarted()).toBe(1);
    expect(logTexts()).toEqual([
      ...PULL_TABLES.map((table) => `Starting sequential sync for: ${table}`),
      "Sequential sync cycle complete. Waiting 100s...",
    ]);
    expect(getSyncStatus().running).toBe(true);

    again();
    expect(logTexts()).not.toContain("Sequential sync loop exited.");
    pause.release();
    await whenPullLoopEnded();
    expect(logTexts().at(-1)).toBe("Sequential sync loop exited.");
    expect(cyclesStarted()).toBe(1);
    expect(getSyncStatus().running).toBe(false);
    stop();
  });

  it("a start after a stop, while the stopped loop waits out its pause, leaves exactly one loop", async () => {
    const pause = manualPause();
    const stop = startPullLoop({ wait: pause.wait });
    await vi.waitFor(() => expect(pause.waiting).toBe(1));
    stop();
    const stopAgain = startPullLoop({ wait: pause.wait });
    // No second loop has begun a cycle beside the waiting one.
    expect(cyclesStarted()).toBe(1);

    pause.release();
    await vi.waitFor(() => expect(pause.waiting).toBe(1));
    expect(cyclesStarted()).toBe(2);
    expect(logTexts()).not.toContain("Sequential sync loop exited.");

    stopAgain();
    pause.release();
    await whenPullLoopEnded();
    expect(logTexts().filter((text) => text === "Sequential sync loop exited.")).toHaveLength(1);
    expect(cyclesStarted()).toBe(2);
  });
});

describe("pull loop catching up", () => {
  useCloudAndComputers(["A"]);

  it("fetches batch after batch without pausing while batches come back full, and reports the progress", async () => {
    signIn("catch-co");
    await createTestTables();
    const documents = Array.from({ length: 750 }, (_, index) => ({
      id: `cu${String(index).padStart(4, "0")}`,
      cid: "catch-co",
      ledgerName: `Party ${index}`,
      updateOn: 1_700_000_000_000 + index,
    }));
    await cloudDocuments(LEDGERS, documents);
    const progress: string[] = [catchUpText(getSyncStatus())];
    const stopWatching = subscribeSyncStatus(() => {
      const text = catchUpText(getSyncStatus());
      if (progress.at(-1) !== text) progress.push(text);
    });
    const pauses: number[] = [];
    const pause = manualPause();
    const stop = startPullLoop({ wait: (ms) => (pauses.push(ms), pause.wait(ms)) });
    try {
      await vi.waitFor(() => expect(pause.waiting).toBe(1));
      // Every document arrived before the loop's first pause.
      expect(pauses).toEqual([PULL_PAUSE_MS]);
      expect((await rows(LEDGERS)).map((ledger) => ledger.id)).toEqual(documents.map((document) => document.id));
      expect(progress).toEqual([
        "",
        "Receiving company data: 300 of about 750",
        "Receiving company data: 600 of about 750",
        "",
      ]);
    } finally {
      stopWatching();
      stop();
      pause.release();
      await whenPullLoopEnded();
    }
  });
});

describe("pull loop on a new computer", () => {
  useCloudAndComputers(["A"]);

  it("retries shortly while the start-up upkeep has not created the tables, then pauses as usual", async () => {
    signIn("fresh-co");
    await setCloudRecord(LEDGERS, "early-ledger", { cid: "fresh-co", ledgerName: "Waiting Ledger", updateOn: 5000 });
    const pauses: number[] = [];
    const pause = manualPause();
    const stop = startPullLoop({ wait: (ms) => (pauses.push(ms), pause.wait(ms)) });
    try {
      await vi.waitFor(() => expect(pause.waiting).toBe(1));
      expect(pauses).toEqual([MISSING_TABLE_RETRY_MS]);

      // The upkeep has created the tables by now: the next cycle brings the document.
      await createTestTables();
      pause.release();
      await vi.waitFor(() => expect(pauses).toHaveLength(2));
      expect(pauses[1]).toBe(PULL_PAUSE_MS);
      expect(await row(LEDGERS, "early-ledger")).toMatchObject(await getCloudRecord(LEDGERS, "early-ledger"));
    } finally {
      stop();
      pause.release();
      await whenPullLoopEnded();
    }
  });
});

describe("formatSyncTime", () => {
  it.each([
    [0, "00-00-0000"],
    [new Date(2026, 0, 5, 0, 7).getTime(), "05-01-2026 00:07 AM"],
    [new Date(2026, 11, 31, 12, 30).getTime(), "31-12-2026 12:30 PM"],
    [new Date(2026, 5, 9, 23, 59).getTime(), "09-06-2026 11:59 PM"],
    [new Date(2026, 5, 9, 11, 0).getTime(), "09-06-2026 11:00 AM"],
  ])("%s → %s", (time, text) => {
    expect(formatSyncTime(time)).toBe(text);
  });
});
