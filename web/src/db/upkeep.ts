// Schema upkeep, run at every start with a signed-in user: brings the company database to the
// schema of the running program. There is no stored schema version; the database's own
// catalogue is the whole record. Views are dropped and made again from their current
// definitions, missing tables are created, missing columns are appended (columns are never
// renamed, retyped or dropped), and the default ledgers are written last.
import { requireCompanyDatabase } from "./companyDatabase";
import type { ExecuteResult } from "../platform/bridge";
import { runStatement } from "./database";
import { createDefaultLedgers, defaultLedgersPresent } from "./referenceData";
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
 * One request's text running `statements` in order in one transaction (one commit instead of
 * one each): a failure stops the text there and the host undoes the statements before it.
 */
const inOneTransaction = (statements: readonly string[]) => ["BEGIN", ...statements, "COMMIT"].join("; ");

type DropOutcome = { readonly view: string; readonly result?: ExecuteResult; readonly error?: unknown };

/** Drops one view in a request of its own. */
async function dropView(view: string): Promise<DropOutcome> {
  try {
    const db = await requireCompanyDatabase();
    return { view, result: await db.execute(`DROP VIEW ${view}`) };
  } catch (error) {
    return { view, error };
  }
}

/**
 * Drops `views`, all listed by the catalogue, in one request. When it fails, those the catalogue
 * still lists (all of them when it cannot be read) are dropped one by one.
 */
async function dropTogether(views: readonly string[]): Promise<DropOutcome[]> {
  if (views.length === 0) return [];
  try {
    const db = await requireCompanyDatabase();
    const result = await db.execute(inOneTransaction(views.map((view) => `DROP VIEW ${view}`)));
    // A DROP changes no row: the text's result is each statement's.
    return views.map((view) => ({ view, result }));
  } catch {
    const left = await viewsInCatalogue();
    return Promise.all(views.map((view) => (left?.has(view) === false ? { view } : dropView(view))));
  }
}

/**
 * Drops each named view; a view that is not there (every view of a new database) is logged and
 * skipped. Each request is a round trip to the host, so the views `listed` names (the views the
 * catalogue lists, when it was read) are dropped in one request; the others, expected to fail,
 * are tried one by one, sent together. The log follows the order of the names. Returns the
 * names whose drop failed.
 */
export async function dropAllViews(
  viewNames: ViewStatements = ViewNames,
  listed?: ReadonlySet<string>,
): Promise<string[]> {
  const names = Object.keys(viewNames);
  const together = listed ? names.filter((view) => listed.has(view)) : [];
  const alone = names.filter((view) => !together.includes(view));
  const outcomes = new Map(
    (await Promise.all([dropTogether(together), ...alone.map(dropView)])).flat().map((outcome) => [outcome.view, outcome]),
  );
  for (const view of names) {
    const { result, error } = outcomes.get(view)!;
    if (error === undefined) console.log({ message: "view dropped", view, result });
    else console.log({ message: "view not dropped", view, error: errorText(error) });
  }
  return names.filter((view) => outcomes.get(view)!.error !== undefined);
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

const TABLE_COLUMNS =
  "SELECT 'table' AS type, m.name AS name, p.name AS columnName " +
  "FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'";
const VIEWS = "SELECT 'view' AS type, name, NULL AS columnName FROM sqlite_master WHERE type = 'view'";

type Catalogue = { readonly tables: Map<string, Set<string>>; readonly views: Set<string> };

/** The columns of every table in the database and, when asked, its views, in one request. */
async function readSchemaCatalogue(withViews: boolean): Promise<Catalogue> {
  const db = await requireCompanyDatabase();
  const rows = await db.select<{ type: string; name: string; columnName: string | null }>(
    withViews ? `${TABLE_COLUMNS} UNION ALL ${VIEWS}` : TABLE_COLUMNS,
  );
  const tables = new Map<string, Set<string>>();
  const views = new Set<string>();
  for (const { type, name, columnName } of rows) {
    if (type === "view") {
      views.add(name);
      continue;
    }
    let columns = tables.get(name);
    if (!columns) tables.set(name, (columns = new Set()));
    columns.add(columnName!);
  }
  return { tables, views };
}

const columnsByTable = async () => (await readSchemaCatalogue(false)).tables;

/** The views the catalogue lists, or undefined when it cannot be read. */
const viewsInCatalogue = (): Promise<Set<string> | undefined> =>
  requireCompanyDatabase()
    .then((db) => db.select<{ name: string }>(VIEWS))
    .then(
      (rows) => new Set(rows.map((row) => row.name)),
      () => undefined,
    );

type CatalogueReading = Catalogue | { readonly error: unknown };

/** Reads the catalogue; a failure is returned, to be reported in its place in the log. */
const readCatalogue = (): Promise<CatalogueReading> =>
  readSchemaCatalogue(true).then(
    (catalogue) => catalogue,
    (error: unknown) => ({ error }),
  );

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
 * catalogue could not be read. `catalogue` is a reading the caller has made already (dropping
 * views changes no table); without it the catalogue is read here. Answers whether every table
 * was in shape already, so that nothing was sent.
 */
export async function createAllTables(catalogue?: CatalogueReading): Promise<boolean> {
  let existing: Map<string, Set<string>> | undefined;
  const reading = catalogue ?? (await readCatalogue());
  if ("tables" in reading) existing = reading.tables;
  // Without the catalogue every table takes the full path, which reports any failure.
  else console.log({ message: "catalogue not read", error: errorText(reading.error) });
  const tables = Object.entries(UpkeptTables);
  let inShape = existing !== undefined;
  for (let next = 0; next < tables.length; ) {
    const [tableName, columns] = tables[next];
    if (existing && !existing.has(tableName)) {
      let end = next + 1;
      while (end < tables.length && !existing.has(tables[end][0])) end += 1;
      await createMissingTables(tables.slice(next, end));
      inShape = false;
      next = end;
      continue;
    }
    if (!hasEveryColumn(existing?.get(tableName), columns)) {
      await createOrUpgradeTable(tableName, columns);
      inShape = false;
    }
    next += 1;
  }
  return inShape;
}

/**
 * Creates the views in one request, in order. Returns how many were made: when the request
 * failed, the views the catalogue lists from the first on (none, unless it could not undo them).
 */
async function createTogether(viewNames: ViewStatements): Promise<number> {
  const names = Object.keys(viewNames);
  try {
    const db = await requireCompanyDatabase();
    await db.execute(inOneTransaction(Object.values(viewNames)));
    return names.length;
  } catch {
    const made = await viewsInCatalogue();
    if (!made) return 0;
    const firstMissing = names.findIndex((view) => !made.has(view));
    return firstMissing === -1 ? names.length : firstMissing;
  }
}

/**
 * Every view in order; a failed creation is logged (by `runStatement`) and the next follows.
 * When every view is known to be missing (`allMissing`), they are all made in one request (each
 * request is a round trip to the host); from a failed one on, each view takes its own request.
 * Those are sent together: the host runs writes one after another in the order they were sent,
 * so the catalogue lists the views in this order on every run. The log follows the order of
 * the names.
 */
export async function createAllViews(viewNames: ViewStatements = ViewNames, allMissing = false): Promise<void> {
  const statements = Object.values(viewNames);
  const made = allMissing ? await createTogether(viewNames) : 0;
  // A CREATE VIEW changes no row.
  const results = [
    ...statements.slice(0, made).map(() => 0),
    ...(await Promise.all(statements.slice(made).map((statement) => runStatement(statement)))),
  ];
  for (const result of results) console.log("views :", result);
}

/** Whether the catalogue lists every table the upkeep keeps, with every column of its definition. */
const everyTableInShape = (catalogue: Catalogue) =>
  Object.entries(UpkeptTables).every(([table, columns]) => hasEveryColumn(catalogue.tables.get(table), columns));

/**
 * Drops every view and makes it again in one request, in one transaction: on a database whose
 * tables are all in shape and whose views are all there (every start but the first after an
 * update) there is nothing to do between the two. Logs as the steps do. Answers false, having
 * changed and logged nothing, when the request fails.
 */
async function remakeViewsTogether(viewNames: ViewStatements): Promise<boolean> {
  const names = Object.keys(viewNames);
  let result: ExecuteResult;
  try {
    const db = await requireCompanyDatabase();
    result = await db.execute(inOneTransaction([...names.map((view) => `DROP VIEW ${view}`), ...Object.values(viewNames)]));
  } catch {
    return false;
  }
  // Neither a DROP nor a CREATE changes a row: the text's result is each statement's.
  for (const view of names) console.log({ message: "view dropped", view, result });
  for (const _ of names) console.log("views :", 0);
  return true;
}

/**
 * One upkeep run. Raises when a column addition fails; then the tables after it, the views
 * and the default ledgers are left for the next run.
 */
export async function upkeepSchema(): Promise<void> {
  // Each request is a round trip to the host, and each step waits for the answers to the one
  // before; so statements go together where their order allows. The catalogue is read first:
  // it tells which views there are to drop, and which tables need work.
  const reading = await readCatalogue();
  const listed = "views" in reading ? reading.views : undefined;
  // With every table already in shape, the default ledgers are read while the views are made
  // (the read touches no view).
  const readLedgersAhead = () => {
    const present = defaultLedgersPresent();
    present.catch(() => {}); // reported by the ledger step
    return present;
  };
  let ledgersPresent: Promise<Set<unknown>> | undefined;
  if ("tables" in reading && everyTableInShape(reading) && Object.keys(ViewNames).every((view) => reading.views.has(view))) {
    ledgersPresent = readLedgersAhead();
    if (await remakeViewsTogether(ViewNames)) {
      await createDefaultLedgers(ledgersPresent);
      return;
    }
  }
  const notDropped = await dropAllViews(ViewNames, listed);
  const tablesUpToDate = await createAllTables(reading);
  if (tablesUpToDate) ledgersPresent ??= readLedgersAhead();
  // Every view is missing now, unless one the catalogue listed could not be dropped.
  const allMissing = listed !== undefined && notDropped.every((view) => !listed.has(view));
  await createAllViews(ViewNames, allMissing);
  await createDefaultLedgers(ledgersPresent);
}

/** The start-up upkeep of the signed-in company's database. Never raises: a failure is logged. */
export async function runSchemaCheck(): Promise<void> {
  try {
    await upkeepSchema();
  } catch (error) {
    console.log("Error in schema check", errorText(error));
  }
}
