// One set of default ledgers per company. CASH, BANK, UPI and the others carry an id made from
// the company and the ledger's serial number (`defaultLedgerId`), so every computer's CASH is
// the same ledger and a receipt into it counts on every computer. The start-up upkeep creates
// them on this computer under that id; this step, run once the cloud client is up, writes the
// ones the store lacks to it, and moves a computer set up before (each default ledger under an
// id of its own, never sent) to the shared ids: every record of the book that names an old id
// is written again naming the shared one, locally and in the store, then the old ledger is
// written inactive. Only the computer that made an old id knows it for a default ledger, so
// each computer moves its own.
import { getCompanyId } from "../../session/session";
import { localStore } from "../../platform/storage";
import { commitCloudWrites, getCloudRecord, isVersionRefusal } from "../../cloud/cloudStore";
import { prepareWrite, saveWrites, type CloudSaved } from "../../cloud/saveRule";
import { upsertRecord } from "../../db/database";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { errorText, type DbRecord } from "../../db/record";
import { defaultLedgerId, defaultLedgers } from "../../db/referenceData";
import { LEDGER_TABLE } from "./ledgerData";

/** The book's records that name a ledger, by table and column. */
export const LEDGER_REFERENCES: readonly { table: string; columns: readonly string[] }[] = [
  { table: "APP_LEDGER_ACCOUNT", columns: ["ledgerId"] },
  { table: "APP_AC_VOUCHER", columns: ["drLedgerId", "crLedgerId", "statutoryLedgerId"] },
  { table: "INV_VOUCHER_MASTER", columns: ["customerId", "ledgerId", "receiptCashLedgerId", "receiptBankLedgerId"] },
  { table: "INV_VOUCHER_ITEM", columns: ["itemLedgerId"] },
  { table: "LOGISTICS_CONSIGNMENTS", columns: ["consignorId", "consigneeId", "billingPartyId"] },
];

/** The most records one commit of the move carries. */
const WRITES_PER_COMMIT = 200;

const doneKey = (companyId: string) => `sharedDefaultLedgers:${companyId}`;

export type SharingOutcome = { created: number; moved: number; queued: boolean };

/** The records of `table` naming one of `oldIds` in `columns`, each with those ids replaced by their shared ones. */
async function renamedReferences(table: string, columns: readonly string[], shared: ReadonlyMap<string, string>): Promise<DbRecord[]> {
  const oldIds = [...shared.keys()];
  const marks = oldIds.map(() => "?").join(", ");
  const rows = await new SelectQueryBuilder()
    .from(table)
    .where(columns.map((column) => `${column} IN (${marks})`).join(" OR "), columns.flatMap(() => oldIds))
    .getRows<DbRecord>();
  return rows.map((row) => {
    const next: DbRecord = { ...row };
    for (const column of columns) {
      const replacement = shared.get(String(row[column] ?? ""));
      if (replacement) next[column] = replacement;
    }
    return next;
  });
}

/** Sends `writes` in commits of at most WRITES_PER_COMMIT; whether any had to wait on this computer. */
async function saveInCommits(writes: readonly CloudSaved[]): Promise<boolean> {
  let queued = false;
  for (let start = 0; start < writes.length; start += WRITES_PER_COMMIT) {
    const outcome = await saveWrites(writes.slice(start, start + WRITES_PER_COMMIT));
    queued ||= outcome.queued;
  }
  return queued;
}

/**
 * Shares the default ledgers of the signed-in company (see above). Done once per company on
 * this computer: a run that could not reach the store is tried again at the next start. Raises
 * on a failed read or a refused write; nothing is lost then, the next run starts over.
 */
export async function shareDefaultLedgers(): Promise<SharingOutcome> {
  const companyId = getCompanyId();
  if (!companyId) throw new Error("nobody is signed in");
  if (localStore().getItem(doneKey(companyId)) === "Y") return { created: 0, moved: 0, queued: false };

  const rows = await new SelectQueryBuilder()
    .from(LEDGER_TABLE)
    .where("slNo BETWEEN ? AND ?", [defaultLedgers[0]!.slNo, defaultLedgers[defaultLedgers.length - 1]!.slNo])
    .getRows<DbRecord>();
  const sharedIds = new Map<string, string>(); // old id -> shared id
  const sharedRows = new Map<string, DbRecord>(); // shared id -> the row to share
  for (const ledger of defaultLedgers) {
    const id = defaultLedgerId(companyId, ledger.slNo);
    const own = rows.filter((row) => Number(row.slNo) === ledger.slNo);
    const shared = own.find((row) => row.id === id);
    const old = own.filter((row) => row.id !== id && row.isActive !== "N");
    for (const row of old) sharedIds.set(String(row.id), id);
    // A computer set up before keeps what its user set on the old ledger (an opening balance).
    const source = shared ?? old[0];
    if (source) sharedRows.set(id, { ...source, id });
  }

  // The shared ledgers first, each only where the store lacks it, written on the condition that
  // it still does not exist: a ledger another computer wrote first, and perhaps changed since,
  // stays as it is, and the pull brings it here.
  let created = 0;
  for (const [id, row] of sharedRows) {
    if (Object.keys(await getCloudRecord(LEDGER_TABLE, id)).length > 0) continue;
    const record = { ...row, isActive: "Y" };
    try {
      await commitCloudWrites([{ table: LEDGER_TABLE, id, record, base: 0 }]);
      created += 1;
    } catch (error) {
      if (!isVersionRefusal(error)) throw error;
      continue;
    }
    await upsertRecord(LEDGER_TABLE, record);
  }
  let queued = false;

  let moved = 0;
  if (sharedIds.size > 0) {
    const writes: CloudSaved[] = [];
    for (const { table, columns } of LEDGER_REFERENCES) {
      for (const record of await renamedReferences(table, columns, sharedIds)) writes.push(await prepareWrite(table, record));
    }
    moved = writes.length;
    queued = (await saveInCommits(writes)) || queued;
    // An old ledger the store never had stays on this computer only, inactive; one that was
    // sent (someone edited it) is written inactive there too, so no computer lists it twice.
    const retired: CloudSaved[] = [];
    for (const row of rows.filter((candidate) => sharedIds.has(String(candidate.id)))) {
      const inactive = { ...row, isActive: "N" };
      if (Object.keys(await getCloudRecord(LEDGER_TABLE, String(row.id))).length > 0) retired.push(await prepareWrite(LEDGER_TABLE, inactive));
      else await upsertRecord(LEDGER_TABLE, inactive);
    }
    queued = (await saveInCommits(retired)) || queued;
  }
  if (!queued) localStore().setItem(doneKey(companyId), "Y");
  return { created, moved, queued };
}

/** Runs `shareDefaultLedgers`, logging instead of raising: the next start tries again. */
export async function shareDefaultLedgersQuietly(): Promise<void> {
  try {
    const outcome = await shareDefaultLedgers();
    if (outcome.created > 0 || outcome.moved > 0) console.log({ message: "default ledgers shared", ...outcome });
  } catch (error) {
    console.log({ message: "default ledgers not shared yet", error: errorText(error) });
  }
}
