// The save rule shared by every screen save. Each write names the version of its record it was
// made from and carries only the fields the save changed. While the store answers, the commit
// is confirmed first (merged with what other computers changed meanwhile, see merge.ts) and
// then the records are written to the local company database. When the store cannot be
// reached, the records go to their local tables at once and wait in the outbox until the sync
// loop sends them. A save that changed a field another computer changed too waits as a
// conflict for the user's choice. A refusal by the store writes nothing anywhere.
import { tableKeepsStamp } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type DbRecord, type SqlValue } from "../db/record";
import { newCloudId, type CloudWrite } from "./cloudStore";
import { isOwnVersion, knownVersion, latestKnownVersion, type KnownVersion } from "./knownVersions";
import { changedFields, changesSomething, commitMerging, sameValue, STORE_FIELDS, type CommitAttempt, type DocumentClash } from "./merge";
import { changeHolding, hasWaitingChange, queueChange, waitingWrite, writeConfirmed } from "./outbox";
import { isUnreachable, withTimeLimit } from "./reachability";
import { getSyncStatus, updateSyncStatus } from "./syncStatus";
import { nudgeSync } from "./syncNudge";

export type { DocumentClash, FieldClash } from "./merge";

/** What a page says after a save that waits on this computer for the connection. */
export const WAITING_SAVE_MESSAGE = "Saved on this computer. It will be sent when the connection is back.";

/**
 * A record ready to be written: its table, its id, the record with `id` set and `updateOn` the
 * version it was made from (after a confirmed save, the version the store gave it), and the
 * version, fields and base copy of `CloudWrite`.
 */
export type CloudSaved = CloudWrite;

/**
 * What a save did: written to the store (`queued` false), or kept on this computer (`queued`),
 * either to be sent later or, with `conflict`, until the user chooses between this computer's
 * values and another computer's for the fields named there.
 */
export type SaveOutcome = { writes: CloudSaved[]; queued: boolean; conflict?: DocumentClash[] };

function givenId(record: DbRecord): string {
  const id = record.id;
  return id === undefined || id === null ? "" : String(id);
}

/** The version a record names: its `updateOn` when that is a stamp of the store, else none. */
function namedVersion(record: DbRecord): number | undefined {
  const stamp = Number(record.updateOn);
  return Number.isFinite(stamp) && stamp > 0 ? stamp : undefined;
}

type Base = { base?: number; baseValues?: DbRecord; current?: DbRecord };

/**
 * The version a save of the document is made from, with this computer's copy at it:
 * - a change of it that waits: that change's base (a later save folds into it);
 * - the version the page names (`given`, the `updateOn` it loaded), with the local row when it
 *   is still at that version, else the copy kept when the pull (or this computer's own write)
 *   replaced it, else no known copy;
 * - the version the page loaded the `loaded` copy from: the one this computer holds now when its
 *   values are the page's, else an unknown one (the store's copy is read and merged before the
 *   write is sent);
 * - otherwise the version this computer holds now; a record with no local row and no known
 *   version is new (it must not exist in the store yet).
 */
async function baseOf(table: string, id: string, given: number | undefined, loaded: DbRecord | undefined): Promise<Base> {
  const waiting = await waitingWrite(table, id);
  if (waiting) return { base: waiting.base, baseValues: waiting.baseValues, current: waiting.record };
  const row = await new SelectQueryBuilder()
    .from(table)
    .where("id = ?", [id])
    .getRow<DbRecord>()
    .catch(() => undefined);
  const rowStamp = row && tableKeepsStamp(table) ? namedVersion(row) : undefined;
  const held: KnownVersion | undefined =
    rowStamp !== undefined ? { version: rowStamp, record: row!, own: false } : await latestKnownVersion(table, id);
  if (loaded !== undefined) {
    const matches = held !== undefined && Object.keys(loaded).every((field) => STORE_FIELDS.has(field) || sameValue(loaded[field], held.record[field]));
    return { base: matches ? held.version : held === undefined && row === undefined ? 0 : undefined, baseValues: loaded, current: row };
  }
  if (given !== undefined) {
    if (held?.version === given) return { base: given, baseValues: held.record, current: row };
    return { base: given, baseValues: (await knownVersion(table, id, given))?.record, current: row };
  }
  if (held !== undefined) return { base: held.version, baseValues: held.record, current: row };
  if (row === undefined) return { base: 0, baseValues: {} };
  return { base: undefined, baseValues: row, current: row };
}

/**
 * Gives the record its id (a new cloud id when empty) and works out its write: the version it
 * is made from (the `updateOn` the record carries, as the page loaded it) and the fields it
 * changes from this computer's copy at that version. `loaded` is the page's copy as it loaded
 * it, for a record that does not carry its version. Raises when nobody is signed in.
 */
export async function prepareWrite(table: string, record: DbRecord, loaded?: DbRecord): Promise<CloudSaved> {
  const id = givenId(record) || (await newCloudId(table));
  const { base, baseValues, current } = await baseOf(table, id, givenId(record) ? namedVersion(record) : undefined, loaded);
  const full: DbRecord = { ...record, id, updateOn: base ?? 0 };
  const fields = base === 0 ? undefined : changedFields(full, baseValues ?? current ?? {});
  return { table, id, record: full, base, fields, baseValues };
}

/**
 * Saves one change: `writes` (the record the change is about first, then its lines) in one
 * atomic cloud commit followed by the local writes; or, when the store cannot be reached, or
 * one of the records already waits to be sent, kept as a waiting change; or, when another
 * computer changed one of the same fields meanwhile, kept as a conflict (`conflict`). Writes
 * that change nothing are left out. After a confirmed save each write's record carries the
 * version the store gave it (`updateOn`), and this computer's copy the other computer's
 * changes of other fields. Raises when the store refuses the write or the change cannot be
 * kept; then nothing was written anywhere.
 */
export async function saveWrites(writes: CloudSaved[]): Promise<SaveOutcome> {
  const changes = writes.filter(changesSomething);
  if (changes.length === 0) return { writes, queued: false };
  let waits = getSyncStatus().serverReachable === false;
  for (const write of changes) {
    if (!waits && (await hasWaitingChange(write.table, write.id))) waits = true;
  }
  const attempt: CommitAttempt = {};
  if (!waits) {
    try {
      const outcome = await withTimeLimit(commitMerging(changes, { ownVersion: isOwnVersion }, attempt));
      updateSyncStatus({ serverReachable: true });
      if (outcome.kind === "conflict") {
        await queueChange(outcome.writes, { conflict: outcome.clashes, saved: outcome.saved, main: changes[0] });
        return { writes, queued: true, conflict: outcome.clashes };
      }
      await writeConfirmed(outcome.saved);
      for (const saved of outcome.saved) {
        const write = saved.write;
        Object.assign(write.record, saved.local, { updateOn: saved.version });
        write.base = saved.version;
        write.baseValues = saved.local;
        write.fields = [];
      }
      return { writes, queued: false };
    } catch (error) {
      if (!isUnreachable(error)) throw error;
      console.log({ message: "the cloud store cannot be reached; the change waits on this computer", error: errorText(error) });
      updateSyncStatus({ serverReachable: false, lastError: errorText(error) });
    }
  }
  await queueChange(changes, { unconfirmed: attempt.inFlight });
  nudgeSync();
  return { writes, queued: true };
}

/**
 * The save rule for one record; returns its id. Raises only when nothing could be saved; a
 * save kept as a conflict returns the id too (`changeNotice` tells the page).
 */
export async function saveByRule(table: string, record: DbRecord): Promise<string> {
  const write = await prepareWrite(table, record);
  await saveWrites([write]);
  return write.id;
}

const fieldWords = (field: string) => field.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
const shown = (value: SqlValue) => (value === null || value === "" ? "(empty)" : String(value));

/** "freight amount: yours 1200, theirs 1500; …", for the notice and the waiting-changes page. */
export function clashText(clashes: readonly DocumentClash[]): string {
  return clashes
    .flatMap((clash) => clash.fields.map((field) => `${fieldWords(field.field)}: yours ${shown(field.mine)}, theirs ${shown(field.theirs)}`))
    .join("; ");
}

/** What a page says after a save that met a conflict. */
export function conflictNotice(clashes: readonly DocumentClash[]): string {
  return (
    `Saved on this computer, but changed on another computer meanwhile: ${clashText(clashes)}. ` +
    "Open Waiting changes to keep yours or theirs."
  );
}

/** What a page says after a save (`outcome` of `saveWrites`, or a book save's `queued` and `conflict`); "" when it reached the store. */
export function saveNotice(outcome: { queued: boolean; conflict?: readonly DocumentClash[] }): string {
  if (outcome.conflict && outcome.conflict.length > 0) return conflictNotice(outcome.conflict);
  return outcome.queued ? WAITING_SAVE_MESSAGE : "";
}

/**
 * What a page says after saving the record `id` of `table` by `saveByRule`: the conflict it met,
 * that it waits, or "" when it reached the store.
 */
export async function changeNotice(table: string, id: string): Promise<string> {
  const change = await changeHolding(table, id);
  if (change === undefined) return "";
  return change.state === "conflict" ? conflictNotice(change.clashes) : WAITING_SAVE_MESSAGE;
}
