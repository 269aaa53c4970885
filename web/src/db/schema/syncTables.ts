// The synchronisation's own local tables: where each pulled table stands, the changes kept on
// this computer until the store takes them, the store versions that changes sent before
// field-by-field merging replaced, the copies of documents at versions this computer saw (the
// merge's bases), and the cloud documents the pull gave up writing. They live in every company database beside
// the business tables but are never pulled or pushed themselves.
import type { ColumnDefinition } from "./columns";

export const SyncTableNames = {
  /** The pull's cursor per table: the last document written locally. */
  APP_SYNC_STATE: {
    tableName: "TEXT PRIMARY KEY",
    updateOn: "INTEGER NOT NULL DEFAULT 0",
    docId: "TEXT NOT NULL DEFAULT ''",
  },
  /** One row per waiting change (a saved record, or a shipment with its lines). */
  APP_SYNC_OUTBOX: {
    changeId: "INTEGER PRIMARY KEY AUTOINCREMENT",
    tableName: "TEXT NOT NULL",
    recordId: "TEXT NOT NULL",
    label: "TEXT NOT NULL DEFAULT ''",
    state: "TEXT NOT NULL DEFAULT 'waiting'",
    createdOn: "INTEGER NOT NULL DEFAULT 0",
    changedOn: "INTEGER NOT NULL DEFAULT 0",
    attempts: "INTEGER NOT NULL DEFAULT 0",
    lastTriedOn: "INTEGER NOT NULL DEFAULT 0",
    lastError: "TEXT NOT NULL DEFAULT ''",
    /** Who saved it, in which company: only that user's session sends it. */
    userId: "TEXT NOT NULL DEFAULT ''",
    companyId: "TEXT NOT NULL DEFAULT ''",
    /** For a change in the state 'conflict': the fields another computer changed too, both values (JSON). */
    conflict: "TEXT",
  },
  /**
   * The documents a waiting change writes, one row per document ("table/id"): the record to
   * send, the store's version it was made from (`baseVersion`: 0 for a new record, null when
   * not known) with this computer's copy at that version (`baseRecord`), the fields it changes
   * (a JSON list; null for the whole record), and what earlier sends whose answer never came
   * carried (a JSON list of field maps), by which the store's copy is known as this computer's.
   */
  APP_SYNC_OUTBOX_DOCS: {
    docKey: "TEXT PRIMARY KEY",
    changeId: "INTEGER NOT NULL",
    tableName: "TEXT NOT NULL",
    recordId: "TEXT NOT NULL",
    record: "TEXT NOT NULL",
    baseRecord: "TEXT",
    baseVersion: "INTEGER",
    fields: "TEXT",
    unconfirmed: "TEXT",
  },
  /**
   * Copies of documents at versions this computer saw: the version a pull replaced in a local
   * row (a page may still show it and save from it), this computer's own confirmed writes (the
   * local row keeps `updateOn` 0 until the pull), and the current version of tables without an
   * `updateOn` column. What a change's three-way merge takes as its base; kept a few days.
   */
  APP_SYNC_VERSIONS: {
    versionKey: "TEXT PRIMARY KEY",
    docKey: "TEXT NOT NULL",
    version: "INTEGER NOT NULL",
    record: "TEXT NOT NULL",
    own: "INTEGER NOT NULL DEFAULT 0",
    keptOn: "INTEGER NOT NULL DEFAULT 0",
  },
  /** Store versions that a sent change replaced although another computer had changed them. */
  APP_SYNC_CONFLICTS: {
    conflictId: "INTEGER PRIMARY KEY AUTOINCREMENT",
    tableName: "TEXT NOT NULL",
    recordId: "TEXT NOT NULL",
    label: "TEXT NOT NULL DEFAULT ''",
    replaced: "TEXT NOT NULL",
    sent: "TEXT NOT NULL",
    detectedOn: "INTEGER NOT NULL DEFAULT 0",
  },
  /** Cloud documents the pull could not write locally after several cycles and passed. */
  APP_SYNC_GIVEN_UP: {
    docKey: "TEXT PRIMARY KEY",
    tableName: "TEXT NOT NULL",
    recordId: "TEXT NOT NULL",
    updateOn: "INTEGER",
    attempts: "INTEGER NOT NULL DEFAULT 0",
    lastError: "TEXT NOT NULL DEFAULT ''",
    givenUpOn: "INTEGER NOT NULL DEFAULT 0",
  },
} as const satisfies { readonly [table: string]: ColumnDefinition };

export type SyncTableName = keyof typeof SyncTableNames;
