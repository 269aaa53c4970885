// The record: the one shape in which rows travel between forms, the statement functions and
// the cloud store.

/** A value of a record field: text, a number or null (written as NULL). */
export type SqlValue = string | number | null;

/**
 * A flat map from column name to value. A field that is absent is neither written nor
 * changed; a field present with null is written as NULL. Field order is insertion order and
 * decides the order of columns and parameters in the built statements.
 */
export type DbRecord = { [column: string]: SqlValue };
export type { DbRecord as Record };

/** Statement text with "?" placeholders and the values for them, in placeholder order. */
export type BuiltQuery = { query: string; params: SqlValue[] };

/** True for a plain map with at least one field (not null, not an array). */
export function isNonEmptyRecord(value: unknown): value is DbRecord {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    Object.keys(value).length > 0
  );
}

/** The message of a thrown value, for the diagnostic log. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
