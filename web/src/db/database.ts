// Statement functions over the signed-in company's database, and the upsert rule by which
// every screen save reaches a local table. The statement functions never raise: a failure is
// logged and reported as 0 rows affected, and the caller decides what the user sees.
import type { BridgeValue } from "../platform/bridge";
import { requireCompanyDatabase } from "./companyDatabase";
import { errorText, type BuiltQuery, type DbRecord } from "./record";
import { WriteQueryBuilder } from "./writeQuery";
import { TableNames, type ColumnDefinition } from "./schema";

export { companyDatabaseName, openCompanyDatabase } from "./companyDatabase";
export { WriteQueryBuilder } from "./writeQuery";
export type { BuiltQuery, DbRecord, Record, SqlValue } from "./record";

function logFailure(operation: string, error: unknown, table?: string): void {
  console.log({ message: "statement failed", operation, table, error: errorText(error) });
}

// Opens the database first, then builds the statement, so that a statement is never built
// (or reported) for a company that is not there.
async function executeLogged(
  operation: string,
  build: () => { query: string; params: readonly BridgeValue[] },
  table?: string,
): Promise<number> {
  try {
    const db = await requireCompanyDatabase();
    const { query, params } = build();
    const { rowsAffected } = await db.execute(query, params);
    return rowsAffected;
  } catch (error) {
    logFailure(operation, error, table);
    return 0;
  }
}

export function runStatement(query: string): Promise<number> {
  return executeLogged("runStatement", () => ({ query, params: [] }));
}

export function runStatementWithParams(
  query: string,
  params: readonly BridgeValue[],
): Promise<number> {
  return executeLogged("runStatementWithParams", () => ({ query, params }));
}

export function insertRecord(tableName: string, record: DbRecord): Promise<number> {
  return executeLogged(
    "insertRecord",
    (): BuiltQuery => new WriteQueryBuilder(tableName).getIQuery(record),
    tableName,
  );
}

export function updateRecords(tableName: string, data: DbRecord, filter: DbRecord): Promise<number> {
  return executeLogged(
    "updateRecords",
    (): BuiltQuery => new WriteQueryBuilder(tableName).getUQuery(data, filter),
    tableName,
  );
}

/**
 * Whether rows of `tableName` carry the cloud stamp `updateOn`. A few tables of the schema have
 * no such column (APP_PREFERENCE); a table the schema does not know is taken to have it.
 */
export function tableKeepsStamp(tableName: string): boolean {
  if (!Object.hasOwn(TableNames, tableName)) return true;
  const definition: ColumnDefinition = (TableNames as { readonly [table: string]: ColumnDefinition })[tableName]!;
  return Object.hasOwn(definition, "updateOn");
}

/**
 * Writes `record` by its `id` in one statement: an INSERT that, when the id is there already,
 * updates the row instead (ON CONFLICT(id) DO UPDATE), setting only the columns the record
 * carries; an absent field is neither written nor changed. Being one statement, two saves of
 * the same new record cannot both find no row and collide on the insert, losing one. The local
 * copy always gets `updateOn` 0, which marks a row the pull loop has not yet replaced with the
 * cloud's copy; in a table without that column the record's `updateOn` (the stamp its cloud
 * document carries) is left out. Returns the rows affected (1), or 0 on failure.
 */
export function upsertRecord(tableName: string, record: DbRecord): Promise<number> {
  return executeLogged("upsertRecord", () => upsertStatement(tableName, record), tableName);
}

/**
 * The statement `upsertRecord` runs, for a caller that sends it with others (`runInTransaction`).
 * With `columns` (the table's columns, as `listTableColumns` gives them), fields that name no
 * column are left out instead of failing the statement. `keepStamp` writes the record's own
 * `updateOn` (a copy of the store's document, with its stamp) instead of 0. `olderThan` leaves
 * a row that is there already as it is unless its `updateOn` is below that stamp (the pull may
 * have brought the store's copy at that version, or a later one, meanwhile).
 */
export function upsertStatement(
  tableName: string,
  record: DbRecord,
  columns?: readonly string[],
  options: { keepStamp?: boolean; olderThan?: number } = {},
): BuiltQuery {
  let copy: DbRecord = options.keepStamp ? { ...record } : { ...record, updateOn: 0 };
  if (!tableKeepsStamp(tableName)) delete copy.updateOn;
  if (columns !== undefined) {
    const known = new Set(columns.map((column) => column.toLowerCase()));
    copy = Object.fromEntries(Object.entries(copy).filter(([field]) => known.has(field.toLowerCase())));
  }
  const insert = new WriteQueryBuilder(tableName).getIQuery(copy);
  // Column names match without regard to case, as they do in SQLite.
  const assignments = Object.keys(copy)
    .filter((column) => column.toLowerCase() !== "id")
    .map((column) => `${column} = excluded.${column}`);
  const guarded = options.olderThan !== undefined && tableKeepsStamp(tableName) && assignments.length > 0;
  return {
    query:
      `${insert.query} ON CONFLICT(id) DO ${assignments.length > 0 ? `UPDATE SET ${assignments.join(", ")}` : "NOTHING"}` +
      (guarded ? ` WHERE IFNULL(${tableName}.updateOn, 0) < ?` : ""),
    params: guarded ? [...insert.params, options.olderThan!] : insert.params,
  };
}

/**
 * Runs `statements` in one request, as one transaction: every one of them or, when one fails
 * (or the host dies midway), none. `durable` commits with `synchronous=FULL` (the commit is on
 * the disk when the request answers, not only in the write-ahead log's buffers) and sets the
 * connection back to NORMAL after; SQLite changes that setting only outside a transaction, so a
 * failed text leaves its connection at FULL, which is only slower. Returns the rows changed;
 * raises when the text failed.
 */
export async function runInTransaction(statements: readonly BuiltQuery[], options: { durable?: boolean } = {}): Promise<number> {
  if (statements.length === 0) return 0;
  const body = ["BEGIN IMMEDIATE", ...statements.map((statement) => statement.query), "COMMIT"];
  const texts = options.durable ? ["PRAGMA synchronous=FULL", ...body, "PRAGMA synchronous=NORMAL"] : body;
  const db = await requireCompanyDatabase();
  const { rowsAffected } = await db.execute(
    texts.join(";\n"),
    statements.flatMap((statement) => statement.params),
  );
  return rowsAffected;
}

/** The table's column names in table order; [] for a table that does not exist. Raises. */
export async function listTableColumns(tableName: string): Promise<string[]> {
  if (typeof tableName !== "string" || tableName === "") throw new Error("Invalid table name");
  const db = await requireCompanyDatabase();
  const rows = await db.select<{ name: string }>(`PRAGMA table_info(${tableName})`);
  const columns = rows.map((row) => String(row.name));
  console.log({ message: "table columns", table: tableName, columns });
  return columns;
}
