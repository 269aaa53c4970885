// The rules that span records, held by the store's claims, on two computers of one company
// against the real haulvane-server and the real bridge: an LR on one active bill, a bill's
// settled amount within its total (and a bill cancelled only with nothing settled), one LR per
// number, an LR on one open trip. Each rule with both computers online and neither having
// pulled the other's save (one wins, the other is told which record holds the claim), and with
// one computer's save made offline and sent later (refused, kept with the reason); claims let
// go and taken again; and the claims of records made before claims existed.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../cloud/cloudStore";
import { listWaitingChanges, retryChange, sendWaitingChanges, type WaitingChange } from "../../cloud/outbox";
import { runPullCycle } from "../../cloud/pullLoop";
import { prepareWrite, saveWrites } from "../../cloud/saveRule";
import { getSyncStatus, updateSyncStatus } from "../../cloud/syncStatus";
import { insertRecord } from "../../db/database";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { runSchemaCheck } from "../../db/upkeep";
import { localStore } from "../../platform/storage";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { useCloudAndComputers } from "../../testing/syncTestKit";
import { NUMBER_PREFIX_KEY } from "../consignments/numberSeries";
import { CONSIGNMENTS, changeLine, newConsignment, newItemLine, saveConsignment, withConsignmentId, withTotals } from "../consignments/shipmentData";
import { defaultBookSettings } from "../billing/bookSettings";
import { BILLS, BILL_LINES, cancelBill, getBillableLrs, saveBill, type BillDraft } from "../billing/billData";
import { postedBalance } from "../postings/postings";
import { cancelReceipt, getReceiptItems, saveReceipt } from "../money/receiptData";
import { TRIPS_TABLE, newTrip, saveTrip } from "../trips/tripData";
import {
  CLAIMS,
  billLrClaimId,
  billSettledClaimId,
  claimMessages,
  lrNumberClaimId,
  normalisedNumber,
  refusedChangeMessage,
  tripLrClaimId,
} from "./claimData";
import { claimsMadeKey, makeMissingClaims } from "./existingClaims";

const COMPANY = "claimsco";
const computers = useCloudAndComputers(["nagpur", "pune"]);
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);
const PREFIX: { readonly [name: string]: string } = { nagpur: "NGP", pune: "PNQ" };

async function onComputer(name: "nagpur" | "pune"): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
  localStore().setItem(NUMBER_PREFIX_KEY, PREFIX[name]!);
}

const PARTY: DbRecord = { id: "CLAIMPARTY", ledgerName: "BHANDARA TRADERS", cid: COMPANY, groupName: "SUNDRY DEBTOR", openingBalance: 0, isActive: "Y" };
const CASH: DbRecord = { id: "CLAIMCASH", ledgerName: "CASH", cid: COMPANY, groupName: "CASH IN HAND", isActive: "Y" };

/** Pulls every pulled table, the claims included. */
async function pull(): Promise<void> {
  for (const result of await runPullCycle()) expect(result.cloudError).toBeUndefined();
}

/** Runs `work` on this computer as if the store could not be reached: its saves wait here. */
async function offline<T>(work: () => Promise<T>): Promise<T> {
  updateSyncStatus({ serverReachable: false });
  try {
    return await work();
  } finally {
    updateSyncStatus({ serverReachable: true });
  }
}

/** Sends this computer's waiting changes; answers the refused ones, each with the message the page shows. */
async function sendAndListRefused(): Promise<Array<{ change: WaitingChange; message: string | undefined }>> {
  await sendWaitingChanges();
  const refused = (await listWaitingChanges()).filter((change) => change.state === "refused");
  return Promise.all(refused.map(async (change) => ({ change, message: await refusedChangeMessage(change.changeId) })));
}

const lineOf = (amount: number) => changeLine(changeLine({ ...newItemLine(), itemName: "Soyabean bags" }, "qty", "4"), "rate", String(amount / 4));

/** Books a TBB LR of `amount` through the LR's save; answers its record. */
async function bookLr(lrNo: string, amount = 1000, fields: DbRecord = {}): Promise<DbRecord> {
  const line = lineOf(amount);
  const lr = await withConsignmentId(
    withTotals({ ...newConsignment(), lrNo, lrDate: D(12, 1), paymentMode: "TBB", billingPartyId: String(PARTY.id), routeName: "Bhandara to Pune", ...fields }, [line]),
  );
  const saved = await saveConsignment(lr, [line]);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  return saved.consignment;
}

async function draftFor(lrIds: readonly string[]): Promise<BillDraft> {
  const lrs = (await getBillableLrs(String(PARTY.id), D(4, 1), D(12, 31))).filter((lr) => lrIds.includes(lr.id));
  expect(lrs.map((lr) => lr.id).sort()).toEqual([...lrIds].sort());
  return {
    party: PARTY,
    lrs,
    billDate: D(12, 10),
    dueDate: D(12, 10),
    fromDate: D(4, 1),
    toDate: D(12, 31),
    narration: "",
    settings: { ...defaultBookSettings, gstMode: "RCM", companyStateCode: "27" },
    companyStateCode: "27",
  };
}

const receive = (billId: string, amount: number) =>
  saveReceipt({ party: PARTY, date: D(12, 15), amount, account: CASH, mode: "Cash", instNo: "", instDate: 0, narration: "", allocations: new Map([[billId, amount]]) });

const activeBillsOn = async (lrId: string) =>
  (await new SelectQueryBuilder().from(BILL_LINES).where("itemId = ? AND isActive = 'Y'", [lrId]).getRows<DbRecord>()).map((line) => String(line.masterId));

const storedClaim = (id: string) => getCloudRecord(CLAIMS, id);

beforeAll(async () => {
  for (const name of ["nagpur", "pune"] as const) {
    await onComputer(name);
    await runSchemaCheck();
    for (const ledger of [PARTY, CASH]) expect(await insertRecord("APP_LEDGER_MASTER", ledger)).toBe(1);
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

describe("an LR on one active bill", () => {
  it("of two computers billing it before either pulled the other's bill, the second is told which bill has it", async () => {
    const lr = await bookLr("BL-1");
    await onComputer("pune");
    await pull();
    const puneDraft = await draftFor([String(lr.id)]);
    await onComputer("nagpur");
    const bill = await saveBill(await draftFor([String(lr.id)]));

    await onComputer("pune");
    const partyBefore = await postedBalance(String(PARTY.id));
    await expect(saveBill(puneDraft)).rejects.toThrow(claimMessages.lrOnBill("BL-1", bill.vchNo));
    // Nothing of the refused bill was written, here or in the store: the party is debited once.
    expect(await activeBillsOn(String(lr.id))).toEqual([]);
    expect(await postedBalance(String(PARTY.id))).toBe(partyBefore);
    await pull();
    expect(await activeBillsOn(String(lr.id))).toEqual([bill.id]);
    expect(await storedClaim(billLrClaimId(String(lr.id)))).toMatchObject({ holderId: bill.id, holderNo: bill.vchNo, isActive: "Y" });
  });

  it("a bill saved offline and sent after another computer billed the LR stays refused, with the other bill named", async () => {
    const lr = await bookLr("BL-2");
    await onComputer("pune");
    await pull();
    const waiting = await offline(async () => saveBill(await draftFor([String(lr.id)])));
    expect(waiting.queued).toBe(true);

    await onComputer("nagpur");
    const bill = await saveBill(await draftFor([String(lr.id)]));

    await onComputer("pune");
    const refused = await sendAndListRefused();
    const own = refused.find(({ change }) => change.recordId === waiting.id);
    expect(own?.message).toBe(claimMessages.lrOnBill("BL-2", bill.vchNo));
    expect(getSyncStatus().refused).toBeGreaterThanOrEqual(1);
    // Kept on this computer, not in the store; retried, it is refused again.
    expect(await getCloudRecord(BILLS, waiting.id)).toEqual({});
    await retryChange(own!.change.changeId);
    await sendWaitingChanges();
    expect((await listWaitingChanges()).find((change) => change.recordId === waiting.id)?.state).toBe("refused");
    expect(await storedClaim(billLrClaimId(String(lr.id)))).toMatchObject({ holderId: bill.id, isActive: "Y" });
  });

  it("a cancelled bill lets its LR go: billed again on the computer that cancelled it, and on the other", async () => {
    const lr = await bookLr("BL-3");
    const first = await saveBill(await draftFor([String(lr.id)]));
    await cancelBill(first.id, D(12, 11));
    expect(await storedClaim(billLrClaimId(String(lr.id)))).toMatchObject({ holderId: first.id, isActive: "N" });
    // Again here, before any pull brought the released claim's version.
    const second = await saveBill(await draftFor([String(lr.id)]));
    expect(await storedClaim(billLrClaimId(String(lr.id)))).toMatchObject({ holderId: second.id, isActive: "Y" });
    await cancelBill(second.id, D(12, 12));

    await onComputer("pune");
    await pull();
    const third = await saveBill(await draftFor([String(lr.id)]));
    expect(await storedClaim(billLrClaimId(String(lr.id)))).toMatchObject({ holderId: third.id, holderNo: third.vchNo, isActive: "Y" });
  });
});

describe("a bill's settled amount", () => {
  /** A ₹1,000 bill of a new LR, saved on Nagpur and pulled by Pune. */
  async function billOfThousand(lrNo: string) {
    await onComputer("nagpur");
    const lr = await bookLr(lrNo, 1000);
    const bill = await saveBill(await draftFor([String(lr.id)]));
    await onComputer("pune");
    await pull();
    await onComputer("nagpur");
    return bill;
  }

  it("two receipts of ₹1,000 each against a ₹1,000 bill: the second is refused with what is open now", async () => {
    const bill = await billOfThousand("BS-1");
    await receive(bill.id, 1000);
    await onComputer("pune");
    await expect(receive(bill.id, 1000)).rejects.toThrow(claimMessages.billOpen(bill.vchNo, 0));
    expect(await storedClaim(billSettledClaimId(bill.id))).toMatchObject({ amount: 1000, limitAmount: 1000, isActive: "Y" });
  });

  it("a receipt that lost to another still goes when the bill has room, and the next one past the total is refused", async () => {
    const bill = await billOfThousand("BS-2");
    await receive(bill.id, 600);
    await onComputer("pune");
    // Pune counts ₹1,000 open; the store has ₹400 open: ₹300 fits.
    const fits = await receive(bill.id, 300);
    expect(fits.queued).toBe(false);
    expect(await storedClaim(billSettledClaimId(bill.id))).toMatchObject({ amount: 900 });
    // Pune still counts ₹700 open; the store ₹100.
    await expect(receive(bill.id, 200)).rejects.toThrow(claimMessages.billOpen(bill.vchNo, 100));
    // A cancelled receipt gives its amount back.
    await cancelReceipt(fits.id, D(12, 16));
    expect(await storedClaim(billSettledClaimId(bill.id))).toMatchObject({ amount: 600 });
    await onComputer("nagpur");
    await pull();
    expect((await getReceiptItems(String(PARTY.id))).find((item) => item.id === bill.id)?.balance).toBe(400);
    await receive(bill.id, 400);
    expect(await storedClaim(billSettledClaimId(bill.id))).toMatchObject({ amount: 1000 });
  });

  it.each([
    { first: "receipt" as const, message: (billNo: string) => claimMessages.billHasMoney(billNo, 500) },
    { first: "cancel" as const, message: (billNo: string) => claimMessages.billCancelled(billNo) },
  ])("a bill cancelled on one computer while the other received money against it: the $first wins", async ({ first, message }) => {
    const bill = await billOfThousand(`BS-${first}`);
    const receipt = async () => {
      await onComputer("pune");
      return receive(bill.id, 500);
    };
    const cancel = async () => {
      await onComputer("nagpur");
      return cancelBill(bill.id, D(12, 20));
    };
    if (first === "receipt") {
      await receipt();
      await expect(cancel()).rejects.toThrow(message(bill.vchNo));
      expect(await getCloudRecord(BILLS, bill.id)).toMatchObject({ isActive: "Y" });
    } else {
      await cancel();
      await expect(receipt()).rejects.toThrow(message(bill.vchNo));
      expect(await storedClaim(billSettledClaimId(bill.id))).toMatchObject({ amount: 0, isActive: "N" });
    }
  });

  it.each([
    {
      meanwhile: "the bill was cancelled",
      act: (bill: { id: string }) => cancelBill(bill.id, D(12, 21)),
      message: (billNo: string) => claimMessages.billCancelled(billNo),
    },
    {
      meanwhile: "another receipt settled the bill in full",
      act: (bill: { id: string }) => receive(bill.id, 1000),
      message: (billNo: string) => claimMessages.billOpen(billNo, 0),
    },
  ])("a receipt made offline and sent after $meanwhile stays refused, saying so", async ({ meanwhile, act, message }) => {
    const bill = await billOfThousand(`BS-OFF-${meanwhile.length}`);
    await onComputer("pune");
    const receipt = await offline(() => receive(bill.id, 250));
    expect(receipt.queued).toBe(true);
    await onComputer("nagpur");
    await act(bill);
    await onComputer("pune");
    const refused = await sendAndListRefused();
    expect(refused.find(({ change }) => change.recordId.startsWith(receipt.id))?.message).toBe(message(bill.vchNo));
    expect(await getCloudRecord("APP_AC_VOUCHER", `${receipt.id}A1`)).toEqual({});
  });
});

describe("one LR per number", () => {
  it("of two computers booking one number (letter case and spaces aside), the second is told; the first still saves its own LR", async () => {
    const first = await bookLr("NUM-7", 500);
    await onComputer("pune");
    await expect(bookLr(" num-7 ", 700)).rejects.toThrow(claimMessages.lrNumber("num-7", { table: CONSIGNMENTS, id: "", no: "", date: D(12, 1) }));
    expect(await lrNumberClaimId(" num -7")).toBe(await lrNumberClaimId("NUM-7"));
    expect(normalisedNumber(" n u m-7 ")).toBe("NUM-7");

    await onComputer("nagpur");
    const line = lineOf(800);
    expect(await saveConsignment(withTotals({ ...first, routeName: "Bhandara to Nagpur" }, [line]), [line])).not.toBe(0);
    expect(await getCloudRecord(CONSIGNMENTS, String(first.id))).toMatchObject({ routeName: "Bhandara to Nagpur", totalAmount: 800 });
  });

  it("an LR booked offline under a number another computer took meanwhile stays refused with that LR named", async () => {
    await onComputer("pune");
    const mine = await offline(() => bookLr("NUM-8"));
    await onComputer("nagpur");
    await bookLr("NUM-8");
    await onComputer("pune");
    const refused = await sendAndListRefused();
    expect(refused.find(({ change }) => change.recordId === mine.id)?.message).toBe(
      claimMessages.lrNumber("NUM-8", { table: CONSIGNMENTS, id: "", no: "", date: D(12, 1) }),
    );
    expect(await getCloudRecord(CONSIGNMENTS, String(mine.id))).toEqual({});
  });

  it("a renumbered LR lets its old number go for another LR, on either computer", async () => {
    const lr = await bookLr("REN-1");
    const line = lineOf(1000);
    expect(await saveConsignment(withTotals({ ...lr, lrNo: "REN-2" }, [line]), [line])).not.toBe(0);
    expect(await storedClaim(await lrNumberClaimId("REN-1"))).toMatchObject({ holderId: lr.id, isActive: "N" });
    await onComputer("pune");
    const other = await bookLr("REN-1");
    expect(await storedClaim(await lrNumberClaimId("REN-1"))).toMatchObject({ holderId: other.id, isActive: "Y" });
    // The new number stays the renumbered LR's.
    await expect(bookLr("ren-2")).rejects.toThrow(/LR number ren-2 is already used/);
  });
});

describe("an LR on one open trip", () => {
  const tripOf = (tripNo: string) => ({ ...newTrip(), tripNo, tripDate: D(12, 2), vehicleId: "v", driverId: "d" });

  it("of two computers putting one LR on their trips, the second is told which trip has it; once that trip lets it go, it is free", async () => {
    const lr = await bookLr("TR-1", 1000, { paymentMode: "Paid" });
    await onComputer("pune");
    await pull();
    await onComputer("nagpur");
    const held = await saveTrip(tripOf("NGP-T1"), [String(lr.id)], []);
    if (held === 0) throw new Error("trip not saved");

    await onComputer("pune");
    await expect(saveTrip(tripOf("PNQ-T1"), [String(lr.id)], [])).rejects.toThrow(claimMessages.lrOnTrip("TR-1", "NGP-T1"));
    // Nothing of the refused trip was written.
    expect(await new SelectQueryBuilder().from(TRIPS_TABLE).where("tripNo = ?", ["PNQ-T1"]).getRow()).toBeUndefined();

    await onComputer("nagpur");
    expect(await saveTrip({ ...tripOf("NGP-T1"), id: held.id, tripStatus: "Cancelled" }, [String(lr.id)], [String(lr.id)])).toMatchObject({ id: held.id });
    expect(await storedClaim(tripLrClaimId(String(lr.id)))).toMatchObject({ holderId: held.id, isActive: "N" });
    await onComputer("pune");
    await pull();
    const taken = await saveTrip(tripOf("PNQ-T2"), [String(lr.id)], []);
    if (taken === 0) throw new Error("trip not saved");
    expect(await storedClaim(tripLrClaimId(String(lr.id)))).toMatchObject({ holderId: taken.id, holderNo: "PNQ-T2", isActive: "Y" });
    expect(await getCloudRecord(CONSIGNMENTS, String(lr.id))).toMatchObject({ tripId: taken.id });
  });

  it("a trip saved offline with an LR another trip took meanwhile stays refused with that trip named", async () => {
    const lr = await bookLr("TR-2", 1000, { paymentMode: "Paid" });
    await onComputer("pune");
    await pull();
    const mine = await offline(() => saveTrip(tripOf("PNQ-T3"), [String(lr.id)], []));
    if (mine === 0) throw new Error("trip not saved");
    await onComputer("nagpur");
    expect(await saveTrip(tripOf("NGP-T3"), [String(lr.id)], [])).not.toBe(0);
    await onComputer("pune");
    const refused = await sendAndListRefused();
    expect(refused.find(({ change }) => change.recordId === mine.id)?.message).toBe(claimMessages.lrOnTrip("TR-2", "NGP-T3"));
  });
});

describe("records of before claims", () => {
  /** Writes records as a version without claims saved them: no claim in the store. */
  async function savedWithoutClaims(table: string, records: readonly DbRecord[]): Promise<void> {
    const writes = [];
    for (const record of records) writes.push(await prepareWrite(table, record));
    await saveWrites(writes);
  }

  it("get their claims once, never over another computer's, and an old LR on no bill can still be billed", async () => {
    const line = lineOf(1000);
    const OLD_ID = "OLDLRBILLED000000001";
    const FREE_ID = "OLDLRFREE00000000001";
    const lrOld = { ...withTotals({ ...newConsignment(), id: "OLDLRBILLED000000001", lrNo: "OLD-1", lrDate: D(11, 1), paymentMode: "TBB", billingPartyId: PARTY.id, cid: COMPANY }, [line]) };
    const lrFree = { ...withTotals({ ...newConsignment(), id: "OLDLRFREE00000000001", lrNo: "OLD-2", lrDate: D(11, 2), paymentMode: "TBB", billingPartyId: PARTY.id, cid: COMPANY }, [line]) };
    await savedWithoutClaims(CONSIGNMENTS, [lrOld, lrFree]);
    await savedWithoutClaims(BILLS, [
      { id: "OLDBILL0000000000001", vchGroup: 1, vchType: 1, vchNo: "NGP/26-27/900", longDate: D(11, 5), ledgerId: PARTY.id, grandTotal: 1000, isActive: "Y" },
    ]);
    await savedWithoutClaims(BILL_LINES, [{ id: "OLDBILL0000000000001L1", masterId: "OLDBILL0000000000001", itemId: OLD_ID, descripiton: "OLD-1", isActive: "Y" }]);
    // Pune already holds a number Nagpur's old LR also carries (two LRs booked before claims).
    await onComputer("pune");
    const puneLr = await bookLr("OLD-2", 300);

    await onComputer("nagpur");
    localStore().removeItem(claimsMadeKey(COMPANY));
    await pull();
    const outcome = await makeMissingClaims();
    expect(outcome.done).toBe(true);
    expect(await storedClaim(billLrClaimId(OLD_ID))).toMatchObject({ holderId: "OLDBILL0000000000001", holderNo: "NGP/26-27/900", isActive: "Y" });
    expect(await storedClaim(billSettledClaimId("OLDBILL0000000000001"))).toMatchObject({ amount: 0, limitAmount: 1000, isActive: "Y" });
    expect(await storedClaim(await lrNumberClaimId("OLD-1"))).toMatchObject({ holderId: OLD_ID });
    expect(await storedClaim(await lrNumberClaimId("OLD-2"))).toMatchObject({ holderId: puneLr.id });
    // Done for good on this computer.
    expect(await makeMissingClaims()).toEqual({ made: 0, found: 0, done: true });

    // Pune, not having pulled the old bill, is told it holds the LR; the free old LR is billed.
    await onComputer("pune");
    await runPullCycle(() => false, false, [CONSIGNMENTS]);
    await expect(saveBill(await draftFor([OLD_ID]))).rejects.toThrow(claimMessages.lrOnBill("OLD-1", "NGP/26-27/900"));
    const bill = await saveBill(await draftFor([FREE_ID]));
    expect(await storedClaim(billLrClaimId(FREE_ID))).toMatchObject({ holderId: bill.id, isActive: "Y" });
  });
});
