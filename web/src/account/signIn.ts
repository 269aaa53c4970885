// Signing in: find the accounts of a phone number, choose the most recently active account of
// this application, have the service verify the password, then keep the account (without any
// password) in local storage as the session and stamp the company and the user as active.
// Nothing of an attempt is logged: replies and accounts are the service's private data.
import {
  AccountTables,
  findAccountsByPhone,
  LOOKUP_LIMITED,
  updateAccountRows,
  verifyAccountPassword,
  type AccountRecord,
} from "./accountService";
import { signInToCloud, signOutOfCloud } from "../cloud/cloudSession";
import { StorageKeys, getCompanyId, getUserId, setLocalItem, type SignedInUser } from "../session/session";

export const SignInMessages = {
  PHONE_NOT_FOUND: "Phone number not found",
  NO_VALID_COMPANY: "No valid company found",
  INCORRECT_PASSWORD: "Incorrect password",
  SUCCESS: "Login success",
  NO_REPLY: "Could not reach the account service. Check the network connection and try again.",
  UNREADABLE_REPLY: "The account service sent a reply that could not be read. Please try again.",
  LOCKED: "Too many wrong passwords for this account. Please wait a few minutes and try again.",
  LOOKUPS_LIMITED: "Too many sign-in attempts from this computer. Please wait a minute and try again.",
  CLOUD_REFUSED: "Could not sign in to the cloud store. Check the network connection and try again.",
} as const;

export type AccountChoice =
  | { ok: true; account: AccountRecord; token: string }
  | { ok: false; message: string };

function activityTime(account: AccountRecord): number {
  const value = Number(account.lastActive);
  // An account that has never been active (or whose time is unreadable) comes last.
  return Number.isFinite(value) ? value : 0;
}

/**
 * The account to sign in with: the accounts are ordered by `lastActive`, newest first (equal
 * times keep the service's order), and only this application's accounts are kept; the first
 * one is chosen. No other account is tried.
 */
export function chooseAccount(accounts: readonly AccountRecord[]): AccountRecord | undefined {
  return accounts
    .filter((account): account is AccountRecord => account !== null && typeof account === "object")
    .sort((a, b) => activityTime(b) - activityTime(a))
    .find((account) => account.appName === StorageKeys.APP_NAME);
}

function isReplyObject(reply: unknown): boolean {
  return reply !== null && typeof reply === "object" && !Array.isArray(reply);
}

/** Looks up the phone number and checks the password; changes nothing. */
export async function findSignInAccount(phoneNo: string, password: string): Promise<AccountChoice> {
  const found = await findAccountsByPhone(phoneNo);
  if (found === undefined) return { ok: false, message: SignInMessages.NO_REPLY };
  if (found === LOOKUP_LIMITED) return { ok: false, message: SignInMessages.LOOKUPS_LIMITED };
  if (!isReplyObject(found)) return { ok: false, message: SignInMessages.UNREADABLE_REPLY };
  if (found.SUCCESS === 0) return { ok: false, message: SignInMessages.PHONE_NOT_FOUND };
  if (!Array.isArray(found.CONTENTS)) return { ok: false, message: SignInMessages.UNREADABLE_REPLY };

  const account = chooseAccount(found.CONTENTS);
  if (account === undefined) return { ok: false, message: SignInMessages.NO_VALID_COMPANY };

  // The service keeps passwords to itself and says whether this one belongs to the account.
  const check = await verifyAccountPassword(String(account.id ?? ""), password);
  if (check.result === "correct") {
    // The look-up answers only what choosing needs; the check answers the verified row.
    return { ok: true, account: { ...account, ...check.account, id: account.id }, token: check.token };
  }
  const messages = {
    "no-reply": SignInMessages.NO_REPLY,
    unreadable: SignInMessages.UNREADABLE_REPLY,
    locked: SignInMessages.LOCKED,
    incorrect: SignInMessages.INCORRECT_PASSWORD,
  } as const;
  return { ok: false, message: messages[check.result] };
}

/** The session record kept for `account`: active now, and never with a password. */
export function sessionRecord(account: AccountRecord, now: number): SignedInUser {
  const { password: _password, ...rest } = account;
  void _password;
  return { ...rest, lastActive: now } as SignedInUser;
}

/**
 * Stamps the signed-in company and user as active now in the account service. Replies are
 * not examined: a failed stamp does not undo the sign-in.
 */
export async function stampActivity(): Promise<void> {
  const companyId = getCompanyId();
  const userId = getUserId();
  const now = Date.now();
  const columns = { lastActive: now, updateOn: now };
  await updateAccountRows(AccountTables.CRM_COMPANY, columns, { id: companyId ?? "" });
  await updateAccountRows(AccountTables.CRM_SOFT_USER, columns, { id: userId ?? "" });
}

/**
 * Signs the cloud client in with the account's token. False (logged without account data)
 * when the cloud refuses it.
 */
export async function signInToCloudStore(token: string): Promise<boolean> {
  try {
    // A cloud user left from an earlier session must not stand in for this one.
    await signOutOfCloud();
    await signInToCloud(token);
    return true;
  } catch (error) {
    console.log({ message: "cloud sign-in failed", error: String((error as { code?: unknown })?.code ?? error) });
    return false;
  }
}

/** Keeps the account (without its password) as the signed-in user and stamps the activity. */
export async function keepSignedInUser(account: AccountRecord, now: number = Date.now()): Promise<void> {
  setLocalItem(StorageKeys.SOFT_USER, sessionRecord(account, now));
  await stampActivity();
}

/**
 * Signs the cloud client in with the account's token, then keeps the chosen account as the
 * signed-in user and stamps the activity. When the cloud refuses the token nothing is kept
 * and the result is false.
 */
export async function completeSignIn(
  account: AccountRecord,
  token: string,
  now: number = Date.now(),
): Promise<boolean> {
  if (!(await signInToCloudStore(token))) return false;
  await keepSignedInUser(account, now);
  return true;
}
