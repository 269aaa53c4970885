// The reporting views that join, filter and compute, on a small company database made by the
// real upkeep through the real bridge.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { clearSession } from "../session/session";
import { signIn, useBridgeTool } from "../testing/bridgeFixture";
import { insertRecord, type DbRecord } from "./database";
import { SelectQueryBuilder } from "./queryBuilder";
import { runSchemaCheck } from "./upkeep";
import { captureConsole } from "../testing/consoleCapture";

const rowsOf = (view: string, order: string) => new SelectQueryBuilder().from(view).orderBy(order).getRows();

async function insertAll(table: string, rows: DbRecord[]): Promise<void> {
  for (const row of rows) expect(await insertRecord(table, row), `${table} ${row.id}`).toBe(1);
}

describe("reporting views", () => {
  useBridgeTool();

  beforeAll(async () => {
    captureConsole();
    signIn("views-company");
    await runSchemaCheck();

    await insertAll("APP_LEDGER_MASTER", [
      // "26" is a ledger whose id equals the SUNDRY DEBTOR group number.
      { id: "26", ledgerName: "DEBTORS HEAD", groupName: "SUNDRY DEBTOR", parentId: 2, nature: "ASSET", isActive: "Y" },
      { id: "P1", ledgerName: "RAVI TRADERS", ledgerAlias: "RAVI", groupId: 26, parentId: 2, ledgerStateCode: "29", ledgerGstIn: "29AAAAA0000A1Z5", isActive: "Y" },
      { id: "P2", ledgerName: "NO GROUP ROW", groupId: 99, isActive: "Y" },
      { id: "P3", ledgerName: "CLOSED PARTY", groupId: 26, isActive: "N" },
    ]);
    await insertAll("INVENTORY_HSN_MASTER", [{ id: "H1", hsnNo: "8708", hsnDescription: "Motor vehicle parts", isActive: "Y" }]);
    await insertAll("INVENTORY_MASTER", [
      { id: "I1", cid: "views-company", itemName: "BRAKE PAD", hsnCode: "8708", unit: "PCS", pkgingUnit: "BOX", supplyType: "GOODS", isActive: "Y" },
      { id: "I2", cid: "views-company", itemName: "TARPAULIN", hsnCode: "6306", unit: "PCS", isActive: "Y" },
    ]);
    await insertAll("INVENTORY_STOCKS", [
      { id: "S1", cid: "views-company", invId: "I1", supplierName: "PARTS CO", closingStock: 10, isActive: "Y" },
      { id: "S2", cid: "views-company", invId: "I2", closingStock: 4, isActive: "Y" },
    ]);
    await insertAll("INVENTORY_GODOWN", [{ id: "G1", godownName: "MAIN", isActive: "Y" }]);
    await insertAll("INV_VOUCHER_MASTER", [
      { id: "M1", vchGroup: 1, vchNo: 101, ledgerId: "P1", isInterState: "N", longDate: 1700000000000, grandTotal: 177, isActive: "Y" },
      { id: "M13", vchGroup: 13, ledgerId: "P1", isActive: "Y" },
      { id: "M14", vchGroup: 14, ledgerId: "P1", isActive: "Y" },
      { id: "M13-off", vchGroup: 13, ledgerId: "P1", isActive: "N" },
      { id: "M11", vchGroup: 11, ledgerId: "P1", isActive: "Y" },
      { id: "M-no-party", vchGroup: 13, ledgerId: "NOBODY", isActive: "Y" },
    ]);
    const line = { masterId: "M1", itemId: "I1", stockId: "S1", godownId: "G1", taxClass: 1, taxType: "GST", taxPercentage: 18, cessPercentage: 0, unit: "PCS", isActive: "Y" };
    await insertAll("INV_VOUCHER_ITEM", [
      { ...line, id: "L1", itemTotalExclTax: 100, totalAmountExclTax: 100, totalTaxAmount: 18, qntyBilled: 2, totalTax: 18 },
      { ...line, id: "L2", itemTotalExclTax: 50, totalAmountExclTax: 50, totalTaxAmount: 9, qntyBilled: 1, totalTax: 9 },
      { ...line, id: "L-off", itemTotalExclTax: 1000, isActive: "N" },
      { ...line, id: "L-no-godown", godownId: "G9", itemTotalExclTax: 7, totalAmountExclTax: 7, taxPercentage: 5 },
      { ...line, id: "L-no-hsn", itemId: "I2", stockId: "S2", itemTotalExclTax: 20, totalAmountExclTax: 20, taxPercentage: 12 },
      { ...line, id: "L-orphan", masterId: "GONE", itemTotalExclTax: 40 },
    ]);
    await insertAll("APP_LEDGER_ACCOUNT", [
      { id: "E1", ledgerId: "P1", debit: 500, credit: 200, isActive: "Y" },
      { id: "E2", ledgerId: "P1", debit: 0, credit: 50, isActive: "Y" },
      { id: "E-off", ledgerId: "P1", debit: 9, credit: 0, isActive: "N" },
      { id: "E-no-group", ledgerId: "P2", debit: 1, credit: 0, isActive: "Y" },
      { id: "E-closed", ledgerId: "P3", debit: 1, credit: 0, isActive: "Y" },
    ]);
  });
  afterAll(() => {
    vi.restoreAllMocks();
    clearSession();
  });

  it("VIEW_INV_VOUCHER_TAX sums each voucher's active lines per tax class and rate", async () => {
    const rows = await rowsOf("VIEW_INV_VOUCHER_TAX", "masterId, taxPercentage");
    expect(rows.find((row) => row.masterId === "M1" && row.taxPercentage === 18)).toEqual({
      masterId: "M1", taxClass: 1, taxType: "GST", taxPercentage: 18, cessPercentage: 0,
      totalAmount: 150, cashDiscPercentage: 0, discount: 0, taxable: 150, igstTotal: 27, cessTotal: 0,
    });
    // It reads the lines alone: a line whose header is gone still counts.
    expect(rows.map((row) => [row.masterId, row.taxPercentage, row.totalAmount])).toEqual([
      ["GONE", 18, 40], ["M1", 5, 7], ["M1", 12, 20], ["M1", 18, 150],
    ]);
  });

  it("the registers pick headers by voucher group; inactive or party-less headers in none", async () => {
    const ids = async (view: string) => (await rowsOf(view, "id")).map((row) => row.id);
    expect(await ids("VIEW_STOCK_JOURNAL")).toEqual(["M13", "M14"]);
    expect(await ids("VIEW_SALE_MASTER")).toEqual(["M1"]);
    expect(await ids("VIEW_INV_VOUCHER_MASTER")).toEqual(["M1", "M11", "M13", "M14"]);
    expect(await ids("VIEW_PURCHASE_MASTER")).toEqual([]);
    const [sale] = await rowsOf("VIEW_SALE_MASTER", "id");
    expect(sale).toMatchObject({ vchNo: 101, grandTotal: 177, ledgerName: "RAVI TRADERS", ledgerAlias: "RAVI" });
  });

  it("VIEW_LEDGER_ACCOUNT joins the group by number and gives each entry its own balance", async () => {
    const rows = await rowsOf("VIEW_LEDGER_ACCOUNT", "id");
    expect(rows.map((row) => [row.id, row.balance])).toEqual([["E1", 300], ["E2", -50]]);
    expect(rows[0]).toMatchObject({
      ledgerId: "P1", "ledgerId:1": 26, ledgerName: "RAVI TRADERS", parentId: 2,
      groupName: "SUNDRY DEBTOR", "parentId:1": 2, nature: "ASSET", activeLedger: "Y",
    });
  });

  it("VIEW_INV_VOUCHER keeps only complete lines; the HSN views list a line without an HSN row", async () => {
    const lines = await rowsOf("VIEW_INV_VOUCHER", "id");
    expect(lines.map((row) => row.id)).toEqual(["L-no-hsn", "L1", "L2"]);
    expect(lines[1]).toMatchObject({
      masterId: "M1", vchNo: 101, ledgerName: "RAVI TRADERS", godownName: "MAIN", itemName: "BRAKE PAD",
      hsnCode: "8708", packing: "BOX", ItemSupplyType: "GOODS", supplierName: "PARTS CO", itemUnit: "PCS",
    });

    // Read without the godown, so the line with a missing godown is listed here.
    const hsn = await rowsOf("VIEW_INV_VOUCHER_HSN", "taxable");
    expect(hsn.map((row) => [row.hsnCode, row.hsnDescription, row.taxable])).toEqual([
      ["8708", "Motor vehicle parts", 7],
      ["6306", null, 20],
      ["8708", "Motor vehicle parts", 50],
      ["8708", "Motor vehicle parts", 100],
    ]);

    const summary = await rowsOf("VIEW_INV_VOUCHER_HSN_SUMMARY", "hsnCode");
    expect(summary.map((row) => [row.hsnCode, row.hsnDescription, row.qntyBilled, row.igstTotal, row.taxTotal])).toEqual([
      ["6306", null, null, 20, null],
      ["8708", "Motor vehicle parts", 3, 150, 27],
    ]);
  });
});
