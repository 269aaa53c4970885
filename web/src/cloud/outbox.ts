// Waiting changes: saves kept on this computer until the cloud store takes them. A save waits
// when the store cannot be reached, when one of its records already waits, or when it met a
// conflict. Such a save writes its records to their local tables at once and queues them here,
// both in one durable transaction (a host that dies midway leaves neither); the sync loop sends
// them, oldest first, once the store answers (a shipment and its lines in one atomic commit),
// each on the version it was made from, merged with what other computers changed meanwhile
// (see merge.ts). A row with a waiting change is never overwritten by the pull; the change
// leaves the outbox only after the store confirmed it. One the store refuses stays, with the
// reason, until someone retries or discards it; one that met a conflict (both sides changed a
// field) stays until the user keeps their values or the other computer's. A change is sent only
// by the session of the user (and company) who saved it, and a session the services end leaves
// it waiting for that user's next sign-in.
//
// One change per record: saving a record again while its change waits folds the new version
// into that change (for a shipment, line by line), so the record is sent once, as last saved,
// still on the version the change was first made from.
import { listTableColumns, runInTransaction, runStatementWithParams, upsertStatement } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type BuiltQuery, type DbRecord, type SqlValue } from "../db/record";
import { getCompanyId, getUserId } from "../session/session";
import { readCloudCopies, type CloudWrite } from "./cloudStore";
import { isSessionRefusal } from "./cloudSession";
import { docKey, isOwnVersion, keepVersionStatement, latestKnownVersion, pruneVersionsStatement, type KnownVersion } from "./knownVersions";
import { commitMerging, sentValues, STORE_FIELDS, type CommitAttempt, type CommitOutcome, type DocumentClash, type MergeKnowledge, type SavedDocument } from "./merge";
import { isUnreachable } from "./reachability";
import { getSyncStatus, updateSyncStatus } from "./syncStatus";

export { nextStamp, noteSeenStamp } from "./stampClock";
export { docKey } from "./knownVersions";

export const OUTBOX = "APP_SYNC_OUTBOX";
export const OUTBOX_DOCS = "APP_SYNC_OUTBOX_DOCS";
export const CONFLICTS = "APP_SYNC_CONFLICTS";
export const GIVEN_UP = "APP_SYNC_GIVEN_UP";

/** How many sends of a document whose answer never came are remembered. */
const UNCONFIRMED_KEPT = 5;

export type ChangeState = "waiting" | "refused" | "conflict";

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
  /** In the state "conflict": the fields another computer changed too, with both values. */
  clashes: DocumentClash[];
};

/** A store version that a change sent before this computer merged field by field replaced. */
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

/** One document of a waiting change, as kept in APP_SYNC_OUTBOX_DOCS. */
type WaitingDocument = {
  key: string;
  changeId: number;
  /** The record's text as kept: tells whether a save folded a newer version in meanwhile. */
  text: string;
  write: CloudWrite;
  unconfirmed: DbRecord[];
};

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

// ---- the kept documents ----------------------------------------------------------------------

const parsed = (text: SqlValue | undefined): DbRecord => {
  try {
    return JSON.parse(String(text ?? "{}")) as DbRecord;
  } catch {
    return {};
  }
};

function parsedList<T>(text: SqlValue | undefined): T[] {
  if (text === null || text === undefined || text === "") return [];
  try {
    const value = JSON.parse(String(text)) as unknown;
    return Array.isArray(value) ? (value as T[]) : [];
  } catch {
    return [];
  }
}

function asDocument(row: DbRecord): WaitingDocument {
  const table = String(row.tableName);
  const id = String(row.recordId);
  const record = parsed(row.record);
  const baseRecord = row.baseRecord === null || row.baseRecord === undefined ? undefined : parsed(row.baseRecord);
  let base: number | undefined = row.baseVersion === null || row.baseVersion === undefined ? undefined : Number(row.baseVersion);
  // A change kept before versions were: no base row meant a new record.
  if (base === undefined && baseRecord === undefined) base = 0;
  const fields = row.fields === null || row.fields === undefined ? undefined : parsedList<string>(row.fields);
  return {
    key: String(row.docKey),
    changeId: Number(row.changeId),
    text: String(row.record),
    write: { table, id, record, base, fields: base === 0 ? undefined : fields, baseValues: base === 0 ? {} : baseRecord },
    unconfirmed: parsedList<DbRecord>(row.unconfirmed),
  };
}

async function documentsOfChange(changeId: number): Promise<WaitingDocument[]> {
  const rows = await new SelectQueryBuilder().from(OUTBOX_DOCS).where("changeId = ?", [changeId]).orderBy("rowid").getRows<DbRecord>();
  return rows.map(asDocument);
}

async function documentsByKey(keys: readonly string[]): Promise<Map<string, WaitingDocument>> {
  if (keys.length === 0) return new Map();
  const rows = await new SelectQueryBuilder()
    .from(OUTBOX_DOCS)
    .where(`docKey IN (${keys.map(() => "?").join(", ")})`, [...keys])
    .getRows<DbRecord>();
  return new Map(rows.map((row) => [String(row.docKey), asDocument(row)]));
}

/**
 * The waiting write of the document, when a change of this computer holds it: the record as
 * last saved, on the version the change was made from. Undefined when none waits.
 */
export async function waitingWrite(table: string, id: string): Promise<CloudWrite | undefined> {
  try {
    return (await documentsByKey([docKey(table, id)])).get(docKey(table, id))?.write;
  } catch {
    return undefined;
  }
}

/** The columns of each table; a table that does not exist (or cannot be read) has none. */
async function columnsOf(tables: Iterable<string>): Promise<Map<string, string[]>> {
  const columns = new Map<string, string[]>();
  for (const table of new Set(tables)) {
    try {
      columns.set(table, await listTableColumns(table));
    } catch {
      columns.set(table, []);
    }
  }
  return columns;
}

/** The local row's statement for `record`: the upsert of its columns, none for a table that is not there. */
function localRowStatements(
  table: string,
  record: DbRecord,
  columns: Map<string, string[]>,
  options: { keepStamp?: boolean; olderThan?: number } = {},
): BuiltQuery[] {
  const known = columns.get(table) ?? [];
  if (known.length === 0) {
    console.log({ message: "local copy not written: the table is not there", table, id: record.id });
    return [];
  }
  return [upsertStatement(table, record, known, options)];
}

/** The document as the store now holds it, as far as this computer knows: its base copy with the values written over it. */
function confirmedCopy(saved: SavedDocument): DbRecord {
  return { ...(saved.write.baseValues ?? {}), ...saved.local };
}

/**
 * The store's copies of `documents` that the pull passed (it leaves a row with a change waiting
 * alone, and its cursor moves on) at `version` or later: no later pull brings them again, so
 * the row takes them from here once its change is settled. (In a table without `updateOn` the
 * newest kept copy stands for the version the row holds: taken into the row here, it does again.)
 */
async function passedCopies(documents: readonly { table: string; id: string; version: number }[]): Promise<Map<string, KnownVersion>> {
  const copies = new Map<string, KnownVersion>();
  for (const { table, id, version } of documents) {
    if (!(version > 0)) continue;
    const known = await latestKnownVersion(table, id);
    if (known !== undefined && known.version >= version) copies.set(docKey(table, id), known);
  }
  return copies;
}

/** The row of a document whose change is settled at the store's `version`: the passed copy when there is one, else `local` until the pull brings the store's. */
function settledRowStatements(table: string, local: DbRecord, version: number, passed: KnownVersion | undefined, columns: Map<string, string[]>): BuiltQuery[] {
  if (passed !== undefined) {
    return localRowStatements(table, { ...passed.record, updateOn: passed.version }, columns, { keepStamp: true, olderThan: passed.version + 1 });
  }
  // A row the pull already brought the store's copy at this version (or a later one) into keeps it.
  return localRowStatements(table, local, columns, version > 0 ? { olderThan: version } : {});
}

/**
 * The statements that take a document the store confirmed: the local row, the copy at its new
 * version as this computer's own, and the copy at the version it was made from (a page may
 * still show that one).
 */
function confirmedStatements(saved: SavedDocument, columns: Map<string, string[]>, now: number, passed?: KnownVersion): BuiltQuery[] {
  const { write, version, local } = saved;
  const stamped = Number.isFinite(version) && version > 0;
  const statements = settledRowStatements(write.table, local, stamped ? version : 0, passed, columns);
  if (stamped) {
    statements.push(keepVersionStatement(write.table, write.id, version, confirmedCopy(saved), { own: true }, now));
  }
  if (write.base !== undefined && write.base > 0 && write.baseValues !== undefined && write.base !== version) {
    statements.push(keepVersionStatement(write.table, write.id, write.base, write.baseValues, { replace: false }, now));
  }
  return statements;
}

/**
 * Writes what the store confirmed to the local tables, in one transaction: each document's
 * merged copy (this computer's values, and the store's where only another computer changed
 * them) and the versions this computer now knows. Never raises: a failure is logged, and the
 * pull brings the store's copies.
 */
export async function writeConfirmed(saved: readonly SavedDocument[]): Promise<void> {
  if (saved.length === 0) return;
  await withLocalTurn(async () => {
    try {
      const columns = await columnsOf(saved.map((document) => document.write.table));
      const passed = await passedCopies(saved.map((document) => ({ ...document.write, version: document.version })));
      const now = Date.now();
      await runInTransaction([
        ...saved.flatMap((document) => confirmedStatements(document, columns, now, passed.get(docKey(document.write.table, document.write.id)))),
        pruneVersionsStatement(now),
      ]);
    } catch (error) {
      console.log({ message: "local copy of a saved change not written", error: errorText(error) });
    }
  });
}

// ---- queueing ------------------------------------------------------------------------------

async function changeOf(table: string, id: string): Promise<{ changeId: number; state: ChangeState } | undefined> {
  const row = await new SelectQueryBuilder()
    .from(OUTBOX)
    .where("tableName = ? AND recordId = ? AND (userId = '' OR userId = ?)", [table, id, getUserId() ?? ""])
    .orderBy("changeId DESC")
    .getRow<{ changeId: number; state: string }>();
  return row === undefined ? undefined : { changeId: Number(row.changeId), state: asState(row.state) };
}

/**
 * The change a new save of `main` goes into, with the other changes of this user that hold one
 * of its documents (`kept`) and are joined to it: the oldest of them takes the rest; with none,
 * the change of `main` itself, or a new one.
 */
async function changesJoined(
  main: { table: string; id: string },
  kept: ReadonlyMap<string, WaitingDocument>,
): Promise<{ target?: { changeId: number; state: ChangeState; ofMain: boolean; clashes: DocumentClash[] }; others: number[] }> {
  const own = await changeOf(main.table, main.id);
  const ids = new Set([...kept.values()].map((document) => document.changeId));
  if (own) ids.add(own.changeId);
  if (ids.size === 0) return { others: [] };
  const rows = await new SelectQueryBuilder()
    .from(OUTBOX)
    .where(`changeId IN (${[...ids].map(() => "?").join(", ")})`, [...ids])
    .orderBy("changeId")
    .getRows<DbRecord>();
  if (rows.length === 0) return { others: [] };
  const [first, ...rest] = rows;
  // Clashes of any joined change still wait for the user's choice in the joined one.
  const clashes = rows.flatMap((row) => (asState(row.state) === "conflict" ? parsedList<DocumentClash>(row.conflict) : []));
  return {
    target: {
      changeId: Number(first!.changeId),
      state: clashes.length > 0 ? "conflict" : asState(first!.state),
      ofMain: first!.tableName === main.table && first!.recordId === main.id,
      clashes,
    },
    others: rest.map((row) => Number(row.changeId)),
  };
}

function addUnconfirmed(kept: readonly DbRecord[], sent: DbRecord | undefined): DbRecord[] {
  const list = sent === undefined ? [...kept] : [...kept, sent];
  return list.slice(-UNCONFIRMED_KEPT);
}

export type QueueOptions = {
  /** The change met a conflict: it waits for the user's choice between these values. */
  conflict?: DocumentClash[];
  /** Documents of the change the store already holds (merged): written locally as confirmed. */
  saved?: readonly SavedDocument[];
  /** The writes of a commit sent whose answer never came (the store may hold them). */
  unconfirmed?: readonly CloudWrite[];
  /** The record the change is about when it is not among `writes` (its label names the change). */
  main?: { table: string; id: string; record: DbRecord };
};

/**
 * Keeps `writes` (the first is the record the change is about) as a waiting change and writes
 * each record to its local table, all in one durable transaction. Raises when the change cannot
 * be kept; then nothing of it was written, locally either.
 */
export async function queueChange(writes: readonly CloudWrite[], options: QueueOptions = {}): Promise<void> {
  const main = options.main ?? writes[0];
  if (!main) return;
  await withLocalTurn(async () => {
    const now = Date.now();
    const label = changeLabel(main.table, main.record);
    const kept = await documentsByKey(writes.map((write) => docKey(write.table, write.id)));
    // A document that already waits in another change ties this change to that one: a trip
    // that takes an LR saved offline, a receipt against a bill still waiting. They are sent as
    // one commit, so the store takes both or neither; a document moved out of its change would
    // be sent on its own, and a refusal of the rest would leave it in the store half made.
    const joined = await changesJoined(main, kept);
    const existing = joined.target;
    const columns = await columnsOf([...writes, ...(options.saved ?? []).map((saved) => saved.write)].map((write) => write.table));
    const inFlight = new Map((options.unconfirmed ?? []).map((write) => [docKey(write.table, write.id), sentValues(write)]));
    const passed = await passedCopies((options.saved ?? []).map((saved) => ({ ...saved.write, version: saved.version })));
    // A change that waits for the user's choice keeps waiting for it when saved again.
    const conflict = options.conflict ?? (existing?.state === "conflict" ? existing.clashes : null);
    const statements: BuiltQuery[] = [];
    let changeRef: BuiltQuery;
    if (existing === undefined) {
      statements.push({
        query:
          `INSERT INTO ${OUTBOX} (tableName, recordId, label, state, createdOn, changedOn, userId, companyId, conflict) ` +
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params: [main.table, main.id, label, options.conflict ? "conflict" : "waiting", now, now, getUserId() ?? "", getCompanyId() ?? "", options.conflict ? JSON.stringify(options.conflict) : null],
      });
      changeRef = { query: `(SELECT MAX(changeId) FROM ${OUTBOX})`, params: [] };
    } else {
      // A change joined to another record's keeps that record's name.
      statements.push({
        query: `UPDATE ${OUTBOX} SET label = ${existing.ofMain ? "?" : "label"}, state = ?, conflict = ?, changedOn = ? WHERE changeId = ?`,
        params: [
          ...(existing.ofMain ? [label] : []),
          conflict === null ? "waiting" : "conflict",
          conflict === null ? null : JSON.stringify(conflict),
          now,
          existing.changeId,
        ],
      });
      changeRef = { query: "?", params: [existing.changeId] };
    }
    for (const other of joined.others) {
      statements.push({ query: `UPDATE ${OUTBOX_DOCS} SET changeId = ${changeRef.query} WHERE changeId = ?`, params: [...changeRef.params, other] });
    }
    for (const write of writes) {
      const key = docKey(write.table, write.id);
      const unconfirmed = addUnconfirmed(kept.get(key)?.unconfirmed ?? [], inFlight.get(key));
      statements.push({
        query:
          `INSERT INTO ${OUTBOX_DOCS} (docKey, changeId, tableName, recordId, record, baseRecord, baseVersion, fields, unconfirmed) ` +
          `VALUES (?, ${changeRef.query}, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(docKey) DO UPDATE SET changeId = excluded.changeId, ` +
          "record = excluded.record, baseRecord = excluded.baseRecord, baseVersion = excluded.baseVersion, " +
          "fields = excluded.fields, unconfirmed = excluded.unconfirmed",
        params: [
          key,
          ...changeRef.params,
          write.table,
          write.id,
          JSON.stringify(write.record),
          write.baseValues === undefined ? null : JSON.stringify(write.baseValues),
          write.base ?? null,
          write.fields === undefined ? null : JSON.stringify(write.fields),
          unconfirmed.length > 0 ? JSON.stringify(unconfirmed) : null,
        ],
      });
      statements.push(...localRowStatements(write.table, write.record, columns));
    }
    for (const saved of options.saved ?? []) statements.push(...confirmedStatements(saved, columns, now, passed.get(docKey(saved.write.table, saved.write.id))));
    // A document moved here from an older change of its record may leave that one empty.
    statements.push({ query: `DELETE FROM ${OUTBOX} WHERE NOT EXISTS (SELECT 1 FROM ${OUTBOX_DOCS} d WHERE d.changeId = ${OUTBOX}.changeId)`, params: [] });
    try {
      await runInTransaction(statements, { durable: true });
    } catch (error) {
      throw new Error(`the waiting change could not be kept on this computer (${errorText(error)})`);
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

function asState(value: unknown): ChangeState {
  return value === "refused" || value === "conflict" ? value : "waiting";
}

function asChange(row: DbRecord): WaitingChange {
  const state = asState(row.state);
  return {
    changeId: Number(row.changeId),
    tableName: String(row.tableName),
    recordId: String(row.recordId),
    label: String(row.label ?? ""),
    state,
    createdOn: Number(row.createdOn ?? 0),
    changedOn: Number(row.changedOn ?? 0),
    attempts: Number(row.attempts ?? 0),
    lastTriedOn: Number(row.lastTriedOn ?? 0),
    lastError: String(row.lastError ?? ""),
    clashes: state === "conflict" ? parsedList<DocumentClash>(row.conflict) : [],
  };
}

/**
 * Every change of the signed-in user (and company) not yet sent, oldest first; changes kept
 * before they named their user count as anybody's. Empty when the table cannot be read.
 */
export async function listWaitingChanges(): Promise<WaitingChange[]> {
  try {
    const rows = await new SelectQueryBuilder()
      .from(OUTBOX)
      .where("(userId = '' OR userId = ?) AND (companyId = '' OR companyId = ?)", [getUserId() ?? "", getCompanyId() ?? ""])
      .orderBy("changeId")
      .getRows<DbRecord>();
    return rows.map(asChange);
  } catch {
    return [];
  }
}

/** The change in the outbox that holds the record's document, undefined when none does. */
export async function changeHolding(table: string, id: string): Promise<WaitingChange | undefined> {
  try {
    const row = await new SelectQueryBuilder()
      .select(`${OUTBOX}.*`)
      .from(OUTBOX)
      .innerJoin(`${OUTBOX_DOCS} AS d`, `d.changeId = ${OUTBOX}.changeId`)
      .where("d.docKey = ?", [docKey(table, id)])
      .getRow<DbRecord>();
    return row === undefined ? undefined : asChange(row);
  } catch {
    return undefined;
  }
}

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
export async function refreshOutboxCounts(): Promise<{ waiting: number; refused: number; conflicts: number }> {
  const changes = await listWaitingChanges();
  const counts = {
    waiting: changes.filter((change) => change.state === "waiting").length,
    refused: changes.filter((change) => change.state === "refused").length,
    conflicts: changes.filter((change) => change.state === "conflict").length,
  };
  const status = getSyncStatus();
  if (status.waiting !== counts.waiting || status.refused !== counts.refused || status.conflicts !== counts.conflicts) {
    updateSyncStatus(counts);
  }
  return counts;
}

// ---- the page's actions ----------------------------------------------------------------------

/** Puts a refused change back in line; the next send tries it again. */
export async function retryChange(changeId: number): Promise<void> {
  await withLocalTurn(() =>
    runStatementWithParams(`UPDATE ${OUTBOX} SET state = 'waiting' WHERE changeId = ? AND state = 'refused'`, [changeId]),
  );
  await refreshOutboxCounts();
}

/**
 * "Keep mine" on a change that met a conflict: it goes as this computer saved it, over the
 * store's version it was compared with (a later change of another computer is merged again).
 */
export async function keepMine(changeId: number): Promise<void> {
  await withLocalTurn(() =>
    runStatementWithParams(`UPDATE ${OUTBOX} SET state = 'waiting', conflict = NULL WHERE changeId = ? AND state = 'conflict'`, [changeId]),
  );
  await refreshOutboxCounts();
}

async function changeRow(changeId: number): Promise<WaitingChange | undefined> {
  const row = await new SelectQueryBuilder().from(OUTBOX).where("changeId = ?", [changeId]).getRow<DbRecord>();
  return row === undefined ? undefined : asChange(row);
}

/**
 * "Keep theirs" on a change that met a conflict: the other computer's values of the clashing
 * fields are taken, here too; what else the change holds is still sent, and a change left with
 * nothing to send is dropped.
 */
export async function keepTheirs(changeId: number): Promise<void> {
  await withLocalTurn(async () => {
    const change = await changeRow(changeId);
    if (!change || change.state !== "conflict") return;
    const documents = new Map((await documentsOfChange(changeId)).map((document) => [document.key, document]));
    const columns = await columnsOf([...documents.values()].map((document) => document.write.table));
    const now = Date.now();
    const statements: BuiltQuery[] = [];
    for (const clash of change.clashes) {
      const document = documents.get(docKey(clash.table, clash.id));
      if (!document) continue;
      const { write } = document;
      const theirs: DbRecord = { id: write.id };
      for (const field of clash.fields) theirs[field.field] = field.theirs;
      const record = { ...write.record, ...theirs };
      const clashing = new Set(clash.fields.map((field) => field.field));
      const fields = (write.fields ?? Object.keys(write.record)).filter((field) => !clashing.has(field));
      if (fields.every((field) => STORE_FIELDS.has(field))) {
        // Nothing of this computer's is left to send: the row is the store's copy it was compared with (or a later one the pull passed).
        const version = write.base ?? 0;
        const passed = (await passedCopies([{ table: write.table, id: write.id, version }])).get(document.key);
        if (passed === undefined && version > 0 && write.baseValues !== undefined) {
          const stored = { ...write.record, ...write.baseValues, id: write.id, updateOn: version };
          statements.push(...localRowStatements(write.table, stored, columns, { keepStamp: true, olderThan: version + 1 }));
        } else {
          statements.push(...settledRowStatements(write.table, record, version, passed, columns));
        }
        statements.push({ query: `DELETE FROM ${OUTBOX_DOCS} WHERE docKey = ?`, params: [document.key] });
        // The local row is now the store's copy at that version: a later save is made from it.
        if (version > 0) statements.push(keepVersionStatement(write.table, write.id, version, record, {}, now));
      } else {
        // The whole row, theirs in the clashing fields: a row of only those fields would be
        // refused by the table's NOT NULL columns before the upsert finds the existing row.
        statements.push(...localRowStatements(write.table, record, columns));
        statements.push({
          query: `UPDATE ${OUTBOX_DOCS} SET record = ?, fields = ? WHERE docKey = ?`,
          params: [JSON.stringify(record), JSON.stringify(fields), document.key],
        });
      }
    }
    statements.push({ query: `UPDATE ${OUTBOX} SET state = 'waiting', conflict = NULL WHERE changeId = ?`, params: [changeId] });
    statements.push({ query: `DELETE FROM ${OUTBOX} WHERE changeId = ? AND NOT EXISTS (SELECT 1 FROM ${OUTBOX_DOCS} WHERE changeId = ?)`, params: [changeId, changeId] });
    await runInTransaction(statements);
  });
  await refreshOutboxCounts();
}

/**
 * Drops a change unsent. Its local rows take the store's current copies (read now; a record
 * the store does not hold is removed), so this computer shows what every other computer shows.
 * Raises when the store cannot be read; then nothing changes.
 */
export async function discardChange(changeId: number): Promise<void> {
  const documents = await documentsOfChange(changeId);
  const copies = await readCloudCopies(documents.map((document) => document.write));
  await withLocalTurn(async () => {
    const columns = await columnsOf(documents.map((document) => document.write.table));
    const now = Date.now();
    const statements: BuiltQuery[] = [];
    for (const [index, document] of documents.entries()) {
      const { table, id } = document.write;
      const copy = copies[index];
      if (copy === undefined) {
        if ((columns.get(table) ?? []).length > 0) statements.push({ query: `DELETE FROM ${table} WHERE id = ?`, params: [id] });
        continue;
      }
      statements.push(...localRowStatements(table, { ...copy.record, updateOn: copy.version }, columns, { keepStamp: true }));
      statements.push(keepVersionStatement(table, id, copy.version, copy.record, {}, now));
    }
    statements.push({ query: `DELETE FROM ${OUTBOX_DOCS} WHERE changeId = ?`, params: [changeId] });
    statements.push({ query: `DELETE FROM ${OUTBOX} WHERE changeId = ?`, params: [changeId] });
    await runInTransaction(statements);
  });
  await refreshOutboxCounts();
}

export async function dismissConflict(conflictId: number): Promise<void> {
  await runStatementWithParams(`DELETE FROM ${CONFLICTS} WHERE conflictId = ?`, [conflictId]);
}

// ---- sending -------------------------------------------------------------------------------

/** What this computer knows for the merge: its own confirmed versions, and sends never answered. */
function knowledge(documents: readonly WaitingDocument[]): MergeKnowledge {
  const unconfirmed = new Map(documents.map((document) => [document.key, document.unconfirmed]));
  return {
    ownVersion: isOwnVersion,
    unconfirmed: (table, id) => unconfirmed.get(docKey(table, id)) ?? [],
  };
}

/** `sent` if a change had a conflict this many times, absent when none did. */
export type SendOutcome = { sent: number; refused: number; unreachable: boolean; conflicts?: number };

let sending: Promise<SendOutcome> | undefined;

/**
 * Sends the signed-in user's waiting changes oldest first, until none is left, the store cannot
 * be reached or the session ends. A change leaves the outbox only once the store confirmed it;
 * a refused one is kept with its reason and passed, as is one that met a conflict. Calls made
 * while a send runs share it.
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
      else if (result === "conflict") outcome.conflicts = (outcome.conflicts ?? 0) + 1;
      else if (result === "unreachable" || result === "session") {
        outcome.unreachable = result === "unreachable";
        break;
      }
    }
  } finally {
    updateSyncStatus({ sending: false });
    await refreshOutboxCounts();
  }
  return outcome;
}

/** Whether the services ended the session (it is not the change that was refused). */
function sessionEnded(error: unknown): boolean {
  return isSessionRefusal(error) || (error instanceof Error && error.name === "CloudSessionEnded");
}

async function noteAttempt(change: WaitingChange, state: ChangeState, error: unknown, attempt: CommitAttempt = {}): Promise<void> {
  await withLocalTurn(async () => {
    const statements: BuiltQuery[] = [
      {
        query: `UPDATE ${OUTBOX} SET state = ?, attempts = attempts + 1, lastTriedOn = ?, lastError = ? WHERE changeId = ?`,
        params: [state, Date.now(), errorText(error), change.changeId],
      },
    ];
    // The commit went out and no answer came: the store may hold it; a later merge knows it by these values.
    if (attempt.inFlight && attempt.inFlight.length > 0) {
      const kept = await documentsByKey(attempt.inFlight.map((write) => docKey(write.table, write.id)));
      for (const write of attempt.inFlight) {
        const document = kept.get(docKey(write.table, write.id));
        if (!document) continue;
        statements.push({
          query: `UPDATE ${OUTBOX_DOCS} SET unconfirmed = ? WHERE docKey = ?`,
          params: [JSON.stringify(addUnconfirmed(document.unconfirmed, sentValues(write))), document.key],
        });
      }
    }
    await runInTransaction(statements);
  });
}

type SendResult = "sent" | "refused" | "unreachable" | "session" | "conflict" | "gone";

async function sendOne(change: WaitingChange): Promise<SendResult> {
  const documents = await documentsOfChange(change.changeId);
  if (documents.length === 0) {
    await withLocalTurn(() => runStatementWithParams(`DELETE FROM ${OUTBOX} WHERE changeId = ?`, [change.changeId]));
    return "gone";
  }
  // The record the change is about comes first in the commit, its lines after it.
  const isMain = (document: WaitingDocument) => document.write.table === change.tableName && document.write.id === change.recordId;
  documents.sort((a, b) => Number(isMain(b)) - Number(isMain(a)));
  const attempt: CommitAttempt = {};
  let outcome: CommitOutcome;
  try {
    outcome = await commitMerging(
      documents.map((document) => document.write),
      knowledge(documents),
      attempt,
    );
  } catch (error) {
    if (sessionEnded(error)) {
      // Not the change's fault: it waits for the same user's next session.
      console.log({ message: "the session ended; the waiting changes wait for the next sign-in", error: errorText(error) });
      await noteAttempt(change, "waiting", error, attempt);
      return "session";
    }
    if (isUnreachable(error)) {
      updateSyncStatus({ serverReachable: false, lastError: errorText(error) });
      await noteAttempt(change, "waiting", error, attempt);
      return "unreachable";
    }
    console.log({ message: "the store refused a waiting change", table: change.tableName, id: change.recordId, error: errorText(error) });
    await noteAttempt(change, "refused", error);
    return "refused";
  }
  updateSyncStatus({ serverReachable: true });
  await settle(change, documents, outcome);
  if (outcome.kind === "conflict") {
    console.log({ message: "a waiting change met another computer's change of the same fields", table: change.tableName, id: change.recordId });
    return "conflict";
  }
  updateSyncStatus({ lastSentAt: Date.now() });
  return "sent";
}

/**
 * Takes a send's outcome into the outbox and the local tables, in one transaction. A document
 * the store now holds leaves the change, its local row takes the merged copy; a save made while
 * the send ran folded a newer version into the change: such a document stays, now made from
 * the version just confirmed. A conflict keeps the merged writes, marked for the user's choice.
 */
async function settle(change: WaitingChange, documents: readonly WaitingDocument[], outcome: CommitOutcome): Promise<void> {
  await withLocalTurn(async () => {
    const current = await documentsByKey(documents.map((document) => document.key));
    const unchanged = (key: string) => {
      const before = documents.find((document) => document.key === key);
      return before !== undefined && current.get(key)?.text === before.text;
    };
    const columns = await columnsOf(documents.map((document) => document.write.table));
    const passed = await passedCopies(outcome.saved.map((saved) => ({ ...saved.write, version: saved.version })));
    const now = Date.now();
    const statements: BuiltQuery[] = [];
    for (const saved of outcome.saved) {
      const key = docKey(saved.write.table, saved.write.id);
      if (!current.has(key)) continue;
      if (unchanged(key)) {
        statements.push({ query: `DELETE FROM ${OUTBOX_DOCS} WHERE docKey = ?`, params: [key] });
        statements.push(...confirmedStatements(saved, columns, now, passed.get(key)));
      } else {
        statements.push({
          query: `UPDATE ${OUTBOX_DOCS} SET baseVersion = ?, baseRecord = ?, unconfirmed = NULL WHERE docKey = ?`,
          params: [saved.version, JSON.stringify(confirmedCopy(saved)), key],
        });
        statements.push(keepVersionStatement(saved.write.table, saved.write.id, saved.version, confirmedCopy(saved), { own: true }, now));
      }
    }
    if (outcome.kind === "conflict") {
      for (const write of outcome.writes) {
        const key = docKey(write.table, write.id);
        if (!unchanged(key)) continue;
        statements.push({
          query: `UPDATE ${OUTBOX_DOCS} SET record = ?, baseRecord = ?, baseVersion = ?, fields = ?, unconfirmed = NULL WHERE docKey = ?`,
          params: [JSON.stringify(write.record), JSON.stringify(write.baseValues ?? {}), write.base ?? null, write.fields === undefined ? null : JSON.stringify(write.fields), key],
        });
        statements.push(...localRowStatements(write.table, write.record, columns));
      }
      statements.push({
        query: `UPDATE ${OUTBOX} SET state = 'conflict', conflict = ?, attempts = attempts + 1, lastTriedOn = ?, lastError = '' WHERE changeId = ?`,
        params: [JSON.stringify(outcome.clashes), now, change.changeId],
      });
    }
    statements.push({
      query: `DELETE FROM ${OUTBOX} WHERE changeId = ? AND NOT EXISTS (SELECT 1 FROM ${OUTBOX_DOCS} WHERE changeId = ?)`,
      params: [change.changeId, change.changeId],
    });
    statements.push(pruneVersionsStatement(now));
    await runInTransaction(statements, { durable: true });
  });
}
