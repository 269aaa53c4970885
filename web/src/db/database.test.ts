// The company database functions run against the real bridge tool and real SQLite files.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../session/session";
import { invokeHost } from "../platform/host";
import { filesUnder, signIn, useBridgeTool } from "../testing/bridgeFixture";
import {
  companyDatabaseName,
  insertRecord,
  listTableColumns,
  openCompanyDatabase,
  runStatement,
  runStatementWithParams,
  updateRecords,
  upsertRecord,
  type DbRecord,
} from "./database";
import { SelectQueryBuilder } from "./queryBuilder";
import { TableNames } from "./schema";
import { createOrUpgradeTable } from "./upkeep";
import { captureConsole } from "../testing/consoleCapture";

const LEDGERS = "APP_LEDGER_MASTER";
const LEDGER_COLUMNS = ["id", "ledgerName", "ledgerGstIn", "openingBalance", "updateOn", "isActive"];

let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole().log;
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

const logged = () => JSON.stringify(log.mock.calls);

/** Signs in under `companyId` and gives its database a small ledger table. */
async function companyWithLedgers(companyId: string, rows: DbRecord[] = []): Promise<void> {
  signIn(companyId);
  await runStatement(
    `CREATE TABLE IF NOT EXISTS ${LEDGERS} (id TEXT PRIMARY KEY, ledgerName TEXT, ` +
      "ledgerGstIn TEXT, openingBalance REAL, updateOn INTEGER, isActive TEXT)",
  );
  for (const row of rows) expect(await insertRecord(LEDGERS, row)).toBe(1);
}

const ledgers = () => new SelectQueryBuilder().from(LEDGERS).orderBy("id").getRows();
const ledger = (id: string) => new SelectQueryBuilder().from(LEDGERS).get(id);

describe("companyDatabaseName", () => {
  it.each([
    ["Ab-12_x.y/z", "sqlite:Ab-12_xyz.db"],
    ["./", "sqlite:.db"],
    ["ABC_def-09", "sqlite:ABC_def-09.db"],
    ["../../etc/passwd", "sqlite:etcpasswd.db"],
    ["C:\\Users\\x", "sqlite:CUsersx.db"],
    ["Ünïcødé firm 7", "sqlite:ncdfirm7.db"],
    ["a'; DROP TABLE x;--", "sqlite:aDROPTABLEx--.db"],
  ])("%s → %s", (companyId, name) => {
    expect(companyDatabaseName(companyId)).toBe(name);
  });
});

describe("company database through the bridge", () => {
  const bridge = useBridgeTool();

  describe("upsertRecord", () => {
    const old: DbRecord = {
      id: "L1",
      ledgerName: "Old name",
      ledgerGstIn: "27AAAAA0000A1Z5",
      openingBalance: 5,
      updateOn: 1700000000000,
      isActive: "Y",
    };

    it("updates an existing id in place: absent fields untouched, null written, updateOn 0", async () => {
      await companyWithLedgers("up-existing", [old, { ...old, id: "L9" }]);
      const record = { id: "L1", ledgerName: "New name", ledgerGstIn: null, updateOn: 1800000000000 };
      expect(await upsertRecord(LEDGERS, record)).toBe(1);
      expect(await ledger("L1")).toEqual({
        id: "L1",
        ledgerName: "New name",
        ledgerGstIn: null,
        openingBalance: 5,
        updateOn: 0,
        isActive: "Y",
      });
      expect(await ledger("L9")).toEqual({ ...old, id: "L9" });
      // Matched rows count even when nothing differs, so the same save again is no insert.
      expect(await upsertRecord(LEDGERS, record)).toBe(1);
      expect(await ledgers()).toHaveLength(2);
      expect(record.updateOn).toBe(1800000000000);
    });

    it("inserts a new id with updateOn 0", async () => {
      await companyWithLedgers("up-new", [old]);
      expect(await upsertRecord(LEDGERS, { id: "L2", ledgerName: "Fresh", updateOn: 55 })).toBe(1);
      expect(await ledger("L2")).toEqual({
        id: "L2",
        ledgerName: "Fresh",
        ledgerGstIn: null,
        openingBalance: null,
        updateOn: 0,
        isActive: null,
      });
    });

    it("two saves of the same new id at once both land, each writing only its own fields", async () => {
      await companyWithLedgers("up-race");
      const results = await Promise.all([
        upsertRecord(LEDGERS, { id: "N1", ledgerName: "First", updateOn: 7 }),
        upsertRecord(LEDGERS, { id: "N1", ledgerGstIn: "27AAPFU0939F1ZV", openingBalance: 12 }),
      ]);
      expect(results).toEqual([1, 1]);
      expect(await ledgers()).toEqual([
        { id: "N1", ledgerName: "First", ledgerGstIn: "27AAPFU0939F1ZV", openingBalance: 12, updateOn: 0, isActive: null },
      ]);
    });

    it("matches field names to columns without regard to case", async () => {
      await companyWithLedgers("up-case");
      expect(await upsertRecord(LEDGERS, { id: "L4", ledgerGstin: "29BBBBB1111B1Z1" })).toBe(1);
      expect(await upsertRecord(LEDGERS, { id: "L4", LEDGERNAME: "Upper" })).toBe(1);
      expect(await ledger("L4")).toMatchObject({ ledgerGstIn: "29BBBBB1111B1Z1", ledgerName: "Upper" });
    });

    it("writes nothing and returns 0 for a field that is no column", async () => {
      await companyWithLedgers("up-bad-field", [old]);
      expect(await upsertRecord(LEDGERS, { id: "L1", ledgerName: "X", noSuchColumn: 1 })).toBe(0);
      expect(await upsertRecord(LEDGERS, { id: "L3", noSuchColumn: 1 })).toBe(0);
      expect(await ledgers()).toEqual([old]);
      expect(logged()).toContain("has no column named noSuchColumn");
    });

    it("keeps no stamp in a table without `updateOn`, also when the record carries its cloud stamp", async () => {
      signIn("up-no-stamp");
      await createOrUpgradeTable("APP_PREFERENCE", TableNames.APP_PREFERENCE);
      const setting = { id: "BOOKS_gstMode", category: "BOOKS", configKey: "gstMode", configNo: null, configValue: "FCM" };
      expect(await upsertRecord("APP_PREFERENCE", { ...setting, updateOn: 1800000000000 })).toBe(1);
      expect(await upsertRecord("APP_PREFERENCE", { id: "BOOKS_gstMode", configValue: "RCM", updateOn: 1800000000001 })).toBe(1);
      expect(await new SelectQueryBuilder().from("APP_PREFERENCE").getRows()).toEqual([{ ...setting, configValue: "RCM" }]);
      expect(await listTableColumns("APP_PREFERENCE")).toEqual(["id", "category", "configKey", "configNo", "configValue"]);
    });
  });

  describe("statement functions", () => {
    it("return the rows affected", async () => {
      await companyWithLedgers("stmt-ok");
      expect(
        await runStatementWithParams(`INSERT INTO ${LEDGERS} (id, isActive) VALUES (?, ?), (?, ?)`, [
          "a",
          "Y",
          "b",
          "Y",
        ]),
      ).toBe(2);
      expect(await insertRecord(LEDGERS, { id: "c", ledgerName: "C", isActive: "X" })).toBe(1);
      expect(await updateRecords(LEDGERS, { isActive: "N" }, { isActive: "Y" })).toBe(2);
      expect(await runStatement(`DELETE FROM ${LEDGERS} WHERE isActive = 'N'`)).toBe(2);
      expect(await ledgers()).toEqual([
        { id: "c", ledgerName: "C", ledgerGstIn: null, openingBalance: null, updateOn: null, isActive: "X" },
      ]);
    });

    it.each<[string, () => Promise<number>, string]>([
      ["a syntax error", () => runStatement("INSRT INTO x"), "syntax error"],
      ["a missing table", () => insertRecord("NO_SUCH_TABLE", { id: "z" }), "no such table: NO_SUCH_TABLE"],
      ["a duplicate id", () => insertRecord(LEDGERS, { id: "keep", ledgerName: "again" }), "UNIQUE constraint failed"],
      ["a missing column", () => updateRecords(LEDGERS, { nope: 1 }, { id: "keep" }), "no such column: nope"],
      ["an empty record", () => insertRecord(LEDGERS, {}), "Invalid data for INSERT query"],
      ["empty update data", () => updateRecords(LEDGERS, {}, { id: "keep" }), "Invalid data for UPDATE query"],
      ["an empty filter", () => updateRecords(LEDGERS, { ledgerName: "all" }, {}), "Invalid filter for UPDATE query"],
    ])("log and return 0 on %s, changing nothing", async (label, statement, message) => {
      const kept = { id: "keep", ledgerName: "kept", ledgerGstIn: null, openingBalance: 1, updateOn: 2, isActive: "Y" };
      await companyWithLedgers(`fail-${label}`, [kept]);
      log.mockClear();
      await expect(statement()).resolves.toBe(0);
      expect(logged()).toContain(message);
      expect(await ledgers()).toEqual([kept]);
    });
  });

  describe("listTableColumns", () => {
    it("lists the columns in table order and logs them", async () => {
      await companyWithLedgers("columns");
      expect(await listTableColumns(LEDGERS)).toEqual(LEDGER_COLUMNS);
      expect(logged()).toContain(JSON.stringify(LEDGER_COLUMNS));
    });

    it("gives [] for a table that does not exist", async () => {
      await companyWithLedgers("columns");
      expect(await listTableColumns("NO_SUCH_TABLE")).toEqual([]);
    });

    it("raises for an empty table name", async () => {
      await companyWithLedgers("columns");
      await expect(listTableColumns("")).rejects.toThrow("Invalid table name");
    });
  });

  describe("the company of the signed-in user", () => {
    it("cleans the company id into the file name", async () => {
      signIn("Ab-12_x.y/z");
      expect((await openCompanyDatabase())?.path).toBe("sqlite:Ab-12_xyz.db");
      await companyWithLedgers("Ab-12_x.y/z", [{ id: "n1" }]);
      expect(filesUnder(bridge.dataDir)).toContain("Ab-12_xyz.db");
    });

    it("works with a company id made only of removed characters", async () => {
      await companyWithLedgers("./", [{ id: "dot", ledgerName: "only dots" }]);
      expect((await openCompanyDatabase())?.path).toBe("sqlite:.db");
      expect(filesUnder(bridge.dataDir)).toContain(".db");
      expect(await ledger("dot")).toMatchObject({ ledgerName: "only dots" });
    });

    it("sends each statement to the company signed in when it starts", async () => {
      await companyWithLedgers("SwitchA");
      expect(await upsertRecord(LEDGERS, { id: "a1", ledgerName: "of A" })).toBe(1);
      await companyWithLedgers("SwitchB");
      expect(await upsertRecord(LEDGERS, { id: "b1", ledgerName: "of B" })).toBe(1);
      expect((await ledgers()).map((row) => row.id)).toEqual(["b1"]);
      signIn("SwitchA");
      expect((await ledgers()).map((row) => row.id)).toEqual(["a1"]);
      expect(filesUnder(bridge.dataDir)).toEqual(expect.arrayContaining(["SwitchA.db", "SwitchB.db"]));
    });
  });

  describe("the kept handle", () => {
    const loads = () => bridge.requests.filter((request) => request.op === "db.load").length;

    it("loads a company database once for many statements", async () => {
      await companyWithLedgers("kept-once");
      const before = loads();
      await Promise.all([upsertRecord(LEDGERS, { id: "1" }), upsertRecord(LEDGERS, { id: "2" })]);
      await runStatement("SELECT no_such_function()");
      await ledgers();
      expect(loads()).toBe(before);
    });

    it("loads again and carries on after the bridge closed its pools", async () => {
      await companyWithLedgers("kept-closed", [{ id: "c1" }]);
      const before = loads();
      await invokeHost("db.close", {});
      expect(await upsertRecord(LEDGERS, { id: "c2" })).toBe(1);
      expect(loads()).toBe(before + 1);
      expect((await ledgers()).map((row) => row.id)).toEqual(["c1", "c2"]);
    });

    it("loads again and carries on after the host started anew", async () => {
      await companyWithLedgers("kept-restart", [{ id: "r1" }]);
      const before = loads();
      await bridge.restart();
      expect((await ledgers()).map((row) => row.id)).toEqual(["r1"]);
      expect(loads()).toBe(before + 1);
      expect(await upsertRecord(LEDGERS, { id: "r2" })).toBe(1);
    });

    it("does not keep a failed load", async () => {
      signIn("kept-failed-load");
      bridge.intercept = (request) => {
        bridge.intercept = undefined;
        if (request.op === "db.load") throw new Error("disk is full");
      };
      expect(await runStatement("CREATE TABLE t (a)")).toBe(0);
      expect(logged()).toContain("disk is full");
      await runStatement("CREATE TABLE t (a)");
      expect(await runStatementWithParams("INSERT INTO t (a) VALUES (?)", [1])).toBe(1);
    });
  });
});

describe("with nobody signed in", () => {
  const bridge = useBridgeTool();

  it("statements return 0, reads raise, and nothing is written anywhere", async () => {
    clearSession();
    expect(await openCompanyDatabase()).toBeUndefined();
    expect(await runStatement("CREATE TABLE t (a)")).toBe(0);
    expect(await runStatementWithParams("CREATE TABLE t (a)", [])).toBe(0);
    expect(await insertRecord("t", { a: 1 })).toBe(0);
    expect(await updateRecords("t", { a: 1 }, { a: 2 })).toBe(0);
    expect(await upsertRecord("t", { id: "x", a: 1 })).toBe(0);
    expect(logged()).toContain("company database is not available");
    await expect(listTableColumns("t")).rejects.toThrow("company database is not available");
    await expect(new SelectQueryBuilder().from("t").getRows()).rejects.toThrow(
      "company database is not available",
    );
    await expect(new SelectQueryBuilder().from("t").get("x")).rejects.toThrow(
      "company database is not available",
    );
    expect(bridge.requests).toEqual([]);
    expect(filesUnder(bridge.dataDir)).toEqual([]);
  });

  it("treats a user record without a company id like nobody", async () => {
    signIn("");
    expect(await openCompanyDatabase()).toBeUndefined();
    expect(await runStatement("CREATE TABLE t (a)")).toBe(0);
    expect(filesUnder(bridge.dataDir)).toEqual([]);
  });
});
