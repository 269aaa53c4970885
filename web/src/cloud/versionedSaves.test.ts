// Saves of three computers of one company that meet in the store: each write names the version
// it was made from and the fields it changes, the store refuses one whose document moved on,
// and the client merges field by field. The real haulvane-server, the real bridge on each
// computer, the real Firebase client for reads.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession, setLocalItem, StorageKeys } from "../session/session";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import { captureConsole } from "../testing/consoleCapture";
import { createTestTables, useCloudAndComputers, watchStoreTraffic, type Computers } from "../testing/syncTestKit";
import { testCloudClient } from "../testing/testCloudSession";
import { unreachableHost } from "../testing/unreachableHost";
import { getCloudRecord, initCloudClient } from "./cloudStore";
import {
  discardChange,
  keepMine,
  keepTheirs,
  listWaitingChanges,
  OUTBOX,
  OUTBOX_DOCS,
  sendWaitingChanges,
} from "./outbox";
import { runPullCycle } from "./pullLoop";
import { changeNotice, prepareWrite, saveByRule, saveWrites } from "./saveRule";
import { getSyncStatus, updateSyncStatus, waitingChangesText } from "./syncStatus";

const LEDGERS = "APP_LEDGER_MASTER";
const PREFERENCE = "APP_PREFERENCE";
const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
const ITEMS = "LOGISTICS_CONSIGNMENT_ITEMS";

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

  it("keeps theirs in a table with required columns (an LR's number): the row is written whole", async () => {
    const company = "clash-lr-co";
    signIn(company);
    for (const name of ["A", "B", "C"]) await on(name, createTestTables);
    const id = await on("A", () => saveByRule(CONSIGNMENTS, { id: "", cid: company, lrNo: "NGP-9", lrDate: 0, consigneeName: "SHAH & SONS" }));
    for (const name of ["A", "B", "C"]) await on(name, runPullCycle);
    const staleOnC = await on("C", () => row(CONSIGNMENTS, id));
    await on("B", async () => saveByRule(CONSIGNMENTS, { ...(await row(CONSIGNMENTS, id)), consigneeName: "PATEL BROS" }));
    await on("C", async () => {
      const outcome = await saveWrites([await prepareWrite(CONSIGNMENTS, { ...staleOnC, consigneeName: "MEHTA & CO" })]);
      expect(outcome.conflict).toHaveLength(1);
      const [change] = await listWaitingChanges();
      await keepTheirs(change!.changeId);
      expect(await row(CONSIGNMENTS, id)).toMatchObject({ lrNo: "NGP-9", consigneeName: "PATEL BROS" });
      expect(await listWaitingChanges()).toEqual([]);
    });
  });

  it.each([
    { table: LEDGERS, field: "ledgerCity" },
    { table: PREFERENCE, field: "configValue" },
  ])("keeping theirs after the pull passed a later copy while the conflict waited takes that copy ($table)", async ({ table, field }) => {
    const company = `passed-${table}-co`;
    const ledgerId = await companyWithLedger(company);
    const id = table === LEDGERS ? ledgerId : "BOOKS_bankName";
    const record = async () =>
      table === LEDGERS ? await row(LEDGERS, id) : { id, category: "BOOKS", configKey: "bankName", configNo: null, configValue: "STATE BANK" };
    if (table === PREFERENCE) {
      await on("A", () => saveByRule(PREFERENCE, { id, category: "BOOKS", configKey: "bankName", configNo: null, configValue: "STATE BANK" }));
      for (const name of ["B", "C"]) await on(name, runPullCycle);
    }
    const fromA = await on("A", record);
    await on("A", () => offline(() => saveByRule(table, { ...fromA, [field]: "FROM A" })));
    await on("B", async () => saveByRule(table, { ...(await record()), [field]: "FROM B" }));
    await on("A", async () => expect(await sendWaitingChanges()).toMatchObject({ conflicts: 1 }));
    // C changes it again while A's conflict waits; A's pull passes that copy.
    await on("C", async () => {
      await runPullCycle();
      await saveByRule(table, { ...(await record()), [field]: "FROM C" });
    });
    await on("A", async () => {
      await runPullCycle();
      await keepTheirs((await listWaitingChanges())[0]!.changeId);
      expect(await listWaitingChanges()).toEqual([]);
      expect(await row(table, id)).toMatchObject({ [field]: "FROM C" });
    });
  });

  it("copies of versions are kept a few days, but the version of a row without updateOn is kept for good: its next save still costs one commit", async () => {
    const id = await companyWithLedger("kept-co");
    const setting = { id: "BOOKS_bankName", category: "BOOKS", configKey: "bankName", configNo: null };
    await on("A", async () => {
      await saveByRule(PREFERENCE, { ...setting, configValue: "STATE BANK" });
      await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "PUNE" });
      const kept = async () => (await new SelectQueryBuilder().select("docKey").from("APP_SYNC_VERSIONS").orderBy("docKey").getRows()).map((copy) => copy.docKey);
      expect(await kept()).toEqual([`${LEDGERS}/${id}`, `${LEDGERS}/${id}`, `${PREFERENCE}/BOOKS_bankName`]);

      const realNow = Date.now.bind(Date);
      vi.spyOn(Date, "now").mockImplementation(() => realNow() + 4 * 24 * 3_600_000);
      const later = await saveByRule(LEDGERS, { id: "", cid: "kept-co", ledgerName: "FOUR DAYS LATER" });
      expect(await kept()).toEqual([`${LEDGERS}/${later}`, `${PREFERENCE}/BOOKS_bankName`].sort());
      const traffic = watchStoreTraffic();
      await saveByRule(PREFERENCE, { ...setting, configValue: "BANK OF NAGPUR" });
      expect([traffic.commits.length, traffic.reads]).toEqual([1, 0]);
    });
    expect(await getCloudRecord(PREFERENCE, "BOOKS_bankName")).toMatchObject({ configValue: "BANK OF NAGPUR" });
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
      // A pull meanwhile passes the document: its row has a change waiting.
      await runPullCycle();
      if (savedAgain) await saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "WARDHA" });
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
      expect(await listWaitingChanges()).toEqual([]);
      // The row carries the store's version at once; no later pull would bring it.
      const stored = await getCloudRecord(LEDGERS, id);
      await runPullCycle();
      expect(await row(LEDGERS, id)).toMatchObject({ ledgerCity: city, updateOn: stored.updateOn });
    });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerCity: city });
  });

  it("a claim in a change kept as a conflict is sent whole after the user's choice, and a claim whose answer was lost is known as this computer's own", async () => {
    const id = await companyWithLedger("claims-co");
    const claim = (claimed: string, isActive: string) => ({ id: `LN-${claimed}`, cid: "claims-co", kind: "lrNo", claimed, isActive });
    await on("A", () => saveByRule("APP_CLAIMS", claim("C-1", "Y")));
    await on("A", runPullCycle);
    // A releases the claim with a change of the ledger, offline; B changes the same field meanwhile.
    await on("A", () =>
      offline(async () =>
        saveWrites([
          await prepareWrite(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "WARDHA" }),
          await prepareWrite("APP_CLAIMS", claim("C-1", "N")),
        ]),
      ),
    );
    await on("B", async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "AMRAVATI" }));
    await on("A", async () => {
      expect(await sendWaitingChanges()).toMatchObject({ sent: 0, conflicts: 1 });
      await keepMine((await listWaitingChanges())[0]!.changeId);
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    });
    expect(await getCloudRecord("APP_CLAIMS", "LN-C-1")).toMatchObject({ isActive: "N" });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerCity: "WARDHA" });

    // The store takes a new claim, its answer is lost: the change is sent again, not refused as taken.
    const traffic = watchStoreTraffic();
    traffic.loseReplies = 1;
    await on("A", async () => {
      await saveWrites([await prepareWrite("APP_CLAIMS", claim("C-2", "Y")), await prepareWrite(LEDGERS, { ...(await row(LEDGERS, id)), ledgerState: "MAHARASHTRA" })]);
      expect((await listWaitingChanges()).map((change) => change.state)).toEqual(["waiting"]);
      expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    });
    expect(await getCloudRecord("APP_CLAIMS", "LN-C-2")).toMatchObject({ isActive: "Y" });
  });

  it("a save offline that takes a record of another waiting change joins it: both go in one commit, and a refusal of one keeps both back", async () => {
    signIn("joined-co");
    for (const name of ["A", "B"]) await on(name, createTestTables);
    const claim = { id: "LN-JOINED-1", cid: "joined-co", kind: "lrNo", claimed: "JOINED-1", holderTable: CONSIGNMENTS, holderId: "", isActive: "Y" };
    const lr = await on("A", () =>
      offline(async () => {
        const consignment = await prepareWrite(CONSIGNMENTS, { id: "", cid: "joined-co", lrNo: "JOINED-1", lrDate: Date.UTC(2026, 11, 15) });
        const line = await prepareWrite(ITEMS, { id: "", lrId: consignment.id, itemName: "Bags" });
        await saveWrites([consignment, line, await prepareWrite("APP_CLAIMS", { ...claim, holderId: consignment.id })]);
        // A trip (here a ledger standing in for it) then moves the LR, still offline.
        const trip = await prepareWrite(LEDGERS, { id: "", cid: "joined-co", ledgerName: "TRIP HOLDER" });
        await saveWrites([trip, await prepareWrite(CONSIGNMENTS, { ...(await row(CONSIGNMENTS, consignment.id)), deliveryStatus: "In Transit" })]);
        return { consignment, line, trip };
      }),
    );
    await on("A", async () => {
      const changes = await listWaitingChanges();
      expect(changes.map((change) => change.label)).toEqual(["JOINED-1"]);
      expect(await new SelectQueryBuilder().from(OUTBOX_DOCS).getRows()).toHaveLength(4);
    });
    // B takes the LR number first: A's LR cannot be made, and neither its trip nor its header goes.
    await on("B", () => saveByRule("APP_CLAIMS", { ...claim, holderId: "B-LR" }));
    await on("A", async () => {
      expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 1, unreachable: false });
      expect((await listWaitingChanges()).map((change) => [change.label, change.state])).toEqual([["JOINED-1", "refused"]]);
    });
    for (const [table, id] of [[CONSIGNMENTS, lr.consignment.id], [ITEMS, lr.line.id], [LEDGERS, lr.trip.id]] as const) {
      expect(await getCloudRecord(table, id)).toEqual({});
    }
  });

  it("queueing a change is one request: a host killed in the middle of it leaves nothing of it, and nothing is sent", async () => {
    signIn("killed-co");
    await on("A", createTestTables);
    const shipment = async (lrNo: string) => {
      const consignment = await prepareWrite(CONSIGNMENTS, { id: "", cid: "killed-co", lrNo, lrDate: Date.UTC(2026, 11, 15) });
      const lines = [];
      for (const itemName of ["Bags", "Drums", "Crates"]) {
        lines.push(await prepareWrite(ITEMS, { id: "", lrId: consignment.id, itemName }));
      }
      return [consignment, ...lines];
    };
    const all = (table: string) => new SelectQueryBuilder().from(table).getRows();

    // A whole shipment offline: the local rows and the waiting change go in one request.
    const kept = await shipment("LR-KEPT");
    const before = computers.requests.length;
    await offline(() => saveWrites(kept));
    expect(computers.requests.slice(before).filter((request) => request.op === "db.execute")).toHaveLength(1);
    expect(await all(ITEMS)).toHaveLength(3);

    // The host dies after the change's row, the shipment's document and its first line went in.
    const lost = await shipment("LR-LOST");
    computers.intercept = async (request) => {
      const query = String(request.query ?? "");
      if (request.op !== "db.execute" || !query.startsWith("PRAGMA synchronous=FULL")) return;
      computers.intercept = undefined;
      const statements = query.split(";\n").slice(0, 7);
      const parameters = statements.join("").split("?").length - 1;
      await computers.send({ ...request, query: statements.join(";\n"), values: (request.values as unknown[]).slice(0, parameters) });
      await computers.kill();
      throw new Error("haulvane-bridge exited (SIGKILL)");
    };
    await expect(offline(() => saveWrites(lost))).rejects.toThrow(/could not be kept/);
    await computers.restart();
    expect((await all(OUTBOX)).map((change) => change.label)).toEqual(["LR-KEPT"]);
    expect(await all(OUTBOX_DOCS)).toHaveLength(4);
    expect(await all(ITEMS)).toHaveLength(3);
    expect(await row(CONSIGNMENTS, lost[0]!.id)).toBeUndefined();

    expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    expect(await getCloudRecord(CONSIGNMENTS, kept[0]!.id)).toMatchObject({ lrNo: "LR-KEPT" });
    expect(await getCloudRecord(CONSIGNMENTS, lost[0]!.id)).toEqual({});
    for (const line of lost.slice(1)) expect(await getCloudRecord(ITEMS, line.id)).toEqual({});
  });

  it("discarding a change puts back the store's current copy, not the version the change was made from", async () => {
    const id = await companyWithLedger("discard-co");
    const fresh = await on("A", () => offline(() => saveByRule(LEDGERS, { id: "", cid: "discard-co", ledgerName: "NEVER SENT" })));
    await on("A", () => offline(async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerCity: "UNSENT CITY" })));
    await on("B", async () => saveByRule(LEDGERS, { ...(await row(LEDGERS, id)), ledgerPhoneNo: "0712 2557777" }));
    const current = await getCloudRecord(LEDGERS, id);
    await on("A", async () => {
      for (const change of await listWaitingChanges()) await discardChange(change.changeId);
      expect(await listWaitingChanges()).toEqual([]);
      expect(await row(LEDGERS, id)).toMatchObject({ ledgerCity: "NAGPUR", ledgerPhoneNo: "0712 2557777", updateOn: current.updateOn });
      expect(await row(LEDGERS, fresh)).toBeUndefined();
    });
  });
});

describe("a session the office ends", () => {
  const computers = useCloudAndComputers(["A"]);

  it("leaves the changes waiting; they go with the same user's next session, never with another user's", async () => {
    const server = computers.server();
    const admin = async (args: string[], stdin?: string) => {
      const result = await server.admin(args, stdin);
      if (result.code !== 0) throw new Error(`${args[0]} failed: ${result.stderr}`);
      return result.stdout.trim();
    };
    await admin(["add-company", "--id", "office-co", "--name", "Office Roadways"]);
    const addUser = (phone: string, name: string) =>
      admin(["add-user", "--company", "office-co", "--phone", phone, "--full-name", name, "--user-name", name, "--password-stdin"], "Pass word 1\n");
    const asha = await addUser("9000000011", "Asha");
    const ravi = await addUser("9000000012", "Ravi");
    const signInAs = (user: string) => {
      setLocalItem(StorageKeys.SOFT_USER, { id: user, companyId: "office-co" });
      // A new sign-in: a new cloud client with a token minted now.
      initCloudClient(testCloudClient(server));
      updateSyncStatus({ serverReachable: null });
    };

    signInAs(asha);
    await createTestTables();
    const id = await whileUnreachable(computers, () => saveByRule(LEDGERS, { id: "", cid: "office-co", ledgerName: "ASHA'S PARTY" }));
    initCloudClient(testCloudClient(server));
    await getCloudRecord(LEDGERS, "warm-up");
    await admin(["sign-out-everywhere", "--user", asha]);

    // The services refuse Asha's session: her change is not refused, it waits.
    expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 0, unreachable: false });
    expect((await listWaitingChanges()).map((change) => [change.recordId, change.state])).toEqual([[id, "waiting"]]);

    // Ravi signs in on this computer: Asha's change is not his to send, nor to see.
    signInAs(ravi);
    expect(await listWaitingChanges()).toEqual([]);
    expect(await sendWaitingChanges()).toEqual({ sent: 0, refused: 0, unreachable: false });
    expect(await getCloudRecord(LEDGERS, id)).toEqual({});

    signInAs(asha);
    expect(await sendWaitingChanges()).toEqual({ sent: 1, refused: 0, unreachable: false });
    expect(await getCloudRecord(LEDGERS, id)).toMatchObject({ ledgerName: "ASHA'S PARTY", createBy: asha });
  });
});
