// The owner's line about the server's last backup on the Users page: when it was taken and how
// big it is, or that there is none yet, and a warning when the last one failed or is so old
// that the daily backups have evidently stopped (the server not running, its drive gone).
import type { BackupStatus } from "../../account/people";

/** Past this age the last backup is reported as stale: the server makes one a day. */
export const STALE_BACKUP_MS = 2 * 24 * 60 * 60 * 1000;

export type BackupLine = { text: string; warnings: string[] };

const pad = (n: number) => String(n).padStart(2, "0");

/** The local date and time, day first, as the page shows every time: "18/12/2026 09:05". */
export function dateTimeText(millis: number): string {
  const date = new Date(millis);
  return `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** "56 KB" below a megabyte (whole kilobytes, rounded up), "3.5 MB" from there. */
export function backupSizeText(bytes: number): string {
  const megabyte = 1024 * 1024;
  if (bytes < megabyte) return `${Math.ceil(bytes / 1024)} KB`;
  return `${(bytes / megabyte).toFixed(1)} MB`;
}

export function describeBackup(status: BackupStatus | null, now: number): BackupLine {
  if (!status) return { text: "No backup yet", warnings: [] };
  const warnings: string[] = [];
  if (!status.ok) {
    warnings.push(`The last backup failed and was not kept${status.problem ? `: ${status.problem}` : "."}`);
  }
  if (now - status.time > STALE_BACKUP_MS) {
    warnings.push("The last backup is more than 2 days old. Check that the server is running and can write to its backups folder.");
  }
  const detail = status.ok ? backupSizeText(status.size) : "not kept";
  return { text: `Last backup: ${dateTimeText(status.time)} (${detail})`, warnings };
}
