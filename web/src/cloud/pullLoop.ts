// The background loop that pulls cloud changes into the local tables. Nothing is pushed from
// here: the loop only reads the cloud store and writes the local database.
//
// Progress is kept per table as a cursor (`updateOn`, document id) in APP_SYNC_STATE, not
// worked out from the local rows, and the cursor moves only past documents that were written
// locally (or that belong to another company). So rows written here with a time of their own
// never hide older cloud documents, documents sharing one `updateOn` across a batch boundary
// are all fetched, and a document whose local write failed is fetched again.
import {
  collection,
  documentId,
  getDocs,
  limit,
  orderBy,
  query,
  startAfter,
  where,
  type Query,
} from "firebase/firestore/lite";
import { getCompanyId } from "../session/session";
import { insertRecord, listTableColumns, runStatement, runStatementWithParams, updateRecords } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type DbRecord } from "../db/record";
import { cloudRequest, requireCompanyDocument, snapshotToRecords } from "./cloudStore";
import { updateSyncStatus } from "./syncStatus";

/**
 * The pulled tables, in order. Item lines and trips follow the consignments, so a consignment
 * opened on another computer shows its lines.
 */
export const PULL_TABLES = [
  "APP_LEDGER_MASTER",
  "APP_LEDGER_ACCOUNT",
  "LOGISTICS_VEHICLES",
  "LOGISTICS_DRIVERS",
  "LOGISTICS_ROUTES",
  "LOGISTICS_CONSIGNMENTS",
  "LOGISTICS_CONSIGNMENT_ITEMS",
  "LOGISTICS_TRIPS",
] as const;

export const PULL_BATCH_SIZE = 300;
export const PULL_PAUSE_MS = 100_000;

/**
 * The pause after a cycle that found cloud documents for a local table that does not exist yet:
 * on a new computer the first cycle runs while the start-up upkeep is still creating the tables,
 * and its documents should not wait a whole pause for the next cycle.
 */
export const MISSING_TABLE_RETRY_MS = 2_000;
const MISSING_TABLE_RETRIES = 5;
export const SYNC_STATE_TABLE = "APP_SYNC_STATE";

/**
 * A document whose local write failed is fetched again in the following cycles; after this
 * many failed attempts in a row it is passed (with an error entry), so one document that can
 * never be written does not hold back every later change of its table.
 */
export const MAX_APPLY_ATTEMPTS = 3;

/** The last document of a table written locally: the next query starts after it. */
export type PullCursor = { updateOn: number; id: string };

const START: PullCursor = { updateOn: 0, id: "" };

export type ApplyOutcome = "written" | "foreign" | "failed";

/** What one table step did; `cloudError` is set when the cloud query failed. */
export type PullResult = {
  fetched: number;
  passed: number;
  failed: number;
  cloudError?: unknown;
  /** Documents came for a local table that does not exist yet. */
  tableMissing?: boolean;
};

const failedAttempts = new Map<string, number>();

function pad2(value: number): string {
  return String(value).padStart(2, "0");
}

/** "DD-MM-YYYY hh:mm AM"; hours 13 to 23 are written less 12, so midnight is "00" and noon "12". */
export function formatSyncTime(time: number | null | undefined): string {
  if (!time) return "00-00-0000";
  const at = new Date(time);
  const hours = at.getHours();
  const clock = hours > 12 ? hours - 12 : hours;
  return (
    `${pad2(at.getDate())}-${pad2(at.getMonth() + 1)}-${at.getFullYear()} ` +
    `${pad2(clock)}:${pad2(at.getMinutes())} ${hours < 12 ? "AM" : "PM"}`
  );
}

/** Creates the sync-state table where it is missing; the schema upkeep does not know it. */
export async function ensureSyncStateTable(): Promise<void> {
  await runStatement(
    `CREATE TABLE IF NOT EXISTS ${SYNC_STATE_TABLE} (tableName TEXT PRIMARY KEY, ` +
      "updateOn INTEGER NOT NULL DEFAULT 0, docId TEXT NOT NULL DEFAULT '')",
  );
}

/** The table's cursor; the start (0, "") when the table was never pulled. Raises on a read failure. */
export async function getTableCursor(table: string): Promise<PullCursor> {
  const row = await new SelectQueryBuilder()
    .from(SYNC_STATE_TABLE)
    .where("tableName = ?", [table])
    .getRow<{ updateOn: unknown; docId: unknown }>();
  if (row === undefined) return START;
  const updateOn = Number(row.updateOn);
  return { updateOn: Number.isFinite(updateOn) ? updateOn : 0, id: String(row.docId ?? "") };
}

async function saveTableCursor(table: string, cursor: PullCursor): Promise<void> {
  const written = await runStatementWithParams(
    `INSERT INTO ${SYNC_STATE_TABLE} (tableName, updateOn, docId) VALUES (?, ?, ?) ` +
      "ON CONFLICT(tableName) DO UPDATE SET updateOn = excluded.updateOn, docId = excluded.docId",
    [table, cursor.updateOn, cursor.id],
  );
  // Not fatal: the next cycle starts from the older cursor and writes the same rows again.
  if (written === 0) console.log({ message: "sync cursor not saved", table, cursor });
}

// The cursor, logged as the table's watermark; undefined (logged) when it cannot be read.
async function readCursor(table: string): Promise<PullCursor | undefined> {
  try {
    const cursor = await getTableCursor(table);
    if (cursor !== START) console.log({ table, maxUpdate: formatSyncTime(cursor.updateOn) });
    return cursor;
  } catch (error) {
    console.error(`Failed to get max update for ${table}`, error);
    return undefined;
  }
}

/** The `updateOn` up to which the table has been pulled; 0 when never pulled or unreadable. Never raises. */
export async function getTableWatermark(table: string): Promise<number> {
  return (await readCursor(table))?.updateOn ?? 0;
}

/** The next batch after `cursor`: ascending by `updateOn`, then by document id. */
function batchQuery(table: string, cursor: PullCursor): Query {
  const tableCollection = collection(requireCompanyDocument(), table);
  const order = [orderBy("updateOn", "asc"), orderBy(documentId(), "asc")];
  if (cursor.id === "") {
    return query(tableCollection, where("updateOn", ">", cursor.updateOn), ...order, limit(PULL_BATCH_SIZE));
  }
  return query(tableCollection, ...order, startAfter(cursor.updateOn, cursor.id), limit(PULL_BATCH_SIZE));
}

function isForeign(record: DbRecord): boolean {
  const cid = record.cid;
  if (cid === undefined || cid === null) return false;
  return String(cid) !== getCompanyId();
}

/**
 * Writes one cloud document into the local table: an update of the row with its id, or an
 * insert when there is none. Only fields named exactly as a column are written, and the row
 * keeps the cloud's `updateOn`. A document of another company is skipped and changes nothing.
 * `columns` are the table's columns when the caller has listed them already.
 */
export async function applyCloudDocument(
  table: string,
  record: DbRecord,
  columns?: readonly string[],
): Promise<ApplyOutcome> {
  const tableColumns = columns ?? (await listTableColumns(table));
  const id = record.id;
  console.log({ id, datum: record });
  if (isForeign(record)) {
    console.log({ message: "document of another company skipped", table, id, cid: record.cid });
    return "foreign";
  }
  const row: DbRecord = {};
  for (const column of tableColumns) {
    if (Object.hasOwn(record, column)) row[column] = record[column];
  }
  row.id = id;
  const { id: _id, ...data } = row;
  void _id;
  const updated = await updateRecords(table, data, { id });
  if (updated > 0) {
    console.log({ update: table, filter: { id }, row: updated });
    return "written";
  }
  const inserted = await insertRecord(table, row);
  console.log({ inserted: table, filter: { id }, row: inserted });
  return inserted > 0 ? "written" : "failed";
}

function isUnreachable(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return (
    code === undefined ||
    code === "unknown" ||
    code === "unavailable" ||
    code === "deadline-exceeded" ||
    // The cloud sign-in (renewing the session's token) could not reach the server.
    code === "auth/network-request-failed"
  );
}

/**
 * One table step: fetches the next batch after the table's cursor, applies it in order and
 * moves the cursor past the documents handled. Never raises: a failure is logged and the
 * rest of the batch waits for the next cycle.
 */
export async function pullTable(table: string): Promise<PullResult> {
  const result: PullResult = { fetched: 0, passed: 0, failed: 0 };
  let start: PullCursor | undefined;
  let cursor: PullCursor | undefined;
  try {
    await ensureSyncStateTable();
    start = await readCursor(table);
    if (start === undefined) throw new Error(`the sync state of ${table} cannot be read`);
    cursor = start;

    const batch = batchQuery(table, start);
    let records: DbRecord[];
    try {
      records = snapshotToRecords(await cloudRequest(() => getDocs(batch)));
    } catch (error) {
      result.cloudError = error;
      updateSyncStatus({ serverReachable: !isUnreachable(error), lastError: errorText(error) });
      throw error;
    }
    updateSyncStatus({ serverReachable: true });
    result.fetched = records.length;
    console.log({ list: records });
    if (records.length === 0) return result;

    const columns = await listTableColumns(table);
    if (columns.length === 0) {
      result.tableMissing = true;
      throw new Error(`the local table ${table} does not exist yet`);
    }

    let blocked = false;
    for (const record of records) {
      const updateOn = record.updateOn;
      if (typeof updateOn !== "number" || !Number.isFinite(updateOn)) {
        // Only documents with a numeric time take part; they sort after every numeric one.
        console.log({ message: "document without a numeric updateOn left in the cloud", table, id: record.id });
        break;
      }
      const id = String(record.id);
      const outcome = await applyCloudDocument(table, record, columns);
      const attemptKey = `${getCompanyId()}\u0000${table}\u0000${id}`;
      if (outcome === "failed") {
        result.failed += 1;
        const attempts = (failedAttempts.get(attemptKey) ?? 0) + 1;
        failedAttempts.set(attemptKey, attempts);
        if (!blocked && attempts < MAX_APPLY_ATTEMPTS) {
          blocked = true;
          continue;
        }
        if (!blocked) {
          console.error(`Sync passed a document it could not write after ${attempts} attempts: ${table} ${id}`);
          failedAttempts.delete(attemptKey);
        }
      } else {
        failedAttempts.delete(attemptKey);
      }
      if (!blocked) {
        cursor = { updateOn, id };
        result.passed += 1;
      }
    }
  } catch (error) {
    console.error(`Sync failed for table: ${table}`, error);
  } finally {
    if (start && cursor && cursor !== start) await saveTableCursor(table, cursor);
  }
  return result;
}

/** Runs one cycle over every pulled table, in order; `shouldStop` is asked before each table. */
export async function runPullCycle(shouldStop: () => boolean = () => false): Promise<PullResult[]> {
  const results: PullResult[] = [];
  for (const table of PULL_TABLES) {
    if (shouldStop()) break;
    console.log(`Starting sequential sync for: ${table}`);
    results.push(await pullTable(table));
  }
  if (results.length > 0 && results.every((result) => result.cloudError === undefined)) {
    updateSyncStatus({ lastPullAt: Date.now(), lastError: "" });
  }
  return results;
}

export type PullLoopOptions = {
  /** The pause between cycles; 100 seconds unless a test says otherwise. */
  pauseMs?: number;
  /** How the pause is waited out (tests end it when they choose). */
  wait?: (ms: number) => Promise<void>;
};

type Loop = { stopRequested: boolean; done: Promise<void> };

let current: Loop | undefined;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function runLoop(loop: Loop, options: PullLoopOptions): Promise<void> {
  const wait = options.wait ?? sleep;
  const pauseMs = options.pauseMs ?? PULL_PAUSE_MS;
  let quickRetries = 0;
  updateSyncStatus({ running: true });
  try {
    while (!loop.stopRequested) {
      const results = await runPullCycle(() => loop.stopRequested);
      if (loop.stopRequested) break;
      // A table that stays missing (an upkeep that keeps failing) falls back to the usual pause.
      quickRetries = results.some((result) => result.tableMissing) ? quickRetries + 1 : 0;
      if (quickRetries > 0 && quickRetries <= MISSING_TABLE_RETRIES) {
        console.log("Sync found tables still being created. Trying again shortly...");
        await wait(Math.min(MISSING_TABLE_RETRY_MS, pauseMs));
        continue;
      }
      console.log("Sequential sync cycle complete. Waiting 100s...");
      await wait(pauseMs);
    }
  } catch (error) {
    console.error("Sequential sync loop failed", error);
  } finally {
    // The flag test above and this hand-over run in one turn, so a start that comes in
    // between cannot find a loop that is about to end.
    if (current === loop) current = undefined;
    updateSyncStatus({ running: false });
    console.log("Sequential sync loop exited.");
  }
}

/**
 * Starts the pull loop unless one is running and returns at once with the stopper. A stopped
 * loop still finishes its table step or pause; a start in that time keeps that same loop
 * going, so exactly one loop ever runs. A stopper stops the loop it was returned for.
 */
export function startPullLoop(options: PullLoopOptions = {}): () => void {
  let loop = current;
  if (loop) {
    loop.stopRequested = false;
    updateSyncStatus({ running: true });
  } else {
    const created: Loop = { stopRequested: false, done: Promise.resolve() };
    current = created;
    created.done = runLoop(created, options);
    loop = created;
  }
  const mine = loop;
  return () => {
    mine.stopRequested = true;
  };
}

/** Resolves when no pull loop is running any more. */
export function whenPullLoopEnded(): Promise<void> {
  return current?.done ?? Promise.resolve();
}
