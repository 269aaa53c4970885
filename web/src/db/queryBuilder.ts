// Every read of the company database outside schema upkeep: a fresh builder per query, its
// parts set by chained calls (each checked when set), ended by one reading operation. The
// clauses are always written in the same order, whatever the order of the calls. Text parts
// are the program's own constants; values reach the query only as "where" parameters.
// Reading operations catch nothing: failures reach the caller, which logs or shows them.
import type { Row } from "../platform/bridge";
import { requireCompanyDatabase } from "./companyDatabase";
import type { BuiltQuery, SqlValue } from "./record";

export type JoinType = "INNER JOIN" | "LEFT JOIN" | "RIGHT JOIN";
export type Join = { type: JoinType; table: string; condition: string };

const isBlank = (value: unknown): boolean => typeof value !== "string" || value.trim() === "";

/** A text, or a list of texts; refused when empty or neither. */
function textOrList(value: unknown, message: string): string[] {
  if (typeof value === "string" && value !== "") return [value];
  if (Array.isArray(value) && value.length > 0) return value.map(String);
  throw new Error(message);
}

function count(value: unknown, message: string): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) throw new Error(message);
  return value;
}

export class SelectQueryBuilder {
  private columns = "*";
  private tblName = "";
  private joins: Join[] = [];
  private whereClause = "";
  private whereParams: SqlValue[] = [];
  private groupByColumns: string[] = [];
  private orderByClauses: string[] = [];
  private limitCount: number | undefined;
  private offsetCount: number | undefined;

  select(columns: string | readonly string[]): this {
    this.columns = textOrList(columns, "Columns must be a non-empty string or array").join(", ");
    return this;
  }

  /** The table or view to read, optionally followed by an alias ("LOGISTICS_CONSIGNMENTS as lc"). */
  from(table: string): this {
    if (isBlank(table)) throw new Error("Table name must be a non-empty string");
    this.tblName = table;
    return this;
  }

  innerJoin(table: string, condition: string): this {
    return this.join("INNER JOIN", table, condition);
  }

  leftJoin(table: string, condition: string): this {
    return this.join("LEFT JOIN", table, condition);
  }

  rightJoin(table: string, condition: string): this {
    return this.join("RIGHT JOIN", table, condition);
  }

  private join(type: JoinType, table: string, condition: string): this {
    if (isBlank(table)) throw new Error("Join table must be a non-empty string");
    if (isBlank(condition)) throw new Error("Join condition must be a non-empty string");
    this.joins.push({ type, table, condition });
    return this;
  }

  /** Replaces the condition and its values; the condition's "?" take the values in order. */
  where(condition: string, params: readonly SqlValue[] = []): this {
    if (isBlank(condition)) throw new Error("Where clause must be a non-empty string");
    if (!Array.isArray(params)) throw new Error("Params must be an array");
    this.whereClause = condition;
    this.whereParams = [...params];
    return this;
  }

  groupBy(columns: string | readonly string[]): this {
    this.groupByColumns = textOrList(columns, "Group By columns must be a non-empty string or array");
    return this;
  }

  /** Each clause carries its own ASC or DESC, e.g. "updateOn desc". */
  orderBy(clauses: string | readonly string[]): this {
    this.orderByClauses = textOrList(clauses, "Order By clauses must be a non-empty string or array");
    return this;
  }

  limit(rows: number): this {
    this.limitCount = count(rows, "Limit must be a non-negative integer");
    return this;
  }

  offset(rows: number): this {
    this.offsetCount = count(rows, "Offset must be a non-negative integer");
    return this;
  }

  buildQuery(): BuiltQuery {
    if (this.tblName === "") throw new Error("Table name is required");
    let query = `SELECT ${this.columns} FROM ${this.tblName}`;
    if (this.joins.length > 0) {
      query += " " + this.joins.map((j) => `${j.type} ${j.table} ON ${j.condition}`).join(" ");
    }
    let params: SqlValue[] = [];
    if (this.whereClause !== "") {
      query += ` WHERE ${this.whereClause}`;
      params = [...this.whereParams];
    }
    if (this.groupByColumns.length > 0) query += ` GROUP BY ${this.groupByColumns.join(", ")}`;
    if (this.orderByClauses.length > 0) query += ` ORDER BY ${this.orderByClauses.join(", ")}`;
    if (this.limitCount !== undefined) query += ` LIMIT ${this.limitCount}`;
    if (this.offsetCount !== undefined) {
      if (this.limitCount === undefined) throw new Error("OFFSET requires LIMIT to be set");
      query += ` OFFSET ${this.offsetCount}`;
    }
    return { query, params };
  }

  /** The row whose `id` equals `id`; every part but the table is ignored. */
  async get<R = Row>(id: SqlValue): Promise<R | undefined> {
    if (this.tblName === "") throw new Error("Table name is required");
    const db = await requireCompanyDatabase();
    const rows = await db.select<R>(`SELECT * FROM ${this.tblName} WHERE id = ? `, [id]);
    return rows[0];
  }

  /** The first row of the built query (no LIMIT is added), or undefined. */
  async getRow<R = Row>(): Promise<R | undefined> {
    const rows = await this.getRows<R>();
    return rows[0];
  }

  async getRows<R = Row>(): Promise<R[]> {
    const { query, params } = this.buildQuery();
    const db = await requireCompanyDatabase();
    return db.select<R>(query, params);
  }
}
