// An LR on an active bill keeps what the bill was made of, against the real haulvane-server
// and the real bridge on two computers of one company: each locked change refused with the
// bill's number and nothing written, the open fields saved, the LR free again once its bill
// is cancelled, and a bill made on the other computer, not pulled yet, refusing the change
// through the store (at once, or when a change kept offline is sent).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../cloud/cloudStore";
import { listWaitingChanges, sendWaitingChanges } from "../../cloud/outbox";
import { runPullCycle } from "../../cloud/pullLoop";
import { updateSyncStatus } from "../../cloud/syncStatus";
import { insertRecord } from "../../db/database";
import type { DbRecord } from "../../db/record";
import { runSchemaCheck } from "../../db/upkeep";
import { localStore } from "../../platform/storage";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { useCloudAndComputers } from "../../testing/syncTestKit";
import { defaultBookSettings } from "../billing/bookSettings";
import { cancelBill, getBillableLrs, saveBill } from "../billing/billData";
import { claimMessages, refusedChangeMessage } from "../claims/claimData";
import { billHoldingLr } from "./billLock";
import { LR_CANCELLED, LR_DELIVERED } from "./consignmentStatus";
import { NUMBER_PREFIX_KEY } from "./numberSeries";
import { CONSIGNMENTS, changeLine, getConsignmentById, newConsignment, newItemLine, saveLr, withConsignmentId, withTotals } from "./shipmentData";

const COMPANY = "billlockco";
const computers = useCloudAndComputers(["nagpur", "pune"]);
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);
const PREFIX: { readonly [name: string]: string } = { nagpur: "NGP", pune: "PNQ" };

async function onComputer(name: "nagpur" | "pune"): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
  localStore().setItem(NUMBER_PREFIX_KEY, PREFIX[name]!);
}

const ledger = (id: string, ledgerName: string): DbRecord => ({ id, ledgerName, cid: COMPANY, groupName: "SUNDRY DEBTOR", openingBalance: 0, isActive: "Y" });
const PARTY = ledger("LOCKPARTY", "WARDHA GINNERS");
const OTHER = ledger("LOCKOTHER", "AKOLA OIL MILLS");

const lineOf = (itemName: string, amount: number) =>
  changeLine(changeLine({ ...newItemLine(), itemName, weightKg: "100" }, "qty", "4"), "rate", String(amount / 4));

/** Books a TBB LR of two lines (₹600 and ₹400) and ₹100 freight billed to PARTY; answers it as stored. */
async function bookLr(lrNo: string) {
  const lines = [lineOf("Cotton bales", 600)];
  lines.push(lineOf("Cotton seed", 400));
  const lr = await withConsignmentId(
    withTotals(
      {
        ...newConsignment(),
        lrNo,
        lrDate: D(12, 1),
        paymentMode: "TBB",
        consignorId: PARTY.id,
        consignorName: PARTY.ledgerName,
        consigneeId: OTHER.id,
        consigneeName: OTHER.ledgerName,
        billingPartyId: PARTY.id,
        billingPartyName: PARTY.ledgerName,
        routeName: "Wardha to Pune",
        freightAmount: 100,
      },
      lines,
    ),
  );
  const saved = await saveLr(lr, lines);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  const stored = await getConsignmentById(String(saved.consignment.id));
  return stored!;
}

async function billOf(lrId: string, billDate = D(12, 10)) {
  const lrs = (await getBillableLrs(String(PARTY.id), D(4, 1), D(12, 31))).filter((lr) => lr.id === lrId);
  expect(lrs).toHaveLength(1);
  return saveBill({
    party: PARTY,
    lrs,
    billDate,
    dueDate: billDate,
    fromDate: D(4, 1),
    toDate: D(12, 31),
    narration: "",
    settings: { ...defaultBookSettings, gstMode: "RCM", companyStateCode: "27" },
    companyStateCode: "27",
  });
}

async function pull(): Promise<void> {
  for (const result of await runPullCycle()) expect(result.cloudError).toBeUndefined();
}

type Stored = { consignment: DbRecord; items: DbRecord[] };
type Edit = { consignment: DbRecord; items: DbRecord[]; removed?: DbRecord[] };

/** The page's save of `edit`: totals worked out from its lines, as the page keeps them. */
const saveEdit = (edit: Edit) => saveLr(withTotals(edit.consignment, edit.items), edit.items, edit.removed ?? []);

const withLr = (stored: Stored, changes: DbRecord): Edit => ({ consignment: { ...stored.consignment, ...changes }, items: stored.items });

beforeAll(async () => {
  for (const name of ["nagpur", "pune"] as const) {
    await onComputer(name);
    await runSchemaCheck();
    for (const record of [PARTY, OTHER]) expect(await insertRecord("APP_LEDGER_MASTER", record)).toBe(1);
  }
}, 60_000);

beforeEach(async () => {
  await onComputer("nagpur");
  captureConsole();
});

afterEach(() => {
  vi.restoreAllMocks();
  updateSyncStatus({ serverReachable: true });
});

describe("an LR on an active bill", () => {
  const locked: Array<{ name: string; edit(stored: Stored): Edit; what: string }> = [
    { name: "freight", edit: (stored) => withLr(stored, { freightAmount: "250" }), what: "freight" },
    { name: "insurance", edit: (stored) => withLr(stored, { insuranceAmount: 50 }), what: "freight" },
    { name: "other charges", edit: (stored) => withLr(stored, { otherCharges: 20 }), what: "freight" },
    { name: "payment mode", edit: (stored) => withLr(stored, { paymentMode: "Paid" }), what: "freight" },
    {
      name: "a line's quantity",
      edit: (stored) => ({ consignment: stored.consignment, items: stored.items.map((line, at) => (at === 0 ? changeLine(line, "qty", "5") : line)) }),
      what: "item lines",
    },
    {
      name: "a line's description",
      edit: (stored) => ({ consignment: stored.consignment, items: stored.items.map((line, at) => (at === 1 ? { ...line, itemName: "Cotton waste" } : line)) }),
      what: "item lines",
    },
    { name: "a line added", edit: (stored) => ({ consignment: stored.consignment, items: [...stored.items, lineOf("Jute bags", 80)] }), what: "item lines" },
    { name: "a line removed", edit: (stored) => ({ consignment: stored.consignment, items: stored.items.slice(0, 1), removed: stored.items.slice(1) }), what: "item lines" },
    { name: "the consignor", edit: (stored) => withLr(stored, { consignorId: OTHER.id, consignorName: OTHER.ledgerName }), what: "parties" },
    { name: "the consignee", edit: (stored) => withLr(stored, { consigneeId: PARTY.id, consigneeName: PARTY.ledgerName }), what: "parties" },
    { name: "the billing party", edit: (stored) => withLr(stored, { billingPartyId: OTHER.id, billingPartyName: OTHER.ledgerName }), what: "parties" },
    {
      name: "freight and a line at once",
      edit: (stored) => ({ consignment: { ...stored.consignment, freightAmount: 0 }, items: stored.items.map((line) => changeLine(line, "rate", "1")) }),
      what: "freight and item lines",
    },
    { name: "cancelling it", edit: (stored) => withLr(stored, { deliveryStatus: LR_CANCELLED }), what: "cancel" },
  ];

  it.each(locked)("refuses a change of $name with the bill's number, writing nothing", async ({ name, edit, what }) => {
    const lrNo = `LK-${locked.findIndex((entry) => entry.name === name) + 1}`;
    const stored = await bookLr(lrNo);
    const bill = await billOf(String(stored.consignment.id));
    expect(await billHoldingLr(String(stored.consignment.id))).toEqual({ id: bill.id, vchNo: bill.vchNo });

    await expect(saveEdit(edit(stored))).rejects.toThrow(claimMessages.lrBilled(lrNo, bill.vchNo, what));
    // Nothing was written: the LR and its lines stand as billed, here and in the store.
    const after = await getConsignmentById(String(stored.consignment.id));
    expect(after?.consignment).toEqual(stored.consignment);
    expect(after?.items).toEqual(stored.items);
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ totalAmount: 1100, deliveryStatus: "Booked", billingPartyId: PARTY.id });
  });

  it("says which in words", () => {
    expect(claimMessages.lrBilled("NGP-1001", "NGP/26-27/14", "freight")).toBe(
      "LR NGP-1001 is on bill NGP/26-27/14: its freight cannot be changed. Cancel the bill first (a credit note is made where its period is locked).",
    );
    expect(claimMessages.lrBilled("NGP-1001", "NGP/26-27/14", "cancel")).toBe(
      "LR NGP-1001 is on bill NGP/26-27/14 and cannot be cancelled. Cancel the bill first (a credit note is made where its period is locked).",
    );
  });

  it.each<{ name: string; changes: DbRecord; stored?: DbRecord }>([
    { name: "delivery", changes: { deliveryStatus: LR_DELIVERED, deliveryDate: D(12, 5) } },
    { name: "loading day and route name", changes: { loadingDate: D(12, 2), routeName: "Wardha to Pune via Nashik" } },
    { name: "the same figures typed again", changes: { freightAmount: "100.00", paymentMode: "TBB" }, stored: { freightAmount: 100 } },
  ])("saves $name", async ({ name, changes, stored: expected }) => {
    const stored = await bookLr(`OPEN-${name.length}`);
    await billOf(String(stored.consignment.id));
    const saved = await saveEdit(withLr(stored, changes));
    expect(saved).not.toBe(0);
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ ...changes, ...expected, totalAmount: 1100 });
  });

  it("can be changed and cancelled again once its bill is cancelled", async () => {
    const stored = await bookLr("FREED-1");
    const bill = await billOf(String(stored.consignment.id));
    await expect(saveEdit(withLr(stored, { freightAmount: 300 }))).rejects.toThrow(bill.vchNo);
    await cancelBill(bill.id, D(12, 12));
    expect(await billHoldingLr(String(stored.consignment.id))).toBeUndefined();
    expect(await saveEdit(withLr(stored, { freightAmount: 300 }))).not.toBe(0);
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ freightAmount: 300, totalAmount: 1300 });
    const changed = (await getConsignmentById(String(stored.consignment.id)))!;
    expect(await saveEdit(withLr(changed, { deliveryStatus: LR_CANCELLED }))).not.toBe(0);
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ deliveryStatus: LR_CANCELLED });
  });

  it("billed on another computer and not pulled yet: the store refuses the change and names the bill", async () => {
    const stored = await bookLr("ELSEWHERE-1");
    await onComputer("pune");
    await pull();
    const puneCopy = (await getConsignmentById(String(stored.consignment.id)))!;
    await onComputer("nagpur");
    const bill = await billOf(String(stored.consignment.id));

    await onComputer("pune");
    expect(await billHoldingLr(String(stored.consignment.id))).toBeUndefined();
    await expect(saveEdit(withLr(puneCopy, { freightAmount: 999 }))).rejects.toThrow(claimMessages.lrBilled("ELSEWHERE-1", bill.vchNo, "freight"));
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ freightAmount: 100, totalAmount: 1100 });
    // Its delivery still goes through.
    expect(await saveEdit(withLr(puneCopy, { deliveryStatus: LR_DELIVERED, deliveryDate: D(12, 6) }))).not.toBe(0);
  });

  it("a change kept offline and sent after another computer billed the LR is refused with the bill named", async () => {
    const stored = await bookLr("ELSEWHERE-2");
    await onComputer("pune");
    await pull();
    const puneCopy = (await getConsignmentById(String(stored.consignment.id)))!;
    updateSyncStatus({ serverReachable: false });
    const waiting = await saveEdit(withLr(puneCopy, { freightAmount: 777 }));
    updateSyncStatus({ serverReachable: true });
    expect(waiting !== 0 && waiting.queued).toBe(true);

    await onComputer("nagpur");
    const bill = await billOf(String(stored.consignment.id));

    await onComputer("pune");
    await sendWaitingChanges();
    const refused = (await listWaitingChanges()).filter((change) => change.state === "refused" && change.recordId === String(stored.consignment.id));
    expect(refused).toHaveLength(1);
    expect(await refusedChangeMessage(refused[0]!.changeId)).toBe(claimMessages.lrBilled("ELSEWHERE-2", bill.vchNo, "freight, lines and parties"));
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ freightAmount: 100, totalAmount: 1100 });
  });

  it("a change kept offline, sent after another computer changed the unbilled LR's freight, is refused as changed meanwhile", async () => {
    const stored = await bookLr("MEANWHILE-1");
    await onComputer("pune");
    await pull();
    const puneCopy = (await getConsignmentById(String(stored.consignment.id)))!;
    updateSyncStatus({ serverReachable: false });
    const waiting = await saveEdit({ consignment: puneCopy.consignment, items: puneCopy.items.map((line, at) => (at === 0 ? changeLine(line, "qty", "5") : line)) });
    updateSyncStatus({ serverReachable: true });
    expect(waiting !== 0 && waiting.queued).toBe(true);

    await onComputer("nagpur");
    expect(await saveEdit(withLr(stored, { freightAmount: 150 }))).not.toBe(0);

    // Which of the two a bill should be made of is for the clerk to decide: Pune's change waits, refused.
    await onComputer("pune");
    await sendWaitingChanges();
    const refused = (await listWaitingChanges()).filter((change) => change.state === "refused" && change.recordId === String(stored.consignment.id));
    expect(refused).toHaveLength(1);
    expect(await refusedChangeMessage(refused[0]!.changeId)).toBe(claimMessages.changedMeanwhile("LR MEANWHILE-1"));
    expect(await getCloudRecord(CONSIGNMENTS, String(stored.consignment.id))).toMatchObject({ freightAmount: 150, totalAmount: 1150 });
  });
});
