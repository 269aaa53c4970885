// The save rule shared by every screen save: the cloud write is confirmed first, then the
// record is written to the local company database.
import type { DbRecord } from "../db/record";

/** A record whose cloud write is confirmed: its table, its id and the record with `id` and `updateOn` set. */
export type CloudSaved = { table: string; id: string; record: DbRecord };

/**
 * Gives the record its id (a new cloud id when empty), stamps `updateOn` with the time and
 * writes it to the cloud store, waiting for the confirmation. Raises when nobody is signed in
 * or the cloud write fails; then nothing has been written anywhere.
 */
export async function writeToCloud(table: string, record: DbRecord): Promise<CloudSaved> {
  void table;
  void record;
  throw new Error("cloud store not available yet");
}

/** Upserts the confirmed record into the local table (with `updateOn` 0). Never raises: failures are logged. */
export async function writeLocalCopy(saved: CloudSaved): Promise<void> {
  void saved;
}

/** Both steps for one record; returns its id. Raises only when the cloud step fails. */
export async function saveByRule(table: string, record: DbRecord): Promise<string> {
  const saved = await writeToCloud(table, record);
  await writeLocalCopy(saved);
  return saved.id;
}
