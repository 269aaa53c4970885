// The cost of a versioned save that meets no conflict: 500 edits of stored ledgers through the
// save rule (each write names the version it was made from and the fields it changes), against
// the same 500 edits written the way a save went before versions (the whole record, no
// condition, then the local row), in the same run. Counts the requests each save makes: a
// save that meets no conflict must cost one commit and no read. Real Firebase client, real
// haulvane-server, real bridge tool.
//
// Run from web/: npx tsx ../bench/versioned_save.mts   (BENCH_CHANGES changes the work)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

Object.assign(globalThis, {
  __HAULVANE_CLOUD_CONFIG__: { projectId: "haulvane-bench" },
  __HAULVANE_ACCOUNT_SERVICE_URL__: "http://127.0.0.1:1",
  __HAULVANE_VERSION__: "0.0.0-bench",
});

const { StorageKeys, setLocalItem } = await import("../web/src/session/session");
const { runInTransaction, runStatement, upsertStatement } = await import("../web/src/db/database");
const { SelectQueryBuilder } = await import("../web/src/db/queryBuilder");
const { commitCloudWrites, initCloudClient } = await import("../web/src/cloud/cloudStore");
const { createOrUpgradeTable } = await import("../web/src/db/upkeep");
const { SyncTableNames } = await import("../web/src/db/schema/syncTables");
const { saveByRule } = await import("../web/src/cloud/saveRule");
const { setHostTransport } = await import("../web/src/platform/host");
const { startBridgeTool } = await import("../web/src/testing/bridgeTool");
const { startTestServer } = await import("../web/src/testing/serverFixture");
const { testCloudClient } = await import("../web/src/testing/testCloudSession");

type Row = Record<string, string | number | null>;

const changes = Number(process.env.BENCH_CHANGES ?? 500);
const COMPANY = "bench-versions";
const TABLE = "APP_LEDGER_MASTER";
const COLUMNS =
  "id TEXT PRIMARY KEY, cid TEXT, ledgerName TEXT, ledgerCity TEXT, ledgerPhoneNo TEXT, openingBalance REAL, updateOn INTEGER, isActive TEXT";

// Every request to the store, by kind.
const requests = { commits: 0, reads: 0 };
const realFetch = globalThis.fetch;
globalThis.fetch = (input, init) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url.includes(":commit")) requests.commits += 1;
  else if (url.includes(":batchGet") || url.includes(":runQuery")) requests.reads += 1;
  return realFetch(input, init);
};

const dataDir = mkdtempSync(join(tmpdir(), "haulvane-bench-versions-"));
const server = await startTestServer();
const tool = await startBridgeTool(dataDir);
setHostTransport(tool.transport);
const consoleLog = console.log;
console.log = () => undefined;

const rows = async (): Promise<Row[]> => new SelectQueryBuilder().from(TABLE).orderBy("ledgerName").getRows<Row>();
let before = 0;
let versioned = 0;
let beforeRequests = { commits: 0, reads: 0 };
let versionedRequests = { commits: 0, reads: 0 };
try {
  initCloudClient(testCloudClient(server));
  setLocalItem(StorageKeys.SOFT_USER, { id: "bench-user", companyId: COMPANY });
  await runStatement(`CREATE TABLE ${TABLE} (${COLUMNS})`);
  for (const [table, columns] of Object.entries(SyncTableNames)) await createOrUpgradeTable(table, columns);
  for (let index = 0; index < changes; index += 1) {
    await saveByRule(TABLE, { id: "", cid: COMPANY, ledgerName: `PARTY ${String(index).padStart(5, "0")}`, ledgerCity: "Nagpur", isActive: "Y" });
  }

  // Alternately, so both meet the same machine: the save as it was (whole record, no condition)
  // changes the phone, the versioned save the city.
  const stored = await rows();
  for (const [index, row] of stored.entries()) {
    const old = { ...row, ledgerPhoneNo: `0712 ${String(index).padStart(6, "0")}` };
    let mark = { ...requests };
    let start = performance.now();
    const [version] = await commitCloudWrites([{ table: TABLE, id: String(row.id), record: old }]);
    // The local row at the store's version, as the pull leaves it: the versioned save below is made from it.
    await runInTransaction([upsertStatement(TABLE, { ...old, updateOn: version! }, undefined, { keepStamp: true })]);
    before += performance.now() - start;
    beforeRequests = { commits: beforeRequests.commits + requests.commits - mark.commits, reads: beforeRequests.reads + requests.reads - mark.reads };

    const current = await new SelectQueryBuilder().from(TABLE).where("id = ?", [String(row.id)]).getRow<Row>();
    mark = { ...requests };
    start = performance.now();
    await saveByRule(TABLE, { ...current, ledgerCity: `CITY ${index}` });
    versioned += performance.now() - start;
    versionedRequests = {
      commits: versionedRequests.commits + requests.commits - mark.commits,
      reads: versionedRequests.reads + requests.reads - mark.reads,
    };
  }
} finally {
  console.log = consoleLog;
  globalThis.fetch = realFetch;
  await tool.stop();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const perSave = (ms: number) => (ms / changes).toFixed(2);
console.log(`edits: ${changes}`);
console.log(`save as before versions:   ${perSave(before)} ms each; requests ${beforeRequests.commits / changes} commit, ${beforeRequests.reads / changes} reads`);
console.log(`versioned save:            ${perSave(versioned)} ms each; requests ${versionedRequests.commits / changes} commit, ${versionedRequests.reads / changes} reads`);
console.log(`ratio versioned / before:  ${(versioned / before).toFixed(2)}`);
const requestsEach = (versionedRequests.commits + versionedRequests.reads) / changes;
console.log(`figure: store requests per save without conflict|${requestsEach}|1|${requestsEach === 1 ? "met" : "NOT MET"}`);
