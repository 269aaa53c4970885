// The signed-in session lives in local storage so that it survives restarts. Every helper
// reads storage afresh on each call, so a change is seen at once everywhere.
import { localStore } from "../platform/storage";

export const StorageKeys = {
  SOFT_USER: "haulvane.softuser",
  APP_COMPANY: "haulvane.appcompany",
  APP_COMPANY_DETAIL: "haulvane.appcompany1",
  /** Why the last session ended, shown once by the sign-in page. */
  SIGN_IN_NOTICE: "haulvane.signinnotice",
  /** Not a key: the application's name, also the cloud store's root collection. */
  APP_NAME: "HAULVANE",
} as const;

/** The account record kept for the signed-in user (the service's record without its password). */
export type SignedInUser = {
  id?: string;
  companyId?: string;
  fullName?: string;
  phoneNo?: string;
  companyName?: string;
  userName?: string;
  [field: string]: unknown;
};

export function setLocalItem(key: string, value: unknown): void {
  localStore().setItem(key, JSON.stringify(value));
}

/** The value stored under `key`, or undefined when the key is absent or its text is not JSON. */
export function getLocalItem<T = unknown>(key: string): T | undefined {
  const text = localStore().getItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as T;
  } catch (error) {
    // A damaged entry must not stop the document from starting; treat it as absent.
    console.log({ message: "unreadable local storage entry", key, error: String(error) });
    return undefined;
  }
}

export function clearSession(): void {
  const store = localStore();
  store.removeItem(StorageKeys.SOFT_USER);
  store.removeItem(StorageKeys.APP_COMPANY);
  store.removeItem(StorageKeys.APP_COMPANY_DETAIL);
}

export function getSignedInUser(): SignedInUser | undefined {
  const user = getLocalItem<unknown>(StorageKeys.SOFT_USER);
  return user !== null && typeof user === "object" && !Array.isArray(user)
    ? (user as SignedInUser)
    : undefined;
}

export function getCompanyId(): string | undefined {
  const id = getSignedInUser()?.companyId;
  return id === undefined || id === null ? undefined : String(id);
}

export function getUserId(): string | undefined {
  const id = getSignedInUser()?.id;
  return id === undefined || id === null ? undefined : String(id);
}
