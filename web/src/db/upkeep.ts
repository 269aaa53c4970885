// Schema upkeep, run at every start with a signed-in user: brings the company database to the
// schema of the running program. There is no stored schema version; the database's own
// catalogue is the whole record. Views are dropped and made again from their current
// definitions, missing tables are created, missing columns are appended (columns are never
// renamed, retyped or dropped), and the default ledgers are written last.
import { requireCompanyDatabase } from "./companyDatabase";
import { runStatement } from "./database";
import { createDefaultLedgers } from "./referenceData";
import { errorText } from "./record";
import { TableNames, ViewNames, type ColumnDefinition } from "./schema";
import { SyncTableNames } from "./schema/syncTables";

/** Every table the upkeep keeps: the company's tables, then the synchronisation's own. */
export const UpkeptTables: { readonly [table: string]: ColumnDefinition } = { ...TableNames, ...SyncTableNames };

type ViewStatements = { readonly [view: string]: string };

function checkDefinition(tableName: string, columns: unknown): asserts columns is ColumnDefinition {
  const isMap = typeof columns === "object" && columns !== null && !Array.isArray(columns);
  if (typeof tableName !== "string" || tableName === "" || !isMap) {
    throw new Error("Invalid table name or columns");
  }
}

/**
 * Drops each named view; a view that is not there (every view of a new database) is logged and
 * skipped. The drops do not depend on each other, so they are sent together (each is a round
 * trip to the host); the log follows the order of the names.
 */
export async function dropAllViews(viewNames: ViewStatements = ViewNames): Promise<void> {
  const outcomes = await Promise.all(
    Object.keys(viewNames).map(async (view) => {
      try {
        const db = await requireCompanyDatabase();
        return { view, result: await db.execute(`DROP VIEW ${view}`) };
      } catch (error) {
        return { view, error };
      }
    }),
  );
  for (const outcome of outcomes) {
    if ("result" in outcome) console.log({ message: "view dropped", view: outcome.view, result: outcome.result });
    else console.log({ message: "view not dropped", view: outcome.view, error: errorText(outcome.error) });
  }
}

/**
 * Appends to `tableName` every column of the definition that the table lacks (names compared
 * with their letter case), each at the end of the table. Failures raise: a refused addition
 * ends the upkeep run.
 */
export async function addMissingColumns(tableName: string, columns: ColumnDefinition): Promise<void> {
  checkDefinition(tableName, columns);
  const db = await requireCompanyDatabase();
  const present = new Set(
    (await db.select<{ name: string }>(`PRAGMA table_info(${tableName})`)).map((row) => row.name),
  );
  let added = false;
  for (const [column, declaration] of Object.entries(columns)) {
    if (present.has(column)) continue;
    const statement = `alter table ${tableName} add column ${column} ${declaration} `;
    console.log({ message: "adding column", table: tableName, statement });
    await (await requireCompanyDatabase()).execute(statement);
    added = true;
  }
  if (added) await restartPull(tableName);
}

/**
 * The documents pulled before a column existed never gave it a value; the table is pulled
 * again from the start so that they do (re-applying a document is harmless).
 */
async function restartPull(tableName: string): Promise<void> {
  try {
    const db = await requireCompanyDatabase();
    await db.execute("DELETE FROM APP_SYNC_STATE WHERE tableName = ?", [tableName]);
  } catch (error) {
    // No sync state yet: the table has never been pulled.
    console.log({ message: "pull of the widened table not restarted", table: tableName, error: errorText(error) });
  }
}

function createTableStatement(tableName: string, columns: ColumnDefinition): string {
  const columnList = Object.entries(columns)
    .map(([column, declaration]) => `${column} ${declaration}`)
    .join(", ");
  return `CREATE TABLE IF NOT EXISTS ${tableName} (${columnList})`;
}

/**
 * Creates the table when it is missing and then adds the columns it lacks. Returns the
 * CREATE TABLE text. A failed CREATE is only logged; a failed column addition raises.
 */
export async function createOrUpgradeTable(tableName: string, columns: ColumnDefinition): Promise<string> {
  checkDefinition(tableName, columns);
  const statement = createTableStatement(tableName, columns);
  console.log(statement);
  await runStatement(statement);
  await addMissingColumns(tableName, columns);
  return statement;
}

/** The columns of every table in the database, read in one request. */
async function columnsByTable(): Promise<Map<string, Set<string>>> {
  const db = await requireCompanyDatabase();
  const rows = await db.select<{ tableName: string; columnName: string }>(
    "SELECT m.name AS tableName, p.name AS columnName " +
      "FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'",
  );
  const tables = new Map<string, Set<string>>();
  for (const { tableName, columnName } of rows) {
    let columns = tables.get(tableName);
    if (!columns) tables.set(tableName, (columns = new Set()));
    columns.add(columnName);
  }
  return tables;
}

const hasEveryColumn = (present: Set<string> | undefined, columns: ColumnDefinition) =>
  present !== undefined && Object.keys(columns).every((column) => present.has(column));

/**
 * Tables that the catalogue does not list, in order: their CREATE TABLE statements are sent
 * together (the host runs them in the order sent, so the catalogue lists them in this order)
 * and the catalogue is read once after them. A table still lacking columns then (its CREATE
 * failed) takes the column step, whose failure raises as for any table.
 */
async function createMissingTables(tables: readonly [string, ColumnDefinition][]): Promise<void> {
  const statements = tables.map(([tableName, columns]) => {
    checkDefinition(tableName, columns);
    const statement = createTableStatement(tableName, columns);
    console.log(statement);
    return statement;
  });
  await Promise.all(statements.map((statement) => runStatement(statement)));
  let created = new Map<string, Set<string>>();
  try {
    created = await columnsByTable();
  } catch (error) {
    console.log({ message: "catalogue not read", error: errorText(error) });
  }
  for (const [tableName, columns] of tables) {
    if (!hasEveryColumn(created.get(tableName), columns)) await addMissingColumns(tableName, columns);
  }
}

/**
 * Every table in creation order; the first failed column addition ends it and raises.
 *
 * Each statement is a round trip to the host (about 0.4 ms), so the catalogue is read once
 * first. A table that already has every column of its definition is passed over: its
 * CREATE TABLE IF NOT EXISTS would change nothing and there is no column to add. Tables the
 * catalogue does not list (all of them in a new database) are created a run at a time; a
 * table that lacks columns goes through `createOrUpgradeTable`, as does every table when the
 * catalogue could not be read.
 */
export async function createAllTables(): Promise<void> {
  let existing: Map<string, Set<string>> | undefined;
  try {
    existing = await columnsByTable();
  } catch (error) {
    // Without the catalogue every table takes the full path, which reports any failure.
    console.log({ message: "catalogue not read", error: errorText(error) });
  }
  const tables = Object.entries(UpkeptTables);
  for (let next = 0; next < tables.length; ) {
    const [tableName, columns] = tables[next];
    if (existing && !existing.has(tableName)) {
      let end = next + 1;
      while (end < tables.length && !existing.has(tables[end][0])) end += 1;
      await createMissingTables(tables.slice(next, end));
      next = end;
      continue;
    }
    if (!hasEveryColumn(existing?.get(tableName), columns)) await createOrUpgradeTable(tableName, columns);
    next += 1;
  }
}

/**
 * Every view in order; a failed creation is logged (by `runStatement`) and the next follows.
 * The creations are sent together: the host runs writes one after another in the order they
 * were sent, so the catalogue lists the views in this order on every run, and the log follows
 * the order of the names.
 */
export async function createAllViews(viewNames: ViewStatements = ViewNames): Promise<void> {
  const results = await Promise.all(Object.values(viewNames).map((statement) => runStatement(statement)));
  for (const result of results) console.log("views :", result);
}

/**
 * One upkeep run. Raises when a column addition fails; then the tables after it, the views
 * and the default ledgers are left for the next run.
 */
export async function upkeepSchema(): Promise<void> {
  await dropAllViews(ViewNames);
  await createAllTables();
  await createAllViews(ViewNames);
  await createDefaultLedgers();
}

/** The start-up upkeep of the signed-in company's database. Never raises: a failure is logged. */
export async function runSchemaCheck(): Promise<void> {
  try {
    await upkeepSchema();
  } catch (error) {
    console.log("Error in schema check", errorText(error));
  }
}
