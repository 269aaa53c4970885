// The background sync loop: it sends the changes that wait on this computer (the outbox) and
// pulls cloud changes into the local tables.
//
// Progress is kept per table as a cursor (`updateOn`, document id) in APP_SYNC_STATE, not
// worked out from the local rows, and the cursor moves only past documents that were written
// locally (or that belong to another company). So rows written here with a time of their own
// never hide older cloud documents, documents sharing one `updateOn` across a batch boundary
// are all fetched, and a document whose local write failed is fetched again.
//
// haulvane-server stamps `updateOn` itself, strictly increasing in the order writes become
// visible, so "after the cursor" never misses a write. A store that keeps the writing client's
// time (Firestore) gets no such promise: there the pull also re-reads a window below the
// cursor every cycle, which brings what slower clocks or slow commits stamped lower
// (re-applying a document is harmless).
import {
  collection,
  documentId,
  getCount,
  getDocs,
  limit,
  orderBy,
  query,
  startAfter,
  where,
  type Query,
} from "firebase/firestore/lite";
import { getCompanyId } from "../session/session";
import { listTableColumns, runStatementWithParams, tableKeepsStamp } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../db/record";
import { SyncTableNames } from "../db/schema/syncTables";
import { cloudRequest, requireCompanyDocument, snapshotToRecords, storeAssignsStamps } from "./cloudStore";
import {
  forgetGivenUp,
  hasWaitingChange,
  idsWithWaitingChange,
  noteSeenStamp,
  refreshOutboxCounts,
  rememberGivenUp,
  sendWaitingChanges,
  withLocalTurn,
} from "./outbox";
import { keepVersions, keepVersionStatement } from "./knownVersions";
import { isUnreachable } from "./reachability";
import { onSyncNudge } from "./syncNudge";
import { getSyncStatus, updateSyncStatus } from "./syncStatus";

/**
 * The pulled tables, in order. Item lines and trips follow the consignments, so a consignment
 * opened on another computer shows its lines. The books' vouchers (freight bills with their
 * lines, receipts) come after the LRs they refer to. APP_PREFERENCE holds the company's
 * settings (the books' GST and bank details); it has no `updateOn` column of its own, but its
 * cloud documents are stamped like every other, and the cursor is kept apart from the rows.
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
  "INV_VOUCHER_MASTER",
  "INV_VOUCHER_ITEM",
  "APP_AC_VOUCHER",
  "APP_PREFERENCE",
  "APP_CLAIMS",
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
export const SYNC_STATE_TABLE: keyof typeof SyncTableNames = "APP_SYNC_STATE";

/**
 * While changes wait and the store cannot be reached, sending is tried again after these
 * pauses, doubling from the first up to the pull pause (never more often than every 5 s).
 */
export const SEND_RETRY_FIRST_MS = 5_000;

/** How far below its cursor the pull re-reads on a store that keeps the clients' times. */
export const REREAD_WINDOW_MS = 15 * 60_000;

/** Bounds the query to numeric `updateOn`s: a document holding text there is never fetched. */
const HIGHEST_STAMP = Number.MAX_VALUE;

/**
 * A document whose local write failed is fetched again in the following cycles; after failed
 * attempts in this many cycles (counted once per cycle of the normal pause, so quick retries
 * while the start-up upkeep creates the tables use none up) it is passed and remembered in
 * APP_SYNC_GIVEN_UP, so one document that can never be written does not hold back every later
 * change of its table.
 */
export const MAX_APPLY_ATTEMPTS = 3;

/** The last document of a table written locally: the next query starts after it. */
export type PullCursor = { updateOn: number; id: string };

const START: PullCursor = { updateOn: 0, id: "" };

export type ApplyOutcome = "written" | "foreign" | "failed" | "waiting";

/** What one table step did; `cloudError` is set when the cloud query failed. */
export type PullResult = {
  fetched: number;
  passed: number;
  failed: number;
  cloudError?: unknown;
  /** Documents came for a local table that does not exist yet. */
  tableMissing?: boolean;
};

const failedAttempts = new Map<string, { count: number; cycle: number }>();
/** Counts the cycles of the normal pause; failed attempts count once per such cycle. */
let normalCycle = 0;
/** The cycle a running `runPullCycle` counts in; a table step run on its own is a cycle of its own. */
let activeCycle: number | undefined;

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
  const numeric = where("updateOn", "<=", HIGHEST_STAMP);
  if (cursor.id === "") {
    return query(tableCollection, where("updateOn", ">", cursor.updateOn), numeric, ...order, limit(PULL_BATCH_SIZE));
  }
  return query(tableCollection, numeric, ...order, startAfter(cursor.updateOn, cursor.id), limit(PULL_BATCH_SIZE));
}

/** The documents stamped in the window just below the cursor (stores that keep the clients' times). */
function windowQuery(table: string, cursor: PullCursor): Query {
  return query(
    collection(requireCompanyDocument(), table),
    where("updateOn", ">", Math.max(0, cursor.updateOn - REREAD_WINDOW_MS)),
    where("updateOn", "<=", cursor.updateOn),
    orderBy("updateOn", "asc"),
    orderBy(documentId(), "asc"),
    limit(PULL_BATCH_SIZE),
  );
}

function isForeign(record: DbRecord): boolean {
  const cid = record.cid;
  if (cid === undefined || cid === null) return false;
  return String(cid) !== getCompanyId();
}

/**
 * The one statement that writes a document's row: an insert, or on a row with the same id an
 * update of the row's named columns (the others keep their values).
 */
function upsertById(table: string, row: DbRecord): { query: string; params: SqlValue[] } {
  const columns = Object.keys(row);
  const assignments = columns.filter((column) => column !== "id").map((column) => `${column} = excluded.${column}`);
  return {
    query:
      `INSERT INTO ${table} (${columns.join(", ")}) VALUES (${columns.map(() => "?").join(", ")}) ` +
      `ON CONFLICT(id) DO ${assignments.length > 0 ? `UPDATE SET ${assignments.join(", ")}` : "NOTHING"}`,
    params: Object.values(row),
  };
}

/**
 * Writes one cloud document into the local table in one statement: the row with its id is
 * inserted, or updated when it is there. Only fields named exactly as a column are written,
 * and the row keeps the cloud's `updateOn`. A document of another company is skipped and
 * changes nothing. `columns` are the table's columns when the caller has listed them already.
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
  const row: DbRecord = { id };
  for (const column of tableColumns) {
    if (column !== "id" && Object.hasOwn(record, column)) row[column] = record[column];
  }
  const { query: statement, params } = upsertById(table, row);
  const written = await runStatementWithParams(statement, params);
  console.log({ written: table, filter: { id }, row: written });
  return written > 0 ? "written" : "failed";
}

/**
 * Keeps the copies that applying `records` replaces: a local row at another version than the
 * document's (a page may still show it, and a save from it is merged against it). A table
 * without an `updateOn` column keeps the version of the document it now holds instead. A
 * failure is logged: the merge then treats the version as unknown and asks rather than guess.
 */
async function keepReplacedVersions(table: string, records: readonly DbRecord[], columns: readonly string[]): Promise<void> {
  if (records.length === 0) return;
  if (!tableKeepsStamp(table)) {
    await keepVersions(
      records.map((record) => {
        const copy: DbRecord = {};
        for (const column of columns) if (Object.hasOwn(record, column)) copy[column] = record[column];
        return keepVersionStatement(table, String(record.id), Number(record.updateOn), { ...copy, id: String(record.id) });
      }),
    );
    return;
  }
  try {
    const incoming = new Map(records.map((record) => [String(record.id), Number(record.updateOn)]));
    const rows = await new SelectQueryBuilder()
      .from(table)
      .where(`id IN (${records.map(() => "?").join(", ")}) AND updateOn > 0`, records.map((record) => String(record.id)))
      .getRows<DbRecord>();
    await keepVersions(
      rows
        .filter((row) => Number(row.updateOn) !== incoming.get(String(row.id)))
        .map((row) => keepVersionStatement(table, String(row.id), Number(row.updateOn), row, { replace: false })),
    );
  } catch (error) {
    console.log({ message: "copies of replaced rows not kept", table, error: errorText(error) });
  }
}

/**
 * Keeps the store's copies of documents the pull passes because a change of this computer waits
 * for their rows: the cursor moves past them, so when the change is confirmed (or given up for
 * the other computer's values) its row takes this copy, or a later one, from here.
 */
async function keepPassedVersions(table: string, records: readonly DbRecord[], columns: readonly string[]): Promise<void> {
  if (records.length === 0) return;
  const known = new Set(columns);
  await keepVersions(
    records.map((record) => {
      const copy: DbRecord = { id: String(record.id) };
      for (const [field, value] of Object.entries(record)) if (known.has(field)) copy[field] = value;
      return keepVersionStatement(table, String(record.id), Number(record.updateOn), copy);
    }),
  ).catch((error: unknown) => console.log({ message: "copies of passed documents not kept", table, error: errorText(error) }));
}

/**
 * Writes the document unless a change of this computer waits for its row: the local edit
 * stands until it is sent, and the pull after that brings the store's copy.
 */
async function applyUnlessWaiting(table: string, record: DbRecord, columns: readonly string[]): Promise<ApplyOutcome> {
  return withLocalTurn(async () => {
    if (await hasWaitingChange(table, String(record.id))) {
      console.log({ message: "document not applied: a change of this computer waits for it", table, id: record.id });
      await keepPassedVersions(table, [record], columns);
      return "waiting";
    }
    await keepReplacedVersions(table, [record], columns);
    return applyCloudDocument(table, record, columns);
  });
}

/**
 * Writes a batch's documents, sent together (the bridge writes them in the order sent, with no
 * round trip between them), except those whose row has a change of this computer waiting. The
 * outcomes are in the batch's order.
 */
async function applyBatch(table: string, records: readonly DbRecord[], columns: readonly string[]): Promise<ApplyOutcome[]> {
  return withLocalTurn(async () => {
    const waiting = await idsWithWaitingChange(table, records.map((record) => String(record.id)));
    await keepReplacedVersions(
      table,
      records.filter((record) => !waiting.has(String(record.id))),
      columns,
    );
    await keepPassedVersions(
      table,
      records.filter((record) => waiting.has(String(record.id))),
      columns,
    );
    return Promise.all(
      records.map((record): Promise<ApplyOutcome> => {
        if (!waiting.has(String(record.id))) return applyCloudDocument(table, record, columns);
        console.log({ message: "document not applied: a change of this computer waits for it", table, id: record.id });
        return Promise.resolve("waiting");
      }),
    );
  });
}

/** Re-applies the documents of the window below the cursor; failures wait for the next cycle. */
async function rereadWindow(table: string, cursor: PullCursor): Promise<void> {
  if (storeAssignsStamps() || cursor.updateOn <= 0) return;
  const records = snapshotToRecords(await cloudRequest(() => getDocs(windowQuery(table, cursor))));
  if (records.length === 0) return;
  const columns = await listTableColumns(table);
  if (columns.length === 0) return;
  for (const record of records) await applyUnlessWaiting(table, record, columns);
}

/**
 * One table step: fetches the next batch after the table's cursor, applies it in order and
 * moves the cursor past the documents handled. Never raises: a failure is logged and the
 * rest of the batch waits for the next cycle.
 */
export async function pullTable(table: string): Promise<PullResult> {
  const result: PullResult = { fetched: 0, passed: 0, failed: 0 };
  const cycle = activeCycle ?? ++normalCycle;
  let start: PullCursor | undefined;
  let cursor: PullCursor | undefined;
  try {
    const saved = await readCursor(table);
    cursor = saved ?? START;

    const batch = batchQuery(table, cursor);
    let records: DbRecord[];
    try {
      records = snapshotToRecords(await cloudRequest(() => getDocs(batch)));
      await rereadWindow(table, cursor);
    } catch (error) {
      result.cloudError = error;
      updateSyncStatus({ serverReachable: !isUnreachable(error), lastError: errorText(error) });
      throw error;
    }
    updateSyncStatus({ serverReachable: true });
    result.fetched = records.length;
    console.log({ list: records });
    if (records.length === 0) return result;

    // On a new computer the start-up upkeep may still be creating the tables (the sync state
    // table among them): the documents wait for a quick retry.
    if (saved === undefined) {
      result.tableMissing = true;
      throw new Error(`the sync state of ${table} cannot be read yet`);
    }
    start = saved;
    const columns = await listTableColumns(table);
    if (columns.length === 0) {
      result.tableMissing = true;
      throw new Error(`the local table ${table} does not exist yet`);
    }

    // Only documents with a numeric time take part; they sort after every numeric one.
    const firstUnnumbered = records.findIndex((record) => typeof record.updateOn !== "number" || !Number.isFinite(record.updateOn));
    const applied = firstUnnumbered < 0 ? records : records.slice(0, firstUnnumbered);
    if (firstUnnumbered >= 0) {
      console.log({ message: "document without a numeric updateOn left in the cloud", table, id: records[firstUnnumbered]!.id });
    }
    for (const record of applied) noteSeenStamp(record.updateOn as number);
    const outcomes = await applyBatch(table, applied, columns);

    // The cursor moves to the last document of the unbroken prefix that was handled.
    let blocked = false;
    for (const [index, record] of applied.entries()) {
      const updateOn = record.updateOn as number;
      const id = String(record.id);
      const outcome = outcomes[index]!;
      const attemptKey = `${getCompanyId()}\u0000${table}\u0000${id}`;
      if (outcome === "failed") {
        result.failed += 1;
        const previous = failedAttempts.get(attemptKey);
        const attempts = previous === undefined ? 1 : previous.cycle === cycle ? previous.count : previous.count + 1;
        failedAttempts.set(attemptKey, { count: attempts, cycle });
        if (!blocked && attempts < MAX_APPLY_ATTEMPTS) {
          blocked = true;
          continue;
        }
        if (!blocked) {
          console.error(`Sync passed a document it could not write after ${attempts} attempts: ${table} ${id}`);
          failedAttempts.delete(attemptKey);
          await rememberGivenUp(table, id, updateOn, attempts, "the local write failed");
        }
      } else {
        if (failedAttempts.delete(attemptKey) && outcome === "written") await forgetGivenUp(table, id);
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

/**
 * Runs one cycle over the pulled tables (every one unless `tables` names some), in order;
 * `shouldStop` is asked before each table. A quick retry (tables still being created) uses up
 * none of a document's write attempts.
 */
export async function runPullCycle(
  shouldStop: () => boolean = () => false,
  quickRetry = false,
  tables: readonly string[] = PULL_TABLES,
): Promise<PullResult[]> {
  if (!quickRetry) normalCycle += 1;
  activeCycle = normalCycle;
  const results: PullResult[] = [];
  try {
    for (const table of tables) {
      if (shouldStop()) break;
      console.log(`Starting sequential sync for: ${table}`);
      results.push(await pullTable(table));
    }
  } finally {
    activeCycle = undefined;
  }
  if (results.length > 0 && results.every((result) => result.cloudError === undefined)) {
    updateSyncStatus({ lastPullAt: Date.now(), lastError: "" });
  }
  return results;
}

/** A table whose batch came back full and moved its cursor: more documents wait in the store. */
function hasMore(result: PullResult): boolean {
  return result.fetched >= PULL_BATCH_SIZE && result.passed > 0;
}

/**
 * How many documents of `table` the store holds after its cursor, by the store's count query
 * (one aggregation, answered from the index); undefined when the store cannot count.
 */
export async function countDocumentsAfterCursor(table: string): Promise<number | undefined> {
  try {
    const cursor = await getTableCursor(table);
    const after = query(
      collection(requireCompanyDocument(), table),
      where("updateOn", ">", cursor.updateOn),
      where("updateOn", "<=", HIGHEST_STAMP),
    );
    return (await cloudRequest(() => getCount(after))).data().count;
  } catch (error) {
    console.log({ message: "documents still to receive could not be counted", table, error: errorText(error) });
    return undefined;
  }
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
  // Time waited since the last pull cycle, and the pause that cycle asked for.
  let sincePull = 0;
  let pullDueAfter = 0;
  let retryMs = SEND_RETRY_FIRST_MS;
  let nudged = false;
  // The tables still catching up (their last batch was full), and the progress of that run.
  let catchingUp: readonly string[] = [];
  let received = 0;
  let total: number | null = null;
  let wake: (() => void) | undefined;
  const stopListening = onSyncNudge(() => {
    nudged = true;
    wake?.();
  });
  updateSyncStatus({ running: true });
  try {
    while (!loop.stopRequested) {
      nudged = false;
      let sendFailed = false;
      if ((await refreshOutboxCounts()).waiting > 0) sendFailed = (await sendWaitingChanges()).unreachable;
      if (loop.stopRequested) break;

      if (sincePull >= pullDueAfter) {
        const tables = catchingUp.length > 0 ? catchingUp : PULL_TABLES;
        // Catch-up cycles follow one another at once: like quick retries, they use up none of a
        // failing document's write attempts, which count once per cycle of the normal pause.
        const quick = (quickRetries > 0 && quickRetries <= MISSING_TABLE_RETRIES) || catchingUp.length > 0;
        const results = await runPullCycle(() => loop.stopRequested, quick, tables);
        if (loop.stopRequested) break;
        sincePull = 0;
        // A table whose batch came back full has more documents waiting: its next batch is
        // fetched at once, and the loop pauses only when every table has caught up.
        const wasCatchingUp = catchingUp.length > 0;
        catchingUp = tables.filter((_, index) => results[index] !== undefined && hasMore(results[index]));
        if (catchingUp.length > 0) {
          received += results.reduce((sum, result) => sum + result.passed, 0);
          if (!wasCatchingUp) {
            const counts = await Promise.all(catchingUp.map((table) => countDocumentsAfterCursor(table)));
            total = counts.every((count) => count !== undefined)
              ? received + counts.reduce<number>((sum, count) => sum + (count ?? 0), 0)
              : null;
          }
          updateSyncStatus({ catchUp: { received, total } });
          quickRetries = 0;
          pullDueAfter = 0;
          continue;
        }
        if (wasCatchingUp) {
          received = 0;
          total = null;
          updateSyncStatus({ catchUp: null });
        }
        // A table that stays missing (an upkeep that keeps failing) falls back to the usual pause.
        quickRetries = results.some((result) => result.tableMissing) ? quickRetries + 1 : 0;
        if (quickRetries > 0 && quickRetries <= MISSING_TABLE_RETRIES) {
          console.log("Sync found tables still being created. Trying again shortly...");
          pullDueAfter = Math.min(MISSING_TABLE_RETRY_MS, pauseMs);
        } else {
          console.log("Sequential sync cycle complete. Waiting 100s...");
          pullDueAfter = pauseMs;
        }
      }

      // While changes wait for a store that cannot be reached, sending is tried again sooner
      // than the next pull: after 5 s, then twice as long each time, at most the pull pause.
      let delay = pullDueAfter - sincePull;
      if (sendFailed && getSyncStatus().waiting > 0) {
        delay = Math.min(delay, retryMs);
        retryMs = Math.min(retryMs * 2, Math.max(pauseMs, SEND_RETRY_FIRST_MS));
      } else if (!sendFailed) {
        retryMs = SEND_RETRY_FIRST_MS;
      }
      if (nudged) continue; // a save queued a change while the loop was busy: send it now
      const began = Date.now();
      const woken = new Promise<"woken">((resolve) => (wake = () => resolve("woken")));
      const how = await Promise.race([wait(Math.max(0, delay)).then(() => "waited" as const), woken]);
      wake = undefined;
      sincePull += how === "waited" ? Math.max(0, delay) : Math.min(Math.max(0, delay), Date.now() - began);
    }
  } catch (error) {
    console.error("Sequential sync loop failed", error);
  } finally {
    stopListening();
    if (getSyncStatus().catchUp !== null) updateSyncStatus({ catchUp: null });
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
