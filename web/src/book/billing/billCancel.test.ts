// Cancelling a freight bill, against the real haulvane-server and the real bridge on two
// computers of one company: undone on the bill's own day while its period is open, so a
// statement of any period reads as if it had not been made; undone by a credit note (its own
// series, dated the day of cancelling, reversing the bill's entries) once the books are locked
// up to the bill's day, the locked period left as it was reported.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../cloud/cloudStore";
import { runPullCycle } from "../../cloud/pullLoop";
import { insertRecord } from "../../db/database";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { runSchemaCheck } from "../../db/upkeep";
import { localStore } from "../../platform/storage";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { useCloudAndComputers } from "../../testing/syncTestKit";
import { NUMBER_PREFIX_KEY } from "../consignments/numberSeries";
import { changeLine, newConsignment, newItemLine, saveLr, withConsignmentId, withTotals } from "../consignments/shipmentData";
import { getOpenBills } from "../money/receiptData";
import { BookLedgers, ENTRIES } from "../postings/postings";
import { getStatement } from "../reports/statementData";
import { BILLS, BILL_LINES, CREDIT_NOTE_GROUP, cancelBill, getBill, getBillList, getBillableLrs, saveBill } from "./billData";
import { PREFERENCE_TABLE, defaultBookSettings, loadBookSettings, saveBookSettings, type BookSettings } from "./bookSettings";

const COMPANY = "billcancelco";
const computers = useCloudAndComputers(["nagpur", "pune"]);
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);
const DAY = 86_400_000;
const PREFIX: { readonly [name: string]: string } = { nagpur: "NGP", pune: "PNQ" };

async function onComputer(name: "nagpur" | "pune"): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
  localStore().setItem(NUMBER_PREFIX_KEY, PREFIX[name]!);
}

const FCM: BookSettings = { ...defaultBookSettings, gstMode: "FCM", gstRate: 12, companyStateCode: "27" };

let partyCount = 0;
/** A party of its own for each test, so its statement holds that test's bills only. */
async function newParty(): Promise<DbRecord> {
  partyCount += 1;
  const party: DbRecord = { id: `CANCELPARTY${partyCount}`, ledgerName: `NAGPUR FABRICS ${partyCount}`, cid: COMPANY, groupName: "SUNDRY DEBTOR", ledgerGstIn: "27AAACN1234F1Z5", openingBalance: 0, isActive: "Y" };
  expect(await insertRecord("APP_LEDGER_MASTER", party)).toBe(1);
  return party;
}

/** A bill of one ₹10,000 TBB LR (₹11,200 with CGST and SGST at 6% each) dated `billDate`. */
async function billOfTenThousand(party: DbRecord, lrNo: string, billDate: number) {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cloth rolls", weightKg: "500" }, "qty", "10"), "rate", "1000");
  const lr = await withConsignmentId(
    withTotals({ ...newConsignment(), lrNo, lrDate: billDate - 5 * DAY, paymentMode: "TBB", billingPartyId: party.id, routeName: "Nagpur to Surat" }, [line]),
  );
  const saved = await saveLr(lr, [line]);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  const lrs = (await getBillableLrs(String(party.id), D(4, 1), D(12, 31))).filter((found) => found.id === lr.id);
  const bill = await saveBill({ party, lrs, billDate, dueDate: billDate, fromDate: D(4, 1), toDate: D(12, 31), narration: "", settings: FCM, companyStateCode: "27" });
  return { ...bill, lrId: String(lr.id) };
}

/** The party's balance at the end of `day`. */
async function balanceOn(party: DbRecord, day: number): Promise<number> {
  return (await getStatement(String(party.id), D(4, 1), day))!.closing;
}

const entriesOf = (voucherId: string) =>
  new SelectQueryBuilder().from(ENTRIES).where("id LIKE ? AND isActive = 'Y'", [`${voucherId}%`]).orderBy("id").getRows<DbRecord>();

/** Locks the books up to `day`, saved on the last day of the year the tests' days lie in. */
const lockBooksUpTo = async (day: number) => {
  await saveBookSettings({ ...(await loadBookSettings()), booksLockedUpTo: day }, undefined, D(12, 31));
};

beforeAll(async () => {
  for (const name of ["nagpur", "pune"] as const) {
    await onComputer(name);
    await runSchemaCheck();
  }
}, 60_000);

beforeEach(async () => {
  await onComputer("nagpur");
  captureConsole();
  await lockBooksUpTo(0);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("cancelling a bill", () => {
  const BILL_DAY = D(11, 20);
  const CANCEL_DAY = D(12, 15);

  // First: the company's first credit notes, numbered from 1.
  it("in locked books makes a credit note of the next number, reversing the bill's entries on its own day, seen on the other computer too", async () => {
    const party = await newParty();
    const first = await billOfTenThousand(party, "CN-1", D(10, 5));
    const second = await billOfTenThousand(party, "CN-2", D(11, 6));
    await lockBooksUpTo(D(11, 30));
    expect(await loadBookSettings()).toMatchObject({ booksLockedUpTo: D(11, 30) });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_booksLockedUpTo")).toMatchObject({ configNo: D(11, 30), configValue: "30-11-2026" });
    // Never beyond today: no bill of the locked days could be undone then.
    await expect(saveBookSettings({ ...(await loadBookSettings()), booksLockedUpTo: D(12, 20) }, undefined, D(12, 18))).rejects.toThrow(
      "The books can be locked up to today (18-12-2026) at the most.",
    );
    expect((await loadBookSettings()).booksLockedUpTo).toBe(D(11, 30));

    const one = await cancelBill(first.id, D(12, 10));
    const two = await cancelBill(second.id, D(12, 15));
    expect([one.creditNote?.vchNo, two.creditNote?.vchNo]).toEqual(["NGP/CN/26-27/1", "NGP/CN/26-27/2"]);
    const noteId = two.creditNote!.id;
    expect(await getCloudRecord(BILLS, noteId)).toMatchObject({
      vchGroup: CREDIT_NOTE_GROUP,
      vchNo: "NGP/CN/26-27/2",
      longDate: D(12, 15),
      parentId: second.id,
      parentVChNo: second.vchNo,
      ledgerId: party.id,
      taxableValue: 10000,
      taxAmount: 1200,
      grandTotal: 11200,
      isActive: "Y",
    });
    expect(await getCloudRecord(BILLS, second.id)).toMatchObject({ returnVChId: noteId, returnVchNo: "NGP/CN/26-27/2", returnAdjustedOn: D(12, 15) });
    // The bill's entries stay as they were; the credit note's own entries undo them on its day.
    expect((await entriesOf(second.id)).every((entry) => entry.longDate === D(11, 6) && /E\d+$/.test(String(entry.id)))).toBe(true);
    expect((await entriesOf(noteId)).map((entry) => [entry.ledgerId, entry.debit, entry.credit, entry.longDate, entry.vchType, entry.vchNo])).toEqual([
      [party.id, 0, 11200, D(12, 15), "Credit Note", "NGP/CN/26-27/2"],
      [BookLedgers.FREIGHT_INCOME.id, 10000, 0, D(12, 15), "Credit Note", "NGP/CN/26-27/2"],
      [BookLedgers.OUTPUT_CGST.id, 600, 0, D(12, 15), "Credit Note", "NGP/CN/26-27/2"],
      [BookLedgers.OUTPUT_SGST.id, 600, 0, D(12, 15), "Credit Note", "NGP/CN/26-27/2"],
    ]);
    expect(await balanceOn(party, D(12, 9))).toBe(22400);
    expect(await balanceOn(party, D(12, 14))).toBe(11200);
    expect(await balanceOn(party, D(12, 15))).toBe(0);

    // The bill's page shows its credit note, also when opened by the credit note's id.
    expect((await getBill(second.id))?.creditNote).toMatchObject({ id: noteId, vchNo: "NGP/CN/26-27/2" });
    expect((await getBill(noteId))?.header.id).toBe(second.id);
    // The database's credit note register (the GST data of credit notes) lists them with their tax.
    const register = await new SelectQueryBuilder().from("VIEW_CR_NOTE").where("ledgerId = ?", [String(party.id)]).orderBy("vchNo").getRows<DbRecord>();
    expect(register.map((row) => [row.vchNo, row.taxableValue, row.taxAmount, row.grandTotal, row.ledgerName, row.parentVChNo])).toEqual([
      ["NGP/CN/26-27/1", 10000, 1200, 11200, party.ledgerName, first.vchNo],
      ["NGP/CN/26-27/2", 10000, 1200, 11200, party.ledgerName, second.vchNo],
    ]);
    // The bill list holds the credit notes as amounts taken back.
    const listed = (await getBillList()).filter((row) => row.partyId === party.id);
    expect(listed.map((row) => [row.vchNo, row.total, row.status])).toEqual([
      ["NGP/CN/26-27/2", -11200, `Credit note of ${second.vchNo}`],
      ["NGP/CN/26-27/1", -11200, `Credit note of ${first.vchNo}`],
      [second.vchNo, 11200, "Credited"],
      [first.vchNo, 11200, "Credited"],
    ]);

    await onComputer("pune");
    for (const result of await runPullCycle()) expect(result.cloudError).toBeUndefined();
    expect((await getBill(first.id))?.creditNote?.vchNo).toBe("NGP/CN/26-27/1");
    expect((await loadBookSettings()).booksLockedUpTo).toBe(D(11, 30));
    expect(await entriesOf(noteId)).toHaveLength(4);
  });

  it.each([
    { books: "not locked", lock: 0, credited: false },
    { books: "locked up to the day before the bill", lock: BILL_DAY - DAY, credited: false },
    { books: "locked up to the bill's day", lock: BILL_DAY, credited: true },
    { books: "locked up to a later day", lock: D(11, 30), credited: true },
  ])("with the books $books", async ({ lock, credited }) => {
    const party = await newParty();
    const bill = await billOfTenThousand(party, `CX-${partyCount}`, BILL_DAY);
    await lockBooksUpTo(lock);
    const done = await cancelBill(bill.id, CANCEL_DAY);
    expect(done.creditNote !== undefined).toBe(credited);
    expect(await getCloudRecord(BILLS, bill.id)).toMatchObject({ isActive: "N", vchStatus: credited ? "Credit Note" : "Cancelled" });
    expect(await getCloudRecord(BILL_LINES, `${bill.id}L1`)).toMatchObject({ isActive: "N" });
    // Either way the bill is no longer open and its LR can be billed again.
    expect(await getOpenBills(String(party.id))).toEqual([]);
    expect((await getBillableLrs(String(party.id), D(4, 1), D(12, 31))).map((lr) => lr.id)).toEqual([bill.lrId]);
    expect(await balanceOn(party, CANCEL_DAY)).toBe(0);
    if (credited) {
      // The locked period stays as reported: the party owes the bill until the credit note's day.
      expect(await balanceOn(party, CANCEL_DAY - DAY)).toBe(11200);
    } else {
      // Undone on the bill's own day: no statement of any later day shows the bill.
      expect(await balanceOn(party, BILL_DAY)).toBe(0);
      expect(await balanceOn(party, CANCEL_DAY - DAY)).toBe(0);
      const reversals = (await entriesOf(bill.id)).filter((entry) => /X\d+$/.test(String(entry.id)));
      expect(reversals.map((entry) => [entry.ledgerId, entry.debit, entry.credit, entry.longDate])).toEqual([
        [party.id, 0, 11200, BILL_DAY],
        [BookLedgers.FREIGHT_INCOME.id, 10000, 0, BILL_DAY],
        [BookLedgers.OUTPUT_CGST.id, 600, 0, BILL_DAY],
        [BookLedgers.OUTPUT_SGST.id, 600, 0, BILL_DAY],
      ]);
    }
  });

  it("refuses a new bill dated within the locked books, writing nothing", async () => {
    const party = await newParty();
    const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cloth rolls" }, "qty", "1"), "rate", "500");
    const lr = await withConsignmentId(withTotals({ ...newConsignment(), lrNo: `LK-${partyCount}`, lrDate: D(11, 20), paymentMode: "TBB", billingPartyId: party.id }, [line]));
    expect(await saveLr(lr, [line])).not.toBe(0);
    const lrs = await getBillableLrs(String(party.id), D(4, 1), D(12, 31));
    const draft = { party, lrs, billDate: D(11, 25), dueDate: D(11, 25), fromDate: D(4, 1), toDate: D(12, 31), narration: "", settings: { ...FCM, booksLockedUpTo: D(11, 30) }, companyStateCode: "27" };
    await expect(saveBill(draft)).rejects.toThrow("The books are locked up to 30-11-2026: a bill dated 25-11-2026 cannot be made. Date it after 30-11-2026.");
    expect(await getOpenBills(String(party.id))).toEqual([]);
  });

  it.each([
    { name: "dated before the bill", day: D(11, 1), message: "The credit note cannot be dated before bill" },
    { name: "dated within the locked books", day: D(11, 25), message: "The books are locked up to 30-11-2026: a credit note dated 25-11-2026 cannot be made." },
  ])("refuses a credit note $name, writing nothing", async ({ day, message }) => {
    const party = await newParty();
    const bill = await billOfTenThousand(party, `CR-${partyCount}`, D(11, 10));
    await lockBooksUpTo(D(11, 30));
    await expect(cancelBill(bill.id, day)).rejects.toThrow(message);
    expect(await getCloudRecord(BILLS, bill.id)).toMatchObject({ isActive: "Y", vchStatus: "Active" });
    expect((await getOpenBills(String(party.id))).map((open) => open.vchNo)).toEqual([bill.vchNo]);
    expect(await balanceOn(party, D(12, 31))).toBe(11200);
  });
});
