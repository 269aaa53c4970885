// The shape of a table definition: an ordered map from column name to the declaration that
// follows the name in CREATE TABLE and ALTER TABLE ... ADD COLUMN. Object key order is the
// column order (no column name reads as an integer, so insertion order holds).
export type ColumnDefinition = { readonly [column: string]: string };
