// The synchronisation's own local tables: where each pulled table stands, the changes saved
// while the cloud store could not be reached, the versions those changes replaced in the store,
// and the cloud documents the pull gave up writing. They live in every company database beside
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
  },
  /**
   * The documents a waiting change writes, one row per document ("table/id"): the record to
   * send and the local row it replaced (null for a new record).
   */
  APP_SYNC_OUTBOX_DOCS: {
    docKey: "TEXT PRIMARY KEY",
    changeId: "INTEGER NOT NULL",
    tableName: "TEXT NOT NULL",
    recordId: "TEXT NOT NULL",
    record: "TEXT NOT NULL",
    baseRecord: "TEXT",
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
