// Schema upkeep against the real bridge tool and real SQLite files.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../session/session";
import { signIn, useBridgeTool } from "../testing/bridgeFixture";
import { insertRecord, runStatement, type DbRecord } from "./database";
import { requireCompanyDatabase } from "./companyDatabase";
import { SelectQueryBuilder } from "./queryBuilder";
import { TableNames, ViewNames, type TableName } from "./schema";
import { addMissingColumns, createOrUpgradeTable, runSchemaCheck } from "./upkeep";
import { SyncTableNames } from "./schema/syncTables";
import { captureConsole } from "../testing/consoleCapture";

const TABLE_ORDER = [
  "APP_LEDGER_MASTER", "APP_LEDGER_ACCOUNT", "APP_AC_VOUCHER", "APP_AC_VOUCHER_REFS",
  "INVENTORY_MASTER", "INVENTORY_PRICING", "INVENTORY_STOCKS", "INVENTORY_VALUATION",
  "INVENTORY_STATEMENT", "INVENTORY_CATEGORY", "INVENTORY_CURRENCY", "INVENTORY_GODOWN",
  "INVENTORY_HSN_MASTER", "INVENTORY_IMEI", "INVENTORY_SCHEMES", "INVENTORY_UNITS",
  "INVENTORY_BOM_ITEM", "INVENTORY_BOM_MASTER", "APP_VOUCHER_SETUP", "INV_VOUCHER_ITEM",
  "INV_VOUCHER_MASTER", "PLACE_LIST", "SUNDRY_MASTER", "STATUTORY_MASTER", "GST_ON_RATE",
  "APP_PREFERENCE", "LOGISTICS_VEHICLES", "LOGISTICS_DRIVERS", "LOGISTICS_ROUTES",
  "LOGISTICS_CONSIGNMENTS", "LOGISTICS_CONSIGNMENT_ITEMS", "LOGISTICS_TRIPS", "APP_CLAIMS",
];

// Column counts of each table, and declarations that are easy to get wrong.
const TABLE_SHAPES: [TableName, number, [string, string][]][] = [
  ["APP_LEDGER_MASTER", 65, [["id", "TEXT PRIMARY KEY"], ["ledgerGstIn", "TEXT"], ["isVisible", "TEXT"]]],
  ["APP_LEDGER_ACCOUNT", 29, [["id", "TEXT PRIMARY KEY NOT NULL"], ["refOnAccountTotal", "INTEGER"]]],
  ["APP_AC_VOUCHER", 39, [["Mode", "TEXT"], ["vchType", "INTEGER"], ["taxPercentage", "TEXT"]]],
  ["APP_AC_VOUCHER_REFS", 14, [["vchNO", "TEXT"], ["createdOn", "INTEGER"], ["createdBy", "TEXT"]]],
  ["INVENTORY_MASTER", 66, [["cid", "TEXT NOT NULL"], ["warrenty", "TEXT"], ["mnfCompanyId", "TEXT"]]],
  ["INVENTORY_PRICING", 63, [["cid", "TEXT NOT NULL"], ["priceExclTax10", "INTEGER"]]],
  ["INVENTORY_STOCKS", 125, [["cid", "TEXT NOT NULL"], ["warrenty", "INTEGER"], ["lastValuation", "INTEGER"]]],
  ["INVENTORY_VALUATION", 21, [["iId", "TEXT"]]],
  ["INVENTORY_STATEMENT", 13, [["strDate", "INTEGER"], ["clRate", "INTEGER"]]],
  ["INVENTORY_CATEGORY", 11, [["pId", "TEXT"]]],
  ["INVENTORY_CURRENCY", 10, [["currValue", "INTEGER"]]],
  ["INVENTORY_GODOWN", 9, [["godownName", "TEXT"]]],
  ["INVENTORY_HSN_MASTER", 10, [["hsnNo", "TEXT"]]],
  ["INVENTORY_IMEI", 15, [["status", "TEXT"]]],
  ["INVENTORY_SCHEMES", 10, [["updateOn", "INTEGER"], ["isActive", "TEXT"]]],
  ["INVENTORY_UNITS", 14, [["isSimple", "INTEGER"]]],
  ["INVENTORY_BOM_ITEM", 12, [["itemQnty", "INTEGER"]]],
  ["INVENTORY_BOM_MASTER", 12, [["bomUnit", "TEXT"]]],
  ["APP_VOUCHER_SETUP", 25, [["ModifyBy", "TEXT"], ["rOffLedgerId", "TEXT"]]],
  ["INV_VOUCHER_ITEM", 94, [["id", "TEXT PRIMARY KEY"], ["descripiton", "TEXT"], ["batchNo", "INTEGER"], ["treadDiscAmount", "INTEGER"]]],
  ["INV_VOUCHER_MASTER", 128, [["deliveyAddress", "TEXT"], ["cashDiscAMount", "INTEGER"], ["parentVChNo", "TEXT"], ["returnVChType", "INTEGER"], ["totalWeight", "TEXT"]]],
  ["PLACE_LIST", 11, [["placeCode", "INTEGER"]]],
  ["SUNDRY_MASTER", 11, [["description2", "TEXT"]]],
  ["STATUTORY_MASTER", 19, [["id", "TEXT PRIMARY KEY"], ["taxAbility", "TEXT"]]],
  ["GST_ON_RATE", 11, [["id", "TEXT PRIMARY KEY"], ["cgstP", "INTEGER"]]],
  ["APP_PREFERENCE", 5, [["configNo", "INTEGER"]]],
  ["LOGISTICS_VEHICLES", 22, [["vehicleNo", "TEXT NOT NULL"], ["isActive", "TEXT DEFAULT 'Y'"]]],
  ["LOGISTICS_DRIVERS", 14, [["licenseNo", "TEXT NOT NULL"]]],
  ["LOGISTICS_ROUTES", 10, [["baseRate", "REAL"]]],
  ["LOGISTICS_CONSIGNMENTS", 27, [["lrDate", "INTEGER NOT NULL"], ["totalQty", "INTEGER"]]],
  ["LOGISTICS_CONSIGNMENT_ITEMS", 11, [["lrId", "TEXT NOT NULL"]]],
  ["LOGISTICS_TRIPS", 17, [["tripNo", "TEXT NOT NULL"], ["isActive", "TEXT DEFAULT 'Y'"]]],
  ["APP_CLAIMS", 14, [["kind", "TEXT NOT NULL"], ["amount", "REAL"], ["isActive", "TEXT DEFAULT 'Y'"]]],
];

// Output column counts of the views; "all columns" views count their table's columns.
const VIEW_WIDTHS: { [view: string]: number } = {
  VIEW_INV_CATEGORY: 7,
  VIEW_ITEM_GROUP: 6,
  VIEW_INVENTORY_MIN_LIST: 32,
  VIEW_INVENTORY: 101,
  VIEW_INVENTORY_PRICING: 75,
  VIEW_INVENTORY_POS: 79,
  VIEW_INVENTORY_POS2: 125,
  VIEW_INV_VOUCHER: 94 + 39, // the line's columns, 38 named ones and `packing`
  VIEW_INV_VOUCHER_TAX: 11,
  VIEW_INV_VOUCHER_GST: 23,
  VIEW_INV_VOUCHER_HSN: 26,
  VIEW_INV_VOUCHER_HSN_SUMMARY: 12,
  VIEW_LEDGER_ACCOUNT: 32,
};
const voucherRegisters = Object.keys(ViewNames).slice(12, 28);
const accountingRegisters = Object.keys(ViewNames).slice(28, 36);
for (const view of voucherRegisters) VIEW_WIDTHS[view] = 128 + 2;
for (const view of accountingRegisters) VIEW_WIDTHS[view] = 39 + 4;

type ColumnInfo = { name: string; type: string; notnull: number; dflt_value: string | null; pk: number };

async function select<R>(query: string, values: (string | number)[] = []): Promise<R[]> {
  return (await requireCompanyDatabase()).select<R>(query, values);
}

/** The declaration SQLite holds for each column, rebuilt from PRAGMA table_info. */
async function storedColumns(table: string): Promise<[string, string][]> {
  const rows = await select<ColumnInfo>(`PRAGMA table_info(${table})`);
  return rows.map((row) => {
    let declaration = row.type;
    if (row.pk) declaration += " PRIMARY KEY";
    if (row.notnull) declaration += " NOT NULL";
    if (row.dflt_value !== null) declaration += ` DEFAULT ${row.dflt_value}`;
    return [row.name, declaration];
  });
}

const catalogue = () =>
  select<{ type: string; name: string; sql: string }>(
    "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
  );
const objectNames = async (type: string) =>
  (await catalogue()).filter((row) => row.type === type).map((row) => row.name);
const defaultLedgerRows = () =>
  new SelectQueryBuilder().from("APP_LEDGER_MASTER").where("createBy = ?", ["APPLICATION"]).orderBy("slNo").getRows();

let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole().log;
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});
const loggedLines = () => log.mock.calls.map((call) => call.map((part) => (typeof part === "string" ? part : JSON.stringify(part))).join(" "));

describe("table definitions", () => {
  it("list the 33 tables in creation order", () => {
    expect(Object.keys(TableNames)).toEqual(TABLE_ORDER);
  });

  it.each(TABLE_SHAPES)("%s has %i columns with its declarations", (table, count, declarations) => {
    const columns = TableNames[table] as { [column: string]: string };
    expect(Object.keys(columns)).toHaveLength(count);
    expect(Object.keys(columns)[0]).toBe("id");
    for (const [column, declaration] of declarations) expect(columns[column]).toBe(declaration);
  });
});

describe("runSchemaCheck through the bridge", () => {
  const bridge = useBridgeTool();
  afterEach(() => {
    bridge.intercept = undefined;
  });

  describe("on a new, empty database", () => {
    const started = Date.now();
    let firstRunLog: string[] = [];

    it("creates every table with its definition's columns and declarations, in order", async () => {
      signIn("new-company");
      await runSchemaCheck();
      firstRunLog = loggedLines();
      expect(firstRunLog.some((line) => line.includes("Error in schema check"))).toBe(false);
      // The synchronisation's own tables follow the company's (sqlite_sequence is SQLite's,
      // made for their AUTOINCREMENT keys).
      const tables = (await objectNames("table")).filter((name) => name !== "sqlite_sequence");
      expect(tables).toEqual([...TABLE_ORDER, ...Object.keys(SyncTableNames)]);
      for (const table of TABLE_ORDER) {
        expect(await storedColumns(table), table).toEqual(Object.entries(TableNames[table as TableName]));
      }
      for (const [table, columns] of Object.entries(SyncTableNames)) {
        expect((await storedColumns(table)).map(([column]) => column), table).toEqual(Object.keys(columns));
      }
      // Each CREATE TABLE logged once, in creation order.
      expect(
        firstRunLog.filter((line) => line.startsWith("CREATE TABLE")).map((line) => line.split(" ")[5]),
      ).toEqual([...TABLE_ORDER, ...Object.keys(SyncTableNames)]);
    });

    it("creates all 37 views in order, each queryable while the tables are empty", async () => {
      signIn("new-company");
      expect(await objectNames("view")).toEqual(Object.keys(ViewNames));
      for (const view of Object.keys(ViewNames)) {
        expect(await select(`SELECT * FROM ${view}`), view).toEqual([]);
        const columns = (await storedColumns(view)).map(([name]) => name);
        expect(columns, view).toHaveLength(VIEW_WIDTHS[view]!);
      }
      const ledgerAccount = (await storedColumns("VIEW_LEDGER_ACCOUNT")).map(([name]) => name);
      expect(ledgerAccount.slice(19, 27)).toEqual([
        "ledgerName", "ledgerAlias", "parentId", "ledgerId:1", "activeLedger", "groupName", "parentId:1", "nature",
      ]);
    });

    it("writes exactly the 19 default ledgers of the signed-in company", async () => {
      signIn("new-company");
      const rows = await new SelectQueryBuilder().from("APP_LEDGER_MASTER").orderBy("slNo").getRows();
      expect(rows.map((row) => [row.slNo, row.ledgerName, row.groupId])).toEqual([
        [1, "CASH", 16], [2, "SALES ACCOUNT", 11], [3, "PURCHASE ACCOUNT", 10], [4, "UPI", 13],
        [5, "BANK", 13], [6, "DEBIT/CREDIT CARD", 13], [7, "SUPPLIER/CREDITOR", 25],
        [8, "WALK-IN-CUSTOMER", 26], [9, "EXPENSE", 5], [10, "INCOME", 6], [11, "GST", 18],
        [12, "VAT", 5], [13, "EXCISE DUTY", 5], [14, "TRANSPORT/IMPORT FEE", 5], [15, "TCS", 18],
        [16, "SALES/PURCHASE ADJUSTMENT", 5], [17, "EXTRA CHARGES", 5], [18, "ROUND-OFF", 5],
        [19, "STOCK-LEDGER", 24],
      ]);
      for (const row of rows) {
        expect(row.id).toMatch(/^[A-Za-z0-9]{20}$/);
        expect(row).toMatchObject({ ledgerAlias: row.ledgerName, cid: "new-company", createBy: "APPLICATION", isActive: "Y" });
        expect(row.createOn).toBeGreaterThanOrEqual(started);
        expect(row.createOn).toBeLessThanOrEqual(Date.now());
        // Stamped with the time of its creation, never 0.
        expect(row.updateOn).toBe(row.createOn);
      }
      expect(new Set(rows.map((row) => row.id)).size).toBe(19);
      const walkIn = rows[7]!;
      expect(walkIn).toMatchObject({
        groupId: 26, parentId: 2, groupName: "SUNDRY DEBTOR", nature: "ASSET", parentName: "",
        crdr: "", inventoryValue: "", debit: 0, credit: 0, balance: 0, modifyBy: "", modifyOn: 0,
      });
      // Columns outside the template stay NULL.
      expect(walkIn).toMatchObject({ taxRate: null, ledgerGstInRegType: null, openingBalance: null, isVisible: null });
      expect(rows.find((row) => row.slNo === 11)).toMatchObject({ groupName: "DUTIES AND TAXES", nature: "LIABILITY", parentId: 4 });
    });

    it("changes nothing on a second run and writes no second ledger", async () => {
      signIn("new-company");
      const before = { catalogue: await catalogue(), ledgers: await defaultLedgerRows() };
      log.mockClear();
      await runSchemaCheck();
      expect({ catalogue: await catalogue(), ledgers: await defaultLedgerRows() }).toEqual(before);
      const lines = loggedLines();
      expect(lines.filter((line) => line.startsWith("ledgerSlNoExists: "))).toEqual(
        Array.from({ length: 19 }, (_, i) => `ledgerSlNoExists: ${i + 1}`),
      );
      expect(lines.some((line) => line.includes("adding column"))).toBe(false);
      expect(lines.some((line) => line.includes("view not dropped"))).toBe(false);
      // On the first run, every drop failed: there was no view yet. That is logged, not fatal.
      expect(firstRunLog.filter((line) => line.includes("view not dropped"))).toHaveLength(37);
    });
  });

  it("appends a missing column at the end: NULL in existing rows, or the default", async () => {
    signIn("older-program");
    // A vehicle table as an older program made it, without `cid` and `isActive`.
    await runStatement("CREATE TABLE LOGISTICS_VEHICLES (id TEXT PRIMARY KEY NOT NULL, vehicleNo TEXT NOT NULL, pucExpiry INTEGER, updateOn INTEGER)");
    expect(await insertRecord("LOGISTICS_VEHICLES", { id: "v1", vehicleNo: "KA01AB1234", pucExpiry: 5 })).toBe(1);
    // A column of a newer program is left alone.
    await runStatement("CREATE TABLE LOGISTICS_ROUTES (id TEXT PRIMARY KEY NOT NULL, routeName TEXT, laterColumn TEXT)");
    await runSchemaCheck();

    const vehicleColumns = (await storedColumns("LOGISTICS_VEHICLES")).map(([name]) => name);
    const definition = Object.keys(TableNames.LOGISTICS_VEHICLES);
    expect(vehicleColumns.slice(0, 4)).toEqual(["id", "vehicleNo", "pucExpiry", "updateOn"]);
    expect(vehicleColumns.slice(4)).toEqual(definition.filter((c) => !["id", "vehicleNo", "pucExpiry", "updateOn"].includes(c)));
    expect(vehicleColumns.at(-1)).toBe("isActive");
    expect(await new SelectQueryBuilder().from("LOGISTICS_VEHICLES").get("v1")).toMatchObject({
      vehicleNo: "KA01AB1234", pucExpiry: 5, cid: null, vehicleModel: null, isActive: "Y",
    });
    expect(loggedLines().some((line) => line.includes("alter table LOGISTICS_VEHICLES add column cid TEXT "))).toBe(true);
    expect((await storedColumns("LOGISTICS_ROUTES")).map(([name]) => name)).toEqual([
      "id", "routeName", "laterColumn", ...Object.keys(TableNames.LOGISTICS_ROUTES).slice(2),
    ]);
    expect(await objectNames("view")).toHaveLength(37);
  });

  it("replaces a view an older program left behind", async () => {
    signIn("old-view");
    await runStatement("CREATE VIEW VIEW_PAYMENT AS SELECT 1 AS oldColumn");
    await runSchemaCheck();
    const columns = (await storedColumns("VIEW_PAYMENT")).map(([name]) => name);
    expect(columns).toContain("drLedgerName");
    expect(columns).not.toContain("oldColumn");
  });

  // All drops, and then all creations, go to the host in one request; when it fails, every
  // view must still be dropped or made, in order, and logged as before.
  it.each<[string, string, string[], string[]]>([
    ["views missing from an older program", "DROP VIEW VIEW_INVENTORY; DROP VIEW VIEW_LEDGER_ACCOUNT", ["VIEW_INVENTORY", "VIEW_LEDGER_ACCOUNT"], []],
    ["a view name taken by a table", "DROP VIEW VIEW_PAYMENT; CREATE TABLE VIEW_PAYMENT (id TEXT)", ["VIEW_PAYMENT"], ["VIEW_PAYMENT"]],
  ])("with %s, every other view is dropped and made again in order", async (label, change, notDropped, notMade) => {
    signIn(`views-${notMade.length}`);
    await runSchemaCheck();
    await runStatement(change);
    await runStatement("CREATE VIEW VIEW_OLD_MARK AS SELECT 1 AS x");
    // The older definition of a view still in place is replaced.
    await runStatement("DROP VIEW VIEW_CONTRA");
    await runStatement("CREATE VIEW VIEW_CONTRA AS SELECT 1 AS oldColumn");
    log.mockClear();
    await runSchemaCheck();

    const lines = loggedLines();
    const notDroppedLogged = lines.filter((line) => line.includes("view not dropped")).map((line) => JSON.parse(line).view);
    expect(notDroppedLogged, label).toEqual(notDropped);
    expect(lines.filter((line) => line.includes("view dropped"))).toHaveLength(37 - notDropped.length);
    expect(lines.filter((line) => line.startsWith("views :"))).toHaveLength(37);
    expect(lines.filter((line) => line.includes("statement failed"))).toHaveLength(notMade.length);
    const views = Object.keys(ViewNames).filter((view) => !notMade.includes(view));
    // A view the upkeep does not know is left alone, and listed before those it made again.
    expect(await objectNames("view")).toEqual(["VIEW_OLD_MARK", ...views]);
    expect((await storedColumns("VIEW_CONTRA")).map(([name]) => name)).not.toContain("oldColumn");
    expect(lines.some((line) => line.startsWith("Error in schema check"))).toBe(false);
  });

  it("drops the views one by one when the request dropping them together fails", async () => {
    signIn("drops-refused");
    await runSchemaCheck();
    const dropRequests = () => bridge.requests.filter((request) => String(request.query).includes("DROP VIEW"));
    const before = dropRequests().length;
    bridge.intercept = ({ query }) => {
      if (String(query).includes("DROP VIEW") && String(query).includes(";")) throw new Error("database is locked");
    };
    log.mockClear();
    await runSchemaCheck();

    // The request remaking them all, the one dropping all 37, then one for each view.
    expect(dropRequests().length - before).toBe(1 + 1 + 37);
    const lines = loggedLines();
    expect(lines.filter((line) => line.includes("view dropped"))).toHaveLength(37);
    expect(lines.some((line) => line.includes("view not dropped"))).toBe(false);
    expect(await objectNames("view")).toEqual(Object.keys(ViewNames));

    // Unhindered, an up-to-date run drops them all in one request.
    bridge.intercept = undefined;
    const second = dropRequests().length;
    await runSchemaCheck();
    expect(dropRequests().length - second).toBe(1);
  });

  it("remakes the views of an up-to-date database in one request, and takes the steps when it fails", async () => {
    signIn("remake-refused");
    await runSchemaCheck();
    const isRemake = (query: unknown) => String(query).includes("DROP VIEW") && String(query).includes("CREATE VIEW");
    const requestsOfRun = async () => {
      const before = bridge.requests.length;
      log.mockClear();
      await runSchemaCheck();
      return { requests: bridge.requests.slice(before).map((request) => String(request.query ?? "")), lines: loggedLines() };
    };

    const unhindered = await requestsOfRun();
    expect(unhindered.requests.filter(isRemake)).toHaveLength(1);
    expect(unhindered.requests.filter((query) => query.includes("VIEW"))).toHaveLength(1);
    const viewsBefore = await objectNames("view");
    expect(viewsBefore).toEqual(Object.keys(ViewNames));

    bridge.intercept = ({ query }) => {
      if (isRemake(query)) throw new Error("database is locked");
    };
    const refused = await requestsOfRun();
    // The drops, then the creations, each in a request of their own, after the refused one.
    expect(refused.requests.filter((query) => query.includes("VIEW")).map((query) => (isRemake(query) ? "remake" : query.split(";")[1]?.trim().split(" ").slice(0, 2).join(" ")))).toEqual([
      "remake",
      "DROP VIEW",
      "CREATE VIEW",
    ]);
    // The same log as the run in one request, and the same views in the same order.
    const withoutResults = (lines: string[]) => lines.map((line) => line.replace(/"result":.*\}$/, ""));
    expect(withoutResults(refused.lines)).toEqual(withoutResults(unhindered.lines));
    expect(await objectNames("view")).toEqual(viewsBefore);
  });

  it.each<[string, TableName, string, string]>([
    [
      "a NOT NULL column into a table with rows",
      "LOGISTICS_CONSIGNMENTS",
      "CREATE TABLE LOGISTICS_CONSIGNMENTS (id TEXT PRIMARY KEY NOT NULL, lrNo TEXT NOT NULL)",
      "Cannot add a NOT NULL column",
    ],
    [
      "a column whose name exists in another letter case",
      "APP_VOUCHER_SETUP",
      "CREATE TABLE APP_VOUCHER_SETUP (id TEXT PRIMARY KEY NOT NULL, modifyBy TEXT)",
      "duplicate column name: ModifyBy",
    ],
  ])("a refused addition (%s) stops the run at that table", async (label, table, oldTable, reason) => {
    signIn(`refused-${table}`);
    await runStatement(oldTable);
    expect(await insertRecord(table, { id: "old-row", ...(table === "LOGISTICS_CONSIGNMENTS" ? { lrNo: "7" } : {}) })).toBe(1);
    await expect(runSchemaCheck(), label).resolves.toBeUndefined();

    const lines = loggedLines();
    expect(lines.some((line) => line.startsWith("Error in schema check") && line.includes(reason))).toBe(true);
    const stopAt = TABLE_ORDER.indexOf(table);
    // The old table first (it was there before), then those before it in order; none after it.
    expect(await objectNames("table")).toEqual([table, ...TABLE_ORDER.slice(0, stopAt)]);
    expect(await objectNames("view")).toEqual([]);
    expect(await select("SELECT id FROM APP_LEDGER_MASTER")).toEqual([]);
  });

  it("builds CREATE TABLE from the definition, and refuses a nameless or malformed one", async () => {
    signIn("statement-text");
    expect(await createOrUpgradeTable("LOGISTICS_ROUTES", TableNames.LOGISTICS_ROUTES)).toBe(
      "CREATE TABLE IF NOT EXISTS LOGISTICS_ROUTES (id TEXT PRIMARY KEY NOT NULL, routeName TEXT, " +
        "sourcePlace TEXT, destinationPlace TEXT, distanceKm REAL, estimatedHours REAL, baseRate REAL, " +
        "updateOn INTEGER, createOn INTEGER, isActive TEXT DEFAULT 'Y')",
    );
    for (const [name, columns] of [["", { id: "TEXT" }], ["T", null], ["T", ["id TEXT"]], ["T", "id TEXT"]] as const) {
      await expect(createOrUpgradeTable(name, columns as never)).rejects.toThrow("Invalid table name or columns");
      await expect(addMissingColumns(name, columns as never)).rejects.toThrow("Invalid table name or columns");
    }
    expect(await objectNames("table")).toEqual(["LOGISTICS_ROUTES"]);
  });

  it("never raises when no company database can be opened", async () => {
    clearSession();
    await expect(runSchemaCheck()).resolves.toBeUndefined();
    const lines = loggedLines();
    expect(lines.filter((line) => line.includes("view not dropped"))).toHaveLength(37);
    expect(lines.some((line) => line.startsWith("Error in schema check"))).toBe(true);
  });
});

describe("default ledgers through the bridge", () => {
  const bridge = useBridgeTool();
  afterEach(() => {
    bridge.intercept = undefined;
  });

  const isLookup = (query: unknown, slNo: number, values: unknown) =>
    typeof query === "string" && query.includes("slNo = ?") && Array.isArray(values) && values[0] === slNo;
  const isInsertOf = (query: unknown, slNo: number, values: unknown) =>
    typeof query === "string" && query.startsWith("INSERT INTO APP_LEDGER_MASTER") && Array.isArray(values) && values[1] === slNo;
  const slNos = async () => (await defaultLedgerRows()).map((row) => row.slNo);

  it("stops at a lookup that fails and fills the gap at the next run", async () => {
    signIn("lookup-fails");
    bridge.intercept = ({ query, values }) => {
      if (isLookup(query, 5, values)) throw new Error("disk I/O error");
    };
    await runSchemaCheck();
    expect(await slNos()).toEqual([1, 2, 3, 4]);
    expect(loggedLines().some((line) => line.includes("default ledgers not created") && line.includes("disk I/O error"))).toBe(true);
    bridge.intercept = undefined;
    await runSchemaCheck();
    expect(await slNos()).toEqual(Array.from({ length: 19 }, (_, i) => i + 1));
  });

  it("goes on after an insert that fails, and writes that one at the next run", async () => {
    signIn("insert-fails");
    bridge.intercept = ({ query, values }) => {
      if (isInsertOf(query, 3, values)) throw new Error("database is locked");
    };
    await runSchemaCheck();
    expect(await slNos()).toEqual([1, 2, ...Array.from({ length: 16 }, (_, i) => i + 4)]);
    bridge.intercept = undefined;
    await runSchemaCheck();
    expect(await slNos()).toHaveLength(19);
  });

  it("counts only the serial number: a user's ledger (0) blocks none, an existing 7 is kept", async () => {
    signIn("has-ledgers");
    await runStatement(`CREATE TABLE APP_LEDGER_MASTER (${Object.entries(TableNames.APP_LEDGER_MASTER).map((c) => c.join(" ")).join(", ")})`);
    const userLedger: DbRecord = { id: "u1", slNo: 0, ledgerName: "MY PARTY", cid: "has-ledgers", updateOn: 0 };
    const pulled: DbRecord = { id: "c7", slNo: 7, ledgerName: "SUPPLIERS", cid: "has-ledgers", updateOn: 1700000000000 };
    expect(await insertRecord("APP_LEDGER_MASTER", userLedger)).toBe(1);
    expect(await insertRecord("APP_LEDGER_MASTER", pulled)).toBe(1);
    await runSchemaCheck();
    const rows = await new SelectQueryBuilder().from("APP_LEDGER_MASTER").orderBy("slNo").getRows();
    expect(rows).toHaveLength(20);
    expect(rows.filter((row) => row.slNo === 7).map((row) => row.id)).toEqual(["c7"]);
    // The rows that were there keep their own stamps.
    expect(rows.filter((row) => ["u1", "c7"].includes(String(row.id))).map((row) => [row.id, row.updateOn])).toEqual([
      ["u1", 0],
      ["c7", 1700000000000],
    ]);
  });
});
