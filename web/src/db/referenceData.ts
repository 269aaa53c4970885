// Reference data the program carries in itself: the chart of account groups, the states with
// their GST state codes, and the nineteen default ledgers written into every company database
// at start-up. The groups and states are never stored in a table; the ledger form offers them.
import { getCompanyId } from "../session/session";
import { insertRecord } from "./database";
import { SelectQueryBuilder } from "./queryBuilder";
import { errorText, type DbRecord } from "./record";

export type AccountNature = "N/A" | "ASSET" | "LIABILITY" | "EXPENSES" | "INCOME";

export type AccountGroup = {
  readonly id: number;
  /** The group above this one; 0 for the root. */
  readonly parentId: number;
  readonly groupName: string;
  /** The group's own nature; not derived from its parent. */
  readonly nature: AccountNature;
};

/** The 31 account groups, in the order the ledger form offers them. */
export const accountGroups: readonly AccountGroup[] = [
  { id: 1, parentId: 0, groupName: "PRIMARY", nature: "N/A" },
  { id: 2, parentId: 1, groupName: "CURRENT ASSET", nature: "ASSET" },
  { id: 3, parentId: 1, groupName: "CAPITAL A/C", nature: "LIABILITY" },
  { id: 4, parentId: 1, groupName: "CURRENT LIABILITY", nature: "LIABILITY" },
  { id: 5, parentId: 1, groupName: "INDIRECT EXPENSES", nature: "EXPENSES" },
  { id: 6, parentId: 1, groupName: "INDIRECT INCOME", nature: "INCOME" },
  { id: 7, parentId: 1, groupName: "INVESMENT", nature: "ASSET" },
  { id: 8, parentId: 1, groupName: "LOANS (LIABILITY)", nature: "LIABILITY" },
  { id: 9, parentId: 1, groupName: "MISC EXPENSES (ASSET)", nature: "ASSET" },
  { id: 10, parentId: 1, groupName: "PURCHASE A/C", nature: "EXPENSES" },
  { id: 11, parentId: 1, groupName: "SALES A/C", nature: "INCOME" },
  { id: 12, parentId: 1, groupName: "SUSPENCE A/C", nature: "LIABILITY" },
  { id: 13, parentId: 2, groupName: "BANK A/C", nature: "ASSET" },
  { id: 14, parentId: 8, groupName: "BANK OD A/C", nature: "LIABILITY" },
  { id: 15, parentId: 1, groupName: "BRANCH/DIVISION", nature: "LIABILITY" },
  { id: 16, parentId: 2, groupName: "CASH IN HAND", nature: "ASSET" },
  { id: 17, parentId: 1, groupName: "DEPOSITS(ASSETS)", nature: "ASSET" },
  { id: 18, parentId: 4, groupName: "DUTIES AND TAXES", nature: "LIABILITY" },
  { id: 19, parentId: 1, groupName: "LOANS AND ADVANCES", nature: "LIABILITY" },
  { id: 20, parentId: 4, groupName: "PROVISIONS", nature: "LIABILITY" },
  { id: 21, parentId: 3, groupName: "RESERVES AND SURPLUS", nature: "LIABILITY" },
  { id: 22, parentId: 3, groupName: "RETAINED EARNING", nature: "LIABILITY" },
  { id: 23, parentId: 8, groupName: "SECURED LOAN", nature: "LIABILITY" },
  { id: 24, parentId: 2, groupName: "STOCK IN HAND", nature: "ASSET" },
  { id: 25, parentId: 4, groupName: "SUNDRY CREDITOR", nature: "LIABILITY" },
  { id: 26, parentId: 2, groupName: "SUNDRY DEBTOR", nature: "ASSET" },
  { id: 27, parentId: 8, groupName: "UNSECURED LOAN", nature: "LIABILITY" },
  { id: 28, parentId: 7, groupName: "BANK OCC A/C", nature: "LIABILITY" },
  { id: 29, parentId: 1, groupName: "DIRECT EXPENSES", nature: "EXPENSES" },
  { id: 30, parentId: 1, groupName: "DIRECT INCOME", nature: "INCOME" },
  { id: 31, parentId: 2, groupName: "FIXED ASSET", nature: "ASSET" },
];

/** The account groups that the program names in code. */
export const AccountGroupId = {
  INDIRECT_EXPENSES: 5,
  INDIRECT_INCOME: 6,
  PURCHASE_AC: 10,
  SALES_AC: 11,
  BANK_AC: 13,
  CASH_IN_HAND: 16,
  DUTIES_AND_TAXES: 18,
  STOCK_IN_HAND: 24,
  SUNDRY_CREDITOR: 25,
  SUNDRY_DEBTOR: 26,
} as const;
export type AccountGroupId = (typeof AccountGroupId)[keyof typeof AccountGroupId];

/** The serial numbers (`slNo`) that identify the default ledgers; users' ledgers carry 0. */
export const DefaultLedgerSlNo = {
  CASH: 1,
  SALES_AC: 2,
  PURCHASE_AC: 3,
  UPI: 4,
  BANK: 5,
  DEBIT_CARD: 6,
  SUPPLIER: 7,
  CUSTOMER: 8,
  EXPENSE: 9,
  INCOME: 10,
  GST: 11,
  VAT: 12,
  EXCISE_DUTY: 13,
  TPF: 14,
  TCS: 15,
  ADJUSTMENT: 16,
  EXTRA_CHRG: 17,
  ROUND_OFF: 18,
  STOCK_IN_HAND: 19,
} as const;
export type DefaultLedgerSlNo = (typeof DefaultLedgerSlNo)[keyof typeof DefaultLedgerSlNo];

/** The default ledgers in creation order: serial number, name (also the alias) and group. */
export const defaultLedgers: readonly {
  readonly slNo: DefaultLedgerSlNo;
  readonly name: string;
  readonly groupId: AccountGroupId;
}[] = [
  { slNo: DefaultLedgerSlNo.CASH, name: "CASH", groupId: AccountGroupId.CASH_IN_HAND },
  { slNo: DefaultLedgerSlNo.SALES_AC, name: "SALES ACCOUNT", groupId: AccountGroupId.SALES_AC },
  { slNo: DefaultLedgerSlNo.PURCHASE_AC, name: "PURCHASE ACCOUNT", groupId: AccountGroupId.PURCHASE_AC },
  { slNo: DefaultLedgerSlNo.UPI, name: "UPI", groupId: AccountGroupId.BANK_AC },
  { slNo: DefaultLedgerSlNo.BANK, name: "BANK", groupId: AccountGroupId.BANK_AC },
  { slNo: DefaultLedgerSlNo.DEBIT_CARD, name: "DEBIT/CREDIT CARD", groupId: AccountGroupId.BANK_AC },
  { slNo: DefaultLedgerSlNo.SUPPLIER, name: "SUPPLIER/CREDITOR", groupId: AccountGroupId.SUNDRY_CREDITOR },
  { slNo: DefaultLedgerSlNo.CUSTOMER, name: "WALK-IN-CUSTOMER", groupId: AccountGroupId.SUNDRY_DEBTOR },
  { slNo: DefaultLedgerSlNo.EXPENSE, name: "EXPENSE", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.INCOME, name: "INCOME", groupId: AccountGroupId.INDIRECT_INCOME },
  { slNo: DefaultLedgerSlNo.GST, name: "GST", groupId: AccountGroupId.DUTIES_AND_TAXES },
  { slNo: DefaultLedgerSlNo.VAT, name: "VAT", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.EXCISE_DUTY, name: "EXCISE DUTY", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.TPF, name: "TRANSPORT/IMPORT FEE", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.TCS, name: "TCS", groupId: AccountGroupId.DUTIES_AND_TAXES },
  { slNo: DefaultLedgerSlNo.ADJUSTMENT, name: "SALES/PURCHASE ADJUSTMENT", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.EXTRA_CHRG, name: "EXTRA CHARGES", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.ROUND_OFF, name: "ROUND-OFF", groupId: AccountGroupId.INDIRECT_EXPENSES },
  { slNo: DefaultLedgerSlNo.STOCK_IN_HAND, name: "STOCK-LEDGER", groupId: AccountGroupId.STOCK_IN_HAND },
];

/**
 * The id of a default ledger: the same on every computer of the company, made from the company
 * and the ledger's serial number, so that CASH, BANK and the others are one ledger in the
 * store and in every computer's book. 20 letters and digits, the form of every record id:
 * "DL", the serial number in two digits, and 16 characters of a hash of the company's id.
 */
export function defaultLedgerId(companyId: string, slNo: number): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const bytes = new TextEncoder().encode(companyId);
  let tail = "";
  // Four FNV-1a hashes of the company id, each seeded apart, give four characters each.
  for (let part = 0; part < 4; part++) {
    let hash = (0x811c9dc5 ^ Math.imul(part + 1, 0x9e3779b9)) >>> 0;
    for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
    for (let i = 0; i < 4; i++) {
      tail += alphabet[hash % 62];
      hash = Math.floor(hash / 62);
    }
  }
  return `DL${String(slNo).padStart(2, "0")}${tail}`;
}

/**
 * The starting values of a default ledger, in column order; `createDefaultLedger` fills in the
 * id, company, serial number, name, group and creation stamp. The ledger table's other
 * columns stay NULL.
 */
export const DefaultLedgerTemplate: Readonly<DbRecord> = Object.freeze({
  id: "",
  slNo: 0,
  ledgerName: "",
  ledgerAlias: "",
  parentId: 1,
  groupId: 1,
  parentName: "",
  groupName: "",
  nature: "",
  inventoryValue: "",
  costCenter: "",
  ledgerAddress: "",
  ledgerPhoneNo: "",
  ledgerEmail: "",
  ledgerCity: "",
  ledgerState: "",
  ledgerStateCode: "",
  otherContact: "",
  ledgerPAN: "",
  ledgerGstIn: "",
  ledgerSaleTaxNo: "",
  ledgerFssai: "",
  ledgerCstNo: "",
  ledgerLicNo01: "",
  ledgerLicNo02: "",
  ledgerLicNo03: "",
  debit: 0,
  credit: 0,
  balance: 0,
  crdr: "",
  cid: "",
  createBy: "",
  createOn: 0,
  modifyBy: "",
  modifyOn: 0,
  updateOn: 0,
  isActive: "Y",
});

export type State = { readonly id: string; readonly stateName: string };

/**
 * States and union territories with their two-digit GST state codes, in code order. 25 has no
 * entry: Daman and Diu were merged into 26.
 */
export const stateList: readonly State[] = [
  { id: "01", stateName: "JAMMU AND KASHMIR" },
  { id: "02", stateName: "HIMACHAL PRADESH" },
  { id: "03", stateName: "PUNJAB" },
  { id: "04", stateName: "CHANDIGARH" },
  { id: "05", stateName: "UTTARAKHAND" },
  { id: "06", stateName: "HARYANA" },
  { id: "07", stateName: "DELHI" },
  { id: "08", stateName: "RAJASTHAN" },
  { id: "09", stateName: "UTTAR PRADESH" },
  { id: "10", stateName: "BIHAR" },
  { id: "11", stateName: "SIKKIM" },
  { id: "12", stateName: "ARUNACHAL PRADESH" },
  { id: "13", stateName: "NAGALAND" },
  { id: "14", stateName: "MANIPUR" },
  { id: "15", stateName: "MIZORAM" },
  { id: "16", stateName: "TRIPURA" },
  { id: "17", stateName: "MEGHALAYA" },
  { id: "18", stateName: "ASSAM" },
  { id: "19", stateName: "WEST BENGAL" },
  { id: "20", stateName: "JHARKHAND" },
  { id: "21", stateName: "ODISHA" },
  { id: "22", stateName: "CHATTISGARH" },
  { id: "23", stateName: "MADHYA PRADESH" },
  { id: "24", stateName: "GUJARAT" },
  { id: "26", stateName: "DADRA AND NAGAR HAVELI AND DAMAN AND DIU (NEWLY MERGED UT)" },
  { id: "27", stateName: "MAHARASHTRA" },
  { id: "28", stateName: "ANDHRA PRADESH(BEFORE DIVISION)" },
  { id: "29", stateName: "KARNATAKA" },
  { id: "30", stateName: "GOA" },
  { id: "31", stateName: "LAKSHADWEEP" },
  { id: "32", stateName: "KERALA" },
  { id: "33", stateName: "TAMIL NADU" },
  { id: "34", stateName: "PUDUCHERRY" },
  { id: "35", stateName: "ANDAMAN AND NICOBAR ISLANDS" },
  { id: "36", stateName: "TELANGANA" },
  { id: "37", stateName: "ANDHRA PRADESH" },
  { id: "38", stateName: "LADAKH" },
  { id: "97", stateName: "OTHER TERRITORY" },
  { id: "99", stateName: "CENTRE JURISDICTION" },
];

const LEDGER_TABLE = "APP_LEDGER_MASTER";

/** True when the ledger table holds a row with serial number `slNo`. Raises when it cannot be read. */
export async function ledgerSlNoExists(slNo: number): Promise<boolean> {
  const row = await new SelectQueryBuilder().from(LEDGER_TABLE).where("slNo = ?", [slNo]).getRow();
  return row !== undefined;
}

/**
 * Writes the default ledger `slNo` into the signed-in company's database unless a ledger with
 * that serial number is there already. Local only: nothing goes to the cloud store, so each
 * computer has its own default ledgers with its own ids. Raises when the ledger table cannot
 * be read or nobody is signed in; a failed insert is only logged (by `insertRecord`).
 *
 * The row carries its creation time in `createOn` and `updateOn`. The pull loop keeps its own
 * cursor per table (APP_SYNC_STATE) instead of reading the largest local `updateOn`, so these
 * local stamps hold back no ledger of the cloud from a computer joining the company.
 */
export async function createDefaultLedger(slNo: number, name: string, groupId: number): Promise<void> {
  if (await ledgerSlNoExists(slNo)) {
    console.log(`ledgerSlNoExists: ${slNo}`);
    return;
  }
  const companyId = getCompanyId();
  if (!companyId) throw new Error("no signed-in company for the default ledgers");
  const group = accountGroups.find((entry) => entry.id === groupId);
  if (!group) throw new Error(`unknown account group ${groupId}`);

  const now = Date.now();
  const record: DbRecord = {
    ...DefaultLedgerTemplate,
    id: defaultLedgerId(companyId, slNo),
    cid: companyId,
    slNo,
    ledgerName: name,
    ledgerAlias: name,
    parentId: group.parentId,
    groupId: group.id,
    groupName: group.groupName,
    nature: group.nature,
    createOn: now,
    createBy: "APPLICATION",
    updateOn: now,
  };
  await insertRecord(LEDGER_TABLE, record);
}

/**
 * The serial numbers of the default ledgers that are there already (once set up, all of them),
 * in one read. The ledger table must exist; the read may be made ahead of the step.
 */
export async function defaultLedgersPresent(): Promise<Set<unknown>> {
  const rows = await new SelectQueryBuilder()
    .select("DISTINCT slNo")
    .from(LEDGER_TABLE)
    .where("slNo BETWEEN ? AND ?", [DefaultLedgerSlNo.CASH, DefaultLedgerSlNo.STOCK_IN_HAND])
    .getRows();
  return new Set(rows.map((row) => row.slNo));
}

/**
 * Creates the missing default ledgers, one after the other, in serial-number order. `present`
 * is the read of those there already (made here unless the caller made it ahead); only the
 * missing ones take the full path, which checks again just before it inserts. Never raises: the
 * first failure that raises ends the step (logged); the ledgers still missing are tried at the
 * next start.
 */
export async function createDefaultLedgers(present: Promise<Set<unknown>> = defaultLedgersPresent()): Promise<void> {
  try {
    const existing = await present;
    for (const ledger of defaultLedgers) {
      if (existing.has(ledger.slNo)) console.log(`ledgerSlNoExists: ${ledger.slNo}`);
      else await createDefaultLedger(ledger.slNo, ledger.name, ledger.groupId);
    }
  } catch (error) {
    console.log({ message: "default ledgers not created", error: errorText(error) });
  }
}
