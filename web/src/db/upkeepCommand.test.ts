// The repair command (scripts/upkeep) as support staff run it, on databases in a real folder.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { clearSession } from "../session/session";
import { signIn, useBridgeTool } from "../testing/bridgeFixture";
import { bridgeToolPath } from "../testing/bridgeTool";
import { insertRecord, runStatement } from "./database";
import { SelectQueryBuilder } from "./queryBuilder";

const command = fileURLToPath(new URL("../../../scripts/upkeep", import.meta.url));

function upkeep(...args: string[]) {
  const run = spawnSync(command, args, {
    encoding: "utf8",
    env: { ...process.env, HAULVANE_BRIDGE_BIN: bridgeToolPath() },
    timeout: 60000,
  });
  return { code: run.status, stdout: run.stdout, stderr: run.stderr };
}

// Each run starts Node with the TypeScript runner, which takes seconds on a busy machine.
describe("scripts/upkeep", { timeout: 60000 }, () => {
  const bridge = useBridgeTool();
  afterEach(() => clearSession());

  it("brings an older company database up to date in place and keeps its rows", async () => {
    signIn("Repair-Co");
    await runStatement("CREATE TABLE LOGISTICS_VEHICLES (id TEXT PRIMARY KEY NOT NULL, vehicleNo TEXT NOT NULL)");
    expect(await insertRecord("LOGISTICS_VEHICLES", { id: "v1", vehicleNo: "MH12AB0001" })).toBe(1);

    const run = upkeep("--data-dir", bridge.dataDir, "--company", "Repair-Co");
    expect(run.stderr).toBe("");
    expect(run.code).toBe(0);
    expect(run.stdout).toContain("Repair-Co.db");
    expect(run.stdout).toContain("tables 39 of 39, views 37 of 37, default ledgers 19 of 19");

    expect(await new SelectQueryBuilder().from("LOGISTICS_VEHICLES").get("v1")).toMatchObject({
      vehicleNo: "MH12AB0001", cid: null, isActive: "Y",
    });
    const ledgers = await new SelectQueryBuilder().from("APP_LEDGER_MASTER").getRows();
    expect(ledgers).toHaveLength(19);
    expect(new Set(ledgers.map((ledger) => ledger.cid))).toEqual(new Set(["Repair-Co"]));
    // A second run finds nothing to do and still reports a complete database.
    expect(upkeep("--data-dir", bridge.dataDir, "--company", "Repair-Co").code).toBe(0);
    expect(await new SelectQueryBuilder().from("APP_LEDGER_MASTER").getRows()).toHaveLength(19);
  });

  it("exits 1 and says why when the upkeep cannot finish", async () => {
    signIn("Stuck-Co");
    await runStatement("CREATE TABLE APP_VOUCHER_SETUP (id TEXT PRIMARY KEY NOT NULL, modifyBy TEXT)");
    const run = upkeep("--data-dir", bridge.dataDir, "--company", "Stuck-Co");
    expect(run.code).toBe(1);
    expect(run.stdout).toContain("views 0 of 37, default ledgers 0 of 19");
    expect(run.stderr).toContain("duplicate column name: ModifyBy");
  });

  it.each([
    ["no data folder", ["--company", "X"], "--data-dir is missing"],
    ["a folder that is not there", ["--data-dir", "/nonexistent/haulvane", "--company", "X"], "does not exist"],
    ["no company", ["--data-dir", "."], "--company is missing"],
    ["an unknown option", ["--data-dir", ".", "--company", "X", "--force"], "Unknown option"],
  ])("refuses %s with exit 2", (_label, args, message) => {
    const run = upkeep(...args);
    expect(run.code).toBe(2);
    expect(run.stderr).toContain(message);
    expect(run.stderr).toContain("usage: scripts/upkeep");
  });
});
