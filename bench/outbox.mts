// Waiting changes sent after the server comes back: 1,000 ledger saves made while the store
// cannot be reached (kept in the outbox), then sent by the sync loop's send step, against the
// same 1,000 saves made online in the same run (cloud commit, then the local write). Real
// Firebase client, real haulvane-server, real bridge tool. Prints changes per second of both
// and the ratio send / online.
//
// Run from web/: npx tsx ../bench/outbox.mts   (BENCH_CHANGES changes the work)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

Object.assign(globalThis, {
  __HAULVANE_CLOUD_CONFIG__: { projectId: "haulvane-bench" },
  __HAULVANE_ACCOUNT_SERVICE_URL__: "http://127.0.0.1:1",
  __HAULVANE_VERSION__: "0.0.0-bench",
});

const { StorageKeys, setLocalItem } = await import("../web/src/session/session");
const { runStatement } = await import("../web/src/db/database");
const { initCloudClient } = await import("../web/src/cloud/cloudStore");
const { createOrUpgradeTable } = await import("../web/src/db/upkeep");
const { SyncTableNames } = await import("../web/src/db/schema/syncTables");
const { listWaitingChanges, sendWaitingChanges } = await import("../web/src/cloud/outbox");
const { saveByRule } = await import("../web/src/cloud/saveRule");
const { updateSyncStatus } = await import("../web/src/cloud/syncStatus");
const { setHostTransport } = await import("../web/src/platform/host");
const { startBridgeTool } = await import("../web/src/testing/bridgeTool");
const { startTestServer } = await import("../web/src/testing/serverFixture");
const { testCloudClient } = await import("../web/src/testing/testCloudSession");
const { unreachableHost } = await import("../web/src/testing/unreachableHost");

const changes = Number(process.env.BENCH_CHANGES ?? 1000);
const TABLE = "APP_LEDGER_MASTER";
const COLUMNS =
  "id TEXT PRIMARY KEY, cid TEXT, ledgerName TEXT, ledgerCity TEXT, openingBalance REAL, updateOn INTEGER, isActive TEXT";

async function company(id: string): Promise<void> {
  setLocalItem(StorageKeys.SOFT_USER, { id: `bench-user-${id}`, companyId: id });
  await runStatement(`CREATE TABLE ${TABLE} (${COLUMNS})`);
  for (const [table, columns] of Object.entries(SyncTableNames)) await createOrUpgradeTable(table, columns);
}

const ledger = (company: string, index: number) => ({
  id: "",
  cid: company,
  ledgerName: `PARTY ${index} ROAD CARRIERS`,
  ledgerCity: "Nagpur",
  openingBalance: index * 10.5,
  isActive: "Y",
});

const dataDir = mkdtempSync(join(tmpdir(), "haulvane-bench-outbox-"));
const server = await startTestServer();
const tool = await startBridgeTool(dataDir);
setHostTransport(tool.transport);
const consoleLog = console.log;
console.log = () => undefined;

let online = 0;
let send = 0;
try {
  initCloudClient(testCloudClient(server));
  await company("bench-online");
  let start = performance.now();
  for (let index = 0; index < changes; index += 1) await saveByRule(TABLE, ledger("bench-online", index));
  online = performance.now() - start;

  await company("bench-offline");
  initCloudClient({ ...testCloudClient(server), host: await unreachableHost() });
  updateSyncStatus({ serverReachable: null });
  for (let index = 0; index < changes; index += 1) await saveByRule(TABLE, ledger("bench-offline", index));
  if ((await listWaitingChanges()).length !== changes) throw new Error("not every offline save waits");

  initCloudClient(testCloudClient(server));
  start = performance.now();
  const outcome = await sendWaitingChanges();
  send = performance.now() - start;
  if (outcome.sent !== changes) throw new Error(`sent ${outcome.sent} of ${changes}: ${JSON.stringify(outcome)}`);
} finally {
  console.log = consoleLog;
  await tool.stop();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const perSecond = (ms: number) => Math.round((changes / ms) * 1000);
console.log(`changes: ${changes}`);
console.log(`saves online:                ${perSecond(online)} changes/s (${online.toFixed(0)} ms)`);
console.log(`waiting changes sent:        ${perSecond(send)} changes/s (${send.toFixed(0)} ms)`);
console.log(`ratio send time / online:    ${(send / online).toFixed(2)}`);
