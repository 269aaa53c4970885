// Test and benchmark helpers: a signed-in company whose database has the full schema, and
// ledgers written into it in large batches.
import { signIn } from "./bridgeFixture";
import { runStatementWithParams } from "../db/database";
import type { DbRecord, SqlValue } from "../db/record";
import { runSchemaCheck } from "../db/upkeep";
import { LEDGER_TABLE } from "../book/ledgers/ledgerData";

/** Signs in under `companyId` and brings its database up to date (tables, default ledgers). */
export async function prepareLedgerCompany(companyId: string): Promise<void> {
  signIn(companyId);
  await runSchemaCheck();
}

/** Rows per INSERT: well below SQLite's limit of bound values per statement. */
const BATCH = 200;

/** Inserts `rows` (all with the same fields) in multi-row INSERTs; raises when one fails. */
export async function seedLedgers(rows: readonly DbRecord[]): Promise<void> {
  if (rows.length === 0) return;
  const columns = Object.keys(rows[0]);
  const tuple = `(${columns.map(() => "?").join(", ")})`;
  for (let start = 0; start < rows.length; start += BATCH) {
    const batch = rows.slice(start, start + BATCH);
    const params: SqlValue[] = batch.flatMap((row) => columns.map((column) => row[column] ?? null));
    const written = await runStatementWithParams(
      `INSERT INTO ${LEDGER_TABLE} (${columns.join(", ")}) VALUES ${batch.map(() => tuple).join(", ")}`,
      params,
    );
    if (written !== batch.length) throw new Error(`seeding ledgers failed at row ${start}`);
  }
}

const cities = ["Pune", "Nagpur", "Indore", "Surat", "Kochi", "Ranchi", "Vapi", "Hosur"];
const groups = ["SUNDRY DEBTOR", "SUNDRY CREDITOR", "BANK A/C", "INDIRECT EXPENSES"];

/**
 * `count` party ledgers of `companyId`: "PARTY 00001" and up, cities and groups taken in turn,
 * phone numbers 90000 00001 and up, opening balance equal to the number.
 */
export function partyLedgers(count: number, companyId: string): DbRecord[] {
  return Array.from({ length: count }, (_, index) => {
    const n = index + 1;
    const digits = String(n).padStart(5, "0");
    return {
      id: `party${digits}`,
      slNo: 0,
      ledgerName: `PARTY ${digits}`,
      groupName: groups[index % groups.length],
      ledgerCity: cities[index % cities.length],
      ledgerPhoneNo: `90000${digits}`,
      openingBalance: n,
      totalDebit: 0,
      totalCredit: 0,
      cid: companyId,
      isActive: "Y",
    };
  });
}
