// What the pull loop last saw, for the status bar and the dashboard.
import { useSyncExternalStore } from "react";

export type SyncStatus = {
  /** A loop is running for the signed-in company. */
  running: boolean;
  /** Time (ms since the epoch) the last cycle finished without a cloud error; 0 for never. */
  lastPullAt: number;
  /** Whether the cloud store answered the last request; null before the first one. */
  serverReachable: boolean | null;
  /** The last cloud error's message, "" when the last cycle succeeded. */
  lastError: string;
};

let status: SyncStatus = { running: false, lastPullAt: 0, serverReachable: null, lastError: "" };
const listeners = new Set<() => void>();

export function getSyncStatus(): SyncStatus {
  return status;
}

export function updateSyncStatus(change: Partial<SyncStatus>): void {
  status = { ...status, ...change };
  for (const listener of listeners) listener();
}

export function subscribeSyncStatus(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSyncStatus(): SyncStatus {
  return useSyncExternalStore(subscribeSyncStatus, getSyncStatus);
}
