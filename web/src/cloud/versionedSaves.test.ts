// Saves of three computers of one company that meet in the store: each write names the version
// it was made from and the fields it changes, the store refuses one whose document moved on,
// and the client merges field by field. The real haulvane-server, the real bridge on each
// computer, the real Firebase client for reads.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../session/session";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import { captureConsole } from "../testing/consoleCapture";
import { createTestTables, useCloudAndComputers, watchStoreTraffic, type Computers } from "../testing/syncTestKit";
import { testCloudClient } from "../testing/testCloudSession";
import { unreachableHost } from "../testing/unreachableHost";
import { getCloudRecord, initCloudClient } from "./cloudStore";
import { keepMine, keepTheirs, listWaitingChanges, sendWaitingChanges } from "./outbox";
import { runPullCycle } from "./pullLoop";
import { changeNotice, prepareWrite, saveByRule, saveWrites } from "./saveRule";
import { getSyncStatus, updateSyncStatus, waitingChangesText } from "./syncStatus";

const LEDGERS = "APP_LEDGER_MASTER";

beforeEach(() => {
  captureConsole(["log", "error", "warn"]);
  updateSyncStatus({ serverReachable: null });
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

const row = (table: string, id: string) => new SelectQueryBuilder().from(table).get<DbRecord>(id);

/** Runs `work` while the store cannot be reached. */
async function whileUnreachable<T>(computers: Computers, work: () => Promise<T>): Promise<T> {
  initCloudClient({ host: await unreachableHost() });
  updateSyncStatus({ serverReachable: null });
  try {
    return await work();
  } finally {
    initCloudClient(testCloudClient(computers.server()));
    updateSyncStatus({ serverReachable: null });
  }
}

describe("saves of several computers meeting in the store", () => {
  const computers = useCloudAndComputers(["A", "B", "C"]);

  /** Runs `work` as computer `name`. */
  async function on<T>(name: string, work: () => Promise<T>): Promise<T> {
    computers.use(name);
    return work();
  }

  const offline = <T>(work: () => Promise<T>) => whileUnreachable(computers, work);

  /** A company with its tables on every computer and one ledger that all of them have pulled. */
  async function companyWithLedger(company: string): Promise<string> {
    signIn(company);
    for (const name of ["A", "B", "C"]) await on(name, createTestTables);
    const id = await on("A", () =>
      saveByRule(LEDGERS, { id: "", cid: company, ledgerName: "GUPTA CARRIERS", ledgerCity: "NAGPUR", ledgerPhoneNo: "0712 2550000" }),
    );
    for (const name of ["A", "B", "C"]) await on(name, runPullCycle);
    return id;
  }

  it("a computer that has not pulled saves another field: both changes stand everywhere, and a save that meets nothing costs one commit", async () => {
    const id = await companyWithLedger("fields-co");
    const staleOnC = await on("C", () => row(LEDGERS, id));
    const traffic = watchStoreTraffic();

    await on("B", async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "PUNE" }));
    // B's copy was the store's: one commit, nothing read, and only the field B changed.
    expect(traffic.reads).toBe(0);
    expect(traffic.commits.map((commit) => commit.writes.map((write) => write.updateMask?.fieldPaths))).toEqual([[["ledgerCity", "updateOn"]]]);
    expect(traffic.commits[0]!.writes[0]!.currentDocument).toEqual({ updateTime: new Date(Number(staleOnC!.updateOn)).toISOString() });

    // C saves from the version it pulled, which B's save replaced in the store.
    await on("C", () => saveByRule(LEDGERS, { ...staleOnC, ledgerPhoneNo: "0712 2559999" }));
    expect(traffic.commits).toHaveLength(3);
    expect(traffic.reads).toBe(1);
    expect(traffic.commits[2]!.writes[0]!.updateMask?.fieldPaths).toEqual(["ledgerPhoneNo", "updateOn"]);
    const both = { ledgerCity: "PUNE", ledgerPhoneNo: "0712 2559999" };
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject(both);
    // The merge brought B's city into C's row before any pull.
    await on("C", async () => expect(await row(LEDGERS, id)).toMatchObject(both));
    for (const name of ["A", "B", "C"]) {
      await on(name, async () => {
        await runPullCycle();
        expect(await row(LEDGERS, id)).toMatchObject(both);
        expect(await listWaitingChanges()).toEqual([]);
      });
    }
  });

  it.each([
    { keep: "mine", phone: "0712 2551111", city: "NASIK" },
    { keep: "theirs", phone: "0712 2551111", city: "PUNE" },
    { keep: "theirs", phone: undefined, city: "PUNE" },
  ] as const)("a field both changed waits as a conflict, shown with both values, until the user keeps $keep (own other change: $phone)", async ({ keep, phone, city }) => {
    const id = await companyWithLedger(`clash-${keep}-${phone ? "more" : "only"}-co`);
    const staleOnC = await on("C", () => row(LEDGERS, id));
    await on("B", async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "PUNE" }));
    const storedByB = await getCloudRecord(LEDGERS, id);

    const mine: DbRecord = { ...staleOnC, ledgerCity: "NASIK", ...(phone ? { ledgerPhoneNo: phone } : {}) };
    const outcome = await on("C", async () => saveWrites([await prepareWrite(LEDGERS, mine)]));
    const clash = { table: LEDGERS, id, version: storedByB.updateOn, fields: [{ field: "ledgerCity", mine: "NASIK", theirs: "PUNE" }] };
    expect(outcome).toMatchObject({ queued: true, conflict: [clash] });
    // Nothing of C's save reached the store; C keeps and shows its own values meanwhile.
    expect(await getCloudRecord(LEDGERS, id)).toEqual(storedByB);
    await on("C", async () => {
      expect(await row(LEDGERS, id)).toMatchObject({ ledgerCity: "NASIK", ledgerPhoneNo: phone ?? "0712 2550000" });
      const [change, ...others] = await listWaitingChanges();
      expect(others).toEqual([]);
      expect(change).toMatchObject({ state: "conflict", clashes: [clash] });
      expect(getSyncStatus()).toMatchObject({ conflicts: 1, waiting: 0 });
      expect(waitingChangesText(getSyncStatus())).toBe("1 conflict to settle");
      expect(await changeNotice(LEDGERS, id)).toContain("ledger city: yours NASIK, theirs PUNE");
      // Neither the pull nor a send settles it.
      await runPullCycle();
      expect(await row(LEDGERS, id)).toMatchObject({ ledgerCity: "NASIK" });
      expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 0, unreachable: false });
      expect(await getCloudRecord(LEDGERS, id)).toEqual(storedByB);

      await (keep === "mine" ? keepMine : keepTheirs)(change!.changeId);
      expect(await row(LEDGERS, id)).toMatchObject({ ledgerCity: city });
      if (keep === "theirs" && !phone) {
        // Nothing of C's own is left to send: the change is gone, the store untouched.
        expect(await listWaitingChanges()).toEqual([]);
      } else {
        expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      }
      expect(getSyncStatus().conflicts).toBe(0);
    });
    const settled = { ledgerCity: city, ledgerPhoneNo: phone ?? "0712 2550000" };
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject(settled);
    if (keep === "theirs" && !phone) expect(await getCloudRecord(LEDGERS, id)).toEqual(storedByB);
    for (const name of ["A", "B", "C"]) {
      await on(name, async () => {
        await runPullCycle();
        expect(await row(LEDGERS, id)).toMatchObject(settled);
      });
    }
  });

  it("a change kept offline is merged on its send with what another computer changed meanwhile; the same field waits as a conflict", async () => {
    const id = await companyWithLedger("merge-co");
    await on("A", () =>
      offline(async () => {
        await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerPhoneNo: "0712 2553333", ledgerState: "MAHARASHTRA" });
      }),
    );
    await on("B", async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "PUNE" }));
    await on("A", async () => {
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      const merged = { ledgerCity: "PUNE", ledgerPhoneNo: "0712 2553333", ledgerState: "MAHARASHTRA" };
      expect(await getCloudRecord(LEDGERS, id)).toMatchObject(merged);
      expect(await row(LEDGERS, id)).toMatchObject(merged);
      expect(await listWaitingChanges()).toEqual([]);

      // Now both change the city: A's waiting change clashes with B's.
      await offline(async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "WARDHA" }));
    });
    await on("B", async () => {
      await runPullCycle();
      await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "AMRAVATI" });
    });
    await on("A", async () => {
      expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 0, unreachable: false, conflicts: 1 });
      expect((await listWaitingChanges()).map((change) => [change.state, change.clashes[0]?.fields])).toEqual([
        ["conflict", [{ field: "ledgerCity", mine: "WARDHA", theirs: "AMRAVATI" }]],
      ]);
    });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerCity: "AMRAVATI" });
  });

  it.each([
    { savedAgain: false, city: "PUNE" },
    { savedAgain: true, city: "WARDHA" },
  ])("a commit whose answer was lost is known as this computer's own when its change is sent (saved again: $savedAgain)", async ({ savedAgain, city }) => {
    const id = await companyWithLedger(`lost-${String(savedAgain)}-co`);
    const traffic = watchStoreTraffic();
    traffic.loseReplies = 1;
    await on("A", async () => {
      await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "PUNE" });
      // The store applied it; this computer never heard, so the change waits.
      expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerCity: "PUNE" });
      expect((await listWaitingChanges()).map((change) => change.state)).toEqual(["waiting"]);
      if (savedAgain) await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "WARDHA" });
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      expect(await listWaitingChanges()).toEqual([]);
    });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerCity: city });
  });
});
