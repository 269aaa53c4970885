// Versioned commits and the three-way merge. Every write names the version of its document it
// was made from and the fields it changes; the store refuses the whole commit when a document
// moved on meanwhile. Then the store's copies of the commit's documents are read (one read) and
// each write is merged field by field against this computer's copy at its base:
//
// - a field only this computer changed keeps this computer's value;
// - a field only the store's copy changed keeps the store's (and comes into the local row);
// - a field both changed to the same value is settled;
// - a field both changed to different values is a clash: neither value is dropped, the user
//   chooses (the change waits as a conflict).
//
// Without a clash the merged writes are sent again on the new versions, a few rounds at most.
// A store copy that is this computer's own earlier write (the reply was lost, or a send of the
// change raced with a save) is recognised and taken as the base, so it is never reported as
// another computer's change.
import type { DbRecord, SqlValue } from "../db/record";
import { commitCloudWrites, isVersionRefusal, readCloudCopies, StoreRequestError, type CloudWrite, type StoredCopy } from "./cloudStore";
import { isUnreachable } from "./reachability";
import { nextStamp } from "./stampClock";
import { claimTables } from "../db/schema/claimTables";

/**
 * Tables whose documents are claims (db/schema/claimTables.ts): a write of one stands on the
 * version it names or not at all. It is never merged; a moved version refuses its commit.
 */
const STRICT_TABLES: ReadonlySet<string> = new Set(Object.keys(claimTables));

/** The store's refusal of a commit holding a claim, as a refusal (a 409 reads "aborted", which is tried again later). */
function strictRefusal(error: unknown): StoreRequestError {
  const { message, status, httpStatus } = error as StoreRequestError;
  return new StoreRequestError(message, "failed-precondition", status, httpStatus);
}

/**
 * Fields the store keeps itself (haulvane-server): the document's id, the stamp of each write,
 * and when and by whom the document was made. They are never part of a change.
 */
export const STORE_FIELDS: ReadonlySet<string> = new Set(["id", "updateOn", "createOn", "createBy"]);

/** The bookkeeping of the last change: when both sides set it, the change being sent stands. */
const LAST_CHANGE_FIELDS: ReadonlySet<string> = new Set(["modifyOn", "modifyBy"]);

/** How many commits one send makes at most while the store's copies keep moving on. */
export const MERGE_ROUNDS = 4;

/** A field both this computer and another changed since the version the change was made from. */
export type FieldClash = { field: string; mine: SqlValue; theirs: SqlValue };

/** The clashing fields of one document of a change, with the store's version compared. */
export type DocumentClash = { table: string; id: string; version: number; fields: FieldClash[] };

const isEmpty = (value: SqlValue | undefined) => value === undefined || value === null || value === "";

/**
 * Whether two values of a field are the same as the store and a local row hold them: empty
 * text, null and a missing field alike; a number and its text alike (a column's type may turn
 * one into the other).
 */
export function sameValue(a: SqlValue | undefined, b: SqlValue | undefined): boolean {
  if (isEmpty(a) || isEmpty(b)) return isEmpty(a) && isEmpty(b);
  if (typeof a === "number" || typeof b === "number") {
    const x = Number(a);
    const y = Number(b);
    if (Number.isFinite(x) && Number.isFinite(y)) return x === y;
  }
  return String(a) === String(b);
}

/** The fields of `record` that differ from `base` (the store's own fields apart), in record order. */
export function changedFields(record: DbRecord, base: DbRecord): string[] {
  return Object.keys(record).filter((field) => !STORE_FIELDS.has(field) && !sameValue(record[field], base[field]));
}

/**
 * Whether the write changes anything: a new record, or a field set to another value. The time
 * and author of the last change alone are no change: a save that rewrites a record as it was
 * (an LR's postings, made again on every save of the LR) writes nothing.
 */
export function changesSomething(write: CloudWrite): boolean {
  return write.fields === undefined || write.fields.some((field) => !STORE_FIELDS.has(field) && !LAST_CHANGE_FIELDS.has(field));
}

/** The fields a write sets: its mask, or every field of its record; the store's own fields apart. */
export function writtenFields(write: CloudWrite): string[] {
  return (write.fields ?? Object.keys(write.record)).filter((field) => !STORE_FIELDS.has(field));
}

/** What a write sets, field by field: what a send whose answer never came may have left in the store. */
export function sentValues(write: CloudWrite): DbRecord {
  const values: DbRecord = {};
  for (const field of writtenFields(write)) values[field] = write.record[field] ?? null;
  return values;
}

/** Whether the store's copy holds every value of `sent` (a send of this computer arrived). */
export function holdsSent(stored: DbRecord, sent: DbRecord): boolean {
  const fields = Object.keys(sent);
  return fields.length > 0 && fields.every((field) => sameValue(stored[field], sent[field]));
}

// Figures a table holds that are worked out from other records (an LR's totals from its
// lines): two computers that each add a line write different figures, and neither is the
// user's choice, so they never clash; the store's copy is kept and the book recomputes them
// once the records they come from have been pulled.
const derivedFields = new Map<string, ReadonlySet<string>>();

/** Names the fields of `table` that are figures worked out from other records. */
export function registerDerivedFields(table: string, fields: readonly string[]): void {
  derivedFields.set(table, new Set(fields));
}

/** The outcome of merging one write with the store's copy of its document. */
export type Merged = {
  /** What is still to be sent; undefined when the store already holds this computer's values. */
  write?: CloudWrite;
  /** The document as this computer now holds it: its own values where it changed, the store's elsewhere. */
  local: DbRecord;
  /** The store's version `local` stands on when nothing is left to send. */
  version?: number;
  clash?: DocumentClash;
};

/**
 * Merges `write` with the store's copy of its document (`stored`, undefined when there is none).
 * `storeHoldsOwn` says the store's copy is this computer's own earlier write: it is then the
 * base, and nothing in it counts as another computer's change.
 */
export function mergeWrite(write: CloudWrite, stored: StoredCopy | undefined, storeHoldsOwn = false): Merged {
  const ours = write.record;
  if (stored === undefined) {
    // Not in the store (never made, or the commit that made it failed): the whole record, as new.
    return { write: { ...write, base: 0, fields: undefined, baseValues: {} }, local: ours };
  }
  const theirs = stored.record;
  const base = storeHoldsOwn ? theirs : write.baseValues;
  const mask = writtenFields(write);
  const local: DbRecord = { ...ours };
  for (const [field, value] of Object.entries(theirs)) {
    if (field !== "id" && field !== "updateOn" && !mask.includes(field)) local[field] = value;
  }
  const left: string[] = [];
  const clashes: FieldClash[] = [];
  for (const field of mask) {
    const mine = ours[field];
    const their = theirs[field];
    if (sameValue(mine, their)) continue;
    if (derivedFields.get(write.table)?.has(field)) {
      local[field] = their ?? null;
      continue;
    }
    left.push(field);
    if (base !== undefined && sameValue(base[field], their)) continue;
    if (LAST_CHANGE_FIELDS.has(field)) continue;
    clashes.push({ field, mine: mine ?? null, theirs: their ?? null });
  }
  const next: CloudWrite = { table: write.table, id: write.id, record: local, base: stored.version, fields: left, baseValues: theirs };
  if (clashes.length > 0) {
    return { write: next, local, clash: { table: write.table, id: write.id, version: stored.version, fields: clashes } };
  }
  if (left.length === 0) return { local, version: stored.version };
  return { write: next, local };
}

/** One document of a commit as it ended: the write as given, the store's version now, the local copy. */
export type SavedDocument = { write: CloudWrite; version: number; local: DbRecord };

export type CommitOutcome =
  | { kind: "saved"; saved: SavedDocument[] }
  | {
      kind: "conflict";
      clashes: DocumentClash[];
      /** The writes still to be sent, merged: each on the store's version, this computer's values in the clashing fields. */
      writes: CloudWrite[];
      /** The documents settled without a send (the store held this computer's values). */
      saved: SavedDocument[];
    };

/** What the merge asks of this computer's records. */
export type MergeKnowledge = {
  /** Whether the document's `version` is one this computer wrote itself. */
  ownVersion(table: string, id: string, version: number): Promise<boolean>;
  /** What earlier sends of the document whose answer never came carried. */
  unconfirmed?(table: string, id: string): readonly DbRecord[];
};

/** The writes of a commit that is on its way, for telling later whether its lost answer applied it. */
export type CommitAttempt = { inFlight?: CloudWrite[] };

// The write as sent: the client's stamp in `updateOn` (haulvane-server sets its own) and, for
// a masked write, `updateOn` among the fields it sets.
function stamped(write: CloudWrite): CloudWrite {
  const fields = write.fields === undefined || write.fields.includes("updateOn") ? write.fields : [...write.fields, "updateOn"];
  return { ...write, record: { ...write.record, updateOn: nextStamp() }, fields };
}

type DocumentState = { write?: CloudWrite; local: DbRecord; version?: number; clash?: DocumentClash };

/**
 * Commits `writes` as one atomic commit on the versions they name, merging with the store's
 * copies whenever the store refuses for a moved version (and first, for writes whose version is
 * not known). Answers what was saved, or the clashes that wait for the user. Raises what the
 * store raised for anything else (a refusal, no connection); a store whose copies keep moving
 * on through MERGE_ROUNDS commits raises "aborted" (to be tried again later). `attempt.inFlight`
 * holds the writes of a commit sent and not yet answered.
 */
export async function commitMerging(
  writes: readonly CloudWrite[],
  knowledge: MergeKnowledge,
  attempt: CommitAttempt = {},
): Promise<CommitOutcome> {
  const documents: DocumentState[] = writes.map((write) => ({ write, local: write.record }));

  const mergeWithStore = async (targets: DocumentState[]) => {
    const copies = await readCloudCopies(targets.map((target) => target.write!));
    for (const [index, target] of targets.entries()) {
      const write = target.write!;
      const stored = copies[index];
      let own = false;
      if (stored !== undefined && stored.version !== write.base) {
        own =
          (knowledge.unconfirmed?.(write.table, write.id) ?? []).some((sent) => holdsSent(stored.record, sent)) ||
          (await knowledge.ownVersion(write.table, write.id, stored.version));
      }
      const merged = mergeWrite(write, stored, own);
      target.write = merged.write;
      target.local = merged.local;
      target.version = merged.version;
      target.clash = merged.clash;
    }
  };

  const unknown = documents.filter((document) => document.write?.base === undefined);
  if (unknown.length > 0) await mergeWithStore(unknown);

  for (let round = 1; ; round += 1) {
    const clashes = documents.flatMap((document) => (document.clash ? [document.clash] : []));
    const settled = documents.filter((document) => document.write === undefined);
    const savedOf = (list: DocumentState[]): SavedDocument[] =>
      list.map((document) => ({ write: writes[documents.indexOf(document)]!, version: document.version ?? 0, local: document.local }));
    if (clashes.length > 0) {
      return {
        kind: "conflict",
        clashes,
        writes: documents.flatMap((document) => (document.write ? [document.write] : [])),
        saved: savedOf(settled),
      };
    }
    const pending = documents.filter((document) => document.write !== undefined);
    if (pending.length === 0) return { kind: "saved", saved: savedOf(documents) };

    const sent = pending.map((document) => stamped(document.write!));
    attempt.inFlight = sent;
    let versions: number[];
    try {
      versions = await commitCloudWrites(sent);
      attempt.inFlight = undefined;
    } catch (error) {
      // A refusal is an answer: that commit changed nothing.
      if (isVersionRefusal(error) || !isUnreachable(error)) attempt.inFlight = undefined;
      if (!isVersionRefusal(error)) throw error;
      // A claim whose version moved refuses the commit, unless what moved it was this
      // computer's own earlier send (its answer was lost); one still at its version is sent
      // again as it is.
      const strict = pending.filter((document) => STRICT_TABLES.has(document.write!.table));
      if (strict.length > 0) {
        const copies = await readCloudCopies(strict.map((document) => document.write!));
        for (const [index, document] of strict.entries()) {
          const write = document.write!;
          const stored = copies[index];
          if ((stored?.version ?? 0) === write.base) continue;
          const own =
            stored !== undefined &&
            ((knowledge.unconfirmed?.(write.table, write.id) ?? []).some((sent) => holdsSent(stored.record, sent)) ||
              (await knowledge.ownVersion(write.table, write.id, stored.version)));
          if (!own) throw strictRefusal(error);
          if (holdsSent(stored.record, sentValues(write))) {
            document.write = undefined;
            document.version = stored.version;
          } else {
            document.write = { ...write, base: stored.version, baseValues: stored.record };
          }
        }
      }
      if (round >= MERGE_ROUNDS) {
        throw new StoreRequestError("the records kept changing in the cloud store while this change was sent; it is sent again later", "aborted", "ABORTED", 409);
      }
      await mergeWithStore(pending.filter((document) => document.write !== undefined && !STRICT_TABLES.has(document.write.table)));
      continue;
    }
    for (const [index, document] of pending.entries()) {
      document.version = versions[index];
      document.write = undefined;
    }
    return { kind: "saved", saved: savedOf(documents) };
  }
}
