// The books against the real haulvane-server (cloud store) and the real bridge (SQLite) on two
// computers of one company: freight bills under each GST setting and their postings, an LR on
// at most one bill (also across computers), receipts settled oldest first, "Paid" and "To Pay"
// LRs posted and settled by receipts, payments to suppliers, cancelling bills, receipts and
// payments, two computers posting to one party at once, statements and ageing.
import { collection, getDocs } from "firebase/firestore/lite";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord, initCloudClient, requireCompanyDocument } from "../../cloud/cloudStore";
import { listWaitingChanges, sendWaitingChanges } from "../../cloud/outbox";
import { getTableCursor, pullTable } from "../../cloud/pullLoop";
import { updateSyncStatus } from "../../cloud/syncStatus";
import { insertRecord } from "../../db/database";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { runSchemaCheck } from "../../db/upkeep";
import { localStore } from "../../platform/storage";
import { captureConsole } from "../../testing/consoleCapture";
import { signIn } from "../../testing/bridgeFixture";
import { cloudDocuments, useCloudAndComputers, watchStoreTraffic } from "../../testing/syncTestKit";
import { testCloudClient } from "../../testing/testCloudSession";
import { unreachableHost } from "../../testing/unreachableHost";
import { NUMBER_PREFIX_KEY } from "../consignments/numberSeries";
import { changeLine, newConsignment, newItemLine, saveConsignment, withConsignmentId, withTotals } from "../consignments/shipmentData";
import { currentBalance } from "../ledgers/ledgerData";
import { dayFieldText } from "../common/typedValues";
import { loadLedgerPage } from "../ledgers/ledgerData";
import {
  PREFERENCE_TABLE,
  currentBillSettings,
  defaultBookSettings,
  loadBookSettings,
  saveBookSettings,
  type BookSettings,
} from "../billing/bookSettings";
import {
  BILLS,
  BILL_LINES,
  cancelBill,
  getBillableLrs,
  getBill,
  saveBill,
  type BillDraft,
} from "../billing/billData";
import { BookLedgers, ENTRIES, entryRecords, postedBalance, reversalRecords } from "../postings/postings";
import { lrPostingWrites } from "../postings/lrPostings";
import { AC_VOUCHERS, allocateOldestFirst, cancelReceipt, getOpenBills, getReceiptItems, getReceiptList, saveReceipt } from "./receiptData";
import { cancelPayment, getPaymentItems, getPaymentList, savePayment } from "./paymentData";
import { prepareWrite, saveWrites } from "../../cloud/saveRule";
import { balanceText, getStatement } from "../reports/statementData";
import { bucketOf, daysPast, getOutstanding } from "../reports/outstandingData";

const COMPANY = "booksco";
const computers = useCloudAndComputers(["nagpur", "pune"]);
const DAY = 86_400_000;
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);

async function onComputer(name: string, prefix: string): Promise<void> {
  computers.use(name);
  signIn(COMPANY);
  localStore().setItem(NUMBER_PREFIX_KEY, prefix);
}

const party = (id: string, ledgerName: string, fields: DbRecord = {}): DbRecord => ({
  id,
  ledgerName,
  cid: COMPANY,
  groupName: "SUNDRY DEBTOR",
  openingBalance: 0,
  isActive: "Y",
  ...fields,
});

const PARTIES = {
  local: party("PARTYLOCAL", "MAHA TEXTILES", { ledgerGstIn: "27AAACM1234F1Z5" }),
  outside: party("PARTYKA", "MYSORE SILK MILLS", { ledgerState: "KARNATAKA" }),
  unregistered: party("PARTYRCM", "VIDARBHA COTTON", { extField1: "15" }),
  cash: party("CASHBOOK", "CASH", { groupName: "CASH IN HAND" }),
};

/** Books a TBB LR through the shipment save; returns it as a bill line. */
async function bookTbb(lrNo: string, partyId: string, amount: number, lrDate = D(12, 1), fields: DbRecord = {}) {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cotton bales", weightKg: "100" }, "qty", "4"), "rate", String(amount / 4));
  const consignment = withTotals(
    { ...newConsignment(), lrNo, lrDate, paymentMode: "TBB", billingPartyId: partyId, routeName: "Nagpur to Pune", ...fields },
    [line],
  );
  const saved = await saveConsignment(consignment, [line]);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  return String(saved.consignment.id);
}

const settings = (changes: Partial<BookSettings>): BookSettings => ({ ...defaultBookSettings, companyStateCode: "27", ...changes });

async function draftFor(partyRecord: DbRecord, lrIds: string[], changes: Partial<BillDraft> = {}): Promise<BillDraft> {
  const lrs = (await getBillableLrs(String(partyRecord.id), D(4, 1), D(12, 31))).filter((lr) => lrIds.includes(lr.id));
  return {
    party: partyRecord,
    lrs,
    billDate: D(12, 10),
    dueDate: D(12, 10),
    fromDate: D(4, 1),
    toDate: D(12, 31),
    narration: "",
    settings: settings({}),
    companyStateCode: "27",
    ...changes,
  };
}

const entriesOf = (voucherId: string) =>
  new SelectQueryBuilder().from(ENTRIES).where("id LIKE ?", [`${voucherId}%`]).orderBy("id").getRows<DbRecord>();

const pullAll = async () => {
  for (const table of ["APP_LEDGER_MASTER", "APP_LEDGER_ACCOUNT", "LOGISTICS_CONSIGNMENTS", "INV_VOUCHER_MASTER", "INV_VOUCHER_ITEM", "APP_AC_VOUCHER"]) {
    const result = await pullTable(table);
    expect(result.cloudError, table).toBeUndefined();
  }
};

beforeAll(async () => {
  for (const name of ["nagpur", "pune"]) {
    await onComputer(name, name === "nagpur" ? "NGP" : "PNQ");
    await runSchemaCheck();
    for (const record of Object.values(PARTIES)) expect(await insertRecord("APP_LEDGER_MASTER", record)).toBe(1);
  }
}, 60_000);

beforeEach(async () => {
  await onComputer("nagpur", "NGP");
  captureConsole();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("freight bills and their postings", () => {
  it.each([
    {
      name: "forward charge, same state: CGST and SGST",
      partyRecord: PARTIES.local,
      gst: { gstMode: "FCM", gstRate: 12 } as const,
      lrs: [1000, 2500.5],
      expected: { taxable: 3500.5, tax: 420.06, total: 3920.56, interState: "N", rcm: "N" },
      credits: { [BookLedgers.FREIGHT_INCOME.id]: 3500.5, [BookLedgers.OUTPUT_CGST.id]: 210.03, [BookLedgers.OUTPUT_SGST.id]: 210.03 },
    },
    {
      name: "forward charge, other state: IGST",
      partyRecord: PARTIES.outside,
      gst: { gstMode: "FCM", gstRate: 5 } as const,
      lrs: [1200, 800],
      expected: { taxable: 2000, tax: 100, total: 2100, interState: "Y", rcm: "N" },
      credits: { [BookLedgers.FREIGHT_INCOME.id]: 2000, [BookLedgers.OUTPUT_IGST.id]: 100 },
    },
    {
      name: "reverse charge: no tax on the bill",
      partyRecord: PARTIES.unregistered,
      gst: { gstMode: "RCM", gstRate: 12 } as const,
      lrs: [700, 300],
      expected: { taxable: 1000, tax: 0, total: 1000, interState: "N", rcm: "Y" },
      credits: { [BookLedgers.FREIGHT_INCOME.id]: 1000 },
    },
  ])("$name", async ({ partyRecord, gst, lrs, expected, credits }) => {
    const partyId = String(partyRecord.id);
    const ids: string[] = [];
    for (const [index, amount] of lrs.entries()) ids.push(await bookTbb(`GST-${partyId}-${index}`, partyId, amount));
    const before = new Map<string, number>();
    for (const ledgerId of [partyId, ...Object.keys(credits)]) before.set(ledgerId, await postedBalance(ledgerId));

    const draft = await draftFor(partyRecord, ids, { settings: settings(gst) });
    expect(draft.lrs.map((lr) => lr.id)).toEqual(ids);
    const saved = await saveBill(draft);
    expect(saved.vchNo).toMatch(/^NGP\/26-27\/\d+$/);

    const header = await getCloudRecord(BILLS, saved.id);
    expect(header).toMatchObject({
      vchNo: saved.vchNo,
      ledgerId: partyId,
      taxableValue: expected.taxable,
      taxAmount: expected.tax,
      grandTotal: expected.total,
      isInterState: expected.interState,
      isGstRcm: expected.rcm,
      isActive: "Y",
    });
    const entries = await entriesOf(saved.id);
    expect(entries.find((entry) => entry.ledgerId === partyId)).toMatchObject({ debit: expected.total, credit: 0, vchNo: saved.vchNo });
    const credited = Object.fromEntries(entries.filter((entry) => entry.ledgerId !== partyId).map((entry) => [entry.ledgerId, entry.credit]));
    expect(credited).toEqual(credits);
    // Debits equal credits.
    const sum = entries.reduce((total, entry) => total + Number(entry.debit) - Number(entry.credit), 0);
    expect(Math.abs(sum)).toBeLessThan(0.001);

    expect((await postedBalance(partyId)) - before.get(partyId)!).toBeCloseTo(expected.total, 2);
    for (const [ledgerId, amount] of Object.entries(credits)) {
      expect(before.get(ledgerId)! - (await postedBalance(ledgerId))).toBeCloseTo(amount, 2);
    }
    // The ledger list's current balance includes the postings.
    const page = await loadLedgerPage({ search: String(partyRecord.ledgerName), limit: 10, offset: 0 });
    expect(currentBalance(page.rows.find((row) => row.id === partyId)!)).toBeCloseTo(await postedBalance(partyId), 2);
  });

  it("takes the due date from the party's credit days and numbers bills per financial year", async () => {
    const id = await bookTbb("DUE-1", "PARTYRCM", 500, D(3, 20));
    const march = await saveBill(await draftFor(PARTIES.unregistered, [], {
      lrs: (await getBillableLrs("PARTYRCM", D(1, 1), D(3, 31))).filter((lr) => lr.id === id),
      billDate: D(3, 31),
      dueDate: D(3, 31) + 15 * DAY,
    }));
    expect(march.vchNo).toBe("NGP/25-26/1");
    expect((await getCloudRecord(BILLS, march.id)).dueDate).toBe(D(4, 15));
  });

  it("keeps bill numbers within the 16 characters of an invoice number: a longer prefix kept from before is refused, naming the fix", async () => {
    await onComputer("nagpur", "NAGPUR01");
    const id = await bookTbb("LONG-1", "PARTYLOCAL", 300, D(12, 3));
    const draft = await draftFor(PARTIES.local, [id]);
    // The ninth bill of the series still fits (8 + 7 + 1 characters); the tenth does not.
    expect(await insertRecord(BILLS, { id: "LONGPREFIXBILL9", vchNo: "NAGPUR01/26-27/9", prefix: "NAGPUR01/26-27/", isActive: "N" })).toBe(1);
    await expect(saveBill(draft)).rejects.toThrow(
      "The bill number NAGPUR01/26-27/10 would have 17 characters; a GST invoice number has at most 16. Set this PC's number prefix to at most 5 letters or digits (Series, on the shipment page).",
    );
    expect((await getBillableLrs("PARTYLOCAL", D(4, 1), D(12, 31))).map((lr) => lr.id)).toContain(id);
    await onComputer("nagpur", "NAGPR");
    const bill = await saveBill(draft);
    expect(bill.vchNo).toBe("NAGPR/26-27/1");
    expect(bill.vchNo.length).toBeLessThanOrEqual(16);
  });

  it("refuses a bill dated before one of its LRs and writes nothing", async () => {
    const id = await bookTbb("EARLY-1", "PARTYLOCAL", 700, D(12, 20));
    const draft = await draftFor(PARTIES.local, [id], { billDate: D(12, 10), dueDate: D(12, 10) });
    await expect(saveBill(draft)).rejects.toThrow(
      `The bill date ${dayFieldText(D(12, 10))} is before LR EARLY-1 dated ${dayFieldText(D(12, 20))}: a bill cannot be dated before its LRs.`,
    );
    expect((await getBillableLrs("PARTYLOCAL", D(4, 1), D(12, 31))).map((lr) => lr.id)).toContain(id);
    const onTheDay = await saveBill({ ...draft, billDate: D(12, 20), dueDate: D(12, 20) });
    expect((await getBill(onTheDay.id))?.lines.map((line) => line.lrNo)).toEqual(["EARLY-1"]);
  });

  it("puts an LR on one active bill only, also from another computer after a pull, and frees it when the bill is cancelled", async () => {
    const first = await bookTbb("TWICE-1", "PARTYLOCAL", 900);
    const second = await bookTbb("TWICE-2", "PARTYLOCAL", 100);
    const draft = await draftFor(PARTIES.local, [first, second]);
    const bill = await saveBill(draft);
    expect((await getBillableLrs("PARTYLOCAL", D(4, 1), D(12, 31))).map((lr) => lr.id)).not.toContain(first);
    // The same ticked list saved again is refused, and nothing is written.
    await expect(saveBill(draft)).rejects.toThrow("Already on another bill: LR TWICE-1, TWICE-2.");

    await onComputer("pune", "PNQ");
    await pullAll();
    expect((await getBill(bill.id))?.lines.map((line) => line.lrNo)).toEqual(["TWICE-1", "TWICE-2"]);
    await expect(saveBill({ ...draft, party: PARTIES.local })).rejects.toThrow(/Already on another bill/);
    const partyBefore = await postedBalance("PARTYLOCAL");

    // Cancelling frees the LRs and reverses the entries.
    await cancelBill(bill.id, D(12, 12));
    expect(await getCloudRecord(BILLS, bill.id)).toMatchObject({ isActive: "N", vchStatus: "Cancelled" });
    expect(await getCloudRecord(BILL_LINES, `${bill.id}L1`)).toMatchObject({ isActive: "N" });
    expect(partyBefore - (await postedBalance("PARTYLOCAL"))).toBeCloseTo(1000, 2);
    const entries = await entriesOf(bill.id);
    expect(entries.filter((entry) => /X\d$/.test(String(entry.id))).map((entry) => [entry.ledgerId, entry.debit, entry.credit])).toEqual([
      ["PARTYLOCAL", 0, 1000],
      [BookLedgers.FREIGHT_INCOME.id, 1000, 0],
    ]);
    const free = (await getBillableLrs("PARTYLOCAL", D(4, 1), D(12, 31))).map((lr) => lr.id);
    expect(free).toEqual(expect.arrayContaining([first, second]));
    const again = await saveBill({ ...draft, billDate: D(12, 13), dueDate: D(12, 13) });
    expect(again.vchNo).toBe("PNQ/26-27/1");
    await expect(cancelBill(bill.id, D(12, 14))).rejects.toThrow("already cancelled");
  });
});

describe("receipts", () => {
  it("settles two bills oldest first and keeps the rest on account", async () => {
    const partyRecord = party("PARTYRCPT", "DECCAN AGRO");
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    const older = await bookTbb("RC-1", "PARTYRCPT", 4000, D(10, 1));
    const newer = await bookTbb("RC-2", "PARTYRCPT", 6000, D(11, 1));
    const rcm = settings({ gstMode: "RCM" });
    const all = await getBillableLrs("PARTYRCPT", D(4, 1), D(12, 31));
    const billNew = await saveBill({ ...(await draftFor(partyRecord, [])), lrs: all.filter((lr) => lr.id === newer), billDate: D(11, 5), dueDate: D(11, 5), settings: rcm });
    const billOld = await saveBill({ ...(await draftFor(partyRecord, [])), lrs: all.filter((lr) => lr.id === older), billDate: D(10, 5), dueDate: D(10, 5), settings: rcm });

    const open = await getOpenBills("PARTYRCPT");
    expect(open.map((bill) => bill.vchNo)).toEqual([billOld.vchNo, billNew.vchNo]);
    const { allocations, onAccount } = allocateOldestFirst(12500, open);
    expect([...allocations.values()]).toEqual([4000, 6000]);
    expect(onAccount).toBe(2500);

    const receipt = await saveReceipt({
      party: partyRecord,
      date: D(12, 5),
      amount: 12500,
      account: PARTIES.cash,
      mode: "Cash",
      instNo: "",
      instDate: 0,
      narration: "Received at Nagpur office",
      allocations,
    });
    expect(receipt.onAccount).toBe(2500);
    expect(await getOpenBills("PARTYRCPT")).toEqual([]);
    const rows = await new SelectQueryBuilder().from(AC_VOUCHERS).where("id LIKE ?", [`${receipt.id}%`]).orderBy("id").getRows<DbRecord>();
    expect(rows.map((row) => [row.refType, row.refNo, row.amount, row.drLedgerId, row.crLedgerId, row.vchNo])).toEqual([
      ["Agst Ref", billOld.vchNo, 4000, "CASHBOOK", "PARTYRCPT", receipt.vchNo],
      ["Agst Ref", billNew.vchNo, 6000, "CASHBOOK", "PARTYRCPT", receipt.vchNo],
      ["On Account", "", 2500, "CASHBOOK", "PARTYRCPT", receipt.vchNo],
    ]);
    expect(await postedBalance("PARTYRCPT")).toBe(-2500);
    // A bill with money against it is not cancelled.
    await expect(cancelBill(billOld.id, D(12, 6))).rejects.toThrow(/received against this bill/);
    // More than a bill's balance is refused.
    await expect(
      saveReceipt({ party: partyRecord, date: D(12, 6), amount: 10, account: PARTIES.cash, mode: "Cash", instNo: "", instDate: 0, narration: "", allocations: new Map([[billOld.id, 10]]) }),
    ).rejects.toThrow(/no longer open/);
  });
});

describe("cash received from one party", () => {
  it("refuses cash of ₹2,00,000 or more in a day, counting the day's earlier cash receipts, and takes the same by bank", async () => {
    const partyRecord = party("PARTYCASH", "KAMPTEE TRADERS");
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    const receipt = (amount: number, mode: "Cash" | "Bank", date = D(12, 8)) =>
      saveReceipt({ party: partyRecord, date, amount, account: PARTIES.cash, mode, instNo: "", instDate: 0, narration: "", allocations: new Map() });
    const voucherCount = async () => (await new SelectQueryBuilder().from(AC_VOUCHERS).where("crLedgerId = ?", ["PARTYCASH"]).getRows<DbRecord>()).length;

    await expect(receipt(200000, "Cash")).rejects.toThrow(/^Cash of ₹2,00,000.00 from KAMPTEE TRADERS on 08\/12\/2026 is not allowed/);
    expect(await voucherCount()).toBe(0);
    await receipt(150000, "Cash");
    await expect(receipt(50000, "Cash")).rejects.toThrow("(₹50,000.00 with ₹1,50,000.00 already received in cash that day)");
    // By bank, or in cash on another day, the same amount is taken.
    await receipt(50000, "Bank");
    await receipt(50000, "Cash", D(12, 9));
    await expect(receipt(1e10, "Bank")).rejects.toThrow("The amount is more than ₹99,99,99,999.99, the largest amount the book takes.");
    expect(await voucherCount()).toBe(3);
  });
});

/** Books a "Paid" or "To Pay" LR through the shipment save with its postings (or, as LRs booked before LRs posted, without). */
async function bookCharged(lrNo: string, amount: number, fields: DbRecord, withPostings = true): Promise<DbRecord> {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Yarn cones", weightKg: "50" }, "qty", "4"), "rate", String(amount / 4));
  const consignment = await withConsignmentId(withTotals({ ...newConsignment(), lrNo, lrDate: D(12, 2), routeName: "Nagpur to Pune", ...fields }, [line]));
  const saved = await saveConsignment(consignment, [line], [], withPostings ? lrPostingWrites : undefined);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  return saved.consignment;
}

const cashReceipt = (partyRecord: DbRecord, amount: number, allocations: Map<string, number>, date = D(12, 5)) =>
  saveReceipt({ party: partyRecord, date, amount, account: PARTIES.cash, mode: "Cash", instNo: "", instDate: 0, narration: "", allocations });

const rowsOf = (voucherId: string) =>
  new SelectQueryBuilder().from(AC_VOUCHERS).where("id LIKE ?", [`${voucherId}A%`]).orderBy("id").getRows<DbRecord>();

describe("Paid and To Pay LRs", () => {
  beforeAll(async () => {
    for (const record of [party("PARTYPAID", "ORANGE CITY MILLS"), party("PARTYTOPAY", "PUNE FABRICS"), party("PARTYOTHER", "WARDHA GINNERS")]) {
      await insertRecord("APP_LEDGER_MASTER", record);
    }
  });

  it.each<{ name: string; fields: DbRecord; payer: string }>([
    { name: "a Paid LR is due from its consignor", fields: { paymentMode: "Paid", consignorId: "PARTYPAID", consigneeId: "PARTYOTHER" }, payer: "PARTYPAID" },
    { name: "a To Pay LR is due from its consignee", fields: { paymentMode: "To Pay", consignorId: "PARTYOTHER", consigneeId: "PARTYTOPAY" }, payer: "PARTYTOPAY" },
    { name: "an LR naming a billing party is due from it", fields: { paymentMode: "To Pay", consignorId: "PARTYOTHER", consigneeId: "PARTYTOPAY", billingPartyId: "PARTYPAID" }, payer: "PARTYPAID" },
  ])("$name: posted when booked, open until a receipt settles it", async ({ name, fields, payer }) => {
    const lrNo = `CH-${name.length}`;
    const before = await postedBalance(payer);
    const incomeBefore = await postedBalance(BookLedgers.FREIGHT_INCOME.id);
    const lr = await bookCharged(lrNo, 1200, fields);
    const lrId = String(lr.id);
    expect((await entriesOf(lrId)).map((entry) => [entry.id, entry.ledgerId, entry.debit, entry.credit, entry.vchNo, entry.isActive])).toEqual([
      [`${lrId}E1`, payer, 1200, 0, lrNo, "Y"],
      [`${lrId}E2`, BookLedgers.FREIGHT_INCOME.id, 0, 1200, lrNo, "Y"],
    ]);
    expect((await getCloudRecord(ENTRIES, `${lrId}E1`)).debit).toBe(1200);
    expect((await postedBalance(payer)) - before).toBe(1200);
    expect(incomeBefore - (await postedBalance(BookLedgers.FREIGHT_INCOME.id))).toBe(1200);
    const open = (await getReceiptItems(payer)).filter((item) => item.id === lrId);
    expect(open).toEqual([expect.objectContaining({ kind: "LR", vchNo: lrNo, total: 1200, balance: 1200, entryId: `${lrId}E1` })]);
    expect((await getReceiptItems("PARTYOTHER")).map((item) => item.id)).not.toContain(lrId);

    const receipt = await cashReceipt({ id: payer, ledgerName: payer }, 1200, new Map([[lrId, 1200]]));
    expect(receipt.onAccount).toBe(0);
    expect((await rowsOf(receipt.id)).map((row) => [row.refType, row.refNo, row.aeId, row.amount, row.crLedgerId])).toEqual([
      ["Agst Ref", lrNo, `${lrId}E1`, 1200, payer],
    ]);
    expect((await getReceiptItems(payer)).map((item) => item.id)).not.toContain(lrId);
    expect(await postedBalance(payer)).toBe(before);
  });

  it("posts an edited LR's new figures, stops posting when it is cancelled, and posts an older LR when a receipt settles it", async () => {
    const before = await postedBalance("PARTYTOPAY");
    const lr = await bookCharged("CH-EDIT", 1000, { paymentMode: "To Pay", consigneeId: "PARTYTOPAY" });
    const lrId = String(lr.id);
    // Saved again with a dearer line: the same two entries carry the new amount.
    const line = changeLine(changeLine({ ...newItemLine(), itemName: "Yarn cones" }, "qty", "3"), "rate", "500");
    expect(await saveConsignment(withTotals(lr, [line]), [line], [], lrPostingWrites)).not.toBe(0);
    expect((await entriesOf(lrId)).map((entry) => [entry.ledgerId, entry.debit, entry.credit])).toEqual([
      ["PARTYTOPAY", 1500, 0],
      [BookLedgers.FREIGHT_INCOME.id, 0, 1500],
    ]);
    expect((await postedBalance("PARTYTOPAY")) - before).toBe(1500);
    // Cancelled: the LR no longer posts and is no longer open.
    expect(await saveConsignment({ ...withTotals(lr, [line]), deliveryStatus: "Cancelled" }, [line], [], lrPostingWrites)).not.toBe(0);
    expect((await entriesOf(lrId)).map((entry) => entry.isActive)).toEqual(["N", "N"]);
    expect((await getCloudRecord(ENTRIES, `${lrId}E1`)).isActive).toBe("N");
    expect(await postedBalance("PARTYTOPAY")).toBe(before);
    expect((await getReceiptItems("PARTYTOPAY")).map((item) => item.id)).not.toContain(lrId);

    // An LR saved without postings is open all the same; the receipt settling it writes its posting.
    const older = await bookCharged("CH-OLD", 800, { paymentMode: "To Pay", consigneeId: "PARTYTOPAY" }, false);
    expect(await entriesOf(String(older.id))).toEqual([]);
    expect((await getReceiptItems("PARTYTOPAY")).find((item) => item.id === older.id)?.balance).toBe(800);
    await cashReceipt({ id: "PARTYTOPAY", ledgerName: "PUNE FABRICS" }, 800, new Map([[String(older.id), 800]]));
    expect((await entriesOf(String(older.id))).map((entry) => [entry.ledgerId, entry.debit, entry.credit])).toEqual([
      ["PARTYTOPAY", 800, 0],
      [BookLedgers.FREIGHT_INCOME.id, 0, 800],
    ]);
    expect(await postedBalance("PARTYTOPAY")).toBe(before);
  });
});

describe("payments to suppliers", () => {
  const supplier = party("SUPPLIERDSL", "SHREE DIESELS", { groupName: "SUNDRY CREDITOR", groupId: 25, openingBalance: -5000 });

  beforeAll(async () => {
    await onComputer("nagpur", "NGP");
    await insertRecord("APP_LEDGER_MASTER", supplier);
    // The supplier's bills, posted as credits with a bill reference; the third was undone.
    const writes = [];
    for (const [id, vchNo, date, amount] of [["SUPBILL1", "DB-1", D(11, 1), 3000], ["SUPBILL2", "DB-2", D(11, 10), 2000], ["SUPBILL3", "DB-3", D(11, 5), 700]] as const) {
      const entries = entryRecords({ id, vchType: "Purchase", vchGroup: "Purchase", vchNo, date }, [
        { suffix: "E1", ledgerId: "SUPPLIERDSL", debit: 0, credit: amount, particulars: "DIESEL", note: `Diesel ${vchNo}`, refType: "New Ref", refDueDate: "" },
      ]);
      if (id === "SUPBILL3") entries.push(...reversalRecords(entries, D(11, 6), "Purchase Cancelled", ""));
      for (const entry of entries) writes.push(await prepareWrite(ENTRIES, entry));
    }
    await saveWrites(writes);
  });

  const pay = (amount: number, allocations: Map<string, number>, date: number) =>
    savePayment({ party: supplier, date, amount, account: PARTIES.cash, mode: "Bank", instNo: "CHQ 4411", instDate: date, narration: "", allocations });
  const owed = async () => (await getPaymentItems("SUPPLIERDSL")).map((item) => [item.kind, item.vchNo, item.balance]);

  it("settles the opening balance and the oldest bills first, keeps the rest on account, and shows in the balances and the statement", async () => {
    expect(await owed()).toEqual([
      ["Opening", "Opening Balance", 5000],
      ["Purchase", "DB-1", 3000],
      ["Purchase", "DB-2", 2000],
    ]);
    const cashBefore = await postedBalance("CASHBOOK");
    const first = allocateOldestFirst(7000, await getPaymentItems("SUPPLIERDSL"));
    expect(first.onAccount).toBe(0);
    const one = await pay(7000, first.allocations, D(12, 1));
    expect(one.vchNo).toBe("NGP/PY/26-27/1");
    expect(await owed()).toEqual([
      ["Purchase", "DB-1", 1000],
      ["Purchase", "DB-2", 2000],
    ]);
    const second = allocateOldestFirst(4000, await getPaymentItems("SUPPLIERDSL"));
    const two = await pay(4000, second.allocations, D(12, 3));
    expect(two.onAccount).toBe(1000);
    expect(await owed()).toEqual([]);
    expect((await rowsOf(two.id)).map((row) => [row.vchType, row.refType, row.refNo, row.amount, row.drLedgerId, row.crLedgerId, row.Mode, row.instNo])).toEqual([
      [122, "Agst Ref", "DB-1", 1000, "SUPPLIERDSL", "CASHBOOK", "Bank", "CHQ 4411"],
      [122, "Agst Ref", "DB-2", 2000, "SUPPLIERDSL", "CASHBOOK", "Bank", "CHQ 4411"],
      [122, "On Account", "", 1000, "SUPPLIERDSL", "CASHBOOK", "Bank", "CHQ 4411"],
    ]);
    expect((await entriesOf(two.id)).map((entry) => [entry.ledgerId, entry.debit, entry.credit, entry.vchType])).toEqual([
      ["SUPPLIERDSL", 4000, 0, "Payment"],
      ["CASHBOOK", 0, 4000, "Payment"],
    ]);
    // Owed 10,000 (5,000 opening and two bills), paid 11,000: 1,000 paid ahead.
    const page = await loadLedgerPage({ search: "SHREE DIESELS", limit: 10, offset: 0 });
    expect(currentBalance(page.rows.find((row) => row.id === "SUPPLIERDSL")!)).toBe(1000);
    expect(cashBefore - (await postedBalance("CASHBOOK"))).toBe(11000);
    const statement = await getStatement("SUPPLIERDSL", D(4, 1), D(12, 31));
    expect(statement!.opening).toBe(-5000);
    expect(statement!.lines.filter((line) => line.vchType === "Payment").map((line) => [line.vchNo, line.debit])).toEqual([
      [one.vchNo, 7000],
      [two.vchNo, 4000],
    ]);
    expect(balanceText(statement!.closing)).toBe("1,000.00 Dr");
    expect((await getPaymentList()).filter((row) => row.partyName === "SHREE DIESELS").map((row) => [row.vchNo, row.amount, row.onAccount, row.status])).toEqual([
      [two.vchNo, 4000, 1000, "Active"],
      [one.vchNo, 7000, 0, "Active"],
    ]);
    await expect(pay(10, new Map([["SUPBILL1E1", 10]]), D(12, 4))).rejects.toThrow(/no longer open/);

    // Cancelled, the later payment's bills are owed again and its entries undone.
    await cancelPayment(two.id, D(12, 4));
    expect(await owed()).toEqual([
      ["Purchase", "DB-1", 1000],
      ["Purchase", "DB-2", 2000],
    ]);
    expect(cashBefore - (await postedBalance("CASHBOOK"))).toBe(7000);
    await expect(cancelPayment(two.id, D(12, 5))).rejects.toThrow("The payment is already cancelled.");
  });
});

describe("cancelling a receipt", () => {
  it("opens its bills and LRs again and restores the balances, on another computer after a pull too, and is refused a second time", async () => {
    const partyRecord = party("PARTYUNDO", "SATPUDA TRADERS");
    for (const name of ["nagpur", "pune"]) {
      await onComputer(name, name === "nagpur" ? "NGP" : "PNQ");
      await insertRecord("APP_LEDGER_MASTER", partyRecord);
    }
    await onComputer("nagpur", "NGP");
    const lrs = [await bookTbb("UNDO-1", "PARTYUNDO", 4000, D(10, 1)), await bookTbb("UNDO-2", "PARTYUNDO", 6000, D(11, 1))];
    const all = await getBillableLrs("PARTYUNDO", D(4, 1), D(12, 31));
    const bills = [];
    for (const [index, lrId] of lrs.entries()) {
      const day = index === 0 ? D(10, 5) : D(11, 5);
      bills.push(await saveBill({ ...(await draftFor(partyRecord, [])), lrs: all.filter((lr) => lr.id === lrId), billDate: day, dueDate: day, settings: settings({ gstMode: "RCM" }) }));
    }
    const toPay = await bookCharged("UNDO-3", 500, { paymentMode: "To Pay", consigneeId: "PARTYUNDO" });
    const openBefore = await getReceiptItems("PARTYUNDO");
    expect(openBefore.map((item) => [item.kind, item.balance])).toEqual([["Bill", 4000], ["Bill", 6000], ["LR", 500]]);
    const partyBefore = await postedBalance("PARTYUNDO");
    const cashBefore = await postedBalance("CASHBOOK");

    const { allocations } = allocateOldestFirst(11000, openBefore);
    const receipt = await cashReceipt(partyRecord, 11000, allocations, D(12, 8));
    expect(receipt.onAccount).toBe(500);
    expect(await getReceiptItems("PARTYUNDO")).toEqual([]);
    expect(await postedBalance("PARTYUNDO")).toBe(partyBefore - 11000);

    await cancelReceipt(receipt.id, D(12, 20));
    const rows = await rowsOf(receipt.id);
    expect(rows.map((row) => row.isActive)).toEqual(["N", "N", "N", "N"]);
    expect((await getCloudRecord(AC_VOUCHERS, `${receipt.id}A4`)).isActive).toBe("N");
    // The receipt's entries stay; two more undo them.
    expect((await entriesOf(receipt.id)).map((entry) => [String(entry.id).slice(-2), entry.ledgerId, entry.debit, entry.credit, entry.vchType, entry.isActive])).toEqual([
      ["E1", "PARTYUNDO", 0, 11000, "Receipt", "Y"],
      ["E2", "CASHBOOK", 11000, 0, "Receipt", "Y"],
      ["X1", "PARTYUNDO", 11000, 0, "Receipt Cancelled", "Y"],
      ["X2", "CASHBOOK", 0, 11000, "Receipt Cancelled", "Y"],
    ]);
    expect(await getReceiptItems("PARTYUNDO")).toEqual(openBefore);
    expect(await postedBalance("PARTYUNDO")).toBe(partyBefore);
    expect(await postedBalance("CASHBOOK")).toBe(cashBefore);
    expect((await getReceiptList()).find((row) => row.vchNo === receipt.vchNo)).toMatchObject({ id: receipt.id, status: "Cancelled", amount: 11000 });
    await expect(cancelReceipt(receipt.id, D(12, 21))).rejects.toThrow("The receipt is already cancelled.");
    // The outstanding list counts the LR with the bills, by age, and nothing on account.
    expect((await getOutstanding(D(12, 31))).find((row) => row.partyId === "PARTYUNDO")).toMatchObject({
      buckets: { "0-30": 500, "31-60": 6000, "61-90": 4000, "90+": 0 },
      total: 10500,
      onAccount: 0,
      openBills: 3,
    });

    await onComputer("pune", "PNQ");
    await pullAll();
    expect(await getReceiptItems("PARTYUNDO")).toEqual(openBefore);
    expect(await postedBalance("PARTYUNDO")).toBe(partyBefore);
    expect((await getReceiptList()).find((row) => row.vchNo === receipt.vchNo)?.status).toBe("Cancelled");
    await expect(cancelReceipt(receipt.id, D(12, 21))).rejects.toThrow("The receipt is already cancelled.");
    // With nothing received against it any more, a bill can be cancelled again.
    await cancelBill(bills[0]!.id, D(12, 21));
    expect((await getReceiptItems("PARTYUNDO")).map((item) => item.vchNo)).toEqual([bills[1]!.vchNo, String(toPay.lrNo)]);
  });
});

describe("two computers posting to one party at once", () => {
  it("counts both bills on both computers", async () => {
    const partyRecord = party("PARTYBOTH", "KONKAN LOGISTICS");
    for (const name of ["nagpur", "pune"]) {
      await onComputer(name, name === "nagpur" ? "NGP" : "PNQ");
      await insertRecord("APP_LEDGER_MASTER", partyRecord);
    }
    await onComputer("nagpur", "NGP");
    const lrNagpur = await bookTbb("BOTH-N", "PARTYBOTH", 1500);
    const draftNagpur = await draftFor(partyRecord, [lrNagpur], { settings: settings({ gstMode: "RCM" }) });
    await onComputer("pune", "PNQ");
    const lrPune = await bookTbb("BOTH-P", "PARTYBOTH", 2500);
    const draftPune = await draftFor(partyRecord, [lrPune], { settings: settings({ gstMode: "RCM" }) });

    // Each computer saves its bill before it has seen the other's: neither knows of the other posting.
    await onComputer("nagpur", "NGP");
    await saveBill(draftNagpur);
    await onComputer("pune", "PNQ");
    await saveBill(draftPune);
    for (const name of ["nagpur", "pune"]) {
      await onComputer(name, name === "nagpur" ? "NGP" : "PNQ");
      await pullAll();
      expect(await postedBalance("PARTYBOTH"), name).toBe(4000);
    }
  });
});

describe("party statement", () => {
  it("runs the balance over 20 entries from the opening balance", async () => {
    const partyRecord = party("PARTYSTMT", "STATEMENT TRADERS", { openingBalance: 1000 });
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    const amounts = Array.from({ length: 20 }, (_, index) => (index % 3 === 2 ? -(index * 100 + 0.25) : index * 150 + 10));
    const { entryRecords } = await import("../postings/postings");
    const { prepareWrite, saveWrites } = await import("../../cloud/saveRule");
    const writes = [];
    for (const [index, amount] of amounts.entries()) {
      const [record] = entryRecords(
        { id: `STMT${String(index).padStart(2, "0")}`, vchType: "Journal", vchGroup: "Journal", vchNo: `J${index}`, date: D(11, 1) + index * DAY },
        [{ suffix: "E1", ledgerId: "PARTYSTMT", debit: Math.max(amount, 0), credit: Math.max(-amount, 0), particulars: "X", note: `entry ${index}` }],
      );
      writes.push(await prepareWrite(ENTRIES, record!));
    }
    await saveWrites(writes);
    // The period starts at the 6th entry: the first five go into the opening balance.
    const statement = await getStatement("PARTYSTMT", D(11, 6), D(11, 30));
    const expectedOpening = 1000 + amounts.slice(0, 5).reduce((sum, amount) => sum + amount, 0);
    expect(statement!.opening).toBeCloseTo(expectedOpening, 2);
    expect(statement!.lines).toHaveLength(15);
    let running = expectedOpening;
    for (const [index, line] of statement!.lines.entries()) {
      running += amounts[index + 5]!;
      expect(line.balance, `line ${index}`).toBeCloseTo(running, 2);
      expect(line.narration).toBe(`entry ${index + 5}`);
    }
    expect(statement!.closing).toBeCloseTo(running, 2);
    expect(balanceText(statement!.closing)).toMatch(/ Dr$/);
    expect(balanceText(-300)).toBe("300.00 Cr");
  });
});

describe("opening balances as open items", () => {
  const TODAY = D(12, 31);
  // The parties' ledgers were made in June 2025: their opening balances stand on 1 April 2025.
  const MADE = Date.UTC(2025, 5, 10);
  const BOOKS_START = Date.UTC(2025, 3, 1);
  const rcm = settings({ gstMode: "RCM" });

  /** A TBB LR of two days before `date` billed on `date` to the party. */
  async function billed(partyRecord: DbRecord, lrNo: string, amount: number, date: number) {
    const lrId = await bookTbb(lrNo, String(partyRecord.id), amount, date - 2 * DAY);
    const lrs = (await getBillableLrs(String(partyRecord.id), D(1, 1), D(12, 31))).filter((lr) => lr.id === lrId);
    return saveBill({ ...(await draftFor(partyRecord, [])), lrs, billDate: date, dueDate: date, settings: rcm });
  }

  /** How a receipt is settled: all it can against the opening balance, oldest first over every open item, or all on account. */
  type Settle = "opening" | "oldest" | "account";
  async function received(partyRecord: DbRecord, amount: number, settle: Settle, date: number) {
    const items = await getReceiptItems(String(partyRecord.id));
    const allocations =
      settle === "oldest"
        ? allocateOldestFirst(amount, items).allocations
        : settle === "opening"
          ? allocateOldestFirst(amount, items.filter((item) => item.kind === "Opening")).allocations
          : new Map<string, number>();
    return cashReceipt(partyRecord, amount, allocations, date);
  }

  type Case = {
    name: string;
    id: string;
    opening: number;
    bills?: [string, number, number][];
    toPay?: [string, number][];
    receipts?: [number, Settle, number][];
    expected: { buckets: Record<string, number>; onAccount: number; total: number; openItems: number };
  };

  it.each<Case>([
    {
      name: "a debit opening balance, bills, a To Pay LR and receipts, some against the opening balance",
      id: "PARTYOB1",
      opening: 12500.5,
      bills: [["OB1-1", 4000, D(10, 5)], ["OB1-2", 6000, D(11, 5)]],
      toPay: [["OB1-3", 1500]],
      // 5,000 against the opening balance; then 10,000 oldest first: the opening's 7,500.50 and 2,499.50 of the October bill.
      receipts: [[5000, "opening", D(11, 20)], [10000, "oldest", D(12, 10)]],
      expected: { buckets: { "0-30": 1500, "31-60": 6000, "61-90": 1500.5, "90+": 0 }, onAccount: 0, total: 9000.5, openItems: 3 },
    },
    {
      name: "a credit opening balance (an advance) lowers what the party owes",
      id: "PARTYOB2",
      opening: -3000,
      bills: [["OB2-1", 5000, D(11, 5)]],
      expected: { buckets: { "0-30": 0, "31-60": 5000, "61-90": 0, "90+": 0 }, onAccount: 3000, total: 2000, openItems: 1 },
    },
    {
      name: "an opening balance alone, partly received, is aged from the start of the books' year",
      id: "PARTYOB3",
      opening: 8000,
      receipts: [[3000, "opening", D(12, 1)]],
      expected: { buckets: { "0-30": 0, "31-60": 0, "61-90": 0, "90+": 5000 }, onAccount: 0, total: 5000, openItems: 1 },
    },
    {
      name: "an opening balance received in full and more on account",
      id: "PARTYOB4",
      opening: 2000,
      receipts: [[2500, "oldest", D(12, 1)]],
      expected: { buckets: { "0-30": 0, "31-60": 0, "61-90": 0, "90+": 0 }, onAccount: 500, total: -500, openItems: 0 },
    },
    {
      name: "an advance and nothing else",
      id: "PARTYOB5",
      opening: -1500,
      expected: { buckets: { "0-30": 0, "31-60": 0, "61-90": 0, "90+": 0 }, onAccount: 1500, total: -1500, openItems: 0 },
    },
    {
      name: "a bill received in part on account, the opening balance untouched",
      id: "PARTYOB6",
      opening: 700.25,
      bills: [["OB6-1", 900, D(12, 20)]],
      receipts: [[400, "account", D(12, 21)]],
      expected: { buckets: { "0-30": 900, "31-60": 0, "61-90": 0, "90+": 700.25 }, onAccount: 400, total: 1200.25, openItems: 2 },
    },
  ])("$name: outstanding equals the statement's closing balance", async ({ id, opening, bills = [], toPay = [], receipts = [], expected }) => {
    const partyRecord = party(id, `OPENING ${id}`, { openingBalance: opening, createOn: MADE });
    expect(await insertRecord("APP_LEDGER_MASTER", partyRecord)).toBe(1);
    for (const [lrNo, amount, date] of bills) await billed(partyRecord, lrNo, amount, date);
    for (const [lrNo, amount] of toPay) await bookCharged(lrNo, amount, { paymentMode: "To Pay", consigneeId: id });
    for (const [amount, settle, date] of receipts) await received(partyRecord, amount, settle, date);

    const row = (await getOutstanding(TODAY)).find((candidate) => candidate.partyId === id);
    expect(row).toMatchObject({ partyName: `OPENING ${id}`, buckets: expected.buckets, onAccount: expected.onAccount, total: expected.total, openBills: expected.openItems });
    const statement = await getStatement(id, BOOKS_START, TODAY);
    expect(row!.total).toBe(statement!.closing);
  });

  it("offers the opening balance first to a receipt, dated the start of the books' year; a receipt's cancel opens it again", async () => {
    const partyRecord = party("PARTYOB7", "OPENING SEVEN", { openingBalance: 10000, createOn: MADE });
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    await billed(partyRecord, "OB7-1", 3000, D(4, 1));
    const items = async () => (await getReceiptItems("PARTYOB7")).map((item) => [item.kind, item.vchNo, item.date, item.balance]);
    expect((await items())[0]).toEqual(["Opening", "Opening Balance", BOOKS_START, 10000]);

    const receipt = await received(partyRecord, 10000, "opening", D(12, 1));
    expect((await rowsOf(receipt.id)).map((row) => [row.refType, row.refNo, row.aeId, row.amount, row.crLedgerId])).toEqual([
      ["Agst Ref", "Opening Balance", "OPENING", 10000, "PARTYOB7"],
    ]);
    expect((await items()).map(([kind]) => kind)).toEqual(["Bill"]);
    expect((await getReceiptList()).find((row) => row.vchNo === receipt.vchNo)?.settledBills).toBe("Opening Balance");
    // More than what is left of it is refused.
    await expect(cashReceipt(partyRecord, 10, new Map([["OPENING", 10]]))).rejects.toThrow(/no longer open/);

    await cancelReceipt(receipt.id, D(12, 2));
    expect((await items())[0]).toEqual(["Opening", "Opening Balance", BOOKS_START, 10000]);
    const row = (await getOutstanding(TODAY)).find((candidate) => candidate.partyId === "PARTYOB7");
    expect(row?.total).toBe(13000);
    expect(row?.total).toBe((await getStatement("PARTYOB7", BOOKS_START, TODAY))!.closing);
  });

  it("two computers receiving against one opening balance cannot settle it twice", async () => {
    const partyRecord = party("PARTYOB8", "OPENING EIGHT", { openingBalance: 10000, createOn: MADE });
    for (const name of ["nagpur", "pune"]) {
      await onComputer(name, name === "nagpur" ? "NGP" : "PNQ");
      await insertRecord("APP_LEDGER_MASTER", partyRecord);
    }
    await onComputer("nagpur", "NGP");
    await received(partyRecord, 8000, "opening", D(12, 1));
    // Pune has not pulled Nagpur's receipt: it counts 10,000 open, the store 2,000.
    await onComputer("pune", "PNQ");
    await expect(cashReceipt(partyRecord, 5000, new Map([["OPENING", 5000]]))).rejects.toThrow(
      "The opening balance of OPENING EIGHT has only ₹2,000.00 open now.",
    );
    const fits = await cashReceipt(partyRecord, 2000, new Map([["OPENING", 2000]]));
    expect(await getCloudRecord("APP_CLAIMS", "BOPARTYOB8")).toMatchObject({ kind: "openingSettled", amount: 10000, limitAmount: 10000, isActive: "Y" });
    await cancelReceipt(fits.id, D(12, 2));
    expect(await getCloudRecord("APP_CLAIMS", "BOPARTYOB8")).toMatchObject({ amount: 8000 });
    await pullAll();
    expect((await getReceiptItems("PARTYOB8")).map((item) => [item.kind, item.balance])).toEqual([["Opening", 2000]]);
  });
});

describe("outstanding by age", () => {
  it.each([
    [30, "0-30"],
    [31, "31-60"],
    [60, "31-60"],
    [61, "61-90"],
    [90, "61-90"],
    [91, "90+"],
  ])("a bill %i days old is in %s", (days, bucket) => {
    expect(bucketOf(daysPast(D(12, 31) - days * DAY, D(12, 31)))).toBe(bucket);
  });

  it("lists parties with open items by age, oldest amounts first, less what is on account", async () => {
    const rows = await getOutstanding(D(12, 31));
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) expect(row.total).toBeCloseTo(Object.values(row.buckets).reduce((a, b) => a + b, 0) - row.onAccount, 2);
    // Its bills settled, the party is listed for the 2,500 it paid on account.
    expect(rows.find((row) => row.partyId === "PARTYRCPT")).toMatchObject({ buckets: { "0-30": 0, "31-60": 0, "61-90": 0, "90+": 0 }, onAccount: 2500, total: -2500, openBills: 0 });
    // The March bill of the credit-days party is its only item over 90 days old.
    expect(rows.find((row) => row.partyId === "PARTYRCM")).toMatchObject({ buckets: { "90+": 500, "0-30": 1000 }, total: 1500 });
    const over90 = rows.map((row) => row.buckets["90+"]);
    expect(over90).toEqual([...over90].sort((a, b) => b - a));
    // Money paid ahead by a party with nothing open ranks after every party that owes.
    expect(rows.at(-1)?.total).toBeLessThan(0);
  });
});

describe("without a connection", () => {
  it("keeps the bill with its lines and entries on this computer until it is sent", async () => {
    const { updateSyncStatus } = await import("../../cloud/syncStatus");
    const { listWaitingChanges } = await import("../../cloud/outbox");
    const partyRecord = party("PARTYOFFLINE", "OFFLINE TRADERS");
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    const lr = await bookTbb("OFF-1", "PARTYOFFLINE", 800);
    updateSyncStatus({ serverReachable: false });
    try {
      const saved = await saveBill(await draftFor(partyRecord, [lr], { settings: settings({ gstMode: "RCM" }) }));
      expect(saved.queued).toBe(true);
      expect(await getCloudRecord(BILLS, saved.id)).toEqual({});
      expect((await getBill(saved.id))?.lines.map((line) => line.lrNo)).toEqual(["OFF-1"]);
      expect(await postedBalance("PARTYOFFLINE")).toBe(800);
      const waiting = await listWaitingChanges();
      // The waiting-changes page names the bill by its number, not by a record id.
      expect(waiting.filter((change) => change.recordId === saved.id).map((change) => [change.tableName, change.label])).toEqual([
        [BILLS, saved.vchNo],
      ]);
    } finally {
      updateSyncStatus({ serverReachable: true });
    }
  });

  it("keeps a To Pay LR's posting, a receipt settling it and the receipt's cancellation on this computer until they are sent", async () => {
    const { updateSyncStatus } = await import("../../cloud/syncStatus");
    const { listWaitingChanges } = await import("../../cloud/outbox");
    const partyRecord = party("PARTYOFFPAY", "OFFLINE CONSIGNEE");
    await insertRecord("APP_LEDGER_MASTER", partyRecord);
    updateSyncStatus({ serverReachable: false });
    try {
      const lr = await bookCharged("OFF-2", 700, { paymentMode: "To Pay", consigneeId: "PARTYOFFPAY" });
      expect(await postedBalance("PARTYOFFPAY")).toBe(700);
      const receipt = await cashReceipt(partyRecord, 700, new Map([[String(lr.id), 700]]));
      expect(receipt.queued).toBe(true);
      expect(await getReceiptItems("PARTYOFFPAY")).toEqual([]);
      expect(await postedBalance("PARTYOFFPAY")).toBe(0);
      expect((await cancelReceipt(receipt.id, D(12, 6))).queued).toBe(true);
      expect((await getReceiptItems("PARTYOFFPAY")).map((item) => item.balance)).toEqual([700]);
      expect(await postedBalance("PARTYOFFPAY")).toBe(700);
      expect((await entriesOf(receipt.id)).map((entry) => String(entry.id).slice(-2))).toEqual(["E1", "E2", "X1", "X2"]);
      expect(await getCloudRecord(ENTRIES, `${String(lr.id)}E1`)).toEqual({});
      expect(await getCloudRecord(AC_VOUCHERS, `${receipt.id}A1`)).toEqual({});
      const waiting = JSON.stringify(await listWaitingChanges());
      for (const id of [String(lr.id), `${receipt.id}A1`]) expect(waiting).toContain(id);
    } finally {
      updateSyncStatus({ serverReachable: true });
    }
  });
});

describe("book settings", () => {
  const preferenceRows = () => new SelectQueryBuilder().from(PREFERENCE_TABLE).orderBy("id").getRows<DbRecord>();

  /** Runs `work` while the cloud store refuses every connection. */
  async function offline<T>(work: () => Promise<T>): Promise<T> {
    // The cloud client reports each failed request on the console.
    captureConsole(["error", "warn"]);
    initCloudClient({ host: await unreachableHost() });
    updateSyncStatus({ serverReachable: null });
    try {
      return await work();
    } finally {
      initCloudClient(testCloudClient(computers.server()));
      updateSyncStatus({ serverReachable: null });
    }
  }

  it("keeps the GST setting and bank details in APP_PREFERENCE and in the company's cloud documents", async () => {
    expect(await loadBookSettings()).toEqual(defaultBookSettings);
    const chosen = { ...defaultBookSettings, gstMode: "FCM" as const, gstRate: 5, companyStateCode: "27", bankName: "STATE BANK", bankIfsc: "SBIN0001234" };
    expect(await saveBookSettings(chosen)).toEqual({ queued: false });
    expect(await saveBookSettings(chosen)).toEqual({ queued: false });
    expect(await loadBookSettings()).toEqual(chosen);
    const rows = await preferenceRows();
    expect(rows.map((row) => Object.keys(row).sort())).toEqual(rows.map(() => ["category", "configKey", "configNo", "configValue", "id"]));
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstRate")).toMatchObject({ category: "BOOKS", configKey: "gstRate", configNo: 5, configValue: "5" });
    // Only the book settings travel: this computer's number prefix is none of the company's documents.
    const documents = await getDocs(collection(requireCompanyDocument(), PREFERENCE_TABLE));
    expect(documents.docs.map((document) => document.id).sort()).toEqual(
      ["BOOKS_bankAccountNo", "BOOKS_bankBranch", "BOOKS_bankIfsc", "BOOKS_bankName", "BOOKS_booksLockedUpTo", "BOOKS_companyStateCode", "BOOKS_gstMode", "BOOKS_gstRate"],
    );
    expect(JSON.stringify(documents.docs.map((document) => document.data()))).not.toContain("NGP");
  });

  it("reach the other computer by the pull, and its next bill is made with them", async () => {
    await saveBookSettings(settings({ gstMode: "FCM", gstRate: 12, bankName: "BANK OF NAGPUR" }));
    await onComputer("pune", "PNQ");
    expect((await loadBookSettings()).gstMode).toBe("RCM");
    const lr = await bookTbb("SET-P1", "PARTYLOCAL", 2000);
    const result = await pullTable(PREFERENCE_TABLE);
    expect(result.cloudError).toBeUndefined();
    expect(result.passed).toBe(8);
    expect(await loadBookSettings()).toMatchObject({ gstMode: "FCM", gstRate: 12, companyStateCode: "27", bankName: "BANK OF NAGPUR" });

    const current = await currentBillSettings();
    expect(current.companyStateCode).toBe("27");
    const bill = await saveBill(await draftFor(PARTIES.local, [lr], current));
    expect(await getCloudRecord(BILLS, bill.id)).toMatchObject({ taxableValue: 2000, taxAmount: 240, grandTotal: 2240, isInterState: "N", isGstRcm: "N" });
    const credits = Object.fromEntries((await entriesOf(bill.id)).filter((entry) => Number(entry.credit) > 0).map((entry) => [entry.ledgerId, entry.credit]));
    expect(credits).toEqual({ [BookLedgers.FREIGHT_INCOME.id]: 2000, [BookLedgers.OUTPUT_CGST.id]: 120, [BookLedgers.OUTPUT_SGST.id]: 120 });
  });

  it("write only the table's five columns from a pulled document that carries more fields", async () => {
    await cloudDocuments(PREFERENCE_TABLE, [
      { id: "BOOKS_bankBranch", category: "BOOKS", configKey: "bankBranch", configNo: null, configValue: "SITABULDI", updateOn: 1, modifyBy: "head office", cid: COMPANY },
    ]);
    await onComputer("pune", "PNQ");
    const result = await pullTable(PREFERENCE_TABLE);
    expect(result).toMatchObject({ passed: 1, failed: 0 });
    expect(result.cloudError).toBeUndefined();
    expect(await new SelectQueryBuilder().from(PREFERENCE_TABLE).get("BOOKS_bankBranch")).toEqual({
      id: "BOOKS_bankBranch",
      category: "BOOKS",
      configKey: "bankBranch",
      configNo: null,
      configValue: "SITABULDI",
    });
    expect((await loadBookSettings()).bankBranch).toBe("SITABULDI");
    // The cursor follows the documents' stamps, which the store gave them.
    const stamp = Number((await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankBranch")).updateOn);
    expect(stamp).toBeGreaterThan(1);
    expect(await getTableCursor(PREFERENCE_TABLE)).toEqual({ updateOn: stamp, id: "BOOKS_bankBranch" });
  });

  it("saved without a connection wait as one change, stand against the pull and go when the store answers", async () => {
    const before = await loadBookSettings();
    const typed = { ...before, gstMode: "RCM" as const, bankName: "OFFLINE BANK" };
    await offline(async () => {
      expect(await saveBookSettings({ ...typed, bankName: "FIRST TRY" })).toEqual({ queued: true });
      expect(await saveBookSettings(typed)).toEqual({ queued: true });
    });
    const settingsChanges = async () =>
      (await listWaitingChanges()).filter((change) => change.tableName === PREFERENCE_TABLE).map((change) => [change.label, change.state]);
    expect(await settingsChanges()).toEqual([["Book settings", "waiting"]]);
    expect(await loadBookSettings()).toEqual(typed);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankName")).toMatchObject({ configValue: before.bankName });

    // The store's older copies do not replace the waiting settings here; a setting this
    // computer did not change (the branch another program set) is not part of the change, and comes.
    expect((await pullTable(PREFERENCE_TABLE)).fetched).toBeGreaterThan(0);
    expect(await loadBookSettings()).toEqual({ ...typed, bankBranch: "SITABULDI" });

    expect(await sendWaitingChanges()).toMatchObject({ refused: 0, unreachable: false });
    expect(await settingsChanges()).toEqual([]);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankName")).toMatchObject({ configValue: "OFFLINE BANK" });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstMode")).toMatchObject({ configValue: "RCM" });

    await onComputer("pune", "PNQ");
    await pullTable(PREFERENCE_TABLE);
    expect(await loadBookSettings()).toMatchObject({ gstMode: "RCM", bankName: "OFFLINE BANK" });
  });

  it("a save writes only the settings changed since the page loaded them: another computer's change of another setting stays", async () => {
    await saveBookSettings(settings({ gstMode: "FCM", gstRate: 12, bankName: "BANK OF NAGPUR", bankIfsc: "BKNG0000001" }));
    await onComputer("pune", "PNQ");
    await pullTable(PREFERENCE_TABLE);
    const loadedOnPune = await loadBookSettings();
    await onComputer("nagpur", "NGP");
    const loadedOnNagpur = await loadBookSettings();
    expect(await saveBookSettings({ ...loadedOnNagpur, gstRate: 5 }, loadedOnNagpur)).toEqual({ queued: false });

    // Pune has not pulled the new rate; its page changes the IFSC only.
    await onComputer("pune", "PNQ");
    const traffic = watchStoreTraffic();
    expect(await saveBookSettings({ ...loadedOnPune, bankIfsc: "BKNG0000002" }, loadedOnPune)).toEqual({ queued: false });
    traffic.stop();
    expect(traffic.commits.map((commit) => commit.writes.map((write) => write.update.name.split("/").pop()))).toEqual([["BOOKS_bankIfsc"]]);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstRate")).toMatchObject({ configNo: 5 });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankIfsc")).toMatchObject({ configValue: "BKNG0000002" });
    await pullTable(PREFERENCE_TABLE);
    expect(await loadBookSettings()).toMatchObject({ gstRate: 5, bankIfsc: "BKNG0000002", bankName: "BANK OF NAGPUR" });
  });
});
