// INSERT and UPDATE text built from records. Table and column names come from the program's
// own table definitions and record fields and are written unquoted; values only ever travel
// as "?" parameters.
import { isNonEmptyRecord, type BuiltQuery, type DbRecord } from "./record";

export class WriteQueryBuilder {
  constructor(readonly tableName: string) {}

  /** INSERT INTO <table> (a, b) VALUES (?, ?) with the record's values in field order. */
  getIQuery(record: DbRecord | null | undefined): BuiltQuery {
    if (!isNonEmptyRecord(record)) throw new Error("Invalid data for INSERT query");
    const columns = Object.keys(record);
    return {
      query:
        `INSERT INTO ${this.tableName} (${columns.join(", ")}) ` +
        `VALUES (${columns.map(() => "?").join(", ")})`,
      params: Object.values(record),
    };
  }

  /** UPDATE <table> SET a = ?, b = ? WHERE k = ? AND l = ?: data values, then filter values. */
  getUQuery(data: DbRecord | null | undefined, filter: DbRecord | null | undefined): BuiltQuery {
    if (!isNonEmptyRecord(data)) throw new Error("Invalid data for UPDATE query");
    if (!isNonEmptyRecord(filter)) throw new Error("Invalid filter for UPDATE query");
    const assignments = Object.keys(data).map((column) => `${column} = ?`);
    const conditions = Object.keys(filter).map((column) => `${column} = ?`);
    return {
      query:
        `UPDATE ${this.tableName} SET ${assignments.join(", ")} ` +
        `WHERE ${conditions.join(" AND ")}`,
      params: [...Object.values(data), ...Object.values(filter)],
    };
  }
}
