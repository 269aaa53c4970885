import { describe, expect, it } from "vitest";
import { AccountGroupId, DefaultLedgerSlNo, accountGroups, defaultLedgers, stateList } from "./referenceData";

// The reference tables as the firm's books define them, written out here once more so that a
// changed, dropped or moved entry shows up value by value.

// id, parentId, groupName, nature
const GROUPS: [number, number, string, string][] = [
  [1, 0, "PRIMARY", "N/A"],
  [2, 1, "CURRENT ASSET", "ASSET"],
  [3, 1, "CAPITAL A/C", "LIABILITY"],
  [4, 1, "CURRENT LIABILITY", "LIABILITY"],
  [5, 1, "INDIRECT EXPENSES", "EXPENSES"],
  [6, 1, "INDIRECT INCOME", "INCOME"],
  [7, 1, "INVESMENT", "ASSET"],
  [8, 1, "LOANS (LIABILITY)", "LIABILITY"],
  [9, 1, "MISC EXPENSES (ASSET)", "ASSET"],
  [10, 1, "PURCHASE A/C", "EXPENSES"],
  [11, 1, "SALES A/C", "INCOME"],
  [12, 1, "SUSPENCE A/C", "LIABILITY"],
  [13, 2, "BANK A/C", "ASSET"],
  [14, 8, "BANK OD A/C", "LIABILITY"],
  [15, 1, "BRANCH/DIVISION", "LIABILITY"],
  [16, 2, "CASH IN HAND", "ASSET"],
  [17, 1, "DEPOSITS(ASSETS)", "ASSET"],
  [18, 4, "DUTIES AND TAXES", "LIABILITY"],
  [19, 1, "LOANS AND ADVANCES", "LIABILITY"],
  [20, 4, "PROVISIONS", "LIABILITY"],
  [21, 3, "RESERVES AND SURPLUS", "LIABILITY"],
  [22, 3, "RETAINED EARNING", "LIABILITY"],
  [23, 8, "SECURED LOAN", "LIABILITY"],
  [24, 2, "STOCK IN HAND", "ASSET"],
  [25, 4, "SUNDRY CREDITOR", "LIABILITY"],
  [26, 2, "SUNDRY DEBTOR", "ASSET"],
  [27, 8, "UNSECURED LOAN", "LIABILITY"],
  [28, 7, "BANK OCC A/C", "LIABILITY"],
  [29, 1, "DIRECT EXPENSES", "EXPENSES"],
  [30, 1, "DIRECT INCOME", "INCOME"],
  [31, 2, "FIXED ASSET", "ASSET"],
];

// slNo, member, name, group member, groupId. Serial number 17 has a name of its own here
// ("EXTRA CHARGES") instead of repeating the name of 16.
const DEFAULT_LEDGERS: [number, string, string, string, number][] = [
  [1, "CASH", "CASH", "CASH_IN_HAND", 16],
  [2, "SALES_AC", "SALES ACCOUNT", "SALES_AC", 11],
  [3, "PURCHASE_AC", "PURCHASE ACCOUNT", "PURCHASE_AC", 10],
  [4, "UPI", "UPI", "BANK_AC", 13],
  [5, "BANK", "BANK", "BANK_AC", 13],
  [6, "DEBIT_CARD", "DEBIT/CREDIT CARD", "BANK_AC", 13],
  [7, "SUPPLIER", "SUPPLIER/CREDITOR", "SUNDRY_CREDITOR", 25],
  [8, "CUSTOMER", "WALK-IN-CUSTOMER", "SUNDRY_DEBTOR", 26],
  [9, "EXPENSE", "EXPENSE", "INDIRECT_EXPENSES", 5],
  [10, "INCOME", "INCOME", "INDIRECT_INCOME", 6],
  [11, "GST", "GST", "DUTIES_AND_TAXES", 18],
  [12, "VAT", "VAT", "INDIRECT_EXPENSES", 5],
  [13, "EXCISE_DUTY", "EXCISE DUTY", "INDIRECT_EXPENSES", 5],
  [14, "TPF", "TRANSPORT/IMPORT FEE", "INDIRECT_EXPENSES", 5],
  [15, "TCS", "TCS", "DUTIES_AND_TAXES", 18],
  [16, "ADJUSTMENT", "SALES/PURCHASE ADJUSTMENT", "INDIRECT_EXPENSES", 5],
  [17, "EXTRA_CHRG", "EXTRA CHARGES", "INDIRECT_EXPENSES", 5],
  [18, "ROUND_OFF", "ROUND-OFF", "INDIRECT_EXPENSES", 5],
  [19, "STOCK_IN_HAND", "STOCK-LEDGER", "STOCK_IN_HAND", 24],
];

// The GST state codes with their names; 24 is Gujarat, 25 (the former Daman and Diu, merged
// into 26) has no entry.
const STATES: [string, string][] = [
  ["01", "JAMMU AND KASHMIR"],
  ["02", "HIMACHAL PRADESH"],
  ["03", "PUNJAB"],
  ["04", "CHANDIGARH"],
  ["05", "UTTARAKHAND"],
  ["06", "HARYANA"],
  ["07", "DELHI"],
  ["08", "RAJASTHAN"],
  ["09", "UTTAR PRADESH"],
  ["10", "BIHAR"],
  ["11", "SIKKIM"],
  ["12", "ARUNACHAL PRADESH"],
  ["13", "NAGALAND"],
  ["14", "MANIPUR"],
  ["15", "MIZORAM"],
  ["16", "TRIPURA"],
  ["17", "MEGHALAYA"],
  ["18", "ASSAM"],
  ["19", "WEST BENGAL"],
  ["20", "JHARKHAND"],
  ["21", "ODISHA"],
  ["22", "CHATTISGARH"],
  ["23", "MADHYA PRADESH"],
  ["24", "GUJARAT"],
  ["26", "DADRA AND NAGAR HAVELI AND DAMAN AND DIU (NEWLY MERGED UT)"],
  ["27", "MAHARASHTRA"],
  ["28", "ANDHRA PRADESH(BEFORE DIVISION)"],
  ["29", "KARNATAKA"],
  ["30", "GOA"],
  ["31", "LAKSHADWEEP"],
  ["32", "KERALA"],
  ["33", "TAMIL NADU"],
  ["34", "PUDUCHERRY"],
  ["35", "ANDAMAN AND NICOBAR ISLANDS"],
  ["36", "TELANGANA"],
  ["37", "ANDHRA PRADESH"],
  ["38", "LADAKH"],
  ["97", "OTHER TERRITORY"],
  ["99", "CENTRE JURISDICTION"],
];

describe("reference data", () => {
  it("the account groups, entry by entry in their order", () => {
    expect(accountGroups).toEqual(GROUPS.map(([id, parentId, groupName, nature]) => ({ id, parentId, groupName, nature })));
  });

  it("the group ids named in code", () => {
    expect(AccountGroupId).toEqual({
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
    });
  });

  it("the default ledgers: serial number, member, name and group, in creation order", () => {
    expect(Object.entries(DefaultLedgerSlNo)).toEqual(DEFAULT_LEDGERS.map(([slNo, member]) => [member, slNo]));
    expect(defaultLedgers).toEqual(DEFAULT_LEDGERS.map(([slNo, , name, , groupId]) => ({ slNo, name, groupId })));
    for (const [, , name, groupMember, groupId] of DEFAULT_LEDGERS) {
      expect(AccountGroupId[groupMember as keyof typeof AccountGroupId], name).toBe(groupId);
    }
  });

  it("the states with their codes, in code order", () => {
    expect(stateList).toEqual(STATES.map(([id, stateName]) => ({ id, stateName })));
  });
});
