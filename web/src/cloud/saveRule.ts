// The save rule shared by every screen save. While the store answers, the cloud write is
// confirmed first and then the records are written to the local company database. When the
// store cannot be reached, the records go to their local tables at once and wait in the outbox
// until the sync loop sends them. A refusal by the store writes nothing anywhere.
import { upsertRecord } from "../db/database";
import { errorText, type DbRecord } from "../db/record";
import { commitCloudWrites, newCloudId, type CloudWrite } from "./cloudStore";
import { hasWaitingChange, nextStamp, queueChange } from "./outbox";
import { isUnreachable, withTimeLimit } from "./reachability";
import { getSyncStatus, updateSyncStatus } from "./syncStatus";
import { nudgeSync } from "./syncNudge";

/** What a page says after a save that waits on this computer for the connection. */
export const WAITING_SAVE_MESSAGE = "Saved on this computer. It will be sent when the connection is back.";

/** A record ready to be written: its table, its id and the record with `id` and `updateOn` set. */
export type CloudSaved = CloudWrite;

/** What a save did: written to the store, or kept on this computer to be sent later. */
export type SaveOutcome = { writes: CloudSaved[]; queued: boolean };

function givenId(record: DbRecord): string {
  const id = record.id;
  return id === undefined || id === null ? "" : String(id);
}

/** Gives the record its id (a new cloud id when empty) and stamps `updateOn`. Raises when nobody is signed in. */
export async function prepareWrite(table: string, record: DbRecord): Promise<CloudSaved> {
  const id = givenId(record) || (await newCloudId(table));
  return { table, id, record: { ...record, id, updateOn: nextStamp() } };
}

/** Upserts a confirmed record into the local table (with `updateOn` 0). Never raises: failures are logged. */
export async function writeLocalCopy(saved: CloudSaved): Promise<void> {
  try {
    const written = await upsertRecord(saved.table, saved.record);
    // The cloud copy is confirmed; the pull loop brings it into the local table later.
    if (written === 0) {
      console.log({ message: "local copy of a saved record not written", table: saved.table, id: saved.id });
    }
  } catch (error) {
    console.log({ message: "local copy of a saved record not written", table: saved.table, id: saved.id, error: errorText(error) });
  }
}

// Whoever follows every save the rule reports as saved: tests that keep a record of them (the
// document itself never listens).
const saveWatchers = new Set<(outcome: SaveOutcome) => void>();

/** Calls `watcher` with every save reported as saved from now on; returns the call that stops it. */
export function watchSaves(watcher: (outcome: SaveOutcome) => void): () => void {
  saveWatchers.add(watcher);
  return () => saveWatchers.delete(watcher);
}

function reported(outcome: SaveOutcome): SaveOutcome {
  for (const watcher of saveWatchers) watcher(outcome);
  return outcome;
}

/**
 * Saves one change: `writes` (the record the change is about first, then its lines) in one
 * atomic cloud commit followed by the local writes; or, when the store cannot be reached, or
 * one of the records already waits to be sent, kept as a waiting change. Raises when the store
 * refuses the write or the change cannot be kept; then nothing was written anywhere.
 */
export async function saveWrites(writes: CloudSaved[]): Promise<SaveOutcome> {
  let waits = getSyncStatus().serverReachable === false;
  for (const write of writes) {
    if (!waits && (await hasWaitingChange(write.table, write.id))) waits = true;
  }
  if (!waits) {
    try {
      await withTimeLimit(commitCloudWrites(writes));
      updateSyncStatus({ serverReachable: true });
      for (const write of writes) await writeLocalCopy(write);
      return reported({ writes, queued: false });
    } catch (error) {
      if (!isUnreachable(error)) throw error;
      console.log({ message: "the cloud store cannot be reached; the change waits on this computer", error: errorText(error) });
      updateSyncStatus({ serverReachable: false, lastError: errorText(error) });
    }
  }
  await queueChange(writes);
  nudgeSync();
  return reported({ writes, queued: true });
}

/** The save rule for one record; returns its id. Raises only when nothing could be saved. */
export async function saveByRule(table: string, record: DbRecord): Promise<string> {
  const write = await prepareWrite(table, record);
  await saveWrites([write]);
  return write.id;
}
