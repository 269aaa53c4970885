// A new computer joining a company whose cloud store holds many documents: the pull loop, as
// the status bar starts it, from its start until its first pause (every document received),
// through the real Firebase client, a fresh haulvane-server and the real bridge tool. Also
// the median time of one setDoc (a save's cloud write) against the same server.
//
// Run from web/: npx tsx ../bench/new_pc.mts   (BENCH_DOCUMENTS, BENCH_SETDOCS change the work)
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
const { SelectQueryBuilder } = await import("../web/src/db/queryBuilder");
const { initCloudClient, setCloudRecord } = await import("../web/src/cloud/cloudStore");
const { cloudDocuments } = await import("../web/src/testing/seedDocuments");
const { createOrUpgradeTable } = await import("../web/src/db/upkeep");
const { SyncTableNames } = await import("../web/src/db/schema/syncTables");
const { TableNames } = await import("../web/src/db/schema");
const { startPullLoop } = await import("../web/src/cloud/pullLoop");
const { getSyncStatus, subscribeSyncStatus, catchUpText } = await import("../web/src/cloud/syncStatus");
const { setHostTransport } = await import("../web/src/platform/host");
const { startBridgeTool } = await import("../web/src/testing/bridgeTool");
const { startTestServer } = await import("../web/src/testing/serverFixture");
const { testCloudClient } = await import("../web/src/testing/testCloudSession");

const documents = Number(process.env.BENCH_DOCUMENTS ?? 100_000);
const setDocs = Number(process.env.BENCH_SETDOCS ?? 200);
const COMPANY = "bench-new-pc";
const TABLES = ["APP_LEDGER_MASTER", "LOGISTICS_CONSIGNMENTS"] as const;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function document(table: string, index: number) {
  const id = `np${String(index).padStart(18, "0")}`;
  return table === "APP_LEDGER_MASTER"
    ? { id, cid: COMPANY, ledgerName: `Party ${index} Road Carriers`, ledgerCity: "Nagpur", openingBalance: index * 10.5, isActive: "Y" }
    : { id, cid: COMPANY, lrNo: `LR-${index}`, lrDate: 1_760_000_000_000 + index, consignorName: `Party ${index}`, totalAmount: 1250.5, isActive: "Y" };
}

const dataDir = mkdtempSync(join(tmpdir(), "haulvane-bench-new-pc-"));
const server = await startTestServer();
const tool = await startBridgeTool(dataDir);
setHostTransport(tool.transport);
initCloudClient(testCloudClient(server));
setLocalItem(StorageKeys.SOFT_USER, { id: "bench-user", companyId: COMPANY });

const consoleLog = console.log;
const consoleError = console.error;
const quiet = () => ((console.log = () => undefined), (console.error = () => undefined));
const loud = () => ((console.log = consoleLog), (console.error = consoleError));

let seconds = 0;
let setDocMedian = 0;
let lastProgress = "";
try {
  // The other computers' documents: half ledgers, half consignments.
  for (const [n, table] of TABLES.entries()) {
    const count = n === 0 ? Math.floor(documents / 2) : documents - Math.floor(documents / 2);
    await cloudDocuments(table, Array.from({ length: count }, (_, index) => document(table, index)));
  }
  quiet();
  // The new computer's database after its start-up upkeep.
  for (const [table, columns] of Object.entries({ ...TableNames, ...SyncTableNames })) await createOrUpgradeTable(table, columns);
  loud();

  const stopWatching = subscribeSyncStatus(() => {
    const text = catchUpText(getSyncStatus());
    if (text !== "") lastProgress = text;
  });
  quiet();
  const start = performance.now();
  let paused: () => void = () => undefined;
  const firstPause = new Promise<void>((resolve) => (paused = resolve));
  const stop = startPullLoop({ wait: () => (paused(), new Promise<void>(() => undefined)) });
  await firstPause;
  seconds = (performance.now() - start) / 1000;
  stop();
  loud();
  stopWatching();

  let received = 0;
  for (const table of TABLES) {
    const row = await new SelectQueryBuilder().select("COUNT(*) AS n").from(table).getRow<{ n: number }>();
    received += Number(row?.n ?? 0);
  }
  if (received !== documents) throw new Error(`received ${received} of ${documents} documents`);

  const times: number[] = [];
  for (let index = 0; index < setDocs; index += 1) {
    const began = performance.now();
    await setCloudRecord("APP_LEDGER_MASTER", `setdoc${index}`, { cid: COMPANY, ledgerName: `Saved ${index}`, updateOn: 0 });
    times.push(performance.now() - began);
  }
  setDocMedian = median(times);
} finally {
  loud();
  await tool.stop();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

console.log(`new computer, ${documents} documents in the store: every one received after ${seconds.toFixed(1)} s (target <= 60 s)${seconds <= 60 ? "" : "  MISSED"}`);
console.log(`  last progress shown: "${lastProgress}"`);
console.log(`setDoc to haulvane-server, median of ${setDocs}: ${setDocMedian.toFixed(2)} ms (target <= 3 ms)${setDocMedian <= 3 ? "" : "  MISSED"}`);
console.log(`figure: new PC, ${documents} documents | ${seconds.toFixed(1)} s | <= 60 s | ${seconds <= 60 ? "met" : "MISSED"}`);
console.log(`figure: setDoc median | ${setDocMedian.toFixed(2)} ms | <= 3 ms | ${setDocMedian <= 3 ? "met" : "MISSED"}`);
process.exit(0);
