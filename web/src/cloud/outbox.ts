// Waiting changes: saves made while the cloud store could not be reached. Such a save writes
// its records to their local tables at once and queues them here; the sync loop sends them,
// oldest first, once the store answers (a shipment and its lines in one atomic commit). A row
// with a waiting change is never overwritten by the pull; the change leaves the outbox only
// after the store confirmed it, and one the store refuses stays, with the reason, until
// someone retries or discards it on the waiting-changes page.
//
// One change per record: saving a record again while its change waits folds the new version
// into that change (for a shipment, line by line), so the record is sent once, as last saved.
import { runStatementWithParams, upsertRecord } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../db/record";
import { commitCloudWrites, getCloudRecord, type CloudWrite } from "./cloudStore";
import { isUnreachable } from "./reachability";
import { getSyncStatus, updateSyncStatus } from "./syncStatus";

export const OUTBOX = "APP_SYNC_OUTBOX";
export const OUTBOX_DOCS = "APP_SYNC_OUTBOX_DOCS";
export const CONFLICTS = "APP_SYNC_CONFLICTS";
export const GIVEN_UP = "APP_SYNC_GIVEN_UP";

export type ChangeState = "waiting" | "refused";

export type WaitingChange = {
  changeId: number;
  tableName: string;
  recordId: string;
  label: string;
  state: ChangeState;
  createdOn: number;
  changedOn: number;
  attempts: number;
  lastTriedOn: number;
  lastError: string;
};

export type Conflict = {
  conflictId: number;
  tableName: string;
  recordId: string;
  label: string;
  replaced: DbRecord;
  sent: DbRecord;
  detectedOn: number;
};

export type GivenUpDocument = {
  tableName: string;
  recordId: string;
  updateOn: number | null;
  attempts: number;
  lastError: string;
  givenUpOn: number;
};

const docKey = (table: string, id: string) => `${table}/${id}`;

// ---- one local writer at a time ------------------------------------------------------------

let localTurn: Promise<unknown> = Promise.resolve();

/**
 * Runs `work` when no other guarded local write is running. Saves, the pull's writes and the
 * outbox's own bookkeeping go through here, so the pull's "is a change waiting for this row?"
 * and its write of the row cannot have a save in between.
 */
export function withLocalTurn<T>(work: () => Promise<T>): Promise<T> {
  const turn = localTurn.then(work, work);
  localTurn = turn.catch(() => undefined);
  return turn;
}

// ---- labels ----------------------------------------------------------------------------------

/** What a change is, in words a clerk knows: the LR, bill, voucher or trip number, the ledger's, vehicle's, driver's or route's name, "Book settings". */
export function changeLabel(table: string, record: DbRecord): string {
  const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value));
  switch (table) {
    case "LOGISTICS_CONSIGNMENTS":
      return text(record.lrNo);
    case "APP_LEDGER_MASTER":
      return text(record.ledgerName);
    case "LOGISTICS_VEHICLES":
      return text(record.vehicleNo);
    case "LOGISTICS_DRIVERS":
      return text(record.driverName);
    case "LOGISTICS_ROUTES":
      return text(record.routeName);
    case "LOGISTICS_TRIPS":
      return text(record.tripNo);
    case "INV_VOUCHER_MASTER":
      return text(record.billNo) || text(record.vchNo);
    case "APP_AC_VOUCHER":
      return text(record.vchNo);
    case "APP_PREFERENCE":
      // The book settings are saved together, as one change.
      return text(record.category) === "BOOKS" ? "Book settings" : text(record.configKey);
    default:
      return text(record.id);
  }
}

// ---- queueing ------------------------------------------------------------------------------

async function localRow(table: string, id: string): Promise<DbRecord | undefined> {
  try {
    return await new SelectQueryBuilder().from(table).where("id = ?", [id]).getRow<DbRecord>();
  } catch {
    return undefined;
  }
}

async function changeOf(table: string, id: string): Promise<number | undefined> {
  const row = await new SelectQueryBuilder()
    .from(OUTBOX)
    .where("tableName = ? AND recordId = ?", [table, id])
    .getRow<{ changeId: number }>();
  return row === undefined ? undefined : Number(row.changeId);
}

async function mustWrite(statement: string, params: SqlValue[], what: string): Promise<void> {
  if ((await runStatementWithParams(statement, params)) === 0) {
    throw new Error(`the waiting change could not be kept on this computer (${what})`);
  }
}

/**
 * Keeps `writes` (the first is the record the change is about) as a waiting change and writes
 * each record to its local table. Raises when the change cannot be kept; then the records are
 * not written locally either.
 */
export async function queueChange(writes: readonly CloudWrite[]): Promise<void> {
  const main = writes[0];
  if (!main) return;
  await withLocalTurn(async () => {
    const now = Date.now();
    const label = changeLabel(main.table, main.record);
    let changeId = await changeOf(main.table, main.id);
    if (changeId === undefined) {
      await mustWrite(
        `INSERT INTO ${OUTBOX} (tableName, recordId, label, state, createdOn, changedOn) VALUES (?, ?, ?, 'waiting', ?, ?)`,
        [main.table, main.id, label, now, now],
        "change",
      );
      changeId = await changeOf(main.table, main.id);
      if (changeId === undefined) throw new Error("the waiting change was not kept");
    } else {
      await mustWrite(
        `UPDATE ${OUTBOX} SET label = ?, state = 'waiting', changedOn = ? WHERE changeId = ?`,
        [label, now, changeId],
        "change",
      );
    }
    for (const write of writes) {
      const key = docKey(write.table, write.id);
      const waiting = await new SelectQueryBuilder().from(OUTBOX_DOCS).where("docKey = ?", [key]).getRow<DbRecord>();
      if (waiting) {
        await mustWrite(`UPDATE ${OUTBOX_DOCS} SET record = ?, changeId = ? WHERE docKey = ?`, [JSON.stringify(write.record), changeId, key], key);
      } else {
        // The row as it stood before this change: what a discard restores, and the version the
        // conflict check compares the store's copy with.
        const base = await localRow(write.table, write.id);
        await mustWrite(
          `INSERT INTO ${OUTBOX_DOCS} (docKey, changeId, tableName, recordId, record, baseRecord) VALUES (?, ?, ?, ?, ?, ?)`,
          [key, changeId, write.table, write.id, JSON.stringify(write.record), base ? JSON.stringify(base) : null],
          key,
        );
      }
      const written = await upsertRecord(write.table, write.record);
      if (written === 0) console.log({ message: "local copy of a waiting change not written", table: write.table, id: write.id });
    }
  });
  await refreshOutboxCounts();
}

/** Whether a change for the record waits (or was refused) on this computer. */
export async function hasWaitingChange(table: string, id: string): Promise<boolean> {
  try {
    return (await new SelectQueryBuilder().from(OUTBOX_DOCS).where("docKey = ?", [docKey(table, id)]).getRow()) !== undefined;
  } catch {
    return false;
  }
}

/** Of `ids`, those whose row has a change of this computer waiting; none when unreadable. */
export async function idsWithWaitingChange(table: string, ids: readonly string[]): Promise<Set<string>> {
  if (ids.length === 0) return new Set();
  try {
    const rows = await new SelectQueryBuilder()
      .select(["recordId"])
      .from(OUTBOX_DOCS)
      .where(`docKey IN (${ids.map(() => "?").join(", ")})`, ids.map((id) => docKey(table, id)))
      .getRows<{ recordId: unknown }>();
    return new Set(rows.map((row) => String(row.recordId)));
  } catch {
    return new Set();
  }
}

// ---- reading -------------------------------------------------------------------------------

function asChange(row: DbRecord): WaitingChange {
  return {
    changeId: Number(row.changeId),
    tableName: String(row.tableName),
    recordId: String(row.recordId),
    label: String(row.label ?? ""),
    state: row.state === "refused" ? "refused" : "waiting",
    createdOn: Number(row.createdOn ?? 0),
    changedOn: Number(row.changedOn ?? 0),
    attempts: Number(row.attempts ?? 0),
    lastTriedOn: Number(row.lastTriedOn ?? 0),
    lastError: String(row.lastError ?? ""),
  };
}

/** Every change not yet sent, oldest first. Empty when the table cannot be read. */
export async function listWaitingChanges(): Promise<WaitingChange[]> {
  try {
    return (await new SelectQueryBuilder().from(OUTBOX).orderBy("changeId").getRows<DbRecord>()).map(asChange);
  } catch {
    return [];
  }
}

const parsed = (text: SqlValue | undefined): DbRecord => {
  try {
    return JSON.parse(String(text ?? "{}")) as DbRecord;
  } catch {
    return {};
  }
};

export async function listConflicts(): Promise<Conflict[]> {
  try {
    const rows = await new SelectQueryBuilder().from(CONFLICTS).orderBy("conflictId DESC").getRows<DbRecord>();
    return rows.map((row) => ({
      conflictId: Number(row.conflictId),
      tableName: String(row.tableName),
      recordId: String(row.recordId),
      label: String(row.label ?? ""),
      replaced: parsed(row.replaced),
      sent: parsed(row.sent),
      detectedOn: Number(row.detectedOn ?? 0),
    }));
  } catch {
    return [];
  }
}

export async function listGivenUp(): Promise<GivenUpDocument[]> {
  try {
    const rows = await new SelectQueryBuilder().from(GIVEN_UP).orderBy("givenUpOn DESC").getRows<DbRecord>();
    return rows.map((row) => ({
      tableName: String(row.tableName),
      recordId: String(row.recordId),
      updateOn: row.updateOn === null ? null : Number(row.updateOn),
      attempts: Number(row.attempts ?? 0),
      lastError: String(row.lastError ?? ""),
      givenUpOn: Number(row.givenUpOn ?? 0),
    }));
  } catch {
    return [];
  }
}

/** Remembers a cloud document the pull passed without writing it locally. */
export async function rememberGivenUp(table: string, id: string, updateOn: number, attempts: number, lastError: string): Promise<void> {
  await runStatementWithParams(
    `INSERT INTO ${GIVEN_UP} (docKey, tableName, recordId, updateOn, attempts, lastError, givenUpOn) VALUES (?, ?, ?, ?, ?, ?, ?) ` +
      "ON CONFLICT(docKey) DO UPDATE SET updateOn = excluded.updateOn, attempts = excluded.attempts, " +
      "lastError = excluded.lastError, givenUpOn = excluded.givenUpOn",
    [docKey(table, id), table, id, updateOn, attempts, lastError, Date.now()],
  );
}

/** Forgets a given-up document once a later copy of it was written. */
export async function forgetGivenUp(table: string, id: string): Promise<void> {
  await runStatementWithParams(`DELETE FROM ${GIVEN_UP} WHERE docKey = ?`, [docKey(table, id)]);
}

/** Counts for the status bar; also published in the sync status. */
export async function refreshOutboxCounts(): Promise<{ waiting: number; refused: number }> {
  const changes = await listWaitingChanges();
  const counts = {
    waiting: changes.filter((change) => change.state === "waiting").length,
    refused: changes.filter((change) => change.state === "refused").length,
  };
  const status = getSyncStatus();
  if (status.waiting !== counts.waiting || status.refused !== counts.refused) updateSyncStatus(counts);
  return counts;
}

// ---- the page's actions ----------------------------------------------------------------------

/** Puts a refused change back in line; the next send tries it again. */
export async function retryChange(changeId: number): Promise<void> {
  await withLocalTurn(() =>
    runStatementWithParams(`UPDATE ${OUTBOX} SET state = 'waiting' WHERE changeId = ?`, [changeId]),
  );
  await refreshOutboxCounts();
}

/**
 * Drops a change unsent. Its local rows go back to what they were before it (a record that
 * was new is removed), so this computer shows the store's version again.
 */
export async function discardChange(changeId: number): Promise<void> {
  await withLocalTurn(async () => {
    const docs = await new SelectQueryBuilder().from(OUTBOX_DOCS).where("changeId = ?", [changeId]).getRows<DbRecord>();
    for (const document of docs) {
      const table = String(document.tableName);
      const id = String(document.recordId);
      if (document.baseRecord === null || document.baseRecord === undefined) {
        await runStatementWithParams(`DELETE FROM ${table} WHERE id = ?`, [id]);
      } else {
        const base = parsed(document.baseRecord);
        const { id: _id, ...fields } = base;
        void _id;
        await runStatementWithParams(
          `UPDATE ${table} SET ${Object.keys(fields).map((column) => `${column} = ?`).join(", ")} WHERE id = ?`,
          [...Object.values(fields), id],
        );
      }
    }
    await runStatementWithParams(`DELETE FROM ${OUTBOX_DOCS} WHERE changeId = ?`, [changeId]);
    await runStatementWithParams(`DELETE FROM ${OUTBOX} WHERE changeId = ?`, [changeId]);
  });
  await refreshOutboxCounts();
}

export async function dismissConflict(conflictId: number): Promise<void> {
  await runStatementWithParams(`DELETE FROM ${CONFLICTS} WHERE conflictId = ?`, [conflictId]);
}

// ---- sending -------------------------------------------------------------------------------

// Fields the store sets itself (haulvane-server): the stamp of each write, and when and by whom
// the record was made. A computer's copy holds what it sent until its next pull, so a
// difference in them is nobody's change.
const STORE_FIELDS = new Set(["id", "updateOn", "createOn", "createBy"]);

/** Whether two versions of a record hold the same values in the fields `version` carries. */
function sameContent(stored: DbRecord, version: DbRecord): boolean {
  for (const [field, value] of Object.entries(version)) {
    if (STORE_FIELDS.has(field) || !Object.hasOwn(stored, field)) continue;
    if (String(stored[field] ?? "") !== String(value ?? "")) return false;
  }
  return true;
}

/**
 * Whether sending `sent` over the store's `stored` would replace a version that another
 * computer wrote after the one this change was made from (`base`, the local row then).
 */
export function replacesOthersWork(stored: DbRecord, base: DbRecord | undefined, sent: DbRecord): boolean {
  if (Object.keys(stored).length === 0) return false; // nothing in the store yet
  if (sameContent(stored, sent)) return false; // this very change already arrived
  if (base === undefined) return true;
  const baseStamp = Number(base.updateOn ?? 0);
  const storedStamp = Number(stored.updateOn ?? 0);
  if (baseStamp > 0 && storedStamp <= baseStamp) return false;
  return !sameContent(stored, base);
}

export type SendOutcome = { sent: number; refused: number; unreachable: boolean };

let sending: Promise<SendOutcome> | undefined;

/**
 * Sends the waiting changes oldest first, until none is left or the store cannot be reached.
 * A change leaves the outbox only once the store confirmed it; a refused one is kept with its
 * reason and passed. Calls made while a send runs share it.
 */
export function sendWaitingChanges(): Promise<SendOutcome> {
  sending ??= sendAll().finally(() => {
    sending = undefined;
  });
  return sending;
}

async function sendAll(): Promise<SendOutcome> {
  const outcome: SendOutcome = { sent: 0, refused: 0, unreachable: false };
  const changes = (await listWaitingChanges()).filter((change) => change.state === "waiting");
  if (changes.length === 0) return outcome;
  updateSyncStatus({ sending: true });
  try {
    for (const change of changes) {
      const result = await sendOne(change);
      if (result === "sent") outcome.sent += 1;
      else if (result === "refused") outcome.refused += 1;
      else if (result === "unreachable") {
        outcome.unreachable = true;
        break;
      }
    }
  } finally {
    updateSyncStatus({ sending: false });
    await refreshOutboxCounts();
  }
  return outcome;
}

async function noteAttempt(change: WaitingChange, state: ChangeState, error: unknown): Promise<void> {
  await withLocalTurn(() =>
    runStatementWithParams(
      `UPDATE ${OUTBOX} SET state = ?, attempts = attempts + 1, lastTriedOn = ?, lastError = ? WHERE changeId = ?`,
      [state, Date.now(), errorText(error), change.changeId],
    ),
  );
}

async function sendOne(change: WaitingChange): Promise<"sent" | "refused" | "unreachable" | "gone"> {
  const docs = await new SelectQueryBuilder()
    .from(OUTBOX_DOCS)
    .where("changeId = ?", [change.changeId])
    .orderBy("rowid")
    .getRows<DbRecord>();
  const writes: CloudWrite[] = docs.map((document) => ({
    table: String(document.tableName),
    id: String(document.recordId),
    record: parsed(document.record),
  }));
  if (writes.length === 0) {
    await withLocalTurn(() => runStatementWithParams(`DELETE FROM ${OUTBOX} WHERE changeId = ?`, [change.changeId]));
    return "gone";
  }
  // The record the change is about comes first in the commit, its lines after it.
  writes.sort((a, b) => Number(b.table === change.tableName && b.id === change.recordId) - Number(a.table === change.tableName && a.id === change.recordId));
  const mainDoc = docs.find((document) => document.tableName === change.tableName && document.recordId === change.recordId);
  try {
    if (mainDoc) {
      const stored = await getCloudRecord(change.tableName, change.recordId);
      const base = mainDoc.baseRecord === null || mainDoc.baseRecord === undefined ? undefined : parsed(mainDoc.baseRecord);
      const sent = parsed(mainDoc.record);
      if (replacesOthersWork(stored, base, sent)) {
        // The send still wins, but the version it replaces stays readable here.
        await runStatementWithParams(
          `INSERT INTO ${CONFLICTS} (tableName, recordId, label, replaced, sent, detectedOn) VALUES (?, ?, ?, ?, ?, ?)`,
          [change.tableName, change.recordId, change.label, JSON.stringify(stored), JSON.stringify(sent), Date.now()],
        );
        console.log({ message: "a waiting change replaces another computer's version", table: change.tableName, id: change.recordId });
      }
    }
    await commitCloudWrites(writes.map((write) => ({ ...write, record: { ...write.record, updateOn: nextStamp() } })));
  } catch (error) {
    if (isUnreachable(error)) {
      updateSyncStatus({ serverReachable: false, lastError: errorText(error) });
      await noteAttempt(change, "waiting", error);
      return "unreachable";
    }
    console.log({ message: "the store refused a waiting change", table: change.tableName, id: change.recordId, error: errorText(error) });
    await noteAttempt(change, "refused", error);
    return "refused";
  }
  updateSyncStatus({ serverReachable: true, lastSentAt: Date.now() });
  await withLocalTurn(async () => {
    // A save made while this send ran folded a newer version into the change: only the
    // documents that are still exactly what was sent leave; the rest waits, now measured
    // against what was just sent.
    for (const document of docs) {
      const current = await new SelectQueryBuilder().from(OUTBOX_DOCS).where("docKey = ?", [String(document.docKey)]).getRow<DbRecord>();
      if (!current) continue;
      if (current.record === document.record) {
        await runStatementWithParams(`DELETE FROM ${OUTBOX_DOCS} WHERE docKey = ?`, [String(document.docKey)]);
      } else {
        await runStatementWithParams(`UPDATE ${OUTBOX_DOCS} SET baseRecord = ? WHERE docKey = ?`, [document.record, String(document.docKey)]);
      }
    }
    const left = await new SelectQueryBuilder().from(OUTBOX_DOCS).where("changeId = ?", [change.changeId]).getRow();
    if (left === undefined) await runStatementWithParams(`DELETE FROM ${OUTBOX} WHERE changeId = ?`, [change.changeId]);
  });
  return "sent";
}

// ---- the time a client writes -----------------------------------------------------------------

let highestSeen = 0;

/** Tells the stamp clock the highest `updateOn` the pull has seen. */
export function noteSeenStamp(updateOn: number): void {
  if (Number.isFinite(updateOn) && updateOn > highestSeen) highestSeen = updateOn;
}

/**
 * The `updateOn` a client writes: its clock, but never at or below a stamp it has already
 * pulled. haulvane-server replaces it with a stamp of its own; a store that keeps the client's
 * value (Firestore) then at least orders this computer's writes after what it has seen, and the
 * pull re-reads a window below its cursor for what slower clocks stamped lower.
 */
export function nextStamp(): number {
  highestSeen = Math.max(Date.now(), highestSeen + 1);
  return highestSeen;
}
