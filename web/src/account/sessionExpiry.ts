// Ending a session that the services no longer accept (its sign-in token expired, was refused,
// or was never there): the session is forgotten exactly as a sign-out forgets it, and the
// sign-in page, which the reloaded document opens, tells the user why.
import { localStore } from "../platform/storage";
import { reloadDocumentAt } from "./documentReload";
import { StorageKeys, clearSession, getLocalItem, setLocalItem } from "../session/session";
import { onSessionRefused } from "../session/sessionRefusal";

export const SessionNotices = {
  EXPIRED: "Your session has expired. Please sign in again.",
} as const;

let ending = false;

/** Forgets the session, leaves `notice` for the sign-in page and reloads the document. */
export function endSessionWithNotice(notice: string): void {
  // Several refused requests may arrive together; one reload is enough.
  if (ending) return;
  ending = true;
  console.log({ message: "session ended", notice });
  clearSession();
  setLocalItem(StorageKeys.SIGN_IN_NOTICE, notice);
  reloadDocumentAt("/");
}

const endRefusedSession = () => endSessionWithNotice(SessionNotices.EXPIRED);

/**
 * From now on a session that the services refuse (announced by the cloud client) ends with the
 * expiry notice. The document start calls this before the cloud client is set up; calling it
 * again changes nothing. Returns the function that stops listening.
 */
export function endRefusedSessions(): () => void {
  return onSessionRefused(endRefusedSession);
}

/** The notice left by an ended session, removed as it is read; undefined when there is none. */
export function takeSignInNotice(): string | undefined {
  const notice = getLocalItem<unknown>(StorageKeys.SIGN_IN_NOTICE);
  if (notice === undefined) return undefined;
  localStore().removeItem(StorageKeys.SIGN_IN_NOTICE);
  return typeof notice === "string" && notice !== "" ? notice : undefined;
}

/** Lets a test end more than one session in the same document. */
export function resetSessionEnding(): void {
  ending = false;
}
