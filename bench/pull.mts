// Pull of 3,000 cloud documents into an empty local table: the document's own pull step
// (real Firebase client, real haulvane-server, real bridge tool) against the same rows
// inserted through the same bridge alone, one awaited statement per row. Cycles run back to
// back, without the pause. Prints documents per second and the ratio pull / bridge alone.
//
// Run from web/: npx tsx ../bench/pull.mts   (BENCH_DOCUMENTS, BENCH_ROUNDS change the work)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Compiled in by the web build; the benchmark points the client at its own server instead.
Object.assign(globalThis, {
  __HAULVANE_CLOUD_CONFIG__: { projectId: "haulvane-bench" },
  __HAULVANE_ACCOUNT_SERVICE_URL__: "http://127.0.0.1:1",
  __HAULVANE_VERSION__: "0.0.0-bench",
});

const { StorageKeys, setLocalItem } = await import("../web/src/session/session");
const { insertRecord, runStatement } = await import("../web/src/db/database");
const { initCloudClient } = await import("../web/src/cloud/cloudStore");
const { cloudDocuments } = await import("../web/src/testing/seedDocuments");
const { createOrUpgradeTable } = await import("../web/src/db/upkeep");
const { SyncTableNames } = await import("../web/src/db/schema/syncTables");
const { pullTable } = await import("../web/src/cloud/pullLoop");
const { setHostTransport } = await import("../web/src/platform/host");
const { startBridgeTool } = await import("../web/src/testing/bridgeTool");
const { startTestServer } = await import("../web/src/testing/serverFixture");
const { testCloudClient } = await import("../web/src/testing/testCloudSession");

const documents = Number(process.env.BENCH_DOCUMENTS ?? 3000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const TABLE = "APP_LEDGER_MASTER";
const COLUMNS =
  "id TEXT PRIMARY KEY, cid TEXT, ledgerName TEXT, ledgerGroupId TEXT, ledgerAddress TEXT, " +
  "ledgerCity TEXT, ledgerState TEXT, ledgerPincode TEXT, ledgerGstIn TEXT, ledgerPan TEXT, " +
  "ledgerPhone TEXT, openingBalance REAL, updateOn INTEGER, createOn INTEGER, createBy TEXT, " +
  "modifyOn INTEGER, modifyBy TEXT, isActive TEXT";

type Row = { [column: string]: string | number | null };

function ledger(company: string, index: number): Row {
  return {
    id: `bench${String(index).padStart(15, "0")}`,
    cid: company,
    ledgerName: `Party ${index} Road Carriers`,
    ledgerGroupId: "16",
    ledgerAddress: `${index} Transport Nagar`,
    ledgerCity: "Nagpur",
    ledgerState: "Maharashtra",
    ledgerPincode: "440001",
    ledgerGstIn: "27AAAAA0000A1Z5",
    ledgerPan: "AAAAA0000A",
    ledgerPhone: "9800000000",
    openingBalance: index * 10.5,
    updateOn: 1_700_000_000_000 + index,
    createOn: 1_700_000_000_000,
    createBy: "bench",
    modifyOn: 0,
    modifyBy: "",
    isActive: "Y",
  };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function signIn(company: string): void {
  setLocalItem(StorageKeys.SOFT_USER, { id: `bench-user-${company}`, companyId: company });
}

const dataDir = mkdtempSync(join(tmpdir(), "haulvane-bench-pull-"));
const server = await startTestServer();
const tool = await startBridgeTool(dataDir);
setHostTransport(tool.transport);
initCloudClient(testCloudClient(server));

// The pull's diagnostic entries go to the web view's console in the application; here they
// would go to the terminal, so both sides run with console.log silenced.
const consoleLog = console.log;
const quiet = () => (console.log = () => undefined);
const loud = () => (console.log = consoleLog);

const pullTimes: number[] = [];
const insertTimes: number[] = [];
try {
  for (let round = 0; round < rounds; round += 1) {
    const pullCompany = `bench-pull-${round}`;
    const insertCompany = `bench-insert-${round}`;
    const rows = Array.from({ length: documents }, (_, index) => ledger(pullCompany, index));

    signIn(pullCompany);
    await runStatement(`CREATE TABLE ${TABLE} (${COLUMNS})`);
    quiet();
    for (const [table, columns] of Object.entries(SyncTableNames)) await createOrUpgradeTable(table, columns);
    loud();
    await cloudDocuments(TABLE, rows);

    quiet();
    let start = performance.now();
    let pulled = 0;
    for (;;) {
      const { fetched, passed } = await pullTable(TABLE);
      if (fetched === 0) break;
      if (passed === 0) throw new Error("the pull made no progress");
      pulled += passed;
    }
    pullTimes.push(performance.now() - start);
    loud();
    if (pulled !== documents) throw new Error(`pulled ${pulled} of ${documents} documents`);

    signIn(insertCompany);
    await runStatement(`CREATE TABLE ${TABLE} (${COLUMNS})`);
    quiet();
    start = performance.now();
    for (const row of rows) await insertRecord(TABLE, { ...row, cid: insertCompany });
    insertTimes.push(performance.now() - start);
    loud();
  }
} finally {
  loud();
  await tool.stop();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const perSecond = (ms: number) => Math.round((documents / ms) * 1000);
const pull = median(pullTimes);
const insert = median(insertTimes);
console.log(`documents: ${documents}, rounds: ${rounds} (medians)`);
console.log(`pull from haulvane-server:  ${perSecond(pull)} documents/s (${pull.toFixed(0)} ms)`);
console.log(`bridge inserts alone:       ${perSecond(insert)} rows/s (${insert.toFixed(0)} ms)`);
// Throughput of the pull against the bridge's own inserts: 1 means the pull writes as fast
// as the bridge alone can take one row at a time.
const ratio = insert / pull;
console.log(`pull / bridge alone:        ${ratio.toFixed(2)} x the bridge's rows/s (target >= 0.9)${ratio >= 0.9 ? "" : "  MISSED"}`);
console.log(`figure: pull, documents/s / bridge inserts/s | ${ratio.toFixed(2)} | >= 0.9 | ${ratio >= 0.9 ? "met" : "MISSED"}`);
