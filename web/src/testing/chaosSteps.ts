// Node tests only: the steps of the chaos test. Each step is what a clerk does on one PC, made
// through the book's own functions in the order its page calls them (an LR with its lines, a
// trip taking LRs, a freight bill, a receipt or payment, their cancellations, ledgers, vehicles,
// drivers, book settings), the sync loop's send and pull, or a fault of the world (a cut link,
// the store stopped or killed, a lost answer, a crashed host, a skewed clock). Every choice comes
// from the seeded generator and every pick from a list in a fixed order, so a seed replays the
// same steps with the same outcomes.
import { shareDefaultLedgersQuietly } from "../book/ledgers/sharedLedgers";
import { settleLrTotals } from "../book/consignments/lrTotals";
import { sendWaitingChanges, OUTBOX_DOCS } from "../cloud/outbox";
import { PULL_TABLES, runPullCycle } from "../cloud/pullLoop";
import { watchSaves, type SaveOutcome } from "../cloud/saveRule";
import { SelectQueryBuilder } from "../db/queryBuilder";
import { errorText, type DbRecord } from "../db/record";
import { isClaimRefusal } from "../book/claims/claimData";
import { accountGroups, DefaultLedgerSlNo } from "../db/referenceData";
import { runSchemaCheck } from "../db/upkeep";
import { cancelBill, creditDays, dueDateFor, getBillableLrs, getBillList, saveBill } from "../book/billing/billData";
import { currentBillSettings, loadBookSettings, saveBookSettings } from "../book/billing/bookSettings";
import { isOpenTrip, LR_CANCELLED, TRIP_CANCELLED, TRIP_COMPLETED, TRIP_IN_TRANSIT, TRIP_PLANNED } from "../book/consignments/consignmentStatus";
import { lrNumberProblem, LR_SERIES, NUMBER_PREFIX_KEY, proposeNumber, TRIP_SERIES, tripNumberProblem } from "../book/consignments/numberSeries";
import {
  changeLine,
  getConsignmentById,
  newConsignment,
  newItemLine,
  packagingTypes,
  saveLr,
  shipmentProblem,
  withConsignmentId,
  withTotals,
} from "../book/consignments/shipmentData";
import { withStoredState } from "../book/consignments/storedState";
import { driverProblem, getDriverList, isAvailableDriver, newDriver, saveDriver } from "../book/fleet/driverData";
import { getVehicleById, getVehicleList, newVehicle, saveVehicle } from "../book/fleet/vehicleData";
import { getLedgerById } from "../book/ledgers/ledgerData";
import { ledgerFromStored, ledgerTemplate, saveLedger } from "../book/ledgers/saveLedger";
import { allocateOldestFirst, type MoneyDraft, type MoneyMode, type OpenItem } from "../book/money/moneyData";
import { cancelPayment, getPaymentItems, getPaymentList, savePayment } from "../book/money/paymentData";
import { cancelReceipt, getReceiptItems, getReceiptList, saveReceipt } from "../book/money/receiptData";
import { resolveShipmentRoute } from "../book/routes/routeData";
import { getAssignableLrs, getTripById, getTripLrs, newTrip, saveTrip, tripProblem } from "../book/trips/tripData";
import { localStore } from "../platform/storage";
import { signIn } from "./bridgeFixture";
import type { ChaosWorld } from "./chaosWorld";

// ---- the seeded generator --------------------------------------------------------------------

/** A small seeded generator (mulberry32): the same seed gives the same numbers on every machine. */
export class Rng {
  private state: number;
  constructor(seed: number) {
    this.state = seed >>> 0;
  }
  next(): number {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  /** 0 to n - 1. */
  int(n: number): number {
    return Math.floor(this.next() * n);
  }
  chance(p: number): boolean {
    return this.next() < p;
  }
  pick<T>(items: readonly T[]): T {
    if (items.length === 0) throw new Error("nothing to pick from");
    return items[this.int(items.length)]!;
  }
  /** Each item with probability p, at least one when there is any. */
  some<T>(items: readonly T[], p: number): T[] {
    const chosen = items.filter(() => this.chance(p));
    return chosen.length > 0 || items.length === 0 ? chosen : [this.pick(items)];
  }
}

// ---- what the harness made, in the order it made it -----------------------------------------

export type Kind = "debtor" | "creditor" | "lr" | "trip" | "bill" | "receipt" | "payment" | "vehicle" | "driver";

/** The records the steps made, each with the order it was made in: picks follow that order, never the random ids. */
export class Registry {
  private made = new Map<string, { order: number; kind: Kind }>();
  add(kind: Kind, id: string): void {
    if (!this.made.has(id)) this.made.set(id, { order: this.made.size, kind });
  }
  kindOf(id: string): Kind | undefined {
    return this.made.get(id)?.kind;
  }
  /** The rows of `kinds` among `rows`, in the order they were made. */
  known<T extends { id?: unknown }>(rows: readonly T[], ...kinds: Kind[]): T[] {
    return rows
      .filter((row) => kinds.includes(this.made.get(String(row.id))?.kind as Kind))
      .sort((a, b) => this.made.get(String(a.id))!.order - this.made.get(String(b.id))!.order);
  }
}

// ---- the record of saves, refusals and the trace ---------------------------------------------

export type SavedWrite = { table: string; id: string; record: DbRecord; base: DbRecord | undefined };

export type SaveRecord = {
  order: number;
  step: number;
  pc: string;
  op: string;
  queued: boolean;
  /** Queued into a change that already waited for the same record (folded into it). */
  merged: boolean;
  writes: SavedWrite[];
};

export type Refusal = { step: number; pc: string; op: string; message: string };

export type Outcome = { kind: "saved" | "refused" | "failed" | "skipped" | "done"; note?: string };

const docKey = (table: string, id: string) => `${table}/${id}`;

/** Keeps every save the save rule reports, with the rows the PC held before the step. */
export class Recorder {
  readonly saves: SaveRecord[] = [];
  readonly refusals: Refusal[] = [];
  readonly trace: string[] = [];
  private current: { step: number; pc: string; op: string; before: Map<string, DbRecord>; waiting: Set<string> } | undefined;
  private stop: () => void;

  constructor() {
    this.stop = watchSaves((outcome) => this.saved(outcome));
  }

  close(): void {
    this.stop();
  }

  /** The step about to run, with the PC's rows and waiting records as they are now. */
  begin(step: number, pc: string, op: string, before: Map<string, DbRecord>, waiting: Set<string>): void {
    this.current = { step, pc, op, before, waiting };
  }

  end(): void {
    this.current = undefined;
  }

  private saved(outcome: SaveOutcome): void {
    const current = this.current ?? { step: -1, pc: "?", op: "?", before: new Map(), waiting: new Set() };
    const main = outcome.writes[0];
    this.saves.push({
      order: this.saves.length,
      step: current.step,
      pc: current.pc,
      op: current.op,
      queued: outcome.queued,
      merged: outcome.queued && main !== undefined && current.waiting.has(docKey(main.table, main.id)),
      writes: outcome.writes.map((write) => ({
        table: write.table,
        id: write.id,
        record: structuredClone(write.record),
        base: current.before.get(docKey(write.table, write.id)),
      })),
    });
  }
}

/** Every row of the pulled tables on the PC in use, by "table/id". */
export async function localRows(): Promise<Map<string, DbRecord>> {
  const rows = new Map<string, DbRecord>();
  for (const table of PULL_TABLES) {
    for (const row of await new SelectQueryBuilder().from(table).getRows<DbRecord>()) rows.set(docKey(table, String(row.id)), row);
  }
  return rows;
}

/** The records with a change waiting on the PC in use, by "table/id". */
export async function waitingRecords(): Promise<Set<string>> {
  const rows = await new SelectQueryBuilder().select("docKey").from(OUTBOX_DOCS).getRows<{ docKey: unknown }>();
  return new Set(rows.map((row) => String(row.docKey)));
}

// ---- the company's calendar and names ----------------------------------------------------------

const DAY = 86_400_000;
/** The financial year 2026-27. */
export const YEAR_START = Date.UTC(2026, 3, 1);
export const YEAR_END = Date.UTC(2027, 2, 31);
const HOUR = 3_600_000;

const PARTY_NAMES = ["MAHA TEXTILES", "VIDARBHA COTTON", "DECCAN AGRO", "KONKAN LOGISTICS", "SATPUDA TRADERS", "ORANGE CITY MILLS", "WARDHA GINNERS"];
const SUPPLIER_NAMES = ["SHREE DIESELS", "NAGPUR TYRES", "BHARAT SPARES"];
const CITIES = ["NAGPUR", "PUNE", "MUMBAI", "AMRAVATI", "MYSORE"];
const STATES = ["MAHARASHTRA", "MAHARASHTRA", "KARNATAKA", ""];
const ROUTES = ["NAGPUR - PUNE", "PUNE - MUMBAI", "NAGPUR - AMRAVATI", ""];
const GOODS = ["Cotton bales", "Yarn cones", "Cartons", "Drums", "Steel coils", "Soya bags"];
/** What clerks type as an LR number instead of the proposed one: the same few numbers, in other cases and with spaces. */
const TYPED_LR_NUMBERS = ["MAN-1", "MAN-2", "MAN-3", "MAN-4"];

function typedLrNumber(rng: Rng): string {
  const number = rng.pick(TYPED_LR_NUMBERS);
  const cased = rng.chance(0.3) ? number.toLowerCase() : number;
  return rng.pick(["", " "]) + cased + rng.pick(["", " ", "  "]);
}

// ---- the steps -------------------------------------------------------------------------------

export type StepContext = {
  rng: Rng;
  world: ChaosWorld;
  registry: Registry;
  /** Serial numbers of the names the steps give, counted per run. */
  serials: { ledger: number; vehicle: number; driver: number };
};

const saved = (queued: boolean, note = ""): Outcome => ({ kind: "saved", note: `${queued ? "queued" : "committed"}${note ? ` ${note}` : ""}` });
const refused = (message: string): Outcome => ({ kind: "refused", note: message });
const failed = (message: string): Outcome => ({ kind: "failed", note: message });
const skipped = (why: string): Outcome => ({ kind: "skipped", note: why });
const done = (note: string): Outcome => ({ kind: "done", note });

const day = (rng: Rng) => YEAR_START + rng.int(365) * DAY;

/** The PC's ledgers made by the steps, of the given kinds, in the order made; only active ones. */
async function ledgersOf(ctx: StepContext, ...kinds: Kind[]): Promise<DbRecord[]> {
  const rows = await new SelectQueryBuilder().from("APP_LEDGER_MASTER").where("isActive = 'Y'").getRows<DbRecord>();
  return ctx.registry.known(rows, ...kinds);
}

/** The PC's own default ledger with serial number `slNo` (CASH, BANK, UPI), as the picker offers it first. */
async function defaultLedger(slNo: number): Promise<DbRecord | undefined> {
  return new SelectQueryBuilder()
    .from("APP_LEDGER_MASTER")
    .where("slNo = ? AND isActive = 'Y'", [slNo])
    .orderBy(["ledgerName", "createOn", "id"])
    .getRow<DbRecord>();
}

function typedLine(rng: Rng): DbRecord {
  let line: DbRecord = { ...newItemLine(), itemName: rng.pick(GOODS), packagingType: rng.pick(packagingTypes) };
  line = changeLine(line, "qty", String(1 + rng.int(40)));
  line = changeLine(line, "weightKg", String((1 + rng.int(200)) * 2.5));
  line = changeLine(line, "rate", String(rng.pick([12.5, 40, 75, 150, 333.33, 1000])));
  return line;
}

/** The shipment page's save: checks, number, stored journey fields, route, then the LR with its lines and postings. */
async function saveShipmentPage(ctx: StepContext, page: DbRecord, items: DbRecord[], removed: DbRecord[], statusEdited: boolean): Promise<Outcome> {
  const problem = shipmentProblem(page, items);
  if (problem) return refused(problem);
  const taken = await lrNumberProblem(String(page.lrNo ?? ""), String(page.id ?? ""));
  if (taken) return refused(taken);
  let record = await withConsignmentId(await withStoredState(page, statusEdited));
  const route = await resolveShipmentRoute(String(record.routeId ?? ""), String(record.routeName ?? ""));
  record = { ...record, routeId: route?.routeId ?? "", routeName: route?.routeName ?? "" };
  let result: Awaited<ReturnType<typeof saveLr>>;
  try {
    result = await saveLr(record, items, removed);
  } catch (error) {
    // A number taken elsewhere, or a bill holding the LR: the page shows the refusal.
    if (isClaimRefusal(error)) return refused(errorText(error));
    throw error;
  }
  if (result === 0) return failed(`Failed to save shipment. (${String(record.lrNo)})`);
  ctx.registry.add("lr", String(result.consignment.id));
  return saved(Boolean(result.queued), String(record.lrNo));
}

async function newLr(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const parties = await ledgersOf(ctx, "debtor");
  if (parties.length === 0) return skipped("no party");
  const consignor = rng.pick(parties);
  const consignee = rng.pick(parties);
  const mode = rng.pick(["TBB", "TBB", "TBB", "To Pay", "To Pay", "Paid"]);
  const billing = mode === "TBB" && rng.chance(0.5) ? rng.pick(parties) : undefined;
  const lrNo = rng.chance(0.15) ? typedLrNumber(rng) : await proposeNumber(LR_SERIES);
  const items = Array.from({ length: 1 + rng.int(3) }, () => typedLine(rng));
  const page = withTotals(
    {
      ...newConsignment(),
      lrNo,
      lrDate: day(rng),
      consignorId: consignor.id,
      consignorName: consignor.ledgerName,
      consigneeId: consignee.id,
      consigneeName: consignee.ledgerName,
      billingPartyId: billing?.id ?? "",
      billingPartyName: billing?.ledgerName ?? "",
      routeName: rng.pick(ROUTES),
      paymentMode: mode,
      freightAmount: rng.chance(0.4) ? String(rng.pick([100, 250, 500.5])) : 0,
      otherCharges: rng.chance(0.2) ? String(rng.pick([20, 75])) : 0,
    },
    items,
  );
  return saveShipmentPage(ctx, page, items, [], false);
}

/** An LR the steps made, open on this PC, not cancelled. */
async function openLr(ctx: StepContext) {
  const rows = await new SelectQueryBuilder()
    .select(["id"])
    .from("LOGISTICS_CONSIGNMENTS")
    .where("isActive = 'Y' AND COALESCE(deliveryStatus, '') <> ?", [LR_CANCELLED])
    .getRows<DbRecord>();
  const known = ctx.registry.known(rows, "lr");
  if (known.length === 0) return undefined;
  return getConsignmentById(String(ctx.rng.pick(known).id));
}

async function editLr(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const stored = await openLr(ctx);
  if (!stored) return skipped("no LR");
  let items = [...stored.items];
  const removed: DbRecord[] = [];
  let page: DbRecord = { ...stored.consignment };
  const edits: string[] = [];
  for (let count = 1 + rng.int(2); count > 0; count -= 1) {
    const what = rng.int(10);
    if (what < 3 || items.length === 0) {
      items = [...items, typedLine(rng)];
      edits.push("add line");
    } else if (what < 7) {
      const index = rng.int(items.length);
      const field = rng.pick(["qty", "rate", "weightKg"]);
      const value = field === "qty" ? String(1 + rng.int(40)) : field === "rate" ? String(rng.pick([10, 55.5, 90, 275])) : String((1 + rng.int(100)) * 4);
      items = items.map((line, at) => (at === index ? changeLine(line, field, value) : line));
      edits.push(`change ${field}`);
    } else if (what < 9 && items.length > 1) {
      const index = rng.int(items.length);
      removed.push(items[index]!);
      items = items.filter((_, at) => at !== index);
      edits.push("remove line");
    } else {
      page = { ...page, freightAmount: String(rng.pick([0, 150, 400])) };
      edits.push("change freight");
    }
  }
  if (rng.chance(0.05)) {
    page = { ...page, paymentMode: rng.pick(["TBB", "To Pay", "Paid"]) };
    edits.push("change mode");
  }
  const outcome = await saveShipmentPage(ctx, withTotals(page, items), items, removed, false);
  return { ...outcome, note: `${outcome.note ?? ""} (${edits.join(", ")})` };
}

async function cancelLr(ctx: StepContext): Promise<Outcome> {
  const stored = await openLr(ctx);
  if (!stored) return skipped("no LR");
  return saveShipmentPage(ctx, { ...stored.consignment, deliveryStatus: LR_CANCELLED }, stored.items, [], true);
}

/** The trip form's save: checks, number, then the trip and the LRs it moves. */
async function saveTripForm(ctx: StepContext, trip: DbRecord, chosen: string[], stored: string[]): Promise<Outcome> {
  const problem = tripProblem(trip);
  if (problem) return refused(problem);
  if (trip.tripStatus === TRIP_IN_TRANSIT && chosen.length === 0) return refused("Put at least one LR on the trip before starting it");
  const taken = await tripNumberProblem(String(trip.tripNo ?? ""), String(trip.id ?? ""));
  if (taken) return refused(taken);
  const result = await saveTrip(trip, chosen, stored, day(ctx.rng));
  if (result === 0) return failed("Failed to save trip. Please try again.");
  ctx.registry.add("trip", result.id);
  return done(`${String(trip.tripNo)} ${String(trip.tripStatus)} with ${chosen.length} LRs${result.lrsNotSaved.length > 0 ? `, not saved: ${result.lrsNotSaved.length}` : ""}`);
}

async function newTripStep(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const vehicles = ctx.registry.known(await getVehicleList(), "vehicle");
  const drivers = ctx.registry.known((await getDriverList()).filter(isAvailableDriver), "driver");
  if (vehicles.length === 0 || drivers.length === 0) return skipped("no vehicle or driver");
  const offered = ctx.registry.known(await getAssignableLrs(""), "lr");
  const chosen = rng.some(offered, 0.3).slice(0, 4).map((lr) => String(lr.id));
  const trip: DbRecord = {
    ...newTrip(),
    tripNo: await proposeNumber(TRIP_SERIES),
    tripDate: day(rng),
    vehicleId: rng.pick(vehicles).id,
    driverId: rng.pick(drivers).id,
    tripStatus: chosen.length > 0 && rng.chance(0.4) ? TRIP_IN_TRANSIT : TRIP_PLANNED,
  };
  return saveTripForm(ctx, trip, chosen, []);
}

async function editTripStep(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const rows = await new SelectQueryBuilder().select(["id", "tripStatus"]).from("LOGISTICS_TRIPS").where("isActive = 'Y'").getRows<DbRecord>();
  const open = ctx.registry.known(rows.filter((row) => isOpenTrip(row.tripStatus)), "trip");
  if (open.length === 0) return skipped("no open trip");
  const id = String(rng.pick(open).id);
  const trip = await getTripById(id);
  if (!trip) return skipped("trip gone");
  const carried = (await getTripLrs(id)).map((lr) => String(lr.id));
  const offered = ctx.registry.known(await getAssignableLrs(id), "lr").map((lr) => String(lr.id));
  let chosen = [...carried];
  let status = String(trip.tripStatus ?? TRIP_PLANNED);
  const what = rng.int(10);
  if (what < 3) chosen = [...new Set([...chosen, ...rng.some(offered.filter((lr) => !chosen.includes(lr)), 0.3).slice(0, 2)])];
  else if (what < 5 && chosen.length > 0) chosen = chosen.filter(() => rng.chance(0.6));
  else if (what < 7) status = TRIP_IN_TRANSIT;
  else if (what < 9) status = TRIP_COMPLETED;
  else status = TRIP_CANCELLED;
  return saveTripForm(ctx, { ...trip, tripStatus: status }, chosen, carried);
}

async function newBillStep(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const parties = await ledgersOf(ctx, "debtor");
  if (parties.length === 0) return skipped("no party");
  const start = rng.int(parties.length);
  for (let index = 0; index < parties.length; index += 1) {
    const party = parties[(start + index) % parties.length]!;
    const billable = await getBillableLrs(String(party.id), YEAR_START, YEAR_END);
    if (billable.length === 0) continue;
    const { settings, companyStateCode } = await currentBillSettings();
    const billDate = day(rng);
    try {
      const bill = await saveBill({
        party,
        lrs: rng.some(billable, 0.6),
        billDate,
        dueDate: dueDateFor(billDate, creditDays(party)),
        fromDate: YEAR_START,
        toDate: YEAR_END,
        narration: "",
        settings,
        companyStateCode,
      });
      ctx.registry.add("bill", bill.id);
      return saved(bill.queued, bill.vchNo);
    } catch (error) {
      return refused(String((error as Error).message));
    }
  }
  return skipped("nothing to bill");
}

async function cancelBillStep(ctx: StepContext): Promise<Outcome> {
  const active = ctx.registry.known((await getBillList()).filter((bill) => bill.status === "Active"), "bill");
  if (active.length === 0) return skipped("no bill");
  const bill = ctx.rng.pick(active);
  try {
    return saved((await cancelBill(bill.id, day(ctx.rng))).queued, bill.vchNo);
  } catch (error) {
    return refused(String((error as Error).message));
  }
}

/** A clerk's allocation of `items`: oldest first for an amount, one item in full or in part, or all on account. */
function allocation(rng: Rng, items: readonly OpenItem[]): { amount: number; allocations: Map<string, number> } {
  const how = rng.int(10);
  const extra = rng.chance(0.3) ? rng.pick([100, 1000.5]) : 0;
  if (how < 5 && items.length > 0) {
    const covered = items.slice(0, 1 + rng.int(items.length)).reduce((sum, item) => sum + item.balance, 0);
    const amount = Math.round((rng.chance(0.3) ? covered / 2 : covered + extra) * 100) / 100;
    return { amount, allocations: allocateOldestFirst(amount, items).allocations };
  }
  if (how < 8 && items.length > 0) {
    const item = rng.pick(items);
    const part = rng.chance(0.6) ? item.balance : Math.round(item.balance * 50) / 100;
    return { amount: Math.round((part + extra) * 100) / 100, allocations: new Map([[item.id, part]]) };
  }
  return { amount: rng.pick([500, 2500, 7000]), allocations: new Map() };
}

async function moneyStep(ctx: StepContext, receipt: boolean): Promise<Outcome> {
  const { rng } = ctx;
  const parties = await ledgersOf(ctx, receipt ? "debtor" : "creditor");
  if (parties.length === 0) return skipped("no party");
  const party = rng.pick(parties);
  const account = await defaultLedger(rng.pick([DefaultLedgerSlNo.CASH, DefaultLedgerSlNo.BANK, DefaultLedgerSlNo.UPI]));
  if (!account) return skipped("no cash or bank ledger");
  const items = receipt ? await getReceiptItems(String(party.id)) : await getPaymentItems(String(party.id));
  if (items.length === 0 && rng.chance(0.6)) return skipped("nothing open");
  const { amount, allocations } = allocation(rng, items);
  const mode: MoneyMode = account.slNo === DefaultLedgerSlNo.CASH ? "Cash" : account.slNo === DefaultLedgerSlNo.UPI ? "UPI" : "Bank";
  const draft: MoneyDraft = { party, date: day(rng), amount, account, mode, instNo: mode === "Bank" ? `CHQ ${100 + rng.int(900)}` : "", instDate: 0, narration: "", allocations };
  try {
    const money = receipt ? await saveReceipt(draft) : await savePayment(draft);
    ctx.registry.add(receipt ? "receipt" : "payment", money.id);
    return saved(money.queued, `${money.vchNo} ${amount}`);
  } catch (error) {
    return refused(String((error as Error).message));
  }
}

async function cancelMoneyStep(ctx: StepContext, receipt: boolean): Promise<Outcome> {
  const list = receipt ? await getReceiptList() : await getPaymentList();
  const active = ctx.registry.known(list.filter((row) => row.status === "Active"), receipt ? "receipt" : "payment");
  if (active.length === 0) return skipped("none active");
  const voucher = ctx.rng.pick(active);
  try {
    const { queued } = receipt ? await cancelReceipt(voucher.id, day(ctx.rng)) : await cancelPayment(voucher.id, day(ctx.rng));
    return saved(queued, voucher.vchNo);
  } catch (error) {
    return refused(String((error as Error).message));
  }
}

const groupFields = (groupId: number): DbRecord => {
  const group = accountGroups.find((entry) => entry.id === groupId)!;
  const parent = accountGroups.find((entry) => entry.id === group.parentId);
  return { groupId, groupName: group.groupName, parentId: group.parentId, parentName: parent?.groupName ?? "", nature: group.nature };
};

async function newLedgerStep(ctx: StepContext, kind: "debtor" | "creditor"): Promise<Outcome> {
  const { rng } = ctx;
  const serial = ++ctx.serials.ledger;
  const record: DbRecord = {
    ...ledgerTemplate(),
    ...groupFields(kind === "debtor" ? 26 : 25),
    ledgerName: `${rng.pick(kind === "debtor" ? PARTY_NAMES : SUPPLIER_NAMES)} ${ctx.world.active.name}${serial}`,
    ledgerCity: rng.pick(CITIES),
    ledgerState: rng.pick(STATES),
    extField1: rng.chance(0.3) ? String(rng.pick([15, 30])) : "",
    balance: kind === "creditor" ? rng.pick([2000, 5000, 12000]) : rng.pick([0, 0, 1500]),
    crdr: kind === "creditor" ? "Cr" : "Dr",
  };
  const id = await saveLedger(record);
  if (id === 0) return failed("the ledger was not saved");
  ctx.registry.add(kind, id);
  return done(String(record.ledgerName));
}

async function editLedgerStep(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const ledgers = await ledgersOf(ctx, "debtor", "creditor");
  if (ledgers.length === 0) return skipped("no ledger");
  const record = ledgerFromStored(await getLedgerById(String(rng.pick(ledgers).id)));
  const what = rng.int(3);
  if (what === 0) record.ledgerCity = rng.pick(CITIES);
  else if (what === 1) record.ledgerPhoneNo = `98${String(10_000_000 + rng.int(89_999_999))}`;
  else record.balance = rng.pick([0, 1000, 3000, 8000]);
  const id = await saveLedger(record);
  return id === 0 ? failed("the ledger was not saved") : done(String(record.ledgerName));
}

async function vehicleStep(ctx: StepContext, edit: boolean): Promise<Outcome> {
  const { rng } = ctx;
  let record: DbRecord;
  if (edit) {
    const vehicles = ctx.registry.known(await getVehicleList(), "vehicle");
    if (vehicles.length === 0) return skipped("no vehicle");
    const stored = await getVehicleById(String(rng.pick(vehicles).id));
    if (!stored) return skipped("vehicle gone");
    record = { ...stored, capacityKg: rng.pick([9000, 16000, 25000]), ownerName: rng.pick(["SELF", "R K TRANSPORT", "M S ROADWAYS"]) };
  } else {
    const serial = ++ctx.serials.vehicle;
    record = { ...newVehicle(), vehicleNo: `MH${31 + rng.int(20)}AB${String(1000 + serial)}`, capacityKg: 16000 };
  }
  const id = await saveVehicle(record);
  if (id === 0) return failed("the vehicle was not saved");
  ctx.registry.add("vehicle", id);
  return done(String(record.vehicleNo));
}

async function newDriverStep(ctx: StepContext): Promise<Outcome> {
  const serial = ++ctx.serials.driver;
  const record: DbRecord = { ...newDriver(), driverName: `${ctx.rng.pick(["RAMESH", "SURESH", "ANIL", "IMRAN"])} ${serial}`, licenseNo: `MH31 2020${String(100000 + serial)}` };
  const problem = driverProblem(record);
  if (problem) return refused(problem);
  const id = await saveDriver(record);
  if (id === 0) return failed("the driver was not saved");
  ctx.registry.add("driver", id);
  return done(String(record.driverName));
}

async function settingsStep(ctx: StepContext): Promise<Outcome> {
  const { rng } = ctx;
  const settings = await loadBookSettings();
  const what = rng.int(4);
  if (what === 0) settings.gstMode = settings.gstMode === "RCM" ? "FCM" : "RCM";
  else if (what === 1) settings.gstRate = rng.pick([5, 12, 18]);
  else if (what === 2) settings.bankName = rng.pick(["STATE BANK", "BANK OF MAHARASHTRA", "HDFC BANK"]);
  else settings.companyStateCode = rng.pick(["27", "29", ""]);
  try {
    return saved((await saveBookSettings(settings)).queued, `${settings.gstMode} ${settings.gstRate}% ${settings.bankName} ${settings.companyStateCode}`);
  } catch (error) {
    return refused(String((error as Error).message));
  }
}

/**
 * One turn of the sync loop: the waiting changes sent, then every table pulled, then, after a
 * pull without an error, what the window's frame runs after such a pull (the default ledgers
 * shared, LR totals settled to their lines); a settled LR counts as sent.
 */
export async function syncOnce(): Promise<{ sent: number; refused: number; unreachable: boolean; fetched: number; cloudErrors: number }> {
  const send = await sendWaitingChanges();
  const pulled = await runPullCycle();
  const cloudErrors = pulled.filter((result) => result.cloudError !== undefined).length;
  let settled = 0;
  if (cloudErrors === 0 && !send.unreachable) {
    await shareDefaultLedgersQuietly();
    settled = await settleLrTotals();
  }
  return {
    ...send,
    sent: send.sent + settled,
    fetched: pulled.reduce((sum, result) => sum + result.fetched, 0),
    cloudErrors,
  };
}

async function syncStep(): Promise<Outcome> {
  const result = await syncOnce();
  return done(`sent ${result.sent}, refused ${result.refused}, fetched ${result.fetched}${result.unreachable || result.cloudErrors > 0 ? ", unreachable" : ""}`);
}

export type Step = {
  name: string;
  weight: number;
  /** A save through the book: the rows before it are kept for the record. */
  save?: boolean;
  /** Whether the step can be taken now. */
  when?: (ctx: StepContext) => boolean;
  run(ctx: StepContext): Promise<Outcome>;
};

export const SAVE_STEPS: readonly Step[] = [
  { name: "new LR", weight: 14, save: true, run: newLr },
  { name: "edit LR lines", weight: 12, save: true, run: editLr },
  { name: "cancel LR", weight: 2, save: true, run: cancelLr },
  { name: "new trip", weight: 4, save: true, run: newTripStep },
  { name: "move trip", weight: 5, save: true, run: editTripStep },
  { name: "new bill", weight: 9, save: true, run: newBillStep },
  { name: "cancel bill", weight: 2, save: true, run: cancelBillStep },
  { name: "receipt", weight: 11, save: true, run: (ctx) => moneyStep(ctx, true) },
  { name: "cancel receipt", weight: 2, save: true, run: (ctx) => cancelMoneyStep(ctx, true) },
  { name: "payment", weight: 3, save: true, run: (ctx) => moneyStep(ctx, false) },
  { name: "cancel payment", weight: 1, save: true, run: (ctx) => cancelMoneyStep(ctx, false) },
  { name: "new party", weight: 2, save: true, run: (ctx) => newLedgerStep(ctx, ctx.rng.chance(0.7) ? "debtor" : "creditor") },
  { name: "edit ledger", weight: 3, save: true, run: editLedgerStep },
  { name: "new vehicle", weight: 1, save: true, run: (ctx) => vehicleStep(ctx, false) },
  { name: "edit vehicle", weight: 1, save: true, run: (ctx) => vehicleStep(ctx, true) },
  { name: "new driver", weight: 1, save: true, run: newDriverStep },
  { name: "book settings", weight: 2, save: true, run: settingsStep },
];

const SKEWS = [-11 * HOUR, -3 * HOUR, 0, 2 * HOUR, 9 * HOUR, 26 * HOUR];

/** Starts the PC in use again after its host died: a new bridge on its folder and the start-up upkeep. */
export async function restartPc(world: ChaosWorld): Promise<void> {
  await world.restartBridge(world.active.name);
  await runSchemaCheck();
}

export const STEPS: readonly Step[] = [
  ...SAVE_STEPS,
  { name: "sync", weight: 20, run: syncStep },
  { name: "cut link", weight: 3, when: ({ world }) => !world.active.linkCut, run: async ({ world }) => ((world.active.linkCut = true), done("cut")) },
  { name: "restore link", weight: 8, when: ({ world }) => world.active.linkCut, run: async ({ world }) => ((world.active.linkCut = false), done("restored")) },
  { name: "stop store", weight: 1, when: ({ world }) => world.storeUp, run: async ({ world }) => (await world.stopStore(), done("SIGTERM")) },
  { name: "kill store", weight: 1, when: ({ world }) => world.storeUp, run: async ({ world }) => (await world.killStore(), done("SIGKILL")) },
  { name: "start store", weight: 12, when: ({ world }) => !world.storeUp, run: async ({ world }) => (await world.startStore(), done("started")) },
  {
    name: "lose next reply",
    weight: 2,
    when: ({ world }) => !world.active.loseNextCommitReply,
    run: async ({ world }) => ((world.active.loseNextCommitReply = true), done("armed")),
  },
  {
    name: "skew clock",
    weight: 2,
    run: async ({ world, rng }) => {
      world.active.skewMs = rng.pick(SKEWS);
      return done(`${world.active.skewMs / HOUR} h`);
    },
  },
];

/** The crash fault: the PC's host dies before its n-th request of a save or a sync, then starts again. */
export const CRASH_WEIGHT = 2;
export const CRASH_REQUEST_LIMIT = 40;
export const CRASH_STEPS: readonly Step[] = [...SAVE_STEPS, { name: "sync", weight: 10, run: syncStep }];

/** Signs the PC in use in to the company with its own number prefix and runs the start-up upkeep. */
export async function openCompany(company: string, prefix: string): Promise<void> {
  signIn(company);
  localStore().setItem(NUMBER_PREFIX_KEY, prefix);
  await runSchemaCheck();
}

/** The first records of the company, made on the PC in use: parties, suppliers, vehicles, drivers and the book settings. */
export async function seedCompany(ctx: StepContext): Promise<void> {
  for (let count = 0; count < 5; count += 1) await newLedgerStep(ctx, "debtor");
  for (let count = 0; count < 2; count += 1) await newLedgerStep(ctx, "creditor");
  for (let count = 0; count < 2; count += 1) await vehicleStep(ctx, false);
  for (let count = 0; count < 2; count += 1) await newDriverStep(ctx);
  await saveBookSettings({ ...(await loadBookSettings()), gstMode: "FCM", gstRate: 12, companyStateCode: "27" });
}
