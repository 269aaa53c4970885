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
  type DocumentData,
  type DocumentReference,
  type Firestore,
  type QuerySnapshot,
} from "firebase/firestore/lite";
import { getCompanyId, StorageKeys } from "../session/session";
import { cloudConfig, type CloudConfig } from "../config/deployment";
import type { DbRecord, SqlValue } from "../db/record";
import { randomCloudId } from "../db/cloudId";
import {
  attachCloudAuth,
  cloudIdToken,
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

/**
 * Where the store's REST requests go, and what they carry besides the body: the same address
 * and headers the Firebase client uses, for the requests it cannot make (a commit whose writes
 * name the version they were made from, a read of several documents at once).
 */
type RestEndpoint = { origin: string; projectId: string; database: string; apiKey?: string; appId?: string };
let rest: RestEndpoint | undefined;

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
  rest = {
    origin: endpoint ? `${localStoreTls ? "https" : "http"}://${endpoint.host}:${endpoint.port}` : "https://firestore.googleapis.com",
    projectId: firebaseOptions.projectId ?? "",
    database: "(default)",
    apiKey: firebaseOptions.apiKey,
    appId: firebaseOptions.appId,
  };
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
 * One write of a company document: `record` (less its `id`) as the document `id` of `table`,
 * made from the version `base` of it.
 *
 * - `base`: the store's version the change was made from, which is the document's `updateOn`
 *   as this computer last saw it; 0 when the document must not exist yet (a new record);
 *   undefined when the version is not known (the store's copy is then read and merged before
 *   the write is sent, see `commitMerging`). The store refuses the commit when the document has
 *   moved on.
 * - `fields`: the fields the change sets (the store's update mask; a named field missing from
 *   `record` is removed); undefined for the whole record (a new document).
 * - `baseValues`: this computer's copy of the document at `base`, what the three-way merge
 *   compares both sides with; undefined when not known.
 */
export type CloudWrite = {
  table: string;
  id: string;
  record: DbRecord;
  base?: number;
  fields?: string[];
  baseValues?: DbRecord;
};

/** The store's copy of a document: its fields with `id` set, and its version (its `updateOn`). */
export type StoredCopy = { record: DbRecord; version: number };

/**
 * A failed request of the store: `code` as the Firebase client names it for the HTTP status
 * (so reachability and session checks read it alike), `status` as the store's error body says.
 */
export class StoreRequestError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly status: string,
    readonly httpStatus: number,
  ) {
    super(message);
    this.name = "StoreRequestError";
  }
}

// The Firebase client's codes for the HTTP statuses of a failed request.
function codeOfStatus(status: number): string {
  const codes: { readonly [status: number]: string } = {
    400: "failed-precondition",
    401: "unauthenticated",
    403: "permission-denied",
    404: "not-found",
    409: "aborted",
    416: "out-of-range",
    429: "resource-exhausted",
    499: "cancelled",
    500: "unknown",
    501: "unimplemented",
    503: "unavailable",
    504: "deadline-exceeded",
  };
  return codes[status] ?? (status >= 500 ? "internal" : "failed-precondition");
}

/** Whether the store refused a commit because a document is not at the version a write names. */
export function isVersionRefusal(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  return status === "FAILED_PRECONDITION" || status === "ALREADY_EXISTS" || status === "NOT_FOUND";
}

/** A version as the store writes it: the `updateOn` instant in RFC 3339. */
export function versionTime(version: number): string {
  return new Date(version).toISOString();
}

/** The version an RFC 3339 time of the store names (to the millisecond); NaN when it is none. */
export function versionOfTime(time: unknown): number {
  const match = typeof time === "string" ? /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?Z$/.exec(time) : null;
  if (!match) return Number.NaN;
  const [, year, month, day, hour, minute, second, fraction = ""] = match;
  const millis = Number(fraction.slice(0, 3).padEnd(3, "0"));
  return Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute), Number(second), millis);
}

type JsonValue = { [kind: string]: unknown };

// The store's value encoding, exactly as the Firebase client writes it.
function encodeValue(value: SqlValue | boolean | undefined): JsonValue {
  if (value === null || value === undefined) return { nullValue: "NULL_VALUE" };
  if (typeof value === "boolean") return { booleanValue: value };
  if (typeof value === "string") return { stringValue: value };
  if (Number.isSafeInteger(value) && !Object.is(value, -0)) return { integerValue: String(value) };
  if (Number.isNaN(value)) return { doubleValue: "NaN" };
  if (value === Infinity) return { doubleValue: "Infinity" };
  if (value === -Infinity) return { doubleValue: "-Infinity" };
  if (Object.is(value, -0)) return { doubleValue: "-0" };
  return { doubleValue: value };
}

function decodeValue(value: JsonValue): SqlValue {
  if ("stringValue" in value) return String(value.stringValue);
  if ("integerValue" in value) return Number(value.integerValue);
  if ("doubleValue" in value) return Number(value.doubleValue);
  if ("booleanValue" in value) return value.booleanValue ? 1 : 0;
  if ("timestampValue" in value) return versionOfTime(value.timestampValue);
  if ("nullValue" in value) return null;
  // Maps and lists are no record's fields; kept readable as their JSON text.
  return JSON.stringify(value);
}

function decodeFields(fields: unknown): DbRecord {
  const record: DbRecord = {};
  if (fields === null || typeof fields !== "object") return record;
  for (const [field, value] of Object.entries(fields as { [field: string]: JsonValue })) record[field] = decodeValue(value);
  return record;
}

// A field name in an update mask: back-quoted unless it is a plain identifier.
function fieldPath(field: string): string {
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(field) ? field : `\`${field.replace(/[\\`]/g, (c) => `\\${c}`)}\``;
}

function restEndpoint(): RestEndpoint {
  cloudClient();
  if (!rest) throw new Error("the cloud client is not set up");
  return rest;
}

function documentName(endpoint: RestEndpoint, table: string, id: string): string {
  return `projects/${endpoint.projectId}/databases/${endpoint.database}/documents/${recordDocument(table, id).path}`;
}

/**
 * One POST of the store's REST protocol (`:commit`, `:batchGet`) with the Firebase client's
 * headers and the signed-in user's ID token. Raises a StoreRequestError: code "unknown" when
 * the store could not be reached, else the HTTP status's code with the status of its body.
 */
async function postToStore(method: "commit" | "batchGet" | "digest", body: unknown, parent = ""): Promise<unknown> {
  const endpoint = restEndpoint();
  const under = parent === "" ? "" : `/${parent.split("/").map(encodeURIComponent).join("/")}`;
  const path = `/v1/projects/${encodeURIComponent(endpoint.projectId)}/databases/${encodeURIComponent(endpoint.database)}/documents${under}:${method}`;
  const url = `${endpoint.origin}${path}${endpoint.apiKey ? `?key=${encodeURIComponent(endpoint.apiKey)}` : ""}`;
  const headers: Record<string, string> = {
    "Content-Type": "text/plain",
    "X-Goog-Api-Client": "gl-js/ fire/12.19.0_lite",
    "google-cloud-resource-prefix": `projects/${endpoint.projectId}/databases/${endpoint.database}`,
    "x-goog-request-params": `project_id=${endpoint.projectId}${endpoint.database === "(default)" ? "" : `&database_id=${endpoint.database}`}`,
  };
  if (endpoint.appId) headers["X-Firebase-GMPID"] = endpoint.appId;
  const token = await cloudIdToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
  } catch (error) {
    throw new StoreRequestError(`the cloud store cannot be reached: ${error instanceof Error ? error.message : String(error)}`, "unknown", "", 0);
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch (error) {
    // A reply cut off or not JSON: for a commit, whether it was applied is not known.
    throw new StoreRequestError(`unreadable answer of the cloud store (HTTP ${response.status})`, "unknown", "", response.status);
  }
  if (!response.ok) {
    const detail = (Array.isArray(answer) ? answer[0] : answer) as { error?: { message?: unknown; status?: unknown } } | undefined;
    // Worded as the Firebase client words it, since pages show it.
    const message = `Request failed with error: ${typeof detail?.error?.message === "string" ? detail.error.message : `HTTP ${response.status}`}`;
    const status = typeof detail?.error?.status === "string" ? detail.error.status : "";
    throw new StoreRequestError(message, codeOfStatus(response.status), status, response.status);
  }
  return answer;
}

function writeOf(endpoint: RestEndpoint, write: CloudWrite): JsonValue {
  const sent = write.fields === undefined ? Object.keys(write.record).filter((field) => field !== "id") : write.fields;
  const fields: { [field: string]: JsonValue } = {};
  for (const field of sent) if (field !== "id" && Object.hasOwn(write.record, field)) fields[field] = encodeValue(write.record[field]);
  const json: JsonValue = { update: { name: documentName(endpoint, write.table, write.id), fields } };
  if (write.fields !== undefined) json.updateMask = { fieldPaths: write.fields.map(fieldPath) };
  if (write.base === 0) json.currentDocument = { exists: false };
  else if (write.base !== undefined) json.currentDocument = { updateTime: versionTime(write.base) };
  return json;
}

/**
 * Writes every document in one atomic commit: another computer sees all of them or none, so a
 * consignment never shows up without its lines. A write that names a version (`base`) is
 * applied only if its document is still at it, and one with `fields` changes only those; the
 * store refuses the whole commit otherwise (see `isVersionRefusal`). Answers the documents' new
 * versions, in the order of `writes`. Raises when nobody is signed in or the commit fails; then
 * nothing was written.
 */
export async function commitCloudWrites(writes: readonly CloudWrite[]): Promise<number[]> {
  if (writes.length === 0) return [];
  const endpoint = restEndpoint();
  const body = { writes: writes.map((write) => writeOf(endpoint, write)) };
  const answer = (await cloudRequest(() => postToStore("commit", body))) as {
    writeResults?: Array<{ updateTime?: unknown }>;
    commitTime?: unknown;
  };
  const commitTime = versionOfTime(answer?.commitTime);
  return writes.map((_, index) => {
    const version = versionOfTime(answer?.writeResults?.[index]?.updateTime);
    return Number.isFinite(version) ? version : commitTime;
  });
}

/**
 * The store's copies of the documents, in one read: the copy of each, or undefined for one
 * that does not exist, in the order asked for.
 */
export async function readCloudCopies(documents: ReadonlyArray<{ table: string; id: string }>): Promise<Array<StoredCopy | undefined>> {
  if (documents.length === 0) return [];
  const endpoint = restEndpoint();
  const names = documents.map((document) => documentName(endpoint, document.table, document.id));
  const answer = await cloudRequest(() => postToStore("batchGet", { documents: names }));
  const found = new Map<string, StoredCopy>();
  for (const entry of Array.isArray(answer) ? answer : []) {
    const document = (entry as { found?: { name?: unknown; fields?: unknown; updateTime?: unknown } }).found;
    if (!document || typeof document.name !== "string") continue;
    const record = decodeFields(document.fields);
    // The version a write names is the store's update time (for a company's document, its stamp).
    const time = versionOfTime(document.updateTime);
    const version = Number.isFinite(time) ? time : Number(record.updateOn);
    found.set(document.name, { record, version });
  }
  return documents.map((document, index) => {
    const copy = found.get(names[index]!);
    return copy === undefined ? undefined : { record: { ...copy.record, id: document.id }, version: copy.version };
  });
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

/** One id range of a collection as the store sums it up (see `readRangeDigests`). */
export type RangeDigest = {
  from: string;
  /** The end of the range (not in it); "" for no end. */
  to: string;
  count: number;
  /** SHA-256, hex, over "<id length in bytes>:<id>:<version in µs>\n" per document in id order. */
  digest: string;
  /** With a count of at most 1: the document's id and its `updateOn`. */
  ids?: string[];
  updateOn?: Array<number | null>;
};

/**
 * The store's digests of the company's documents of `table` with from <= id < to ("" for an
 * open end), in at most `buckets` ranges of about equal count. haulvane-server's own request:
 * a hosted store has none (the check then cannot run).
 */
export async function readRangeDigests(table: string, from: string, to: string, buckets: number): Promise<RangeDigest[]> {
  const company = requireCompanyDocument().path;
  const answer = await cloudRequest(() => postToStore("digest", { collection: table, from, to, buckets }, company));
  const list = (answer as { buckets?: unknown } | null)?.buckets;
  if (!Array.isArray(list)) throw new Error("the store's digest answer has no buckets");
  return list as RangeDigest[];
}
