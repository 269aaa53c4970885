// The real Firebase firestore/lite client against a running haulvane-server: what the
// document's cloud code relies on (whole-document writes, single reads, the pull query), the
// field masks and preconditions of updateDoc and merged setDoc, and how failures reach it.
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import { connectAuthEmulator, inMemoryPersistence, initializeAuth, signInWithCustomToken } from "firebase/auth";
import {
  and,
  collection,
  connectFirestoreEmulator,
  doc,
  documentId,
  getDoc,
  getDocs,
  getFirestore,
  increment,
  limit,
  or,
  orderBy,
  query,
  setDoc,
  startAfter,
  Timestamp,
  updateDoc,
  where,
  type Firestore,
} from "firebase/firestore/lite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mintTestToken } from "./testCloudSession";
import { startTestServer, type TestServer } from "./serverFixture";

let server: TestServer;
let app: FirebaseApp;
let db: Firestore;
let appCount = 0;

// Every document of these tests lies under this company, whose session the clients hold.
const COMPANY = "server-test";
const USER = "server-test-user";
// What the store sets on every document of a company, whatever the client sent.
const STORE_FIELDS = { updateOn: expect.any(Number), createOn: expect.any(Number), createBy: USER };

async function connect(port: number, projectId = "haulvane-local"): Promise<{ app: FirebaseApp; db: Firestore }> {
  const made = initializeApp({ projectId, apiKey: "local-key" }, `server-test-${appCount++}`);
  const auth = initializeAuth(made, { persistence: inMemoryPersistence });
  connectAuthEmulator(auth, `http://127.0.0.1:${port}`, { disableWarnings: true });
  if (port === server.port) await signInWithCustomToken(auth, await mintTestToken(server, USER, COMPANY));
  const store = getFirestore(made);
  connectFirestoreEmulator(store, "127.0.0.1", port);
  return { app: made, db: store };
}

beforeAll(async () => {
  server = await startTestServer();
  ({ app, db } = await connect(server.port));
});

afterAll(async () => {
  await deleteApp(app);
  await server?.stop();
});

/** A fresh collection of the company, so tests do not see each other. */
let collectionCount = 0;
function freshCollection(table = "APP_LEDGER_MASTER") {
  return collection(db, "HAULVANE", COMPANY, `${table}-${collectionCount++}`);
}

async function errorCode(work: Promise<unknown>): Promise<string> {
  try {
    await work;
  } catch (error) {
    return (error as { code?: string }).code ?? `no code: ${String(error)}`;
  }
  return "no error";
}

describe("whole-document writes and single reads", () => {
  it("reads back what was written, value for value", async () => {
    const started = Date.now();
    const ref = doc(freshCollection(), "ledger1");
    const record = {
      ledgerName: 'Widget "A" / ü€ ₹',
      qty: 3,
      wholeFraction: 5.0,
      price: 12.5,
      negative: -7,
      big: 1_700_000_000_123,
      notes: null,
      isActive: true,
      when: Timestamp.fromMillis(1_700_000_000_123),
      nested: { city: "Pune", pins: [411001, 411002], empty: {} },
      emptyList: [],
      notANumber: Number.NaN,
      infinite: Number.POSITIVE_INFINITY,
    };
    await setDoc(ref, record);
    const snapshot = await getDoc(ref);
    expect(snapshot.exists()).toBe(true);
    const { updateOn, createOn, createBy, ...data } = snapshot.data()!;
    expect({ ...data, when: (data.when as Timestamp).toMillis() }).toEqual({
      ...record,
      when: 1_700_000_000_123,
    });
    // The store stamps every document of the company with its own time, and notes when and by
    // whom it was made.
    expect(updateOn).toBeGreaterThan(1_700_000_000_000);
    expect(createOn).toBeGreaterThanOrEqual(started);
    expect(createOn).toBeLessThanOrEqual(Date.now());
    expect(createBy).toBe(USER);
  });

  it("replaces the whole document: fields the new copy lacks are gone, but not when and by whom it was made", async () => {
    const ref = doc(freshCollection(), "vehicle1");
    await setDoc(ref, { vehicleNo: "MH12AB1234", owner: "Self", updateOn: 1, createOn: 5, createBy: "someone" });
    const made = (await getDoc(ref)).data()!;
    expect(made).toEqual({ vehicleNo: "MH12AB1234", owner: "Self", ...STORE_FIELDS });
    await setDoc(ref, { vehicleNo: "MH12AB1234", updateOn: 2, createOn: 6, createBy: "someone else" });
    expect((await getDoc(ref)).data()).toEqual({
      vehicleNo: "MH12AB1234",
      ...STORE_FIELDS,
      createOn: made.createOn,
    });
  });

  it("answers a missing document as not existing, not as an error", async () => {
    const snapshot = await getDoc(doc(freshCollection(), "doesNotExist"));
    expect(snapshot.exists()).toBe(false);
    expect(snapshot.data()).toBeUndefined();
  });

  it("stores documents under automatic ids made by the client", async () => {
    const table = freshCollection("LOGISTICS_CONSIGNMENTS");
    const ref = doc(table);
    expect(ref.id).toMatch(/^[A-Za-z0-9]{20}$/);
    await setDoc(ref, { lrNo: "LR-1" });
    expect((await getDoc(doc(table, ref.id))).data()).toEqual({ lrNo: "LR-1", ...STORE_FIELDS });
  });

  it("serves any project id, echoing it back in document names", async () => {
    const other = await connect(server.port, "another-project");
    try {
      const ref = doc(other.db, "HAULVANE", COMPANY, "APP_LEDGER_MASTER", "x1");
      await setDoc(ref, { ledgerName: "Cash" });
      expect((await getDoc(ref)).data()).toEqual({ ledgerName: "Cash", ...STORE_FIELDS });
    } finally {
      await deleteApp(other.app);
    }
  });
});

describe("the pull query over the store's stamps: above a watermark, in the order written, limited", () => {
  // Each write takes the next stamp, whatever the writer sent (a time far ahead, one behind,
  // text, nothing); names deliberately not in write order.
  const writes: [string, { [field: string]: unknown }][] = [
    ["e", { updateOn: 1e13, ledgerName: "a clock far ahead" }],
    ["a", { updateOn: 50, ledgerName: "a clock behind" }],
    ["c", { updateOn: "400", ledgerName: "updateOn as text" }],
    ["b", { ledgerName: "no updateOn" }],
    ["d", { updateOn: null, ledgerName: "updateOn null" }],
    ["f", { updateOn: 200.5, ledgerName: "a double" }],
  ];
  const order = writes.map(([id]) => id);
  let table: ReturnType<typeof freshCollection>;
  const stamp: { [id: string]: number } = {};

  beforeAll(async () => {
    table = freshCollection();
    for (const [id, fields] of writes) await setDoc(doc(table, id), fields);
    for (const [id] of writes) stamp[id] = (await getDoc(doc(table, id))).get("updateOn") as number;
  });

  const ids = async (q: Parameters<typeof getDocs>[0]) => (await getDocs(q)).docs.map((d) => d.id);

  it("gives strictly increasing whole-number stamps in the order of the writes", () => {
    const stamps = order.map((id) => stamp[id]!);
    for (const value of stamps) expect(Number.isInteger(value)).toBe(true);
    for (let i = 1; i < stamps.length; i += 1) expect(stamps[i]).toBeGreaterThan(stamps[i - 1]!);
  });

  it.each([
    { after: "", max: 300, expected: order },
    { after: "a", max: 300, expected: order.slice(2) },
    { after: "a", max: 2, expected: ["c", "b"] },
    { after: "f", max: 300, expected: [] },
  ])("updateOn > the stamp of '$after', limit $max", async ({ after, max, expected }) => {
    const watermark = after === "" ? 0 : stamp[after]!;
    expect(await ids(query(table, where("updateOn", ">", watermark), orderBy("updateOn"), limit(max)))).toEqual(expected);
  });

  it("continues after a position given as stamp and name, by cursor or by filter", async () => {
    const byCursor = query(table, orderBy("updateOn"), orderBy(documentId()), startAfter(stamp.b!, "b"), limit(300));
    expect(await ids(byCursor)).toEqual(["d", "f"]);

    const byFilter = query(
      table,
      or(where("updateOn", ">", stamp.b!), and(where("updateOn", "==", stamp.b!), where(documentId(), ">", doc(table, "b")))),
      orderBy("updateOn"),
      limit(300),
    );
    expect(await ids(byFilter)).toEqual(["d", "f"]);
  });

  it("returns an empty result for an empty collection", async () => {
    expect(await ids(query(freshCollection(), where("updateOn", ">", 0), orderBy("updateOn")))).toEqual([]);
  });
});

describe("failures reach the client with the right code", () => {
  it("refuses what it does not implement instead of answering wrongly", async () => {
    const table = freshCollection();
    expect(await errorCode(getDocs(query(table, where("cid", "==", "x"))))).toBe("unimplemented");
    await setDoc(doc(table, "p"), { ledgerName: "x" });
    expect(await errorCode(updateDoc(doc(table, "p"), { ledgerName: "y", openingBalance: increment(1) }))).toBe(
      "unimplemented",
    );
    expect((await getDoc(doc(table, "p"))).data()).toEqual({ ledgerName: "x", ...STORE_FIELDS });
  });

  it("changes only the fields an update names, and refuses an update of a missing document", async () => {
    const table = freshCollection();
    await setDoc(doc(table, "p"), { ledgerName: "x", city: "Pune" });
    await updateDoc(doc(table, "p"), { ledgerName: "y" });
    expect((await getDoc(doc(table, "p"))).data()).toEqual({ ledgerName: "y", city: "Pune", ...STORE_FIELDS });
    await setDoc(doc(table, "p"), { city: "Nagpur" }, { merge: true });
    expect((await getDoc(doc(table, "p"))).data()).toEqual({ ledgerName: "y", city: "Nagpur", ...STORE_FIELDS });
    expect(await errorCode(updateDoc(doc(table, "missing"), { ledgerName: "y" }))).toBe("not-found");
    expect((await getDoc(doc(table, "missing"))).exists()).toBe(false);
  });

  it("reports an unreachable server as a failure", async () => {
    const down = await startTestServer();
    const client = await connect(down.port);
    try {
      await down.kill();
      expect(await errorCode(setDoc(doc(client.db, "HAULVANE", "c", "T", "x"), { a: 1 }))).toBe("unknown");
    } finally {
      await deleteApp(client.app);
      await down.stop();
    }
  });
});

describe("durability", () => {
  it("keeps every confirmed write through kill -9 and a restart", async () => {
    const table = freshCollection("LOGISTICS_CONSIGNMENTS");
    const ids = Array.from({ length: 20 }, (_, i) => `lr${String(i).padStart(2, "0")}`);
    for (const id of ids) await setDoc(doc(table, id), { lrNo: id, updateOn: 0 });
    await server.kill();
    await server.restart();
    const pulled = await getDocs(query(table, where("updateOn", ">", 0), orderBy("updateOn")));
    expect(pulled.docs.map((d) => d.id)).toEqual(ids);
  });
});
