// Copies of documents at versions this computer saw, kept beside the local rows (a local-only
// table, APP_SYNC_VERSIONS). A page saves from the version it loaded, and the three-way merge
// needs this computer's copy at that version; the local row may hold another by then: the pull
// replaced it (the replaced copy is kept here), or this computer's own confirmed write left the
// row at `updateOn` 0 until the pull brings the store's copy (the written copy is kept here, as
// this computer's own). Tables without an `updateOn` column keep their current version here
// too. Copies are kept a few days: a base that is gone makes the merge ask the user about every
// field both sides hold differently, never lose one.
import { runStatementWithParams, tableKeepsStamp } from "../db/database";
import { TableNames } from "../db/schema";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { BuiltQuery, DbRecord } from "../db/record";

export const VERSIONS = "APP_SYNC_VERSIONS";

/** How long a copy is kept after it was last written. */
export const KEEP_VERSIONS_MS = 3 * 24 * 60 * 60_000;

export type KnownVersion = { version: number; record: DbRecord; own: boolean };

/** The key of a document in the sync tables: "table/id". */
export const docKey = (table: string, id: string) => `${table}/${id}`;

/**
 * The statement that keeps `record` as the document's copy at `version`. `own` marks a copy this
 * computer wrote itself (the store confirmed it); a copy seen once stays marked as such.
 * `replace` false keeps a copy that is there already.
 */
export function keepVersionStatement(
  table: string,
  id: string,
  version: number,
  record: DbRecord,
  options: { own?: boolean; replace?: boolean } = {},
  now = Date.now(),
): BuiltQuery {
  const key = docKey(table, id);
  return {
    query:
      `INSERT INTO ${VERSIONS} (versionKey, docKey, version, record, own, keptOn) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(versionKey) DO ` +
      (options.replace === false ? "NOTHING" : "UPDATE SET record = excluded.record, own = MAX(own, excluded.own), keptOn = excluded.keptOn"),
    params: [`${key}@${version}`, key, version, JSON.stringify(record), options.own ? 1 : 0, now],
  };
}

// Tables whose rows carry no `updateOn`: the newest copy kept is the only record of the version
// this computer holds, so it stays however old it is.
const STAMPLESS_TABLES = Object.keys(TableNames).filter((table) => !tableKeepsStamp(table));

/**
 * The statement that forgets the copies kept longer than KEEP_VERSIONS_MS, but for the newest
 * copy of a document of a table without `updateOn`.
 */
export function pruneVersionsStatement(now = Date.now()): BuiltQuery {
  const stampless = STAMPLESS_TABLES.map(() => "docKey LIKE ?").join(" OR ");
  return {
    query:
      `DELETE FROM ${VERSIONS} WHERE keptOn < ?` +
      (stampless === ""
        ? ""
        : ` AND NOT ((${stampless}) AND version = (SELECT MAX(v.version) FROM ${VERSIONS} v WHERE v.docKey = ${VERSIONS}.docKey))`),
    params: [now - KEEP_VERSIONS_MS, ...STAMPLESS_TABLES.map((table) => `${table}/%`)],
  };
}

function asKnown(row: DbRecord | undefined): KnownVersion | undefined {
  if (!row) return undefined;
  try {
    return { version: Number(row.version), record: JSON.parse(String(row.record)) as DbRecord, own: Number(row.own) === 1 };
  } catch {
    return undefined;
  }
}

/** The kept copy of the document at `version`; undefined when none is kept (or unreadable). */
export async function knownVersion(table: string, id: string, version: number): Promise<KnownVersion | undefined> {
  try {
    return asKnown(await new SelectQueryBuilder().from(VERSIONS).where("versionKey = ?", [`${docKey(table, id)}@${version}`]).getRow<DbRecord>());
  } catch {
    return undefined;
  }
}

/** The newest kept copy of the document; undefined when none is kept. */
export async function latestKnownVersion(table: string, id: string): Promise<KnownVersion | undefined> {
  try {
    return asKnown(
      await new SelectQueryBuilder().from(VERSIONS).where("docKey = ?", [docKey(table, id)]).orderBy("version DESC").limit(1).getRow<DbRecord>(),
    );
  } catch {
    return undefined;
  }
}

/** Whether the document's `version` is one this computer wrote itself. */
export async function isOwnVersion(table: string, id: string, version: number): Promise<boolean> {
  return (await knownVersion(table, id, version))?.own === true;
}

/** Runs `statements` (copies to keep) in one request; a failure is logged, nothing more. */
export async function keepVersions(statements: readonly BuiltQuery[]): Promise<void> {
  if (statements.length === 0) return;
  const all = [...statements, pruneVersionsStatement()];
  const written = await runStatementWithParams(all.map((statement) => statement.query).join(";\n"), all.flatMap((statement) => statement.params));
  if (written === 0) console.log({ message: "copies of replaced versions not kept", count: statements.length });
}
