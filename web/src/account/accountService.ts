// The client of the account service: the maker's store of companies and user accounts, shared
// by all of the maker's applications. Two JSON requests: read the rows that match a filter, and
// update the rows that match a filter. Failures of any kind yield nothing; the calling page
// decides what the user sees. Replies can carry account data, so nothing here is logged.
import { currentIdToken } from "../cloud/cloudLoader";
import { accountServiceBaseUrl } from "../config/deployment";

// A test's own server, when one is set; otherwise the deployment setting in force, read at
// each call (the server chosen on this PC is known only once the document has started).
let testBaseUrl: string | undefined;

function baseUrl(): string {
  return testBaseUrl ?? accountServiceBaseUrl;
}

/**
 * Points the client at another account service (tests start their own server on a free
 * port); returns the base address that was in use.
 */
export function setAccountServiceBaseUrl(url: string): string {
  const previous = baseUrl();
  testBaseUrl = url.replace(/\/+$/, "");
  return previous;
}

/** The two endpoints, formed from the base address in use. */
export const AccountServiceUrls = {
  get FS_GET_ROWS(): string {
    return `${baseUrl()}/fsdb/get/rows`;
  },
  get FS_UPDATE(): string {
    return `${baseUrl()}/fsdb/update`;
  },
};

/** The address of one of the service's paths (e.g. "/fsdb/setup") at the base address in use. */
export function accountServiceUrl(path: string): string {
  return `${baseUrl()}${path}`;
}

export const AccountTables = {
  CRM_COMPANY: "CRM_COMPANY",
  CRM_SOFT_USER: "CRM_SOFT_USER",
} as const;

export type AccountTable = (typeof AccountTables)[keyof typeof AccountTables];

/** A filter or a set of new values: column names and the values they hold. */
export type AccountFields = { [column: string]: unknown };

/** A user row of CRM_SOFT_USER as the service returns it; unknown fields are carried along. */
export type AccountRecord = {
  id?: string;
  companyId?: string;
  appName?: string;
  phoneNo?: string;
  password?: string;
  lastActive?: number;
  updateOn?: number;
  fullName?: string;
  userName?: string;
  companyName?: string;
  [field: string]: unknown;
};

/** The parsed reply of a read: SUCCESS 0 when no row matched, else the rows in CONTENTS. */
export type AccountReply = {
  SUCCESS?: number;
  CONTENTS?: AccountRecord[];
  [field: string]: unknown;
};

/** The status and parsed body of a reply; undefined when no readable reply came. */
type RawReply = { status: number; body: unknown };

async function requestAccountService(
  url: string,
  body: object,
  idToken?: string,
): Promise<RawReply | undefined> {
  try {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (idToken) headers.Authorization = `Bearer ${idToken}`;
    const reply = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
    if (reply.status === 429 || reply.status === 401) return { status: reply.status, body: undefined };
    if (!reply.ok) return undefined;
    return { status: reply.status, body: (await reply.json()) as unknown };
  } catch {
    return undefined;
  }
}

/**
 * One JSON POST. Resolves with the parsed reply body, or undefined when the request fails in
 * any way (no connection, a status outside 200-299, a body that is not JSON). Never raises.
 */
export async function postToAccountService(url: string, body: object, idToken?: string): Promise<unknown> {
  const reply = await requestAccountService(url, body, idToken);
  return reply === undefined || reply.status === 429 || reply.status === 401 ? undefined : reply.body;
}

export async function getAccountRows(
  tableName: AccountTable,
  params: AccountFields,
): Promise<AccountReply | undefined> {
  const reply = await postToAccountService(AccountServiceUrls.FS_GET_ROWS, { tableName, params });
  return reply === undefined ? undefined : (reply as AccountReply);
}

/** The look-up's answer when this computer has asked too often in the last minute (429). */
export const LOOKUP_LIMITED = "limited" as const;

/** The accounts of this application registered under the phone number, newest first. */
export async function findAccountsByPhone(
  phoneNo: string,
): Promise<AccountReply | typeof LOOKUP_LIMITED | undefined> {
  // The number travels as the text typed, so leading zeros and "+" survive.
  const reply = await requestAccountService(AccountServiceUrls.FS_GET_ROWS, {
    tableName: AccountTables.CRM_SOFT_USER,
    params: { phoneNo: String(phoneNo) },
  });
  if (reply?.status === 429) return LOOKUP_LIMITED;
  return reply === undefined || reply.status === 401 ? undefined : (reply.body as AccountReply);
}

/** What the service said about a password; a right one comes with the custom sign-in token. */
export type PasswordCheck =
  | { result: "correct"; token: string; account?: AccountRecord }
  | { result: "incorrect" | "locked" | "no-reply" | "unreadable" };

/**
 * Asks the service whether `password` is the password of the account `id`. Passwords never
 * leave the service: it answers a read filtered on both with SUCCESS 0 when they do not
 * match, refuses with status 429 while the account is locked after repeated wrong ones, and
 * answers a right one with a custom sign-in token (TOKEN) for the cloud session.
 */
export async function verifyAccountPassword(id: string, password: string): Promise<PasswordCheck> {
  const reply = await requestAccountService(AccountServiceUrls.FS_GET_ROWS, {
    tableName: AccountTables.CRM_SOFT_USER,
    params: { id, password },
  });
  if (reply === undefined) return { result: "no-reply" };
  if (reply.status === 429) return { result: "locked" };
  const body = reply.body as AccountReply | null;
  if (body === null || typeof body !== "object" || Array.isArray(body)) return { result: "unreadable" };
  if (!body.SUCCESS) return { result: "incorrect" };
  // Without a token the cloud store cannot be reached, so the sign-in cannot go on.
  if (typeof body.TOKEN !== "string" || body.TOKEN === "") return { result: "unreadable" };
  // The verified account's row: what the session keeps beyond the look-up's few fields.
  const row = Array.isArray(body.CONTENTS) ? body.CONTENTS[0] : undefined;
  const account = row !== null && typeof row === "object" && !Array.isArray(row) ? row : undefined;
  return { result: "correct", token: body.TOKEN, account };
}

/** Updates rows as the signed-in user: the request carries the cloud session's ID token. */
export async function updateAccountRows(
  tableName: AccountTable,
  columns: AccountFields,
  params: AccountFields,
): Promise<unknown> {
  const idToken = await currentIdToken();
  return postToAccountService(AccountServiceUrls.FS_UPDATE, { tableName, columns, params }, idToken);
}
