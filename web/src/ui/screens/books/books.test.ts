// The books against the real haulvane-server (cloud store) and the real bridge (SQLite) on two
// computers of one company: freight bills under each GST setting and their postings, an LR on
// at most one bill (also across computers), receipts settled oldest first, cancelling, two
// computers posting to one party at once, statements and ageing.
import { collection, getDocs } from "firebase/firestore/lite";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord, initCloudClient, requireCompanyDocument } from "../../../cloud/cloudStore";
import { listWaitingChanges, sendWaitingChanges } from "../../../cloud/outbox";
import { getTableCursor, pullTable } from "../../../cloud/pullLoop";
import { updateSyncStatus } from "../../../cloud/syncStatus";
import { insertRecord } from "../../../db/database";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import type { DbRecord } from "../../../db/record";
import { runSchemaCheck } from "../../../db/upkeep";
import { localStore } from "../../../platform/storage";
import { captureConsole } from "../../../testing/consoleCapture";
import { signIn } from "../../../testing/bridgeFixture";
import { cloudDocuments, useCloudAndComputers } from "../../../testing/syncTestKit";
import { testCloudClient } from "../../../testing/testCloudSession";
import { unreachableHost } from "../../../testing/unreachableHost";
import { NUMBER_PREFIX_KEY } from "../shipment/numberSeries";
import { changeLine, newConsignment, newItemLine, saveConsignment, withTotals } from "../shipment/shipmentData";
import { currentBalance } from "../ledger/ledgerData";
import { loadLedgerPage } from "../ledger/ledgerData";
import {
  PREFERENCE_TABLE,
  currentBillSettings,
  defaultBookSettings,
  loadBookSettings,
  saveBookSettings,
  type BookSettings,
} from "./bookSettings";
import {
  BILLS,
  BILL_LINES,
  cancelBill,
  getBillableLrs,
  getBill,
  saveBill,
  type BillDraft,
} from "./billData";
import { BookLedgers, ENTRIES, postedBalance } from "./postings";
import { AC_VOUCHERS, allocateOldestFirst, getOpenBills, saveReceipt } from "./receiptData";
import { balanceText, getStatement } from "./statementData";
import { bucketOf, daysPast, getOutstanding } from "./outstandingData";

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
    const { entryRecords } = await import("./postings");
    const { prepareWrite, saveWrites } = await import("../../../cloud/saveRule");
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

  it("lists parties with open bills by age, oldest amounts first", async () => {
    const rows = await getOutstanding(D(12, 31));
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) expect(row.total).toBeCloseTo(Object.values(row.buckets).reduce((a, b) => a + b, 0), 2);
    expect(rows.find((row) => row.partyId === "PARTYRCPT")).toBeUndefined();
    // The March bill of the credit-days party is the only one over 90 days old: that party comes first.
    expect(rows[0]).toMatchObject({ partyId: "PARTYRCM", buckets: { "90+": 500, "0-30": 1000 }, total: 1500 });
    const over90 = rows.map((row) => row.buckets["90+"]);
    expect(over90).toEqual([...over90].sort((a, b) => b - a));
  });
});

describe("without a connection", () => {
  it("keeps the bill with its lines and entries on this computer until it is sent", async () => {
    const { updateSyncStatus } = await import("../../../cloud/syncStatus");
    const { listWaitingChanges } = await import("../../../cloud/outbox");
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
      expect(waiting.some((change) => JSON.stringify(change).includes(saved.id))).toBe(true);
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
      ["BOOKS_bankAccountNo", "BOOKS_bankBranch", "BOOKS_bankIfsc", "BOOKS_bankName", "BOOKS_companyStateCode", "BOOKS_gstMode", "BOOKS_gstRate"],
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
    expect(result.passed).toBe(7);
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

    // The store's older copies do not replace the waiting settings here.
    expect((await pullTable(PREFERENCE_TABLE)).fetched).toBeGreaterThan(0);
    expect(await loadBookSettings()).toEqual(typed);

    expect(await sendWaitingChanges()).toMatchObject({ refused: 0, unreachable: false });
    expect(await settingsChanges()).toEqual([]);
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_bankName")).toMatchObject({ configValue: "OFFLINE BANK" });
    expect(await getCloudRecord(PREFERENCE_TABLE, "BOOKS_gstMode")).toMatchObject({ configValue: "RCM" });

    await onComputer("pune", "PNQ");
    await pullTable(PREFERENCE_TABLE);
    expect(await loadBookSettings()).toMatchObject({ gstMode: "RCM", bankName: "OFFLINE BANK" });
  });
});
