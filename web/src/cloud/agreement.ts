// The check that this computer holds what the store holds. Table by table, the store sums up
// the company's documents in id ranges (a count and a SHA-256 of each document's id and
// version); this computer sums up its own rows of the same ranges the same way. Equal digests
// agree; a differing range is narrowed (split again) until the ranges hold one document each,
// and then the differing documents are named: a document the store holds in another version
// than this computer (or this computer lacks) is repaired by fetching the store's copy, unless
// this computer has a change of it waiting; a row the store does not hold is only counted.
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText } from "../db/record";
import { readCloudCopies, readRangeDigests, type RangeDigest } from "./cloudStore";
import { hasWaitingChange } from "./outbox";
import { PULL_TABLES, applyCloudDocument } from "./pullLoop";
import { updateSyncStatus } from "./syncStatus";

/** Ranges the store is asked to split a range into. */
const BUCKETS = 16;
/** How often a range is split before its documents are compared one by one. */
const MAX_DEPTH = 6;

// ---- SHA-256 ---------------------------------------------------------------------------------
// A small implementation of its own: the digest must be the same in the web view, whatever
// it offers, and in Node.

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

/** SHA-256 of `bytes`, as lower-case hex. */
export function sha256Hex(bytes: Uint8Array): string {
  const length = bytes.length;
  const padded = new Uint8Array(Math.ceil((length + 9) / 64) * 64);
  padded.set(bytes);
  padded[length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor((length * 8) / 2 ** 32));
  view.setUint32(padded.length - 4, (length * 8) >>> 0);
  const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const w = new Uint32Array(64);
  const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));
  for (let offset = 0; offset < padded.length; offset += 64) {
    for (let i = 0; i < 16; i++) w[i] = view.getUint32(offset + i * 4);
    for (let i = 16; i < 64; i++) {
      const s0 = rotr(w[i - 15]!, 7) ^ rotr(w[i - 15]!, 18) ^ (w[i - 15]! >>> 3);
      const s1 = rotr(w[i - 2]!, 17) ^ rotr(w[i - 2]!, 19) ^ (w[i - 2]! >>> 10);
      w[i] = (w[i - 16]! + s0 + w[i - 7]! + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, hh] = h as unknown as number[];
    for (let i = 0; i < 64; i++) {
      const t1 = (hh! + (rotr(e!, 6) ^ rotr(e!, 11) ^ rotr(e!, 25)) + ((e! & f!) ^ (~e! & g!)) + K[i]! + w[i]!) >>> 0;
      const t2 = ((rotr(a!, 2) ^ rotr(a!, 13) ^ rotr(a!, 22)) + ((a! & b!) ^ (a! & c!) ^ (b! & c!))) >>> 0;
      hh = g;
      g = f;
      f = e;
      e = (d! + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    const next = [a, b, c, d, e, f, g, hh];
    for (let i = 0; i < 8; i++) h[i] = (h[i]! + next[i]!) >>> 0;
  }
  return [...h].map((word) => word.toString(16).padStart(8, "0")).join("");
}

// ---- the check -------------------------------------------------------------------------------

type LocalRow = { id: string; updateOn: number };

/** This computer's digest of `rows` (in id order), made as the store makes its own. */
export function rowsDigest(rows: readonly LocalRow[]): string {
  const encoder = new TextEncoder();
  const text = rows.map((row) => `${encoder.encode(row.id).length}:${row.id}:${Math.round(row.updateOn) * 1000}\n`).join("");
  return sha256Hex(encoder.encode(text));
}

/** This computer's rows of `table` with from <= id < to, in the byte order of their ids (as the store orders them). */
async function localRange(table: string, from: string, to: string): Promise<LocalRow[]> {
  const rows = await new SelectQueryBuilder()
    .select(["id", "updateOn"])
    .from(table)
    .where(to === "" ? "id >= ?" : "id >= ? AND id < ?", to === "" ? [from] : [from, to])
    .orderBy("id")
    .getRows<{ id: string; updateOn: unknown }>();
  return rows.map((row) => ({ id: String(row.id), updateOn: Number(row.updateOn ?? 0) || 0 }));
}

export type TableAgreement = { table: string; agrees: boolean; repaired: number; onlyHere: number; waiting: number };

/** The documents of one range of at most one document in the store, compared one by one. */
async function compareLeaf(table: string, bucket: RangeDigest, rows: readonly LocalRow[], result: TableAgreement): Promise<void> {
  const ids = bucket.ids ?? [];
  const stamps = bucket.updateOn ?? [];
  const local = new Map(rows.map((row) => [row.id, row.updateOn]));
  for (const [index, id] of ids.entries()) {
    const version = stamps[index];
    if (version !== null && version !== undefined && local.get(id) === version) continue;
    if (await hasWaitingChange(table, id)) {
      result.waiting += 1;
      continue;
    }
    const [copy] = await readCloudCopies([{ table, id }]);
    if (copy) await applyCloudDocument(table, { ...copy.record, id });
    result.repaired += 1;
    result.agrees = false;
  }
  for (const row of rows) {
    if (ids.includes(row.id)) continue;
    if (await hasWaitingChange(table, row.id)) result.waiting += 1;
    else {
      result.onlyHere += 1;
      result.agrees = false;
    }
  }
}

async function compareRange(table: string, from: string, to: string, depth: number, result: TableAgreement): Promise<void> {
  for (const bucket of await readRangeDigests(table, from, to, BUCKETS)) {
    const rows = await localRange(table, bucket.from, bucket.to);
    if (rows.length === bucket.count && rowsDigest(rows) === bucket.digest) continue;
    if (bucket.count <= 1 || depth >= MAX_DEPTH) {
      if (bucket.count <= 1) await compareLeaf(table, bucket, rows, result);
      else result.agrees = false;
      continue;
    }
    await compareRange(table, bucket.from, bucket.to, depth + 1, result);
  }
}

/** Compares one table with the store, repairing what differs (see above). */
export async function checkTable(table: string): Promise<TableAgreement> {
  const result: TableAgreement = { table, agrees: true, repaired: 0, onlyHere: 0, waiting: 0 };
  await compareRange(table, "", "", 0, result);
  return result;
}

export type Agreement = { checkedAt: number; tables: TableAgreement[]; repaired: number; onlyHere: number };

/**
 * Compares every pulled table with the store and repairs what differs; the sync status keeps
 * when the computer last agreed. Raises when the store cannot be asked (nothing is changed then).
 */
export async function checkAgreement(tables: readonly string[] = PULL_TABLES): Promise<Agreement> {
  const results: TableAgreement[] = [];
  for (const table of tables) results.push(await checkTable(table));
  const checkedAt = Date.now();
  const agreement: Agreement = {
    checkedAt,
    tables: results,
    repaired: results.reduce((sum, table) => sum + table.repaired, 0),
    onlyHere: results.reduce((sum, table) => sum + table.onlyHere, 0),
  };
  updateSyncStatus({
    agreementCheckedAt: checkedAt,
    ...(agreement.onlyHere === 0 ? { lastAgreedAt: checkedAt } : {}),
    agreementDifferences: agreement.repaired + agreement.onlyHere,
  });
  return agreement;
}

/** `checkAgreement`, logging instead of raising. */
export async function checkAgreementQuietly(): Promise<Agreement | undefined> {
  try {
    return await checkAgreement();
  } catch (error) {
    console.log({ message: "the agreement with the store was not checked", error: errorText(error) });
    return undefined;
  }
}
