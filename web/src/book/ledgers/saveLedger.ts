// The ledger form's record: the template of a new ledger, the record of an edited one, and
// the save that takes it to the cloud store and then to the local table.
import { getCompanyId } from "../../session/session";
import type { DbRecord } from "../../db/record";
import { prepareWrite, saveByRule, type CloudSaved } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import { accountGroups } from "../../db/referenceData";
import { amountOf, LEDGER_TABLE } from "./ledgerData";
import { normaliseLedgerName } from "./ledgerRules";

/** A new ledger, field by field in the order the record is written. It has no `id`. */
export function ledgerTemplate(): DbRecord {
  return {
    cid: "",
    slNo: 0,
    ledgerName: "",
    ledgerAlias: "",
    parentId: 1,
    groupId: 1,
    parentName: "PRIMARY",
    groupName: "PRIMARY",
    nature: "",
    inventoryValue: "Y",
    costCenter: "N",
    taxRate: 0,
    interestRate: 0,
    creditLimit: 0,
    canEditFromLedgerMaster: "Y",
    showInLedgerMaster: "Y",
    showInSale: "Y",
    gstAppliance: "Y",
    maintainOutstanding: "Y",
    salesTarget: 0,
    incentivePercentage: 0,
    openingBalance: 0,
    totalDebit: 0,
    totalCredit: 0,
    ledgerAddress: "",
    ledgerPhoneNo: "",
    ledgerEmail: "",
    ledgerCity: "",
    ledgerState: "",
    ledgerStateCode: 1,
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
    crdr: "Dr",
    createBy: "",
    createOn: 0,
    modifyBy: "",
    modifyOn: 0,
    updateOn: 0,
    isActive: "Y",
  };
}

const isEmpty = (value: unknown): boolean =>
  value === null || value === undefined || (typeof value === "string" && value.trim() === "");

/**
 * The form's record of a stored ledger: the template overlaid with every stored column.
 * The list counts with the signed `openingBalance`, the form edits `balance` with its side, and
 * a save writes the one from the other. A ledger whose `openingBalance` says something else
 * than its balance and side (ledgers written elsewhere may carry the figure only there, with
 * `balance` empty or 0) shows the `openingBalance` in the form, so that a save keeps it.
 */
export function ledgerFromStored(row: DbRecord): DbRecord {
  const record: DbRecord = { ...ledgerTemplate(), ...row };
  record.ledgerName = row.ledgerName ?? "";
  record.groupName = row.groupName || "PRIMARY";
  record.ledgerCity = row.ledgerCity ?? "";
  const opening = amountOf(row.openingBalance);
  if (opening !== 0 && opening !== openingBalanceOf(record)) {
    record.balance = Math.abs(opening);
    record.crdr = opening < 0 ? "Cr" : "Dr";
  }
  return record;
}

/** The opening balance the list counts with: the entered balance, negative on the credit side. */
export function openingBalanceOf(record: DbRecord): number {
  const amount = amountOf(record.balance);
  return record.crdr === "Cr" ? -amount : amount;
}

/**
 * The record as written: the name in its stored form, the company, the signed opening balance
 * and the PAN and GSTIN without surrounding spaces. Other fields stay as typed.
 */
export function ledgerForSave(record: DbRecord, companyId: string): DbRecord {
  const prepared: DbRecord = { ...record, cid: companyId, openingBalance: openingBalanceOf(record) };
  if (!isEmpty(record.ledgerName)) prepared.ledgerName = normaliseLedgerName(String(record.ledgerName));
  for (const field of ["ledgerPAN", "ledgerGstIn"]) {
    const value = record[field];
    if (typeof value === "string") prepared[field] = value.trim();
  }
  return prepared;
}

/**
 * Saves the ledger by the save rule: the cloud store first, then the local table. Returns the
 * ledger's id, or 0 when nothing could be saved (the reason is logged).
 */
export async function saveLedger(record: DbRecord): Promise<string | 0> {
  try {
    const companyId = getCompanyId();
    if (!companyId) throw new Error("no signed-in company");
    const prepared = ledgerForSave(record, companyId);
    if (isEmpty(prepared.ledgerName)) throw new Error("the ledger name is empty");
    return await saveByRule(LEDGER_TABLE, prepared);
  } catch (error) {
    console.log("Error saving ledger:", error);
    return 0;
  }
}

// ---- the book's own ledgers -----------------------------------------------------------------

/** A ledger the books post to by themselves (freight income, output GST), under a fixed id. */
export type BookLedgerName = { readonly id: string; readonly name: string; readonly groupId: number };

/** Writes for the book ledgers among `needed` that this computer does not hold yet. */
export async function missingLedgerWrites(needed: readonly BookLedgerName[]): Promise<CloudSaved[]> {
  const writes: CloudSaved[] = [];
  for (const ledger of needed) {
    const row = await new SelectQueryBuilder().select("id").from(LEDGER_TABLE).where("id = ?", [ledger.id]).getRow();
    if (row) continue;
    const group = accountGroups.find((entry) => entry.id === ledger.groupId);
    writes.push(
      await prepareWrite(LEDGER_TABLE, {
        id: ledger.id,
        slNo: 0,
        ledgerName: ledger.name,
        ledgerAlias: ledger.name,
        groupId: ledger.groupId,
        parentId: group?.parentId ?? 1,
        groupName: group?.groupName ?? "",
        parentName: "",
        nature: group?.nature ?? "",
        openingBalance: 0,
        totalDebit: 0,
        totalCredit: 0,
        balance: 0,
        crdr: "Dr",
        cid: getCompanyId() ?? "",
        createBy: "APPLICATION",
        createOn: Date.now(),
        isActive: "Y",
      }),
    );
  }
  return writes;
}
