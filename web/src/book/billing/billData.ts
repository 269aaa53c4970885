// Freight bills: a party's "TBB" LRs billed together. A bill is a sales voucher header in
// INV_VOUCHER_MASTER with one line per LR in INV_VOUCHER_ITEM (the line's `itemId` is the
// LR's id), and its postings in APP_LEDGER_ACCOUNT; all of them are written in one atomic
// commit, so another computer never sees a bill without its lines or entries.
import { getCompanyId } from "../../session/session";
import { newCloudId } from "../../cloud/cloudStore";
import { prepareWrite, type CloudSaved, type DocumentClash } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { stateList } from "../../db/referenceData";
import { roundPaise, sumPaise } from "../common/money";
import { getNumberPrefix } from "../consignments/numberSeries";
import { lrDateText, parseAmount } from "../common/values";
import { isInLockedBooks, loadBookSettings, type BookSettings } from "./bookSettings";
import { billDateProblem } from "./billChecks";
import { billNumberProblem } from "./billRules";
import { formatVehicleNo } from "../fleet/vehicleData";
import { BILLS, CONSIGNMENTS, SALES_GROUP } from "../postings/bookTables";
import { billClosed, billOpened, lrOffBill, lrOnBill, saveClaimed, type ClaimPlan, type Holder } from "../claims/claimData";
import {
  BookLedgers,
  postingWrites,
  reversalWrites,
  voucherEntries,
  type BookLedger,
  type Posting,
} from "../postings/postings";

export { BILLS, CONSIGNMENTS, SALES_GROUP };
export const BILL_LINES = "INV_VOUCHER_ITEM";
export const FREIGHT_BILL_TYPE = 1;
export const FREIGHT_BILL = "Freight Bill";
export const FREIGHT_BILL_CANCELLED = "Freight Bill Cancelled";
/** Voucher group of credit notes: a bill undone after its period was locked. */
export const CREDIT_NOTE_GROUP = 29;
export const CREDIT_NOTE = "Credit Note";
/** The state of a bill undone by a credit note (`vchStatus`). */
export const BILL_CREDITED = "Credit Note";
/** Services Accounting Code of goods transport by road. */
export const TRANSPORT_SAC = "9965";
const DAY_MS = 86_400_000;

// ---- financial years and numbers -------------------------------------------------------------

/** The year the financial year (April to March) of `date` starts in. */
export function financialYearStart(date: number): number {
  const day = new Date(date);
  return day.getUTCMonth() >= 3 ? day.getUTCFullYear() : day.getUTCFullYear() - 1;
}

/** "26-27" for the year starting April 2026. */
export function financialYearLabel(startYear: number): string {
  const two = (year: number) => String(year % 100).padStart(2, "0");
  return `${two(startYear)}-${two(startYear + 1)}`;
}

/** The series of this PC's bills in the financial year of `date`: "NGP/26-27/". */
export function billPrefix(date: number, pcPrefix: string = getNumberPrefix()): string {
  return `${pcPrefix}/${financialYearLabel(financialYearStart(date))}/`;
}

/** The series of this PC's credit notes in the financial year of `date`: "NGP/CN/26-27/". */
export function creditNotePrefix(date: number, pcPrefix: string = getNumberPrefix()): string {
  return `${pcPrefix}/CN/${financialYearLabel(financialYearStart(date))}/`;
}

/** The next serial of a series: one above the highest number of the company's vouchers in it, from 1. */
export async function nextSerial(table: string, prefix: string): Promise<number> {
  const rows = await new SelectQueryBuilder()
    .select("vchNo")
    .from(table)
    .where("prefix = ?", [prefix])
    .getRows<{ vchNo: SqlValue }>();
  let highest = 0;
  for (const row of rows) {
    const number = String(row.vchNo ?? "");
    if (!number.startsWith(prefix)) continue;
    const digits = number.slice(prefix.length);
    if (/^\d{1,9}$/.test(digits)) highest = Math.max(highest, Number(digits));
  }
  return highest + 1;
}

// ---- the LRs a bill can take -----------------------------------------------------------------

export type BillableLr = {
  id: string;
  lrNo: string;
  lrDate: number;
  routeName: string;
  packages: number;
  weightKg: number;
  amount: number;
  status: string;
};

/** SQL: the LR `lc` is on an active bill (other than `?` when given). */
const ON_ACTIVE_BILL =
  `EXISTS (SELECT 1 FROM ${BILL_LINES} AS bl INNER JOIN ${BILLS} AS bm ON bm.id = bl.masterId ` +
  `WHERE bl.itemId = lc.id AND bl.isActive = 'Y' AND bm.isActive = 'Y' AND bm.id <> ?)`;

const toBillable = (row: DbRecord): BillableLr => ({
  id: String(row.id),
  lrNo: String(row.lrNo ?? ""),
  lrDate: Number(row.lrDate ?? 0),
  routeName: String(row.routeName ?? ""),
  packages: parseAmount(row.totalQty),
  weightKg: parseAmount(row.totalWeightKg),
  amount: roundPaise(parseAmount(row.totalAmount)),
  status: String(row.deliveryStatus ?? ""),
});

/**
 * The party's LRs that a bill can take: the company's active "TBB" LRs billed to the party
 * (or, without a billing party, booked by it as consignor), not cancelled, dated within the
 * period (days as stored, both ends included) and on no active bill. Oldest first.
 */
export async function getBillableLrs(partyId: string, fromDate: number, toDate: number): Promise<BillableLr[]> {
  const companyId = getCompanyId();
  if (!companyId) return [];
  const rows = await new SelectQueryBuilder()
    .from(`${CONSIGNMENTS} AS lc`)
    .where(
      "lc.cid = ? AND lc.isActive = 'Y' AND lc.paymentMode = 'TBB' AND COALESCE(lc.deliveryStatus, '') <> 'Cancelled' " +
        "AND COALESCE(NULLIF(lc.billingPartyId, ''), lc.consignorId) = ? AND lc.lrDate BETWEEN ? AND ? AND NOT " +
        ON_ACTIVE_BILL,
      [companyId, partyId, fromDate, toDate, ""],
    )
    .orderBy(["lc.lrDate", "lc.lrNo"])
    .getRows<DbRecord>();
  return rows.map(toBillable);
}

/** The LR numbers among `lrIds` already on another active bill. */
export async function lrsOnOtherBills(lrIds: readonly string[], billId: string): Promise<string[]> {
  if (lrIds.length === 0) return [];
  const rows = await new SelectQueryBuilder()
    .select("lc.lrNo AS lrNo")
    .from(`${CONSIGNMENTS} AS lc`)
    .where(`lc.id IN (${lrIds.map(() => "?").join(", ")}) AND ${ON_ACTIVE_BILL}`, [...lrIds, billId])
    .orderBy(["lc.lrDate", "lc.lrNo"])
    .getRows<{ lrNo: SqlValue }>();
  return rows.map((row) => String(row.lrNo ?? ""));
}

// ---- tax -----------------------------------------------------------------------------------

/** A party's two-digit state code: from its GSTIN, else its state's name, else the stored code. */
export function partyStateCode(party: DbRecord): string {
  const gstin = String(party.ledgerGstIn ?? "").trim();
  if (/^\d{2}[A-Z0-9]{13}$/i.test(gstin)) return gstin.slice(0, 2);
  const stateName = String(party.ledgerState ?? "").trim().toUpperCase();
  const state = stateList.find((entry) => entry.stateName === stateName);
  if (state) return state.id;
  const code = String(party.ledgerStateCode ?? "").trim();
  return /^\d{2}$/.test(code) ? code : "";
}

export type BillTax = {
  reverseCharge: boolean;
  interState: boolean;
  rate: number;
  taxable: number;
  cgst: number;
  sgst: number;
  igst: number;
  tax: number;
  total: number;
};

/**
 * The bill's tax. Reverse charge: none on the bill. Forward charge: the rate on the freight,
 * as CGST and SGST (half each) when the party is in the company's state, IGST otherwise; a
 * party whose state is not known is taken as in the company's state.
 */
export function billTax(amounts: readonly number[], settings: BookSettings, companyStateCode: string, partyCode: string): BillTax {
  const taxable = sumPaise(amounts.map(roundPaise));
  const reverseCharge = settings.gstMode === "RCM";
  const interState = partyCode !== "" && companyStateCode !== "" && partyCode !== companyStateCode;
  const rate = reverseCharge ? 0 : settings.gstRate;
  const half = reverseCharge || interState ? 0 : roundPaise((taxable * rate) / 200);
  const igst = !reverseCharge && interState ? roundPaise((taxable * rate) / 100) : 0;
  const tax = roundPaise(half * 2 + igst);
  return { reverseCharge, interState, rate, taxable, cgst: half, sgst: half, igst, tax, total: roundPaise(taxable + tax) };
}

// ---- saving --------------------------------------------------------------------------------

export type BillDraft = {
  party: DbRecord;
  lrs: readonly BillableLr[];
  billDate: number;
  dueDate: number;
  fromDate: number;
  toDate: number;
  narration: string;
  settings: BookSettings;
  companyStateCode: string;
};

/** The due date `creditDays` days after the bill date. */
export function dueDateFor(billDate: number, creditDays: number): number {
  return billDate + Math.max(0, Math.floor(creditDays)) * DAY_MS;
}

/** A party's credit days, kept in its ledger's `extField1` as a whole number of days; 0 when not set. */
export function creditDays(party: DbRecord): number {
  const days = Number(String(party.extField1 ?? "").trim());
  return Number.isInteger(days) && days > 0 ? days : 0;
}

export type SavedBill = { id: string; vchNo: string; queued: boolean; conflict?: DocumentClash[] };

/** What stops a draft from being saved, as the page shows it; undefined when it can be saved. */
export async function billProblem(draft: BillDraft, billId = ""): Promise<string | undefined> {
  if (!draft.party.id) return "Choose the billing party.";
  if (draft.lrs.length === 0) return "Tick at least one LR to bill.";
  if (!draft.billDate) return "Bill Date is required.";
  if (draft.dueDate && draft.dueDate < draft.billDate) return "The due date is before the bill date.";
  const early = billDateProblem(draft.billDate, draft.lrs);
  if (early) return early;
  // A locked period is reported: nothing new is dated into it.
  if (isInLockedBooks(draft.billDate, draft.settings)) {
    const locked = lrDateText(draft.settings.booksLockedUpTo);
    return `The books are locked up to ${locked}: a bill dated ${lrDateText(draft.billDate)} cannot be made. Date it after ${locked}.`;
  }
  const taken = await lrsOnOtherBills(draft.lrs.map((lr) => lr.id), billId);
  if (taken.length > 0) return `Already on another bill: LR ${taken.join(", ")}.`;
  return undefined;
}

/**
 * Saves a new bill: the header, one line per LR and the postings (party debit; freight income
 * and the tax ledgers credit), with any book ledger this computer lacks, in one commit.
 * Raises with the page's message when the bill cannot be saved (nothing is written then).
 */
export async function saveBill(draft: BillDraft): Promise<SavedBill> {
  const problem = await billProblem(draft);
  if (problem) throw new Error(problem);
  const companyId = getCompanyId();
  if (!companyId) throw new Error("Nobody is signed in.");
  const prefix = billPrefix(draft.billDate);
  const serial = await nextSerial(BILLS, prefix);
  const vchNo = `${prefix}${serial}`;
  const tooLong = billNumberProblem(vchNo);
  if (tooLong) throw new Error(tooLong);
  const partyCode = partyStateCode(draft.party);
  const tax = billTax(draft.lrs.map((lr) => lr.amount), draft.settings, draft.companyStateCode, partyCode);
  const now = Date.now();
  const id = await newCloudId(BILLS);
  const party = draft.party;
  const partyName = String(party.ledgerName ?? "");
  const header: DbRecord = {
    id,
    vchGroup: SALES_GROUP,
    vchType: FREIGHT_BILL_TYPE,
    fYear: financialYearStart(draft.billDate),
    slNo: serial,
    prefix,
    vchNo,
    printName: "FREIGHT BILL",
    inventoryIO: "N",
    taxIO: tax.reverseCharge ? "N" : "O",
    isInterState: tax.interState ? "Y" : "N",
    creditTerm: creditDays(party),
    dueDate: draft.dueDate || draft.billDate,
    isInclusiveOfTax: "N",
    isGstRegistered: String(party.ledgerGstIn ?? "").trim() ? "Y" : "N",
    isGstRcm: tax.reverseCharge ? "Y" : "N",
    gstPlaceOfSupply: partyCode,
    longDate: draft.billDate,
    customerId: String(party.id),
    ledgerId: String(party.id),
    acLedger: BookLedgers.FREIGHT_INCOME.id,
    taxLedger: tax.interState ? BookLedgers.OUTPUT_IGST.id : tax.tax > 0 ? BookLedgers.OUTPUT_CGST.id : "",
    billNo: vchNo,
    billDate: draft.billDate,
    // The billed period.
    orderDate: draft.fromDate,
    challanDate1: draft.toDate,
    buyerName: partyName,
    buyerAddress: [party.ledgerAddress, party.ledgerCity].map((part) => String(part ?? "").trim()).filter(Boolean).join(", "),
    buyerPhoneNo: String(party.ledgerPhoneNo ?? ""),
    buyerGstn: String(party.ledgerGstIn ?? ""),
    otherNote: draft.narration,
    itemCount: draft.lrs.length,
    pktCount: draft.lrs.reduce((sum, lr) => sum + lr.packages, 0),
    totalWeight: String(Math.round(draft.lrs.reduce((sum, lr) => sum + lr.weightKg, 0) * 1000) / 1000),
    totalQnty: draft.lrs.length,
    sumItemTotal: tax.taxable,
    taxableValue: tax.taxable,
    taxAmount: tax.tax,
    totalAmount: tax.taxable,
    roundOff: 0,
    grandTotal: tax.total,
    payableAmount: tax.total,
    createOn: now,
    createBy: "",
    modifyOn: now,
    modifyBy: "",
    isActive: "Y",
    vchStatus: "Active",
  };
  const taxType = tax.reverseCharge ? "RCM" : tax.interState ? "IGST" : "CGST+SGST";
  const lines: DbRecord[] = draft.lrs.map((lr, index) => {
    const lineTax = tax.reverseCharge ? 0 : roundPaise((lr.amount * tax.rate) / 100);
    return {
      id: `${id}L${index + 1}`,
      masterId: id,
      itemId: lr.id,
      itemLedgerId: BookLedgers.FREIGHT_INCOME.id,
      descripiton: `${lr.lrNo} ${lr.routeName}`.trim(),
      expDate: lr.lrDate,
      qntyBilled: lr.weightKg,
      qntyStrBilled: lrDateText(lr.lrDate),
      pkgingQnty: lr.packages,
      pkgingUnit: "PKG",
      gstUqc: "KGS",
      unit: "KGS",
      price: lr.amount,
      billedAmount: lr.amount,
      billedAmountExclTax: lr.amount,
      taxType,
      taxName: TRANSPORT_SAC,
      taxPercentage: tax.rate,
      taxAmount: lineTax,
      isGstRcm: tax.reverseCharge ? "Y" : "N",
      itemTotal: lr.amount,
      itemTotalExclTax: lr.amount,
      totalTaxAmount: lineTax,
      totalTax: lineTax,
      totalAmount: roundPaise(lr.amount + lineTax),
      totalAmountExclTax: lr.amount,
      totalAmountInclTax: roundPaise(lr.amount + lineTax),
      createOn: now,
      createBy: "",
      modifyOn: now,
      modifyBy: "",
      isActive: "Y",
    };
  });
  const dueText = lrDateText(header.dueDate as number);
  const postings: Posting[] = [
    {
      suffix: "E1",
      ledgerId: String(party.id),
      debit: tax.total,
      credit: 0,
      particulars: BookLedgers.FREIGHT_INCOME.name,
      note: draft.narration || `Freight of ${draft.lrs.length} LR${draft.lrs.length === 1 ? "" : "s"}`,
      refType: "New Ref",
      refDueDate: dueText,
    },
    { suffix: "E2", ledgerId: BookLedgers.FREIGHT_INCOME.id, debit: 0, credit: tax.taxable, particulars: partyName, note: draft.narration },
  ];
  const ledgers: BookLedger[] = [BookLedgers.FREIGHT_INCOME];
  if (tax.igst > 0) {
    postings.push({ suffix: "E3", ledgerId: BookLedgers.OUTPUT_IGST.id, debit: 0, credit: tax.igst, particulars: partyName, note: "" });
    ledgers.push(BookLedgers.OUTPUT_IGST);
  } else if (tax.cgst > 0) {
    postings.push({ suffix: "E3", ledgerId: BookLedgers.OUTPUT_CGST.id, debit: 0, credit: tax.cgst, particulars: partyName, note: "" });
    postings.push({ suffix: "E4", ledgerId: BookLedgers.OUTPUT_SGST.id, debit: 0, credit: tax.sgst, particulars: partyName, note: "" });
    ledgers.push(BookLedgers.OUTPUT_CGST, BookLedgers.OUTPUT_SGST);
  }
  const writes: CloudSaved[] = [await prepareWrite(BILLS, header)];
  for (const line of lines) writes.push(await prepareWrite(BILL_LINES, line));
  writes.push(...(await postingWrites({ id, vchType: FREIGHT_BILL, vchGroup: "Sales", vchNo, date: draft.billDate }, postings, ledgers, now)));
  // The store decides whether each LR is still free and holds the bill's settled amount.
  const holder: Holder = { table: BILLS, id, no: vchNo, date: draft.billDate };
  const claims: ClaimPlan[] = draft.lrs.map((lr) => lrOnBill({ id: lr.id, lrNo: lr.lrNo }, holder));
  claims.push(billOpened(holder, tax.total));
  const { queued, conflict } = await saveClaimed(writes, claims);
  return { id, vchNo, queued, ...(conflict ? { conflict } : {}) };
}

/** Amount received against a bill by active receipts. */
export async function settledOnBill(bill: DbRecord): Promise<number> {
  const row = await new SelectQueryBuilder()
    .select("COALESCE(SUM(amount), 0) AS settled")
    .from("APP_AC_VOUCHER")
    .where("isActive = 'Y' AND refType = 'Agst Ref' AND refNo = ? AND crLedgerId = ?", [String(bill.vchNo), String(bill.ledgerId)])
    .getRow<{ settled: SqlValue }>();
  return roundPaise(Number(row?.settled ?? 0));
}

export type CancelledBill = { queued: boolean; conflict?: DocumentClash[]; creditNote?: { id: string; vchNo: string } };

/**
 * Cancels a bill on the day `date`. The header and its lines become inactive (its LRs are free
 * to bill again). Where the bill's day is not within the locked books (Book Settings), its
 * postings are undone by reversing entries dated the bill's own day, so every statement, of any
 * period, reads as if the bill had not been made. Where it is, that period stays as reported:
 * a credit note is made instead, numbered in its own series and dated `date`, whose entries
 * reverse the bill's (the party credited, freight income and GST debited), and the bill is
 * marked as undone by it. A bill with money received against it is not cancelled. Raises with
 * the page's message.
 */
export async function cancelBill(billId: string, date: number): Promise<CancelledBill> {
  const bill = await getBill(billId);
  if (!bill || bill.header.id !== billId) throw new Error("The bill is not on this computer.");
  if (bill.header.isActive !== "Y") throw new Error("The bill is already cancelled.");
  if ((await settledOnBill(bill.header)) > 0) throw new Error("Money has been received against this bill; it cannot be cancelled.");
  const settings = await loadBookSettings();
  const billNo = String(bill.header.vchNo ?? "");
  const billDate = Number(bill.header.longDate ?? 0);
  const credited = isInLockedBooks(billDate, settings);
  if (credited) {
    const locked = lrDateText(settings.booksLockedUpTo);
    if (!date) throw new Error("The credit note needs a date.");
    if (date < billDate) throw new Error(`The credit note cannot be dated before bill ${billNo} (${lrDateText(billDate)}).`);
    if (isInLockedBooks(date, settings))
      throw new Error(`The books are locked up to ${locked}: a credit note dated ${lrDateText(date)} cannot be made. Date it after ${locked}.`);
  }
  const now = Date.now();
  const entries = await voucherEntries(billId);
  const writes: CloudSaved[] = [];
  let creditNote: { id: string; vchNo: string } | undefined;
  if (credited) {
    const made = await creditNoteWrites(bill, entries, date, now);
    creditNote = { id: made.id, vchNo: made.vchNo };
    writes.push(
      await prepareWrite(BILLS, {
        ...bill.header,
        isActive: "N",
        vchStatus: BILL_CREDITED,
        returnVChId: made.id,
        returnVChType: CREDIT_NOTE_GROUP,
        returnVchNo: made.vchNo,
        returnVchAmount: roundPaise(parseAmount(bill.header.grandTotal)),
        returnAdjustedOn: date,
        modifyOn: now,
      }),
      ...made.writes,
    );
  } else {
    writes.push(await prepareWrite(BILLS, { ...bill.header, isActive: "N", vchStatus: "Cancelled", modifyOn: now }));
    const note = `Bill ${billNo} cancelled${date ? ` on ${lrDateText(date)}` : ""}`;
    writes.push(...(await reversalWrites(entries, billDate, FREIGHT_BILL_CANCELLED, note, now)));
  }
  for (const line of bill.lineRows) writes.push(await prepareWrite(BILL_LINES, { ...line, isActive: "N", modifyOn: now }));
  // Its LRs are let go, and the store closes its settled amount only while nothing is settled
  // on it, so a receipt saved on another computer meanwhile stops the cancel (or the receipt).
  const holder: Holder = { table: BILLS, id: billId, no: billNo, date: billDate };
  const claims: ClaimPlan[] = bill.lineRows.flatMap((line, index) =>
    String(line.itemId ?? "") === "" ? [] : [lrOffBill({ id: String(line.itemId), lrNo: bill.lines[index]?.lrNo ?? "" }, holder)],
  );
  claims.push(billClosed(holder, roundPaise(parseAmount(bill.header.grandTotal))));
  const { queued, conflict } = await saveClaimed(writes, claims);
  return { queued, ...(conflict ? { conflict } : {}), ...(creditNote ? { creditNote } : {}) };
}

/**
 * The writes of a credit note undoing `bill` on `date`: its header (a voucher of the credit
 * note group naming the bill as its parent, with the bill's taxable value, tax and total) and
 * its entries, each of the bill's entries with debit and credit swapped.
 */
async function creditNoteWrites(bill: StoredBill, entries: readonly DbRecord[], date: number, now: number) {
  const header = bill.header;
  const prefix = creditNotePrefix(date);
  const serial = await nextSerial(BILLS, prefix);
  const vchNo = `${prefix}${serial}`;
  // A credit note's number is held to the invoice rules' length as the bill's is.
  const tooLong = billNumberProblem(vchNo, "credit note");
  if (tooLong) throw new Error(tooLong);
  const id = await newCloudId(BILLS);
  const billNo = String(header.vchNo ?? "");
  const note = `Against bill ${billNo} of ${lrDateText(Number(header.longDate ?? 0))}`;
  const copied: DbRecord = {};
  for (const field of [
    "taxIO", "isInterState", "isInclusiveOfTax", "isGstRegistered", "isGstRcm", "gstPlaceOfSupply", "customerId", "ledgerId",
    "acLedger", "taxLedger", "buyerName", "buyerAddress", "buyerPhoneNo", "buyerGstn", "itemCount", "pktCount", "totalWeight",
    "totalQnty", "sumItemTotal", "taxableValue", "taxAmount", "totalAmount", "roundOff", "grandTotal", "payableAmount",
  ]) {
    if (header[field] !== undefined) copied[field] = header[field];
  }
  const record: DbRecord = {
    ...copied,
    id,
    vchGroup: CREDIT_NOTE_GROUP,
    vchType: FREIGHT_BILL_TYPE,
    fYear: financialYearStart(date),
    slNo: serial,
    prefix,
    vchNo,
    printName: "CREDIT NOTE",
    inventoryIO: "N",
    creditTerm: 0,
    dueDate: date,
    longDate: date,
    billNo: vchNo,
    billDate: date,
    parentId: String(header.id),
    parentType: FREIGHT_BILL,
    parentVChNo: billNo,
    refNo: billNo,
    refDate: lrDateText(Number(header.longDate ?? 0)),
    otherNote: note,
    createOn: now,
    createBy: "",
    modifyOn: now,
    modifyBy: "",
    isActive: "Y",
    vchStatus: "Active",
  };
  const postings: Posting[] = entries.map((entry, index) => ({
    suffix: `E${index + 1}`,
    ledgerId: String(entry.ledgerId ?? ""),
    debit: roundPaise(parseAmount(entry.credit)),
    credit: roundPaise(parseAmount(entry.debit)),
    particulars: String(entry.particulars ?? ""),
    note,
  }));
  const writes: CloudSaved[] = [await prepareWrite(BILLS, record)];
  writes.push(...(await postingWrites({ id, vchType: CREDIT_NOTE, vchGroup: CREDIT_NOTE, vchNo, date }, postings, [], now)));
  return { id, vchNo, writes };
}

// ---- reading -------------------------------------------------------------------------------

/** A bill's line as printed: the LR with its tax, parties and the vehicle of its trip. */
export type BillLine = BillableLr & { tax: number; consignorName: string; consigneeName: string; vehicleNo: string };
export type StoredBill = {
  header: DbRecord;
  lineRows: DbRecord[];
  lines: BillLine[];
  party: DbRecord | undefined;
  /** The active credit note that undid the bill, when one did. */
  creditNote?: DbRecord;
};

/**
 * A stored bill with its lines (joined with their LRs), its party and its credit note;
 * undefined when there is none. The id of a credit note answers the bill it undid.
 */
export async function getBill(id: string): Promise<StoredBill | undefined> {
  let header = await new SelectQueryBuilder().from(BILLS).where("id = ?", [id]).getRow<DbRecord>();
  if (header && Number(header.vchGroup) === CREDIT_NOTE_GROUP) {
    header = await new SelectQueryBuilder().from(BILLS).where("id = ?", [String(header.parentId ?? "")]).getRow<DbRecord>();
  }
  if (!header) return undefined;
  id = String(header.id);
  const lineRows = await new SelectQueryBuilder()
    .from(BILL_LINES)
    .where("masterId = ?", [id])
    .orderBy(["CAST(SUBSTR(id, LENGTH(masterId) + 2) AS INTEGER)", "id"])
    .getRows<DbRecord>();
  const lines: BillLine[] = [];
  for (const row of lineRows) {
    const lr = await new SelectQueryBuilder()
      .select(["lc.*", "v.vehicleNo AS tripVehicleNo"])
      .from(`${CONSIGNMENTS} AS lc`)
      .leftJoin("LOGISTICS_TRIPS AS t", "t.id = lc.tripId")
      .leftJoin("LOGISTICS_VEHICLES AS v", "v.id = t.vehicleId")
      .where("lc.id = ?", [String(row.itemId)])
      .getRow<DbRecord>();
    const description = String(row.descripiton ?? "");
    lines.push({
      id: String(row.itemId ?? ""),
      lrNo: lr ? String(lr.lrNo ?? "") : description.split(" ")[0] ?? "",
      lrDate: Number(row.expDate ?? lr?.lrDate ?? 0),
      routeName: lr ? String(lr.routeName ?? "") : description.split(" ").slice(1).join(" "),
      packages: parseAmount(row.pkgingQnty),
      weightKg: parseAmount(row.qntyBilled),
      amount: roundPaise(parseAmount(row.billedAmount)),
      status: lr ? String(lr.deliveryStatus ?? "") : "",
      tax: roundPaise(parseAmount(row.totalTaxAmount)),
      consignorName: String(lr?.consignorName ?? ""),
      consigneeName: String(lr?.consigneeName ?? ""),
      vehicleNo: formatVehicleNo(String(lr?.tripVehicleNo ?? "")),
    });
  }
  const party = await new SelectQueryBuilder().from("APP_LEDGER_MASTER").where("id = ?", [String(header.ledgerId)]).getRow<DbRecord>();
  const creditNote = await new SelectQueryBuilder()
    .from(BILLS)
    .where("parentId = ? AND vchGroup = ? AND isActive = 'Y'", [id, CREDIT_NOTE_GROUP])
    .orderBy(["longDate", "id"])
    .getRow<DbRecord>();
  return { header, lineRows, lines, party, ...(creditNote ? { creditNote } : {}) };
}

export type BillRow = {
  /** The row's voucher: the bill's id, or the credit note's (whose page is its bill's). */
  id: string;
  kind: "bill" | "creditNote";
  vchNo: string;
  date: number;
  dueDate: number;
  partyId: string;
  partyName: string;
  lrCount: number;
  total: number;
  status: string;
};

/**
 * The freight bills and their credit notes, newest first; a credit note's amount is the
 * bill's total taken back, so negative. Raises on a failed read.
 */
export async function getBillList(): Promise<BillRow[]> {
  const rows = await new SelectQueryBuilder()
    .select([
      "b.id", "b.vchGroup", "b.vchNo", "b.longDate", "b.dueDate", "b.ledgerId", "COALESCE(l.ledgerName, b.buyerName) AS partyName",
      "b.itemCount", "b.grandTotal", "b.isActive", "b.vchStatus", "b.parentVChNo",
    ])
    .from(`${BILLS} AS b`)
    .leftJoin("APP_LEDGER_MASTER AS l", "l.id = b.ledgerId")
    .where("b.vchType = ? AND (b.vchGroup = ? OR (b.vchGroup = ? AND b.isActive = 'Y'))", [FREIGHT_BILL_TYPE, SALES_GROUP, CREDIT_NOTE_GROUP])
    .orderBy(["b.longDate DESC", "b.fYear DESC", "CAST(b.slNo AS INTEGER) DESC"])
    .getRows<DbRecord>();
  return rows.map((row) => {
    const creditNote = Number(row.vchGroup) === CREDIT_NOTE_GROUP;
    const total = roundPaise(parseAmount(row.grandTotal));
    return {
      id: String(row.id),
      kind: creditNote ? "creditNote" : "bill",
      vchNo: String(row.vchNo ?? ""),
      date: Number(row.longDate ?? 0),
      dueDate: Number(row.dueDate ?? 0),
      partyId: String(row.ledgerId ?? ""),
      partyName: String(row.partyName ?? ""),
      lrCount: Number(row.itemCount ?? 0),
      total: creditNote ? -total : total,
      status: creditNote
        ? `Credit note of ${String(row.parentVChNo ?? "")}`
        : row.isActive === "Y"
          ? "Active"
          : row.vchStatus === BILL_CREDITED
            ? "Credited"
            : "Cancelled",
    };
  });
}

