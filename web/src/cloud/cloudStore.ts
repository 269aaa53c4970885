// The cloud document store: one client per document, and where a company's records live in it.
//
// Layout: "HAULVANE" / company id / table name / record id. A record document holds the
// record's fields without `id`. Every path starts from the signed-in company at the moment of
// the call, so a call can never reach another company's documents.
import { getApps, initializeApp, type FirebaseOptions } from "firebase/app";
import {
  collection,
  connectFirestoreEmulator,
  doc,
  getDoc,
  getFirestore,
  initializeFirestore,
  setDoc,
  writeBatch,
  type DocumentData,
  type DocumentReference,
  type Firestore,
  type QuerySnapshot,
} from "firebase/firestore/lite";
import { getCompanyId, StorageKeys } from "../session/session";
import { cloudConfig, type CloudConfig } from "../config/deployment";
import type { DbRecord } from "../db/record";
import { randomCloudId } from "../db/cloudId";
import {
  attachCloudAuth,
  ensureCloudSession,
  reportCloudFailure,
  watchCloudSession,
  type TestSessionSource,
} from "./cloudSession";

/**
 * Where a test points the client instead of the compiled-in settings, and where it gets the
 * sign-in tokens of the users it signs in (without one, requests carry no token).
 */
export type CloudClientOverride = {
  host: string;
  projectId?: string;
  testSessionSource?: TestSessionSource;
  /** Behave as the document's own client: keep the cloud user in local storage, end refused sessions. */
  asDocument?: boolean;
};

// The identity endpoints of a local server take any client key; Firebase Auth needs one.
const LOCAL_API_KEY = "haulvane-local";

let client: Firestore | undefined;
let usesLocalStore = false;
let overrideCount = 0;

/** Splits "host:port" (the port is the part after the last ":"). */
function hostAndPort(address: string): { host: string; port: number } {
  const colon = address.lastIndexOf(":");
  const port = Number(address.slice(colon + 1));
  if (colon <= 0 || !Number.isInteger(port) || port <= 0 || port > 65535) {
    throw new Error(`invalid document store address "${address}": expected host:port`);
  }
  return { host: address.slice(0, colon), port };
}

function makeClient(
  config: CloudConfig,
  appName?: string,
  testSessionSource?: TestSessionSource,
  asDocument = appName === undefined,
): Firestore {
  const { localStoreHost, localStoreTls, ...options } = config;
  const firebaseOptions: FirebaseOptions = { ...options };
  if (localStoreHost && !firebaseOptions.apiKey) firebaseOptions.apiKey = LOCAL_API_KEY;
  const existing = appName === undefined ? getApps().find((app) => app.name === "[DEFAULT]") : undefined;
  const app = existing ?? (appName === undefined ? initializeApp(firebaseOptions) : initializeApp(firebaseOptions, appName));
  const endpoint = localStoreHost ? hostAndPort(localStoreHost) : undefined;
  // The Auth client first, so that the store's first request already carries the ID token.
  attachCloudAuth(app, {
    emulatorUrl: endpoint ? `${localStoreTls ? "https" : "http"}://${endpoint.host}:${endpoint.port}` : undefined,
    persistent: asDocument,
    testSessionSource,
  });
  // The emulator connection speaks plain HTTP only; an office server over TLS is named as the
  // store's host instead (same requests, same ID token, over https).
  if (endpoint && localStoreTls) return initializeFirestore(app, { host: `${endpoint.host}:${endpoint.port}`, ssl: true });
  const store = getFirestore(app);
  if (endpoint) connectFirestoreEmulator(store, endpoint.host, endpoint.port);
  return store;
}

/**
 * Initialises the cloud client once per document from the settings in force (the compiled-in
 * ones or the server chosen on this PC, config/deployment.ts). An override
 * (tests) replaces the client with one pointed at the given local document store.
 */
export function initCloudClient(override?: CloudClientOverride): Firestore {
  if (override) {
    // A client cannot be re-pointed once used, so each override gets an app of its own.
    overrideCount += 1;
    usesLocalStore = true;
    client = makeClient(
      { projectId: override.projectId ?? cloudConfig.projectId, localStoreHost: override.host },
      `haulvane-override-${overrideCount}`,
      override.testSessionSource,
      override.asDocument ?? false,
    );
    return client;
  }
  if (!client) {
    usesLocalStore = Boolean(cloudConfig.localStoreHost);
    client = makeClient(cloudConfig);
    watchCloudSession();
  }
  return client;
}

function cloudClient(): Firestore {
  return client ?? initCloudClient();
}

/** "HAULVANE" / company id of the signed-in user; undefined when nobody is signed in. */
export function companyDocument(): DocumentReference | undefined {
  const companyId = getCompanyId();
  if (!companyId) return undefined;
  return doc(cloudClient(), StorageKeys.APP_NAME, companyId);
}

export function requireCompanyDocument(): DocumentReference {
  const company = companyDocument();
  if (!company) throw new Error("cloud store not available: nobody is signed in");
  return company;
}

// Ids are single path segments; a "/" would address a document somewhere else.
function recordDocument(table: string, id: string): DocumentReference {
  if (typeof id !== "string" || id === "" || id.includes("/")) {
    throw new Error(`invalid record id "${String(id)}" for ${table}`);
  }
  return doc(collection(requireCompanyDocument(), table), id);
}

/**
 * Runs one request of the cloud store as the signed-in user: the cloud session is checked
 * first, and a refusal of the session ends it (the error is raised all the same).
 */
export async function cloudRequest<T>(request: () => Promise<T>): Promise<T> {
  await ensureCloudSession();
  try {
    return await request();
  } catch (error) {
    await reportCloudFailure(error);
    throw error;
  }
}

/** A new record id for `table`: 20 random letters and digits, made without contacting the store. */
export async function newCloudId(table: string): Promise<string> {
  requireCompanyDocument();
  void table;
  return randomCloudId();
}

/**
 * Replaces the whole document `id` of `table` with a copy of `record` less its `id` field and
 * returns the id once the store has confirmed the write. The record passed in is not changed.
 */
export async function setCloudRecord(table: string, id: string, record: DbRecord): Promise<string> {
  const target = recordDocument(table, id);
  const fields: DocumentData = { ...record };
  delete fields.id;
  await cloudRequest(() => setDoc(target, fields));
  return id;
}

/**
 * One whole-document write: the record (less its `id`) as the document `id` of `table`.
 * `base` is the version (`updateOn`) the write was made from, 0 when the document must not
 * exist yet; `fields` names the fields the write changes.
 */
export type CloudWrite = { table: string; id: string; record: DbRecord; base?: number; fields?: string[] };

/**
 * Writes every document in one atomic commit (the client's write batch): another computer sees
 * all of them or none, so a consignment never shows up without its lines. Raises when nobody
 * is signed in or the commit fails; then nothing was written.
 */
export async function commitCloudWrites(writes: readonly CloudWrite[]): Promise<void> {
  if (writes.length === 0) return;
  const batch = writeBatch(cloudClient());
  for (const write of writes) {
    const fields: DocumentData = { ...write.record };
    delete fields.id;
    batch.set(recordDocument(write.table, write.id), fields);
  }
  await cloudRequest(() => batch.commit());
}

/**
 * Whether the store assigns `updateOn` itself (haulvane-server, reached as a local store):
 * then its stamps grow in the order writes become visible and the pull needs no safety margin.
 */
export function storeAssignsStamps(): boolean {
  return usesLocalStore;
}

/** The document's fields with `id` set, or an empty record when the document does not exist. */
export async function getCloudRecord(table: string, id: string): Promise<DbRecord> {
  const target = recordDocument(table, id);
  const snapshot = await cloudRequest(() => getDoc(target));
  if (!snapshot.exists()) return {};
  return { ...(snapshot.data() as DbRecord), id: snapshot.id };
}

/** One record per document of a query result, in its order, each with `id` = the document id. */
export function snapshotToRecords(snapshot: QuerySnapshot): DbRecord[] {
  return snapshot.docs.map((document) => ({ ...(document.data() as DbRecord), id: document.id }));
}
