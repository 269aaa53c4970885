// The save rule shared by every screen save: the cloud write is confirmed first, then the
// record is written to the local company database.
import { upsertRecord } from "../db/database";
import { errorText, type DbRecord } from "../db/record";
import { newCloudId, setCloudRecord } from "./cloudStore";

/** A record whose cloud write is confirmed: its table, its id and the record with `id` and `updateOn` set. */
export type CloudSaved = { table: string; id: string; record: DbRecord };

function givenId(record: DbRecord): string {
  const id = record.id;
  return id === undefined || id === null ? "" : String(id);
}

/**
 * Gives the record its id (a new cloud id when empty), stamps `updateOn` with the time and
 * writes it to the cloud store, waiting for the confirmation. Raises when nobody is signed in
 * or the cloud write fails; then nothing has been written anywhere.
 */
export async function writeToCloud(table: string, record: DbRecord): Promise<CloudSaved> {
  const id = givenId(record) || (await newCloudId(table));
  const stamped: DbRecord = { ...record, id, updateOn: Date.now() };
  await setCloudRecord(table, id, stamped);
  return { table, id, record: stamped };
}

/** Upserts the confirmed record into the local table (with `updateOn` 0). Never raises: failures are logged. */
export async function writeLocalCopy(saved: CloudSaved): Promise<void> {
  try {
    const written = await upsertRecord(saved.table, saved.record);
    // The cloud copy is confirmed; the pull loop brings it into the local table later.
    if (written === 0) {
      console.log({ message: "local copy of a saved record not written", table: saved.table, id: saved.id });
    }
  } catch (error) {
    console.log({
      message: "local copy of a saved record not written",
      table: saved.table,
      id: saved.id,
      error: errorText(error),
    });
  }
}

/** Both steps for one record; returns its id. Raises only when the cloud step fails. */
export async function saveByRule(table: string, record: DbRecord): Promise<string> {
  const saved = await writeToCloud(table, record);
  await writeLocalCopy(saved);
  return saved.id;
}
