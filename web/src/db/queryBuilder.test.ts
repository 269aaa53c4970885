import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { clearSession } from "../session/session";
import { signIn, useBridgeTool } from "../testing/bridgeFixture";
import { insertRecord, runStatement } from "./database";
import { SelectQueryBuilder } from "./queryBuilder";
import type { SqlValue } from "./record";

const builder = () => new SelectQueryBuilder();
const loose = <T>(value: unknown) => value as T;

describe("SelectQueryBuilder.buildQuery", () => {
  it.each<[string, () => SelectQueryBuilder, string, SqlValue[]]>([
    [
      "only a table reads every column of every row",
      () => builder().from("APP_LEDGER_MASTER"),
      "SELECT * FROM APP_LEDGER_MASTER",
      [],
    ],
    [
      "a table and a limit",
      () => builder().from("APP_LEDGER_MASTER").limit(200),
      "SELECT * FROM APP_LEDGER_MASTER LIMIT 200",
      [],
    ],
    [
      "a where clause with its value",
      () => builder().from("APP_LEDGER_MASTER").where("slNo = ?", [3]),
      "SELECT * FROM APP_LEDGER_MASTER WHERE slNo = ?",
      [3],
    ],
    [
      "an aliased table, a left join and an ordering",
      () =>
        builder()
          .from("LOGISTICS_CONSIGNMENTS as lc")
          .leftJoin("APP_LEDGER_MASTER as c", "lc.consignorId = c.id")
          .orderBy("lc.lrDate DESC"),
      "SELECT * FROM LOGISTICS_CONSIGNMENTS as lc LEFT JOIN APP_LEDGER_MASTER as c " +
        "ON lc.consignorId = c.id ORDER BY lc.lrDate DESC",
      [],
    ],
    [
      "the local maximum read of the pull loop",
      () => builder().from("LOGISTICS_VEHICLES").orderBy("updateOn desc").limit(1),
      "SELECT * FROM LOGISTICS_VEHICLES ORDER BY updateOn desc LIMIT 1",
      [],
    ],
    [
      "every part, set in reverse order, still in the fixed clause order",
      () =>
        builder()
          .offset(20)
          .limit(10)
          .orderBy(["total DESC", "c.name"])
          .groupBy(["c.id", "c.name"])
          .where("lc.cid = ? AND lc.isActive = ?", ["A", "Y"])
          .rightJoin("R", "r.id = lc.routeId")
          .innerJoin("APP_LEDGER_MASTER as c", "c.id = lc.consignorId")
          .from("LOGISTICS_CONSIGNMENTS as lc")
          .select(["c.id", "c.name", "SUM(lc.total) AS total"]),
      "SELECT c.id, c.name, SUM(lc.total) AS total FROM LOGISTICS_CONSIGNMENTS as lc " +
        "RIGHT JOIN R ON r.id = lc.routeId INNER JOIN APP_LEDGER_MASTER as c ON c.id = lc.consignorId " +
        "WHERE lc.cid = ? AND lc.isActive = ? GROUP BY c.id, c.name ORDER BY total DESC, c.name " +
        "LIMIT 10 OFFSET 20",
      ["A", "Y"],
    ],
    [
      "a second where replaces the first with its values",
      () => builder().from("T").where("a = ? AND b = ?", [1, 2]).where("c = ?", ["x"]),
      "SELECT * FROM T WHERE c = ?",
      ["x"],
    ],
    [
      "later select, groupBy, orderBy, limit and offset replace earlier ones",
      () =>
        builder()
          .from("T")
          .select("a")
          .select("b")
          .groupBy("a")
          .groupBy("b")
          .orderBy("a")
          .orderBy("b")
          .limit(5)
          .limit(0)
          .offset(3)
          .offset(0),
      "SELECT b FROM T GROUP BY b ORDER BY b LIMIT 0 OFFSET 0",
      [],
    ],
    [
      "the table text is kept untrimmed",
      () => builder().from(" T "),
      "SELECT * FROM  T ",
      [],
    ],
  ])("%s", (_, make, query, params) => {
    expect(make().buildQuery()).toEqual({ query, params });
  });

  it("returns a copy of the where values", () => {
    const values: SqlValue[] = ["A"];
    const b = builder().from("T").where("cid = ?", values);
    values.push("B");
    const built = b.buildQuery();
    built.params.push("C");
    expect(b.buildQuery().params).toEqual(["A"]);
  });

  it.each([
    ["no table", () => builder().select("a").limit(1), "Table name is required"],
    ["an offset without a limit", () => builder().from("T").offset(10), "OFFSET requires LIMIT to be set"],
  ])("refuses to build with %s (only when built)", (_, make, message) => {
    const b = make();
    expect(() => b.buildQuery()).toThrow(message);
  });
});

describe("SelectQueryBuilder setting operations", () => {
  const columns = "Columns must be a non-empty string or array";
  const table = "Table name must be a non-empty string";
  const joinTable = "Join table must be a non-empty string";
  const joinCondition = "Join condition must be a non-empty string";
  const where = "Where clause must be a non-empty string";
  const groupBy = "Group By columns must be a non-empty string or array";
  const orderBy = "Order By clauses must be a non-empty string or array";
  const limit = "Limit must be a non-negative integer";
  const offset = "Offset must be a non-negative integer";
  const b = builder();

  it.each<[string, () => unknown, string]>([
    ["select()", () => b.select(loose<string>(undefined)), columns],
    ["select('')", () => b.select(""), columns],
    ["select([])", () => b.select([]), columns],
    ["from('   ')", () => b.from("   "), table],
    ["from('')", () => b.from(""), table],
    ["from(42)", () => b.from(loose<string>(42)), table],
    ["innerJoin(' ', cond)", () => b.innerJoin(" ", "a = b"), joinTable],
    ["innerJoin(table, '')", () => b.innerJoin("T", ""), joinCondition],
    ["innerJoin('', '') names the table first", () => b.innerJoin("", ""), joinTable],
    ["leftJoin(null, cond)", () => b.leftJoin(loose<string>(null), "a = b"), joinTable],
    ["leftJoin(table, ' ')", () => b.leftJoin("T", " "), joinCondition],
    ["rightJoin('', cond)", () => b.rightJoin("", "a = b"), joinTable],
    ["rightJoin(table, undefined)", () => b.rightJoin("T", loose<string>(undefined)), joinCondition],
    ["where(' ')", () => b.where(" "), where],
    ["where(undefined)", () => b.where(loose<string>(undefined)), where],
    ["where with a single value", () => b.where("id = ?", loose<SqlValue[]>("c1")), "Params must be an array"],
    ["groupBy('')", () => b.groupBy(""), groupBy],
    ["groupBy([])", () => b.groupBy([]), groupBy],
    ["groupBy(undefined)", () => b.groupBy(loose<string>(undefined)), groupBy],
    ["orderBy('')", () => b.orderBy(""), orderBy],
    ["orderBy([])", () => b.orderBy([]), orderBy],
    ["orderBy(7)", () => b.orderBy(loose<string>(7)), orderBy],
    ["limit(-1)", () => b.limit(-1), limit],
    ["limit(2.5)", () => b.limit(2.5), limit],
    ["limit(NaN)", () => b.limit(NaN), limit],
    ["limit('5')", () => b.limit(loose<number>("5")), limit],
    ["offset(-1)", () => b.offset(-1), offset],
    ["offset(0.5)", () => b.offset(0.5), offset],
    ["offset(Infinity)", () => b.offset(Infinity), offset],
  ])("%s raises at once", (_, call, message) => {
    expect(call).toThrow(message);
  });

  it("leaves the builder as it was after a refused call", () => {
    const kept = builder().from("T").where("a = ?", [1]).limit(3);
    expect(() => kept.where("b = ?", loose<SqlValue[]>(2))).toThrow();
    expect(() => kept.limit(-1)).toThrow();
    expect(() => kept.from(" ")).toThrow();
    expect(kept.buildQuery()).toEqual({ query: "SELECT * FROM T WHERE a = ? LIMIT 3", params: [1] });
  });
});

describe("SelectQueryBuilder reading operations", () => {
  useBridgeTool();
  const VEHICLES = "LOGISTICS_VEHICLES";
  const vehicles = () => new SelectQueryBuilder().from(VEHICLES);

  beforeAll(async () => {
    signIn("reads");
    await runStatement(`CREATE TABLE ${VEHICLES} (id TEXT PRIMARY KEY, vehicleNo TEXT, updateOn INTEGER)`);
    for (const [id, vehicleNo, updateOn] of [
      ["v1", "MH12AB1234", 100],
      ["v2", "KA01CD5678", 300],
      ["v3", "DL3CEF9012", 200],
    ] as const) {
      expect(await insertRecord(VEHICLES, { id, vehicleNo, updateOn })).toBe(1);
    }
  });
  beforeEach(() => signIn("reads"));
  afterAll(() => clearSession());

  it("get finds the row by id and ignores every other part", async () => {
    const b = vehicles()
      .select("vehicleNo")
      .innerJoin("NO_SUCH_TABLE as n", "n.id = id")
      .where("1 = 0")
      .orderBy("no_such_column")
      .limit(0);
    expect(await b.get("v2")).toEqual({ id: "v2", vehicleNo: "KA01CD5678", updateOn: 300 });
    expect(await b.get("v9")).toBeUndefined();
  });

  it.each<[string, () => SelectQueryBuilder, unknown[]]>([
    ["only a table reads every row", () => vehicles().orderBy("id"), ["v1", "v2", "v3"]],
    ["limit 0 reads nothing", () => vehicles().limit(0), []],
    ["the highest updateOn first", () => vehicles().orderBy("updateOn desc").limit(1), ["v2"]],
    ["a where value as parameter", () => vehicles().where("updateOn > ?", [150]).orderBy("updateOn"), ["v3", "v2"]],
    ["limit with offset", () => vehicles().orderBy("updateOn").limit(1).offset(1), ["v3"]],
    ["a value that looks like SQL stays a value", () => vehicles().where("id = ?", ["v1' OR '1'='1"]), []],
  ])("getRows: %s", async (_, make, ids) => {
    expect((await make().getRows()).map((row) => row.id)).toEqual(ids);
  });

  it("getRow gives the first row, or undefined when there is none", async () => {
    expect(await vehicles().orderBy("updateOn desc").getRow()).toEqual({
      id: "v2",
      vehicleNo: "KA01CD5678",
      updateOn: 300,
    });
    expect(await vehicles().limit(0).getRow()).toBeUndefined();
  });

  it("reads grouped and joined rows", async () => {
    const rows = await new SelectQueryBuilder()
      .select(["a.id", "COUNT(b.id) AS later"])
      .from(`${VEHICLES} as a`)
      .leftJoin(`${VEHICLES} as b`, "b.updateOn > a.updateOn")
      .groupBy("a.id")
      .orderBy("a.id")
      .getRows();
    expect(rows).toEqual([
      { id: "v1", later: 2 },
      { id: "v2", later: 0 },
      { id: "v3", later: 1 },
    ]);
  });

  it.each<[string, () => Promise<unknown>, string | RegExp]>([
    ["a missing table", () => new SelectQueryBuilder().from("NOPE").getRows(), /no such table: NOPE/],
    ["a missing column", () => vehicles().where("nope = ?", [1]).getRow(), /no such column: nope/],
    ["get without a table", () => new SelectQueryBuilder().get("v1"), "Table name is required"],
    ["getRows without a table", () => new SelectQueryBuilder().getRows(), "Table name is required"],
    ["an offset without a limit", () => vehicles().offset(1).getRow(), "OFFSET requires LIMIT to be set"],
  ])("lets the failure of %s reach the caller", async (_, read, message) => {
    await expect(read()).rejects.toThrow(message);
  });
});
