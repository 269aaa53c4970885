// The ledger readers against the real bridge and a company database made by the start-up
// upkeep (with its nineteen default ledgers).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../session/session";
import type { DbRecord } from "../../db/record";
import { signIn, useBridgeTool } from "../../testing/bridgeFixture";
import {
  amountOf,
  currentBalance,
  formatBalance,
  getLedgerById,
  loadLedgerPage,
  searchLedgers,
} from "./ledgerData";
import { partyLedgers, prepareLedgerCompany, seedLedgers } from "../../testing/ledgerTestKit";
import { captureConsole } from "../../testing/consoleCapture";

beforeEach(() => {
  captureConsole();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const names = (rows: DbRecord[]) => rows.map((row) => row.ledgerName);

describe("current balance", () => {
  it.each([
    ["all three missing", {}, 0],
    ["null and empty text", { openingBalance: null, totalDebit: "", totalCredit: "  " }, 0],
    ["opening balance only, as stored text", { openingBalance: "1500" }, 1500],
    ["a credit opening balance", { openingBalance: -1500, totalDebit: 200 }, -1300],
    ["fractions", { openingBalance: 100, totalDebit: 50.25, totalCredit: 30.5 }, 119.75],
    ["unreadable text counts as 0", { openingBalance: "abc", totalDebit: 7 }, 7],
  ] as [string, DbRecord, number][])("%s", (_, row, expected) => {
    expect(currentBalance(row)).toBe(expected);
  });

  it.each([
    [1234567.5, "12,34,567.50"],
    [12500.5, "12,500.50"],
    [1500000, "15,00,000.00"],
    [0.1 + 0.2, "0.30"],
    [-0, "0.00"],
    [amountOf(undefined), "0.00"],
    [-1500, "-1,500.00"],
  ])("%d is shown as %j: Indian digit grouping, always two decimals", (value, shown) => {
    expect(formatBalance(value)).toBe(shown);
  });
});

describe("ledger readers through the bridge", () => {
  useBridgeTool();
  afterEach(() => clearSession());

  describe("a small company", () => {
    const company = "ledger-small";
    const fixture: DbRecord[] = [
      { id: "acme", ledgerName: "ACME TRADERS", groupName: "SUNDRY DEBTOR", ledgerCity: "Pune", ledgerPhoneNo: "9822012345", cid: company, isActive: "Y" },
      { id: "rk", ledgerName: "R_K CARRIERS", groupName: "SUNDRY CREDITOR", ledgerCity: "Kochi", ledgerPhoneNo: "", cid: company, isActive: "Y" },
      { id: "rak", ledgerName: "RAK CARRIERS", groupName: "SUNDRY CREDITOR", ledgerCity: "Kochi", ledgerPhoneNo: "", cid: company, isActive: "Y" },
      { id: "old", ledgerName: "OLD PARTY", groupName: "SUNDRY DEBTOR", ledgerCity: "Nagpur", ledgerPhoneNo: "", cid: company, isActive: "N" },
      { id: "far", ledgerName: "FOREIGN PARTY", groupName: "SUNDRY DEBTOR", ledgerCity: "Surat", ledgerPhoneNo: "", cid: "another-firm", isActive: "Y" },
      { id: "slash", ledgerName: "SHAH\\SONS", groupName: "SUNDRY DEBTOR", ledgerCity: "Vapi", ledgerPhoneNo: "", cid: company, isActive: "Y" },
      { id: "bare", ledgerName: "BARE LEDGER", groupName: null, ledgerCity: null, ledgerPhoneNo: null, cid: null, isActive: null },
    ];

    beforeAll(async () => {
      await prepareLedgerCompany(company);
      await seedLedgers(fixture);
      clearSession();
    });
    beforeEach(() => signIn(company));

    it.each([
      ["cash", ["CASH"]],
      ["PUNE", ["ACME TRADERS"]],
      ["debtor", ["ACME TRADERS", "OLD PARTY", "FOREIGN PARTY", "SHAH\\SONS", "WALK-IN-CUSTOMER"]],
      ["h\\s", ["SHAH\\SONS"]],
      ["98220", []],
      ["r_k", ["R_K CARRIERS"]],
      ["%", []],
      ["party", ["OLD PARTY", "FOREIGN PARTY"]],
    ])("the list's search %j matches name, group or city in any case", async (search, expected) => {
      const page = await loadLedgerPage({ search, limit: 100, offset: 0 });
      expect(new Set(names(page.rows))).toEqual(new Set(expected));
      expect(page.total).toBe(expected.length);
    });

    it("lists every ledger without a search, in table order", async () => {
      const page = await loadLedgerPage({ search: "", limit: 100, offset: 0 });
      expect(page.total).toBe(19 + fixture.length);
      expect(page.rows[0].slNo).toBe(1);
      expect(names(page.rows.slice(-fixture.length))).toEqual(names(fixture));
    });

    it("offers pickers only the company's active ledgers, by name", async () => {
      expect(names(await searchLedgers("carriers", 50, 0))).toEqual(["R_K CARRIERS", "RAK CARRIERS"]);
      expect(names(await searchLedgers("party", 50, 0))).toEqual([]);
      const all = await searchLedgers("", 50, 0);
      expect(all).toHaveLength(19 + 5);
      expect(names(all)).toContain("BARE LEDGER");
      expect(names(all)).toEqual([...names(all)].sort((a, b) => String(a).localeCompare(String(b), "en")));
      expect(names(await searchLedgers("", 2, 1))).toEqual(names(all.slice(1, 3)));
    });

    it("reads one ledger by id, or a record with an empty id", async () => {
      expect(await getLedgerById("acme")).toMatchObject({ id: "acme", ledgerName: "ACME TRADERS" });
      expect(await getLedgerById("nobody")).toEqual({ id: "" });
    });

    it("raises when nobody is signed in", async () => {
      clearSession();
      await expect(searchLedgers("a", 5, 0)).rejects.toThrow();
      await expect(loadLedgerPage({ search: "", limit: 5, offset: 0 })).rejects.toThrow();
    });
  });

  describe("a company with 10,000 parties", () => {
    const company = "ledger-big";
    beforeAll(async () => {
      await prepareLedgerCompany(company);
      await seedLedgers(partyLedgers(10_000, company));
      clearSession();
    }, 60_000);
    beforeEach(() => signIn(company));

    it("searches the whole table and pages through the matches", async () => {
      const all = await loadLedgerPage({ search: "", limit: 30, offset: 0 });
      expect(all.total).toBe(10_019);
      expect(all.rows).toHaveLength(30);

      const far = await loadLedgerPage({ search: "party 09999", limit: 10, offset: 0 });
      expect(far.total).toBe(1);
      expect(far.rows[0]).toMatchObject({ id: "party09999", openingBalance: 9999 });

      const hosur = await loadLedgerPage({ search: "HOSUR", limit: 25, offset: 1225 });
      expect(hosur.total).toBe(1250);
      expect(hosur.rows).toHaveLength(25);
      expect(new Set(hosur.rows.map((row) => row.ledgerCity))).toEqual(new Set(["Hosur"]));
      expect(hosur.rows.at(-1)?.ledgerName).toBe("PARTY 10000");
      expect((await loadLedgerPage({ search: "hosur", limit: 25, offset: 1250 })).rows).toEqual([]);
    });

    it("sorts over every match before paging", async () => {
      const query = { search: "party", limit: 10, sort: { column: "ledgerName", direction: "desc" } } as const;
      const first = await loadLedgerPage({ ...query, offset: 0 });
      const second = await loadLedgerPage({ ...query, offset: 10 });
      expect(first.rows[0].ledgerName).toBe("PARTY 10000");
      expect(second.rows[0].ledgerName).toBe("PARTY 09990");
      const bySlNo = await loadLedgerPage({ search: "", limit: 1, offset: 0, sort: { column: "slNo", direction: "desc" } });
      expect(bySlNo.rows[0].slNo).toBe(19);
    });

    it("lets a picker reach a party far down the table", async () => {
      expect(names(await searchLedgers("party 0999", 50, 0))).toEqual(
        Array.from({ length: 10 }, (_, i) => `PARTY 0999${i}`),
      );
      expect(await searchLedgers("", 50, 0)).toHaveLength(50);
    });
  });
});
