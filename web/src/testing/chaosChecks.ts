// Node tests only: what the chaos test asserts once every PC is online and the sync is quiet.
// The books as they stand (the store's documents, every PC's rows, balances, conflicts and
// waiting changes) are read once; each invariant is a named check over them that lists its
// violations, each with the records involved. Before the books are read, the run settles, as the
// user would, every change kept as a conflict or refused (`UserChoice`), and syncs until quiet
// again: what the user chose is how a save was replaced knowingly.
import { collection, getDocs } from "firebase/firestore/lite";
import { cloudRequest, requireCompanyDocument, snapshotToRecords } from "../cloud/cloudStore";
import { listConflicts, listWaitingChanges, OUTBOX_DOCS, type Conflict, type WaitingChange } from "../cloud/outbox";
import { PULL_TABLES } from "../cloud/pullLoop";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord, SqlValue } from "../db/record";
import { postedBalance } from "../book/postings/postings";
import { CLAIMS } from "../book/claims/claimData";
import { CONSIGNMENTS, LR_TOTAL_FIELDS } from "../book/consignments/shipmentData";
import { defaultLedgerId } from "../db/referenceData";
import type { DocumentClash } from "../cloud/merge";
import type { ChaosWorld } from "./chaosWorld";
import type { SaveRecord } from "./chaosSteps";

/** Rows by table and id. */
export type Tables = Map<string, Map<string, DbRecord>>;

export type Books = {
  store: Tables;
  pcs: Map<string, Tables>;
  /** Every ledger's posted balance: the store's (summed from its entries) and each PC's (as the book reads it). */
  balances: Map<string, Map<string, number>>;
  conflicts: Map<string, Conflict[]>;
  waiting: Map<string, { changes: WaitingChange[]; docs: DbRecord[] }>;
  saves: readonly SaveRecord[];
  /** What the user chose on every change kept as a conflict or refused, in the order chosen. */
  choices: readonly UserChoice[];
  /** The ids of the company's shared default ledgers, which the book writes to the store itself. */
  defaultLedgerIds: ReadonlySet<string>;
  /** Whether the sync reached a round in which no PC sent or fetched anything. */
  quiet: boolean;
};

/**
 * The user's answer to a change the outbox kept for them: "Keep mine" or "Keep theirs" on a
 * conflict, "Discard" on a refused change; with the change's clashes and its documents as they
 * stood when the user chose.
 */
export type UserChoice = {
  pc: string;
  changeId: number;
  state: "conflict" | "refused";
  choice: "mine" | "theirs" | "discard";
  label: string;
  clashes: DocumentClash[];
  /** The change's documents by "table/id", as the outbox held them. */
  docs: Record<string, DbRecord>;
  reason: string;
  /** Set when the action itself raised. */
  failed?: string;
};

export type Violation = { where: string; what: string; records: unknown };

const STORE = "store";

/** A value as the books compare it: empty for null, numbers by value whether stored as text or not. */
export function comparable(value: SqlValue | undefined | unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return String(value);
  const text = String(value);
  return /^\s*-?\d+(\.\d+)?\s*$/.test(text) ? String(Number(text)) : text;
}

const same = (a: unknown, b: unknown) => comparable(a) === comparable(b);
const amount = (value: unknown) => {
  const number = Number(String(value ?? "").replace(/,/g, "").trim() || 0);
  return Number.isFinite(number) ? number : 0;
};
const paise = (value: number) => Math.round(value * 100) / 100;

function byId(rows: readonly DbRecord[]): Map<string, DbRecord> {
  return new Map(rows.map((row) => [String(row.id), row]));
}

/** Reads the books: the store's documents through the PC in use (online), then each PC's rows and lists. */
export async function readBooks(
  world: ChaosWorld,
  saves: readonly SaveRecord[],
  choices: readonly UserChoice[],
  quiet: boolean,
  companyId: string,
): Promise<Books> {
  const store: Tables = new Map();
  for (const table of PULL_TABLES) {
    const snapshot = await cloudRequest(() => getDocs(collection(requireCompanyDocument(), table)));
    store.set(table, byId(snapshotToRecords(snapshot)));
  }
  const ledgerIds = new Set<string>();
  const storeBalances = new Map<string, number>();
  for (const entry of store.get("APP_LEDGER_ACCOUNT")!.values()) {
    const ledger = String(entry.ledgerId);
    ledgerIds.add(ledger);
    if (entry.isActive !== "Y") continue;
    storeBalances.set(ledger, paise((storeBalances.get(ledger) ?? 0) + amount(entry.debit) - amount(entry.credit)));
  }
  const pcs = new Map<string, Tables>();
  const conflicts = new Map<string, Conflict[]>();
  const waiting = new Map<string, { changes: WaitingChange[]; docs: DbRecord[] }>();
  for (const pc of world.pcs) {
    world.use(pc.name);
    const tables: Tables = new Map();
    for (const table of PULL_TABLES) tables.set(table, byId(await new SelectQueryBuilder().from(table).getRows<DbRecord>()));
    for (const entry of tables.get("APP_LEDGER_ACCOUNT")!.values()) ledgerIds.add(String(entry.ledgerId));
    pcs.set(pc.name, tables);
    conflicts.set(pc.name, await listConflicts());
    waiting.set(pc.name, { changes: await listWaitingChanges(), docs: await new SelectQueryBuilder().from(OUTBOX_DOCS).getRows<DbRecord>() });
  }
  const balances = new Map<string, Map<string, number>>([[STORE, new Map([...ledgerIds].map((id) => [id, storeBalances.get(id) ?? 0]))]]);
  for (const pc of world.pcs) {
    world.use(pc.name);
    const own = new Map<string, number>();
    for (const id of ledgerIds) own.set(id, await postedBalance(id));
    balances.set(pc.name, own);
  }
  world.use(world.pcs[0]!.name);
  const defaultLedgerIds = new Set(Array.from({ length: DEFAULT_LEDGERS }, (_, index) => defaultLedgerId(companyId, index + 1)));
  return { store, pcs, balances, conflicts, waiting, saves, choices, defaultLedgerIds, quiet };
}

/** The store first, then each PC: where the per-place checks look. */
function places(books: Books): [string, Tables][] {
  return [[STORE, books.store], ...books.pcs];
}

const rows = (tables: Tables, table: string) => [...(tables.get(table)?.values() ?? [])];

/** The fields of `record` named in `fields`. */
function only(record: DbRecord | undefined, fields: readonly string[]): DbRecord | undefined {
  if (!record) return undefined;
  return Object.fromEntries(fields.map((field) => [field, record[field] ?? null]));
}

// ---- the checks ------------------------------------------------------------------------------

/** Fields the store or the clock sets on every write: a difference in them is nobody's change. */
const STAMP_FIELDS = new Set(["id", "updateOn", "createOn", "createBy", "modifyOn", "modifyBy"]);

/** How many default ledgers the start-up upkeep makes (serial numbers 1 to 19). */
const DEFAULT_LEDGERS = 19;

/**
 * Fields that are figures of other records (an LR's totals of its lines): the merge keeps the
 * store's copy and the book recomputes them after a pull, so a save's figure is no value of the
 * user's to keep; "LR totals equal their active lines" checks them instead.
 */
const DERIVED_FIELDS = new Map<string, ReadonlySet<string>>([[CONSIGNMENTS, new Set<string>(LR_TOTAL_FIELDS)]]);

/**
 * An LR's postings carry its total: figures of its lines too, worked out again with the totals
 * (the LR totals check and the balances check hold them).
 */
const LR_POSTING_FIGURES: ReadonlySet<string> = new Set(["debit", "credit", "balance"]);
const isLrPosting = (books: Books, table: string, id: string) =>
  table === "APP_LEDGER_ACCOUNT" && /^.+E\d+$/.test(id) && books.store.get(CONSIGNMENTS)?.has(id.replace(/E\d+$/, "")) === true;

/** One of the default ledgers the start-up upkeep writes on a PC (CASH, BANK, UPI, ...): serial numbers 1 to 19. */
const isDefaultLedger = (row: DbRecord) => row.createBy === "APPLICATION" && amount(row.slNo) >= 1 && amount(row.slNo) <= 19;

function defaultLedgersShared(books: Books): Violation[] {
  const found: Violation[] = [];
  const entries = rows(books.store, "APP_LEDGER_ACCOUNT");
  const idsOf = new Map<string, Map<string, string>>();
  for (const [pc, tables] of books.pcs) {
    for (const ledger of rows(tables, "APP_LEDGER_MASTER").filter(isDefaultLedger)) {
      const name = String(ledger.ledgerName);
      if (!idsOf.has(name)) idsOf.set(name, new Map());
      idsOf.get(name)!.set(pc, String(ledger.id));
    }
  }
  for (const [name, ids] of idsOf) {
    const missing = [...ids].filter(([, id]) => !books.store.get("APP_LEDGER_MASTER")!.has(id));
    if (new Set(ids.values()).size === 1 && missing.length === 0) continue;
    found.push({
      where: [...ids.keys()].join(" "),
      what:
        `default ledger ${name} has ${new Set(ids.values()).size} ids on the PCs (${[...ids].map(([pc, id]) => `${pc}: ${id}`).join(", ")})` +
        (missing.length > 0 ? `, ${missing.length} of them not in the store` : ""),
      records: Object.fromEntries([...ids].map(([pc, id]) => [pc, { id, inStore: books.store.get("APP_LEDGER_MASTER")!.has(id), storeEntriesPostingToIt: entries.filter((entry) => entry.ledgerId === id).length }])),
    });
  }
  return found;
}

function rowsEqualStore(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [pc, tables] of books.pcs) {
    for (const table of PULL_TABLES) {
      const documents = books.store.get(table)!;
      const local = tables.get(table)!;
      for (const [id, document] of documents) {
        const row = local.get(id);
        if (!row) {
          found.push({ where: pc, what: `${table}/${id} is in the store but not on ${pc}`, records: { store: document } });
          continue;
        }
        const differing = Object.keys(row).filter((column) => column !== "id" && Object.hasOwn(document, column) && !same(row[column], document[column]));
        if (differing.length > 0) {
          found.push({
            where: pc,
            what: `${table}/${id} differs on ${pc} in ${differing.join(", ")}`,
            records: { store: only(document, differing), [pc]: only(row, differing), saves: savesOfRecord(books, table, id) },
          });
        }
      }
      for (const [id, row] of local) {
        // A PC's own default ledgers are the check above.
        if (table === "APP_LEDGER_MASTER" && isDefaultLedger(row)) continue;
        if (!documents.has(id)) found.push({ where: pc, what: `${table}/${id} is on ${pc} only`, records: { [pc]: row } });
      }
    }
  }
  return found;
}

/** The reported saves of `table/id`, as step, PC, operation and whether it was queued. */
function savesOfRecord(books: Books, table: string, id: string): string[] {
  return books.saves
    .filter((save) => save.writes.some((write) => write.table === table && write.id === id))
    .map((save) => `${save.step} ${save.pc} ${save.op}${save.queued ? " (queued)" : ""}`);
}

function savesKept(books: Books): Violation[] {
  const found: Violation[] = [];
  const savesOf = new Map<string, { save: SaveRecord; record: DbRecord; base: DbRecord | undefined }[]>();
  for (const save of books.saves) {
    for (const write of save.writes) {
      const key = `${write.table}/${write.id}`;
      if (!savesOf.has(key)) savesOf.set(key, []);
      savesOf.get(key)!.push({ save, record: write.record, base: write.base });
    }
  }
  for (const save of books.saves) {
    for (const write of save.writes) {
      const key = `${write.table}/${write.id}`;
      const final = books.store.get(write.table)?.get(write.id);
      const derived = DERIVED_FIELDS.get(write.table) ?? (isLrPosting(books, write.table, write.id) ? LR_POSTING_FIGURES : undefined);
      const changed = Object.keys(write.record).filter(
        (field) => !STAMP_FIELDS.has(field) && !derived?.has(field) && (!write.base || !same(write.base[field], write.record[field])),
      );
      // A field another save changed knowingly (its PC held this save's value when it saved) was replaced by the clerk, not
      // lost. The values tell, not the order: a change queued earlier but made from a row holding the same value counts as
      // knowing too, as it does for the outbox's own conflict check.
      const others = savesOf.get(key)!.filter((other) => other.save !== save);
      // A claim is written whole on the version its save decided from, read again from the
      // store when the store refused it: a later claim save always knew the one it replaced.
      const knowingClaim = (other: { save: SaveRecord }) => write.table === "APP_CLAIMS" && other.save.order > save.order;
      const lost = changed.filter(
        (field) =>
          !(final && same(final[field], write.record[field])) &&
          !others.some((other) => (other.base && same(other.base[field], write.record[field])) || (knowingClaim(other) && Object.hasOwn(other.record, field))),
      );
      if (lost.length === 0) continue;
      const asConflict = [...books.conflicts.values()].flat().some(
        (conflict) => conflict.tableName === write.table && conflict.recordId === write.id && lost.every((field) => same(conflict.replaced[field], write.record[field])),
      );
      const stillWaiting = (books.waiting.get(save.pc)?.docs ?? []).some((document) => {
        if (document.docKey !== key) return false;
        const kept = JSON.parse(String(document.record)) as DbRecord;
        return lost.every((field) => same(kept[field], write.record[field]));
      });
      if (asConflict || stillWaiting) continue;
      // The user chose over it: "Keep theirs" on the conflict of this save's PC, "Keep mine" on
      // the other PC's conflict with it, or "Discard" on the refused change that held it.
      // Each field by its own answer: a change met a conflict on one field, then, sent again, on another.
      if (lost.every((field) => books.choices.some((choice) => choseOver(choice, write.table, write.id, field, write.record[field])))) continue;
      // The save that replaced it without having seen it: the first such after it, else the last queued before it (sent after it).
      const unknowing = others.filter(
        (other) =>
          lost.some((field) => Object.hasOwn(other.record, field) && !same(other.record[field], write.record[field]) && !(other.base && same(other.base[field], write.record[field]))),
      );
      const overwriter = unknowing.find((other) => other.save.order > save.order) ?? unknowing.filter((other) => other.save.queued).at(-1);
      const main = save.writes[0]!;
      const mainKept = main !== write && [...books.conflicts.values()].flat().some((conflict) => conflict.tableName === main.table && conflict.recordId === main.id);
      const said = (other: { save: SaveRecord }) => `${other.save.op} on ${other.save.pc} (step ${other.save.step}, ${other.save.queued ? "queued" : "committed"})`;
      found.push({
        where: save.pc,
        what:
          `${said({ save })} saved ${key}; ` +
          (final ? `the store holds other ${lost.join(", ")}` : "the store has no such document") +
          (overwriter ? `, replaced by ${said(overwriter)}, made from a row without it` : ", and no reported save holds that value") +
          (mainKept ? ` (a conflict keeps the save's ${main.table} record, not this one)` : ""),
        records: {
          saved: only(write.record, lost),
          baseOfSave: only(write.base, lost),
          store: only(final, lost),
          replacedBy: overwriter ? only(overwriter.record, lost) : undefined,
          replacedFrom: overwriter ? only(overwriter.base, lost) : undefined,
          // Every reported save of the record, in the order reported: what it wrote and the row it was made from.
          history: savesOf.get(key)!.map((other) => ({
            step: other.save.step,
            pc: other.save.pc,
            op: other.save.op,
            queued: other.save.queued,
            wrote: only(other.record, lost),
            from: only(other.base, lost),
          })),
        },
      });
    }
  }
  return found;
}

/** Whether the user's `choice` dropped the value `value` of `table/id`'s `field` knowingly. */
function choseOver(choice: UserChoice, table: string, id: string, field: string, value: unknown): boolean {
  if (choice.failed) return false;
  const kept = choice.docs[`${table}/${id}`];
  if (choice.choice === "discard") return kept !== undefined && same(kept[field], value);
  const clash = choice.clashes.find((one) => one.table === table && one.id === id)?.fields.find((one) => one.field === field);
  if (!clash) return false;
  // "Keep theirs" drops this PC's value (as the clash saw it, or as a later save folded it into the change);
  // "Keep mine" drops the other PC's.
  if (choice.choice === "theirs") return same(clash.mine, value) || (kept !== undefined && same(kept[field], value));
  return same(clash.theirs, value);
}

/** A short description of a document: its number or name where it has one. */
function label(record: DbRecord): string {
  for (const field of ["lrNo", "vchNo", "tripNo", "ledgerName", "vehicleNo", "driverName", "routeName", "configKey"]) {
    if (record[field] !== undefined && record[field] !== null && record[field] !== "") return `${field} ${String(record[field])}`;
  }
  return "";
}

function storeHoldsOnlyReportedSaves(books: Books): Violation[] {
  const written = new Set(books.saves.flatMap((save) => save.writes.map((write) => `${write.table}/${write.id}`)));
  const found: Violation[] = [];
  for (const [table, documents] of books.store) {
    for (const [id, document] of documents) {
      if (written.has(`${table}/${id}`)) continue;
      // Documents the book writes itself: the claims that hold its rules across PCs (made with a save, or made
      // for records of before claims, or decided again after a refusal) and the shared default ledgers.
      if (table === CLAIMS) continue;
      if (table === "APP_LEDGER_MASTER" && books.defaultLedgerIds.has(id)) continue;
      found.push({ where: STORE, what: `${table}/${id} (${label(document)}) is in the store, but no save of it was reported as saved`, records: { store: document } });
    }
  }
  return found;
}

function lrTotals(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [where, tables] of places(books)) {
    const lines = rows(tables, "LOGISTICS_CONSIGNMENT_ITEMS").filter((line) => line.isActive === "Y");
    for (const lr of rows(tables, "LOGISTICS_CONSIGNMENTS").filter((row) => row.isActive === "Y")) {
      const own = lines.filter((line) => String(line.lrId) === String(lr.id));
      const qty = own.reduce((sum, line) => sum + amount(line.qty), 0);
      const weight = Math.round(own.reduce((sum, line) => sum + amount(line.weightKg), 0) * 1000) / 1000;
      const items = paise(own.reduce((sum, line) => sum + paise(amount(line.amount)), 0));
      const total = paise(items + amount(lr.freightAmount) + amount(lr.insuranceAmount) + amount(lr.otherCharges));
      const wrong = [
        Math.abs(qty - amount(lr.totalQty)) > 1e-6 ? `packages ${lr.totalQty} but lines ${qty}` : "",
        Math.abs(weight - amount(lr.totalWeightKg)) > 0.0005 ? `weight ${lr.totalWeightKg} but lines ${weight}` : "",
        Math.abs(total - amount(lr.totalAmount)) > 0.005 ? `total ${lr.totalAmount} but lines ${items} and charges make ${total}` : "",
      ].filter(Boolean);
      if (wrong.length > 0) {
        found.push({
          where,
          what: `LR ${String(lr.lrNo)} (${String(lr.id)}) in the ${where === STORE ? "store" : `rows of ${where}`}: ${wrong.join("; ")}`,
          records: {
            header: only(lr, ["lrNo", "totalQty", "totalWeightKg", "freightAmount", "insuranceAmount", "otherCharges", "totalAmount"]),
            activeLines: own.map((line) => only(line, ["id", "qty", "weightKg", "rate", "amount"])),
            saves: savesOfRecord(books, "LOGISTICS_CONSIGNMENTS", String(lr.id)),
            linesSaved: [...new Set(books.saves.flatMap((save) => save.writes.filter((write) => write.table === "LOGISTICS_CONSIGNMENT_ITEMS" && String(write.record.lrId) === String(lr.id)).map((write) => `${save.step} ${save.pc} ${save.op}${save.queued ? " (queued)" : ""}: ${write.id} active ${String(write.record.isActive)}`)))],
          },
        });
      }
    }
  }
  return found;
}

// Freight bills only (voucher group 1): a credit note is no bill.
const activeBills = (tables: Tables) => rows(tables, "INV_VOUCHER_MASTER").filter((bill) => bill.isActive === "Y" && Number(bill.vchGroup ?? 1) === 1);

function lrOnOneBill(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [where, tables] of places(books)) {
    const bills = byId(activeBills(tables));
    const billsOf = new Map<string, DbRecord[]>();
    for (const line of rows(tables, "INV_VOUCHER_ITEM")) {
      const bill = bills.get(String(line.masterId));
      if (line.isActive !== "Y" || !bill) continue;
      const lrId = String(line.itemId);
      if (!billsOf.has(lrId)) billsOf.set(lrId, []);
      if (!billsOf.get(lrId)!.includes(bill)) billsOf.get(lrId)!.push(bill);
    }
    for (const [lrId, on] of billsOf) {
      if (on.length < 2) continue;
      const lr = tables.get("LOGISTICS_CONSIGNMENTS")?.get(lrId);
      found.push({
        where,
        what: `LR ${String(lr?.lrNo ?? lrId)} is on ${on.length} active bills in ${where === STORE ? "the store" : `the rows of ${where}`}: ${on.map((bill) => String(bill.vchNo)).join(", ")}`,
        records: on.map((bill) => only(bill, ["id", "vchNo", "ledgerId", "grandTotal", "billDate"])),
      });
    }
  }
  return found;
}

/** What active receipts settle on a bill: rows "Agst Ref" of its number from its party. */
function settledOn(tables: Tables, bill: DbRecord): { settled: number; rows: DbRecord[] } {
  const settling = rows(tables, "APP_AC_VOUCHER").filter(
    (row) => row.isActive === "Y" && same(row.vchType, 123) && row.refType === "Agst Ref" && same(row.refNo, bill.vchNo) && same(row.crLedgerId, bill.ledgerId),
  );
  return { settled: paise(settling.reduce((sum, row) => sum + amount(row.amount), 0)), rows: settling };
}

function billsNotOverSettled(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [where, tables] of places(books)) {
    for (const bill of activeBills(tables)) {
      const { settled, rows: settling } = settledOn(tables, bill);
      if (settled <= amount(bill.grandTotal) + 0.005) continue;
      found.push({
        where,
        what: `bill ${String(bill.vchNo)} of ${amount(bill.grandTotal)} has ${settled} received against it in ${where === STORE ? "the store" : `the rows of ${where}`}`,
        records: settling.map((row) => only(row, ["id", "vchNo", "amount", "refNo", "longDate"])),
      });
    }
  }
  return found;
}

function nothingOnCancelledBills(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [where, tables] of places(books)) {
    for (const bill of rows(tables, "INV_VOUCHER_MASTER").filter((row) => row.isActive !== "Y")) {
      const { settled, rows: settling } = settledOn(tables, bill);
      if (settled <= 0.005) continue;
      found.push({
        where,
        what: `cancelled bill ${String(bill.vchNo)} still has ${settled} received against it in ${where === STORE ? "the store" : `the rows of ${where}`}`,
        records: settling.map((row) => only(row, ["id", "vchNo", "amount", "refNo", "longDate"])),
      });
    }
  }
  return found;
}

function lrNumbersUnique(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [where, tables] of places(books)) {
    const holders = new Map<string, DbRecord[]>();
    for (const lr of rows(tables, "LOGISTICS_CONSIGNMENTS").filter((row) => row.isActive === "Y")) {
      const number = String(lr.lrNo ?? "").replace(/\s+/g, "").toUpperCase();
      if (!holders.has(number)) holders.set(number, []);
      holders.get(number)!.push(lr);
    }
    for (const [number, lrs] of holders) {
      if (lrs.length < 2) continue;
      found.push({
        where,
        what: `LR number ${number} is held by ${lrs.length} active LRs in ${where === STORE ? "the store" : `the rows of ${where}`}`,
        records: lrs.map((lr) => only(lr, ["id", "lrNo", "lrDate", "deliveryStatus"])),
      });
    }
  }
  return found;
}

function balancesAgree(books: Books): Violation[] {
  const found: Violation[] = [];
  const store = books.balances.get(STORE)!;
  const ledgers = books.store.get("APP_LEDGER_MASTER")!;
  for (const [ledgerId, expected] of store) {
    const differing = [...books.balances].filter(([where, own]) => where !== STORE && Math.abs((own.get(ledgerId) ?? 0) - expected) > 0.005);
    if (differing.length === 0) continue;
    found.push({
      where: differing.map(([where]) => where).join(" "),
      what: `ledger ${String(ledgers.get(ledgerId)?.ledgerName ?? ledgerId)} (${ledgerId}) stands at ${expected} in the store but ${differing.map(([where, own]) => `${own.get(ledgerId)} on ${where}`).join(", ")}`,
      records: Object.fromEntries([...books.balances].map(([where, own]) => [where, own.get(ledgerId) ?? 0])),
    });
  }
  return found;
}

function syncQuiet(books: Books): Violation[] {
  return books.quiet ? [] : [{ where: "all", what: "the PCs kept sending or fetching after every sync round", records: {} }];
}

function nothingLeftWaiting(books: Books): Violation[] {
  const found: Violation[] = [];
  for (const [pc, { changes }] of books.waiting) {
    for (const change of changes) {
      const answers = books.choices.filter((choice) => choice.pc === pc && choice.changeId === change.changeId);
      const failed = answers.find((choice) => choice.failed);
      found.push({
        where: pc,
        what:
          `${change.tableName}/${change.recordId} (${change.label}) still ${change.state} on ${pc}${change.lastError ? `: ${change.lastError}` : ""}` +
          (failed ? `; the user's ${failed.choice === "discard" ? "Discard" : `Keep ${failed.choice}`} raised: ${failed.failed}` : "") +
          (answers.length > 0 && !failed ? `, after the user answered it ${answers.length} times (${answers.map((choice) => choice.choice).join(", ")})` : ""),
        records: { attempts: change.attempts, clashes: change.clashes, answers: answers.map((choice) => ({ choice: choice.choice, failed: choice.failed, docs: choice.docs })) },
      });
    }
  }
  return found;
}

/** The invariants, in the order they are reported. */
export const INVARIANTS: readonly { name: string; check(books: Books): Violation[] }[] = [
  { name: "sync reaches quiet", check: syncQuiet },
  { name: "no change left waiting", check: nothingLeftWaiting },
  { name: "default ledgers are one set, in the store and on every PC", check: defaultLedgersShared },
  { name: "every PC's rows equal the store's", check: rowsEqualStore },
  { name: "every reported save is current, replaced knowingly or kept as a conflict", check: savesKept },
  { name: "the store holds nothing but reported saves", check: storeHoldsOnlyReportedSaves },
  { name: "LR totals equal their active lines", check: lrTotals },
  { name: "no LR on two active bills", check: lrOnOneBill },
  { name: "no bill settled beyond its amount", check: billsNotOverSettled },
  { name: "nothing received against a cancelled bill", check: nothingOnCancelledBills },
  { name: "active LR numbers unique", check: lrNumbersUnique },
  { name: "ledger balances agree everywhere", check: balancesAgree },
];
