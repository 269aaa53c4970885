// The cloud sign-in. A right password at sign-in gives a custom token naming the user and the
// company; the Firebase Auth client exchanges it for an ID token and a refresh token, and from
// then on the cloud client sends the ID token with every request (and the account client with
// the activity stamp). The server (or Firebase Auth with the security rules of a cloud build)
// lets a token reach only its own company's documents.
//
// The Auth client keeps its user in local storage beside the session record, so a reload or a
// restart stays signed in to the cloud: the refresh token brings a new ID token whenever the
// old one runs out, without the password. When the services refuse the session (the refresh
// token expired or was revoked, a request is refused as unauthenticated), the refusal is
// announced; the account layer then ends the session as a sign-out does and the sign-in page
// says why.
import type { FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  inMemoryPersistence,
  initializeAuth,
  onAuthStateChanged,
  signInWithCustomToken,
  signOut,
  type Auth,
} from "firebase/auth";
import { getSignedInUser, type SignedInUser } from "../session/session";
import { announceSessionRefused } from "../session/sessionRefusal";
import { cloudClientReady } from "./cloudClientStart";

/**
 * Where a test gets a custom token for the signed-in user it has put in local storage (the
 * document itself gets one only from the sign-in page).
 */
export type TestSessionSource = (user: SignedInUser) => Promise<string>;

type AuthSetup = {
  /** "http://host:port" of a local server answering the identity requests; absent for Firebase Auth. */
  emulatorUrl?: string;
  /** Keep the signed-in user in local storage (the document) or only in memory (tests). */
  persistent: boolean;
  testSessionSource?: TestSessionSource;
};

let auth: Auth | undefined;
let testSessionSource: TestSessionSource | undefined;
let strict = false;

/** The company claim of the tokens, the same name the security rules read. */
const COMPANY_CLAIM = "companyId";

export class CloudSessionEnded extends Error {
  constructor() {
    super("the cloud session has ended: please sign in again");
    this.name = "CloudSessionEnded";
  }
}

/** Sets up the Auth client of the cloud client's app. */
export function attachCloudAuth(app: FirebaseApp, setup: AuthSetup): Auth {
  auth = initializeAuth(app, { persistence: setup.persistent ? browserLocalPersistence : inMemoryPersistence });
  if (setup.emulatorUrl) connectAuthEmulator(auth, setup.emulatorUrl, { disableWarnings: true });
  testSessionSource = setup.testSessionSource;
  // The document's own client ends a session the services no longer accept; a test client
  // without a token source simply sends no token.
  strict = setup.persistent;
  return auth;
}

/**
 * The document start's check: once the Auth client has restored its user, a stored session
 * without a matching cloud user (signed in before tokens existed, or its refresh token was
 * refused) is ended; so is one whose cloud user is signed out later.
 */
export function watchCloudSession(): void {
  const current = auth;
  if (!current) return;
  void current.authStateReady().then(async () => {
    if (getSignedInUser() && !(await cloudUserMatches(current, getSignedInUser()!))) {
      await endExpiredCloudSession();
      return;
    }
    onAuthStateChanged(current, (user) => {
      if (user === null && getSignedInUser()) void endExpiredCloudSession();
    });
  });
}

async function cloudUserMatches(current: Auth, user: SignedInUser): Promise<boolean> {
  const cloudUser = current.currentUser;
  if (!cloudUser || cloudUser.uid !== String(user.id ?? "")) return false;
  try {
    const token = await cloudUser.getIdTokenResult();
    return token.claims[COMPANY_CLAIM] === String(user.companyId ?? "");
  } catch (error) {
    // No network now: the next request finds out whether the session still holds.
    return !isSessionRefusal(error);
  }
}

/** Signs the cloud client in with the custom token the account service gave for a right password. */
export async function signInToCloud(customToken: string): Promise<void> {
  await cloudClientReady();
  if (!auth) throw new Error("the cloud client is not set up");
  await signInWithCustomToken(auth, customToken);
}

/** Signs the cloud client out (the stored cloud user is removed). Never raises. */
export async function signOutOfCloud(): Promise<void> {
  try {
    await cloudClientReady();
    if (auth) await signOut(auth);
  } catch (error) {
    console.log({ message: "cloud sign-out failed", error: String(error) });
  }
}

/** The current ID token (renewed when it is about to run out), or undefined without a cloud user. */
export async function cloudIdToken(): Promise<string | undefined> {
  await cloudClientReady();
  const user = auth?.currentUser;
  if (!user) return undefined;
  try {
    return await user.getIdToken();
  } catch (error) {
    if (isSessionRefusal(error)) await endExpiredCloudSession();
    return undefined;
  }
}

/**
 * Makes sure the cloud client is signed in as the stored user before a request. A test client
 * signs in with a token from its source; the document's client ends a session whose cloud
 * user is missing or another, and raises.
 */
export async function ensureCloudSession(): Promise<void> {
  await cloudClientReady();
  const current = auth;
  const user = getSignedInUser();
  if (!current || !user) return;
  await current.authStateReady();
  if (await cloudUserMatches(current, user)) return;
  if (testSessionSource) {
    await signInWithCustomToken(current, await testSessionSource(user));
    return;
  }
  if (strict) {
    await endExpiredCloudSession();
    throw new CloudSessionEnded();
  }
}

/** Whether an error of a cloud or Auth request means the services refuse this session. */
export function isSessionRefusal(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code !== "string") return false;
  return [
    "unauthenticated",
    "permission-denied",
    "auth/user-token-expired",
    "auth/invalid-user-token",
    "auth/invalid-refresh-token",
    "auth/user-disabled",
  ].includes(code);
}

/** Ends the session when `error` says the services refuse it; the caller still raises it. */
export async function reportCloudFailure(error: unknown): Promise<void> {
  if (strict && isSessionRefusal(error)) await endExpiredCloudSession();
}

/** Signs the cloud client out and announces the refusal; the account layer ends the session. */
export async function endExpiredCloudSession(): Promise<void> {
  await signOutOfCloud();
  announceSessionRefused();
}
