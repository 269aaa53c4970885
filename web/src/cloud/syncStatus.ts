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
  /** Changes saved on this computer and not yet sent; refused ones apart. */
  waiting: number;
  refused: number;
  /** Changes that met another computer's change of the same fields; they wait for the user's choice. */
  conflicts: number;
  /** Waiting changes are being sent right now. */
  sending: boolean;
  /** Time the store last confirmed a waiting change; 0 for never. */
  lastSentAt: number;
  /**
   * While the pull fetches batch after batch without pausing (a computer joining a company):
   * the documents received so far in this run and, when the store could count them, about how
   * many there are in all; null otherwise.
   */
  catchUp: { received: number; total: number | null } | null;
  /** When this computer last compared its rows with the store's (agreement.ts); 0 for never. */
  agreementCheckedAt: number;
  /** When that comparison last found every row the store's (after repairs); 0 for never. */
  lastAgreedAt: number;
  /** The documents the last comparison found differing (repaired or held here only). */
  agreementDifferences: number;
};

let status: SyncStatus = {
  running: false,
  lastPullAt: 0,
  serverReachable: null,
  lastError: "",
  waiting: 0,
  refused: 0,
  conflicts: 0,
  sending: false,
  lastSentAt: 0,
  catchUp: null,
  agreementCheckedAt: 0,
  lastAgreedAt: 0,
  agreementDifferences: 0,
};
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

/**
 * What the status bar says about unsent changes: "Offline — N changes waiting" while the store
 * cannot be reached, "N changes waiting" otherwise (they are being sent), with the refused ones
 * and those in conflict after; "" when nothing waits.
 */
export function waitingChangesText(current: SyncStatus): string {
  const parts: string[] = [];
  if (current.waiting > 0) {
    const waiting = `${current.waiting} ${current.waiting === 1 ? "change" : "changes"} waiting`;
    parts.push(current.serverReachable === false ? `Offline — ${waiting}` : waiting);
  }
  if (current.refused > 0) parts.push(`${current.refused} refused`);
  if (current.conflicts > 0) parts.push(`${current.conflicts} ${current.conflicts === 1 ? "conflict" : "conflicts"} to settle`);
  return parts.join(", ");
}

const wholeNumber = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/**
 * "Receiving company data: 42,300 of about 100,000" while the pull catches up (without the
 * total when the store could not count it); "" otherwise.
 */
export function catchUpText(current: SyncStatus): string {
  const progress = current.catchUp;
  if (progress === null) return "";
  const received = `Receiving company data: ${wholeNumber.format(progress.received)}`;
  if (progress.total === null) return received;
  return `${received} of about ${wholeNumber.format(Math.max(progress.total, progress.received))}`;
}
