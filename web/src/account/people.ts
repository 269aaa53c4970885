// The owner's management of the company's people through the account service. Every request
// carries the signed-in owner's ID token; the service refuses anyone else.
import { currentIdToken } from "../cloud/cloudLoader";
import { callAccountService, type ServiceAnswer } from "./serviceCall";

export type CompanyUser = {
  id: string;
  fullName: string;
  userName: string;
  phoneNo: string;
  lastActive: number;
  isOwner: boolean;
  active: boolean;
};

/** Whether the signed-in record is the company's owner (the account that set it up). */
export function isOwnerRecord(user: { [field: string]: unknown } | undefined | null): boolean {
  return user?.isOwner === 1 || user?.isOwner === true;
}

async function ownerCall(operation: string, body: object): Promise<ServiceAnswer> {
  const idToken = await currentIdToken();
  return callAccountService(`/fsdb/users/${operation}`, body, idToken);
}

function failure(answer: ServiceAnswer): string {
  if (answer.ok) return "";
  if (answer.status === 0) return "Could not reach the server. Try again.";
  if (answer.status === 401 || answer.status === 403) return "Only the company's owner can manage its users.";
  return answer.message || "The server refused the request.";
}

export type PeopleResult<T> = { ok: true; value: T } | { ok: false; message: string };

export async function listCompanyUsers(): Promise<PeopleResult<CompanyUser[]>> {
  const answer = await ownerCall("list", {});
  if (!answer.ok) return { ok: false, message: failure(answer) };
  const rows = Array.isArray(answer.body.CONTENTS) ? (answer.body.CONTENTS as Record<string, unknown>[]) : [];
  return {
    ok: true,
    value: rows.map((row) => ({
      id: String(row.id ?? ""),
      fullName: String(row.fullName ?? ""),
      userName: String(row.userName ?? ""),
      phoneNo: String(row.phoneNo ?? ""),
      lastActive: Number(row.lastActive ?? 0),
      isOwner: row.isOwner === 1,
      active: row.active !== 0,
    })),
  };
}

/** Adds a user; the value is the first password, made by the server and shown once. */
export async function addCompanyUser(user: {
  fullName: string;
  userName: string;
  phoneNo: string;
}): Promise<PeopleResult<string>> {
  const answer = await ownerCall("add", user);
  if (!answer.ok) return { ok: false, message: failure(answer) };
  return { ok: true, value: String(answer.body.password ?? "") };
}

/** Gives the user a new password (the value) and ends every session of the user. */
export async function resetUserPassword(id: string): Promise<PeopleResult<string>> {
  const answer = await ownerCall("reset-password", { id });
  if (!answer.ok) return { ok: false, message: failure(answer) };
  return { ok: true, value: String(answer.body.password ?? "") };
}

/** Keeps the user from signing in again and ends every session of the user. */
export async function deactivateUser(id: string): Promise<PeopleResult<true>> {
  const answer = await ownerCall("deactivate", { id });
  if (!answer.ok) return { ok: false, message: failure(answer) };
  return { ok: true, value: true };
}

/** The server's last backup, as the service keeps it: `ok` when its copy passed its check. */
export type BackupStatus = {
  /** When the copy was taken, in milliseconds since the epoch. */
  time: number;
  size: number;
  ok: boolean;
  file: string;
  /** Why it failed; empty when it did not. */
  problem: string;
};

/** The server's last backup, or null before the first. */
export async function lastBackupStatus(): Promise<PeopleResult<BackupStatus | null>> {
  const answer = await ownerCall("backup-status", {});
  if (!answer.ok) return { ok: false, message: failure(answer) };
  const last = answer.body.lastBackup;
  if (last === null || typeof last !== "object" || Array.isArray(last)) return { ok: true, value: null };
  const record = last as Record<string, unknown>;
  return {
    ok: true,
    value: {
      time: Number(record.time ?? 0),
      size: Number(record.size ?? 0),
      ok: record.ok === true,
      file: String(record.file ?? ""),
      problem: String(record.problem ?? ""),
    },
  };
}
