// Reading ledgers from the company database: the list page's pages of rows, the pickers'
// search and the form's load by id. Every search runs in SQL over the whole table with the
// text as a parameter, so a firm with thousands of parties reaches all of them.
import { getCompanyId } from "../../session/session";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { formatMoney } from "../common/indianFormat";
import { ledgerNameKey } from "./ledgerRules";

export const LEDGER_TABLE = "APP_LEDGER_MASTER";

/** Columns the list can be sorted by (the grid's sortable columns). */
export type LedgerSortColumn = "slNo" | "ledgerName" | "groupName" | "ledgerCity";
const sortColumns: readonly LedgerSortColumn[] = ["slNo", "ledgerName", "groupName", "ledgerCity"];

export type LedgerSort = { column: LedgerSortColumn; direction: "asc" | "desc" };

export type LedgerPageQuery = {
  /** Search text: matched in name, group and city, ignoring case; "" for every ledger. */
  search: string;
  limit: number;
  offset: number;
  /** Without it the rows come in the table's own order. */
  sort?: LedgerSort;
};

export type LedgerPage = { rows: DbRecord[]; total: number };

/**
 * The condition of a name, group or city search and its values: a substring match that ignores
 * the case of A to Z (SQLite's LIKE), with "%", "_" and a backslash in the text matched as themselves.
 * Empty text: no condition.
 */
function searchCondition(text: string): { condition: string; params: SqlValue[] } | undefined {
  if (text === "") return undefined;
  const pattern = `%${text.replace(/[\\%_]/g, (symbol) => `\\${symbol}`)}%`;
  return {
    condition:
      "(ledgerName LIKE ? ESCAPE '\\' OR groupName LIKE ? ESCAPE '\\' OR ledgerCity LIKE ? ESCAPE '\\')",
    params: [pattern, pattern, pattern],
  };
}

function orderClauses(sort: LedgerSort | undefined): string[] {
  // rowid last keeps the order stable between pages when sorted values repeat.
  if (!sort || !sortColumns.includes(sort.column)) return ["rowid asc"];
  const direction = sort.direction === "desc" ? "desc" : "asc";
  return [`${sort.column} ${direction}`, `rowid ${direction}`];
}

/**
 * One page of the ledger list. Every ledger of the database is listed, active or not, so that
 * an inactive one can still be opened and made active again. Raises when the database cannot
 * be read.
 */
export async function loadLedgerRows(query: LedgerPageQuery): Promise<DbRecord[]> {
  const filter = searchCondition(query.search);
  const rowsQuery = new SelectQueryBuilder()
    .select([`${LEDGER_TABLE}.*`, postedBalanceColumn(LEDGER_TABLE)])
    .from(LEDGER_TABLE)
    .orderBy(orderClauses(query.sort))
    .limit(query.limit)
    .offset(query.offset);
  if (filter) rowsQuery.where(filter.condition, filter.params);
  return rowsQuery.getRows<DbRecord>();
}

/** The number of ledgers the search `text` matches (see `loadLedgerRows`). Raises on a failed read. */
export async function countLedgers(text: string): Promise<number> {
  const filter = searchCondition(text);
  const countQuery = new SelectQueryBuilder().select("COUNT(*) AS total").from(LEDGER_TABLE);
  if (filter) countQuery.where(filter.condition, filter.params);
  const counted = await countQuery.getRow<{ total: number }>();
  return Number(counted?.total ?? 0);
}

/** One page of the ledger list and the number of ledgers the search matches, read side by side. */
export async function loadLedgerPage(query: LedgerPageQuery): Promise<LedgerPage> {
  const [rows, total] = await Promise.all([loadLedgerRows(query), countLedgers(query.search)]);
  return { rows, total };
}

/**
 * Active ledgers of the signed-in company whose name, group or city holds `text` (ignoring
 * case), by name. A ledger without a company id or an active flag counts as the company's own
 * and active. Raises when nobody is signed in or the database cannot be read.
 */
export async function searchLedgers(text: string, limit: number, offset: number): Promise<DbRecord[]> {
  const companyId = getCompanyId();
  if (!companyId) throw new Error("no signed-in company");
  const filter = searchCondition(text.trim());
  let condition = "coalesce(cid, '') IN (?, '') AND coalesce(isActive, 'Y') <> 'N'";
  const params: SqlValue[] = [companyId];
  if (filter) {
    condition += ` AND ${filter.condition}`;
    params.push(...filter.params);
  }
  return new SelectQueryBuilder()
    .from(LEDGER_TABLE)
    .where(condition, params)
    .orderBy(["ledgerName COLLATE NOCASE asc", "rowid asc"])
    .limit(limit)
    .offset(offset)
    .getRows<DbRecord>();
}

/** The stored ledger of `id`, or a record whose only field is an empty `id`. Raises on a failed read. */
export async function getLedgerById(id: string): Promise<DbRecord> {
  const row = await new SelectQueryBuilder()
    .from(LEDGER_TABLE)
    .where("id = ?", [id])
    .limit(1)
    .getRow<DbRecord>();
  return row ?? { id: "" };
}

/**
 * The stored ledger's current balance, every posting included (debit positive); undefined when
 * the ledger is not stored. Raises on a failed read.
 */
export async function getLedgerBalance(id: string): Promise<number | undefined> {
  const row = await new SelectQueryBuilder()
    .select([`${LEDGER_TABLE}.*`, postedBalanceColumn(LEDGER_TABLE)])
    .from(LEDGER_TABLE)
    .where("id = ?", [id])
    .limit(1)
    .getRow<DbRecord>();
  return row ? currentBalance(row) : undefined;
}

/** A stored amount as a number: empty, absent or unreadable values count as 0. */
export function amountOf(value: unknown): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : 0;
  }
  return 0;
}

/**
 * Opening balance plus debits minus credits, plus the ledger's entries (bills, receipts) when
 * the row was read with them (`postedBalance`, see `postedBalanceColumn`).
 */
export function currentBalance(row: DbRecord): number {
  return amountOf(row.openingBalance) + amountOf(row.totalDebit) - amountOf(row.totalCredit) + amountOf(row.postedBalance);
}

/**
 * SQL for the sum of the ledger entries (debits minus credits) of the ledger row named
 * `alias`, as the column `postedBalance`. Each entry is a record of its own, so postings made
 * on several computers at once all count.
 */
export function postedBalanceColumn(alias: string): string {
  return `(SELECT COALESCE(SUM(COALESCE(la.debit, 0) - COALESCE(la.credit, 0)), 0) FROM APP_LEDGER_ACCOUNT AS la WHERE la.ledgerId = ${alias}.id AND la.isActive = 'Y') AS postedBalance`;
}

/** Indian digit grouping like every amount of the application, two decimals, no currency sign. */
export function formatBalance(value: number): string {
  return formatMoney(value, 2);
}

/**
 * What keeps `name` from being saved for the ledger `ownId` ("" for a new one): another ledger
 * of the company, active or not, of the same name, case and spaces aside. Raises on a failed read.
 */
export async function ledgerNameProblem(name: string, ownId: string): Promise<string | undefined> {
  const key = ledgerNameKey(name);
  if (key === "") return "Ledger Name is required";
  const companyId = getCompanyId();
  if (!companyId) throw new Error("no signed-in company");
  const same = await new SelectQueryBuilder()
    .select(["id", "ledgerName", "isActive"])
    .from(LEDGER_TABLE)
    .where("coalesce(cid, '') IN (?, '') AND id <> ? AND REPLACE(UPPER(ledgerName), ' ', '') = ?", [companyId, ownId, key])
    .limit(1)
    .getRow<DbRecord>();
  if (!same) return undefined;
  const inactive = same.isActive === "N" ? " (inactive: open it from the list to make it active)" : "";
  return `A ledger named "${String(same.ledgerName)}" already exists${inactive}`;
}
