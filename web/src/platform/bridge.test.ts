// The document's bridge client, spoken through the real bridge tool.
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { startBridgeTool } from "../testing/bridgeTool";
import { filesUnder, useBridgeTool } from "../testing/bridgeFixture";
import { DatabaseHandle, loadDatabase } from "./bridge";
import { invokeHost } from "./host";

describe("bridge client", () => {
  const bridge = useBridgeTool();

  it("loads a database, keeping the name the bridge returned, and creates its file", async () => {
    const db = await DatabaseHandle.load("sqlite:client.db");
    expect(db.path).toBe("sqlite:client.db");
    expect(filesUnder(bridge.dataDir)).toContain("client.db");
  });

  it("maps execute's pair and always sends a list of values", async () => {
    const db = await loadDatabase("sqlite:client.db");
    bridge.requests.length = 0;
    await db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT)");
    expect(await db.execute("INSERT INTO t (a) VALUES (?), (?)", ["x", "y"])).toEqual({
      rowsAffected: 2,
      lastInsertId: 2,
    });
    expect(await db.select("SELECT a FROM t ORDER BY id")).toEqual([{ a: "x" }, { a: "y" }]);
    expect(await db.select("SELECT a FROM t WHERE a = ?", ["none"])).toEqual([]);
    expect(bridge.requests.map(({ op, values }) => ({ op, values }))).toEqual([
      { op: "db.execute", values: [] },
      { op: "db.execute", values: ["x", "y"] },
      { op: "db.select", values: [] },
      { op: "db.select", values: ["none"] },
    ]);
  });

  it("pairs each answer with its request when many are in flight", async () => {
    const db = await loadDatabase("sqlite:client.db");
    // A long count ahead of quick queries, so that their answers overtake it.
    const long = db.select<{ n: number }>(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) " +
        "SELECT count(*) AS n FROM c",
      [1000000],
    );
    const numbers = Array.from({ length: 64 }, (_, i) => i);
    const rows = await Promise.all(
      numbers.map((n) => db.select<{ n: number }>("SELECT ? + 0 AS n", [n])),
    );
    expect(rows.map(([row]) => row?.n)).toEqual(numbers);
    expect(await long).toEqual([{ n: 1000000 }]);
  });

  it.each<[string, () => Promise<unknown>, string | RegExp]>([
    [
      "a statement the database refuses",
      async () => (await loadDatabase("sqlite:client.db")).select("SELECT * FROM missing"),
      /^error returned from database: \(code: 1\) .*no such table: missing$/,
    ],
    ["a name of another scheme", () => loadDatabase("mysql:client.db"), "invalid connection url: mysql:client.db"],
    [
      "a database never loaded",
      () => invokeHost("db.execute", { db: "sqlite:never.db", query: "SELECT 1", values: [] }),
      "database sqlite:never.db not loaded",
    ],
    ["an operation the tool does not carry", () => invokeHost("window.center"), "unknown host operation: window.center"],
  ])("rejects %s with the bridge's text", async (_, request, message) => {
    await expect(request()).rejects.toThrow(message);
    expect(filesUnder(bridge.dataDir)).not.toContain("never.db");
  });
});

describe("bridge tool", () => {
  it("fails with a clear message when the tool is not built", async () => {
    const missing = join("no", "such", "haulvane-bridge");
    await expect(startBridgeTool("unused", missing)).rejects.toThrow(
      `haulvane-bridge not found at ${missing}`,
    );
  });
});
