// The default ledgers shared by a company's computers, against the real haulvane-server and a
// real bridge per computer: two computers set up now hold one CASH, and a computer set up
// before (each default ledger under an id of its own, never sent) moves to the shared ids with
// every entry and voucher that names them, so a receipt into CASH counts the same everywhere.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getCloudRecord } from "../../cloud/cloudStore";
import { pullTable } from "../../cloud/pullLoop";
import { insertRecord, runStatementWithParams } from "../../db/database";
import { randomCloudId } from "../../db/cloudId";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { DefaultLedgerSlNo, defaultLedgerId, defaultLedgers } from "../../db/referenceData";
import { runSchemaCheck } from "../../db/upkeep";
import { signIn } from "../../testing/bridgeFixture";
import { captureConsole } from "../../testing/consoleCapture";
import { useCloudAndComputers } from "../../testing/syncTestKit";
import { saveReceipt } from "../money/receiptData";
import { getLedgerBalance } from "./ledgerData";
import { shareDefaultLedgers } from "./sharedLedgers";

const computers = useCloudAndComputers(["nagpur", "pune"]);
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);

const PULLED = ["APP_LEDGER_MASTER", "APP_LEDGER_ACCOUNT", "APP_AC_VOUCHER"];

async function pullAll(): Promise<void> {
  for (const table of PULLED) await pullTable(table);
}

const activeDefaultRows = (slNo: number) =>
  new SelectQueryBuilder().from("APP_LEDGER_MASTER").where("slNo = ? AND isActive = 'Y'", [slNo]).getRows<DbRecord>();

const customer = (company: string): DbRecord => ({
  id: "PARTYSHARED",
  cid: company,
  ledgerName: "WARDHA GINNERS",
  groupName: "SUNDRY DEBTOR",
  openingBalance: 0,
  isActive: "Y",
});

async function receiptIntoCash(company: string, cash: DbRecord, amount: number) {
  return saveReceipt({
    party: customer(company),
    date: D(12, 5),
    amount,
    account: cash,
    mode: "Cash",
    instNo: "",
    instDate: 0,
    narration: "",
    allocations: new Map(),
  });
}

beforeEach(() => captureConsole());
afterEach(() => vi.restoreAllMocks());

describe("the default ledgers", () => {
  it("have one id per company and serial number, the form of every record id, apart between companies", () => {
    const ids = defaultLedgers.map((ledger) => defaultLedgerId("nagpur-roadways", ledger.slNo));
    expect(ids.filter((id) => !/^[A-Za-z0-9]{20}$/.test(id))).toEqual([]);
    expect(new Set(ids).size).toBe(defaultLedgers.length);
    expect(defaultLedgerId("nagpur-roadways", 1)).toBe(ids[0]);
    expect(defaultLedgerId("pune-carriers", 1)).not.toBe(ids[0]);
  });

  it("are one set on two computers set up now, written to the store once, and CASH agrees after a receipt", async () => {
    const company = "shareco";
    for (const name of ["nagpur", "pune"]) {
      computers.use(name);
      signIn(company);
      await runSchemaCheck();
      await insertRecord("APP_LEDGER_MASTER", customer(company));
    }
    computers.use("nagpur");
    signIn(company);
    expect(await shareDefaultLedgers()).toEqual({ created: defaultLedgers.length, moved: 0, queued: false });
    computers.use("pune");
    signIn(company);
    expect(await shareDefaultLedgers()).toEqual({ created: 0, moved: 0, queued: false });
    const cashId = defaultLedgerId(company, DefaultLedgerSlNo.CASH);
    expect(await getCloudRecord("APP_LEDGER_MASTER", cashId)).toMatchObject({ ledgerName: "CASH", slNo: 1 });

    const [cash] = await activeDefaultRows(DefaultLedgerSlNo.CASH);
    expect(cash?.id).toBe(cashId);
    await receiptIntoCash(company, cash!, 500);
    computers.use("nagpur");
    signIn(company);
    await pullAll();
    expect(await activeDefaultRows(DefaultLedgerSlNo.CASH)).toHaveLength(1);
    expect(await getLedgerBalance(cashId)).toBe(500);
    computers.use("pune");
    signIn(company);
    expect(await getLedgerBalance(cashId)).toBe(500);
  }, 60_000);

  it("move a computer set up before to the shared ids, with the entries and vouchers that name them", async () => {
    const company = "movingco";
    computers.use("nagpur");
    signIn(company);
    await runSchemaCheck();
    await insertRecord("APP_LEDGER_MASTER", customer(company));
    // As a computer set up before this change holds them: every default ledger under an id of
    // its own, never sent, and a receipt into its CASH sent to the store.
    const oldCash = randomCloudId();
    const sharedCash = defaultLedgerId(company, DefaultLedgerSlNo.CASH);
    const [made] = await activeDefaultRows(DefaultLedgerSlNo.CASH);
    await insertRecord("APP_LEDGER_MASTER", { ...made!, id: oldCash, openingBalance: 250 });
    await runStatementWithParams("DELETE FROM APP_LEDGER_MASTER WHERE id = ?", [sharedCash]);
    const receipt = await receiptIntoCash(company, { ...made!, id: oldCash }, 700);
    expect(await getCloudRecord("APP_LEDGER_MASTER", oldCash)).toEqual({});

    const outcome = await shareDefaultLedgers();
    expect(outcome.queued).toBe(false);
    expect(outcome.moved).toBeGreaterThan(0);
    const [cash] = await activeDefaultRows(DefaultLedgerSlNo.CASH);
    // The shared CASH keeps what was set on the old one; the old one is inactive, locally only.
    expect(cash).toMatchObject({ id: sharedCash, openingBalance: 250 });
    expect(await getCloudRecord("APP_LEDGER_MASTER", oldCash)).toEqual({});
    const entriesOn = (ledgerId: string) =>
      new SelectQueryBuilder().from("APP_LEDGER_ACCOUNT").where("ledgerId = ? AND isActive = 'Y'", [ledgerId]).getRows<DbRecord>();
    expect(await entriesOn(oldCash)).toEqual([]);
    expect((await entriesOn(sharedCash)).map((entry) => entry.debit)).toEqual([700]);
    const voucherRows = await new SelectQueryBuilder().from("APP_AC_VOUCHER").where("id LIKE ?", [`${receipt.id}A%`]).getRows<DbRecord>();
    expect(voucherRows.map((row) => row.drLedgerId)).toEqual([sharedCash]);
    // Done once: a second run finds nothing to do.
    expect(await shareDefaultLedgers()).toEqual({ created: 0, moved: 0, queued: false });

    // Another computer of the company sees the receipt on the shared CASH, with the same balance.
    const balance = await getLedgerBalance(sharedCash);
    expect(balance).toBe(950);
    computers.use("pune");
    signIn(company);
    await runSchemaCheck();
    await pullAll();
    expect(await getLedgerBalance(sharedCash)).toBe(balance);
    expect(await activeDefaultRows(DefaultLedgerSlNo.CASH)).toHaveLength(1);
  }, 60_000);
});
