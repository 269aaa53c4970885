// The company database schema: every table definition and every reporting view, in the order
// in which the upkeep creates them. Table names are also the cloud store's collection names.
import type { ColumnDefinition } from "./columns";
import { claimTables } from "./claimTables";
import { inventoryTables } from "./inventoryTables";
import { ledgerTables } from "./ledgerTables";
import { logisticsTables } from "./logisticsTables";
import { inventoryVoucherTables } from "./voucherTables";

export type { ColumnDefinition } from "./columns";
export { ViewNames, type ViewName } from "./views";
export { claimTables, inventoryTables, inventoryVoucherTables, ledgerTables, logisticsTables };

/**
 * The 33 tables, each name with its column definition, in creation order: the ledger and
 * accounting tables, the inventory tables, voucher setup, the inventory voucher tables, the
 * settings and reference tables, the logistics tables, and the claims last.
 */
export const TableNames = {
  APP_LEDGER_MASTER: ledgerTables.APP_LEDGER_MASTER,
  APP_LEDGER_ACCOUNT: ledgerTables.APP_LEDGER_ACCOUNT,
  APP_AC_VOUCHER: ledgerTables.APP_AC_VOUCHER,
  APP_AC_VOUCHER_REFS: ledgerTables.APP_AC_VOUCHER_REFS,
  ...inventoryTables,
  APP_VOUCHER_SETUP: ledgerTables.APP_VOUCHER_SETUP,
  INV_VOUCHER_ITEM: inventoryVoucherTables.INV_VOUCHER_ITEM,
  INV_VOUCHER_MASTER: inventoryVoucherTables.INV_VOUCHER_MASTER,
  PLACE_LIST: ledgerTables.PLACE_LIST,
  SUNDRY_MASTER: ledgerTables.SUNDRY_MASTER,
  STATUTORY_MASTER: ledgerTables.STATUTORY_MASTER,
  GST_ON_RATE: ledgerTables.GST_ON_RATE,
  APP_PREFERENCE: ledgerTables.APP_PREFERENCE,
  ...logisticsTables,
  ...claimTables,
} as const satisfies { readonly [table: string]: ColumnDefinition };

export type TableName = keyof typeof TableNames;

/** The column names of `table`, in definition order. */
export function tableColumns(table: TableName): string[] {
  return Object.keys(TableNames[table]);
}
