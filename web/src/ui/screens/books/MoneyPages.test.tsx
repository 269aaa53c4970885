// @vitest-environment jsdom
// The receipt and payment pages as a clerk uses them, drawn by the real route table, on the
// real bridge (SQLite) with the real haulvane-server as the cloud store: a receipt entered
// through the form with its amount settled oldest first, a payment the store refuses (the
// page says so and keeps every field), and a receipt cancelled from the list.
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listWaitingChanges } from "../../../cloud/outbox";
import { insertRecord } from "../../../db/database";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import type { DbRecord } from "../../../db/record";
import { runSchemaCheck } from "../../../db/upkeep";
import { localStore } from "../../../platform/storage";
import { signIn } from "../../../testing/bridgeFixture";
import { captureConsole } from "../../../testing/consoleCapture";
import { currentPath, renderAt } from "../../../testing/shipmentTestKit";
import { refuseCommits, useCloudAndComputers } from "../../../testing/syncTestKit";
import { NUMBER_PREFIX_KEY } from "../../../book/consignments/numberSeries";
import { changeLine, newConsignment, newItemLine, saveConsignment, todayAsLrDate, withConsignmentId, withTotals } from "../../../book/consignments/shipmentData";
import { financialYearLabel, financialYearStart } from "../../../book/billing/billData";
import { OUTSTANDING_PATH, PAYMENT_LIST_PATH, RECEIPT_LIST_PATH, paymentPath, receiptPath } from "./bookPaths";
import { lrPostingWrites } from "../../../book/postings/lrPostings";
import { AC_VOUCHERS } from "../../../book/money/moneyData";
import { getPaymentItems } from "../../../book/money/paymentData";
import { postedBalance } from "../../../book/postings/postings";
import { getReceiptItems } from "../../../book/money/receiptData";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";
import { balanceText, getStatement } from "../../../book/reports/statementData";

configure({ asyncUtilTimeout: 8000 });

const COMPANY = "moneyco";
useCloudAndComputers(["office"]);
const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);
// The pages date a new voucher today: its number carries today's financial year.
const year = financialYearLabel(financialYearStart(todayAsLrDate()));
const RECEIPT_NO = `OFC/RC/${year}/1`;
const PAYMENT_NO = `OFC/PY/${year}/1`;

const ledger = (id: string, ledgerName: string, fields: DbRecord = {}): DbRecord => ({ id, ledgerName, cid: COMPANY, openingBalance: 0, isActive: "Y", ...fields });

async function bookToPay(lrNo: string, amount: number, lrDate: number): Promise<string> {
  const line = changeLine(changeLine({ ...newItemLine(), itemName: "Cotton yarn" }, "qty", "1"), "rate", String(amount));
  const consignment = await withConsignmentId(withTotals({ ...newConsignment(), lrNo, lrDate, paymentMode: "To Pay", consigneeId: "GODAVARI" }, [line]));
  const saved = await saveConsignment(consignment, [line], [], lrPostingWrites);
  if (saved === 0) throw new Error(`LR ${lrNo} not saved`);
  return String(saved.consignment.id);
}

let messages: WatchedMessages;

beforeAll(async () => {
  captureConsole();
  signIn(COMPANY);
  localStore().setItem(NUMBER_PREFIX_KEY, "OFC");
  await runSchemaCheck();
  for (const record of [
    ledger("GODAVARI", "GODAVARI SPINNERS", { groupName: "SUNDRY DEBTOR" }),
    ledger("CASHPAGE", "CASH IN OFFICE", { groupName: "CASH IN HAND" }),
    ledger("KRISHNA", "KRISHNA TYRES", { groupName: "SUNDRY CREDITOR", openingBalance: -3000 }),
  ]) {
    expect(await insertRecord("APP_LEDGER_MASTER", record)).toBe(1);
  }
  // Booked newest first: the page orders them by date.
  await bookToPay("OFC-1002", 900, D(12, 3));
  await bookToPay("OFC-1001", 600, D(12, 1));
}, 60_000);

beforeEach(() => {
  signIn(COMPANY);
  captureConsole(["error", "warn"]);
  messages = watchMessages();
});

afterEach(() => {
  messages.stop();
  cleanup();
  vi.restoreAllMocks();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const shown = (name: string) => document.querySelector(`[data-${name}]`)?.textContent ?? "";

async function pick(label: string, text: string, name: RegExp): Promise<void> {
  const picker = screen.getByRole("combobox", { name: label });
  fireEvent.click(picker);
  fireEvent.change(picker, { target: { value: text } });
  fireEvent.click(await screen.findByRole("option", { name }));
}

describe("the receipt page", () => {
  it("settles the amount against the oldest LR first, shows the rest on account and saves it", async () => {
    renderAt(receiptPath("0"));
    await pick("Received From", "godavari", /GODAVARI SPINNERS/);
    await waitFor(() => expect(document.querySelectorAll("[data-item-kind='LR']")).toHaveLength(2));
    expect([...document.querySelectorAll("[data-bill-no]")].map((row) => row.getAttribute("data-bill-no"))).toEqual(["OFC-1001", "OFC-1002"]);

    type("Amount", "1000");
    await waitFor(() => expect(field("Settle LR OFC-1001").value).toBe("600"));
    expect(field("Settle LR OFC-1002").value).toBe("400");
    expect(shown('receipt="on-account"')).toBe("0.00");
    type("Amount", "2000");
    await waitFor(() => expect(field("Settle LR OFC-1002").value).toBe("900"));
    expect(field("Settle LR OFC-1001").value).toBe("600");
    expect(shown('receipt="settled"')).toBe("1,500.00");
    expect(shown('receipt="on-account"')).toBe("500.00");
    // The clerk keeps the newer LR open.
    type("Settle LR OFC-1002", "");
    await waitFor(() => expect(shown('receipt="on-account"')).toBe("1,400.00"));

    await pick("Into (Cash / Bank / UPI Ledger)", "cash in", /CASH IN OFFICE/);
    type("Narration", "Cash at the Pune counter");
    fireEvent.click(screen.getByRole("button", { name: "Save Receipt" }));
    await waitFor(() => expect(messages.shown).toContain(`Receipt ${RECEIPT_NO} saved.`));
    await waitFor(() => expect(currentPath()).toBe(RECEIPT_LIST_PATH));
    expect((await getReceiptItems("GODAVARI")).map((item) => [item.vchNo, item.balance])).toEqual([["OFC-1002", 900]]);
    expect(await postedBalance("GODAVARI")).toBe(900 + 600 - 2000);
    const rows = await new SelectQueryBuilder().from(AC_VOUCHERS).where("vchNo = ?", [RECEIPT_NO]).orderBy("id").getRows<DbRecord>();
    expect(rows.map((row) => [row.refType, row.refNo, row.amount, row.notes])).toEqual([
      ["Agst Ref", "OFC-1001", 600, "Cash at the Pune counter"],
      ["On Account", "", 1400, "Cash at the Pune counter"],
    ]);
  });

  it.each([
    ["an amount with its currency", "Amount", "2000 rs", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["a part to settle with letters for digits", "Settle LR OFC-1002", "9OO", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["a receipt date that does not exist", "Receipt Date", "31/04/2026", "Not a valid date: April 2026 has 30 days"],
  ])("reads the amount in Indian grouping, and refuses %s at the field and the save", async (_case, label, typed, problem) => {
    renderAt(receiptPath("0"));
    await pick("Received From", "godavari", /GODAVARI SPINNERS/);
    await waitFor(() => expect(document.querySelectorAll("[data-item-kind='LR']").length).toBeGreaterThan(0));
    // The first receipt settled OFC-1001: 900 of OFC-1002 is open.
    type("Amount", "1,000");
    await waitFor(() => expect(field("Settle LR OFC-1002").value).toBe("900"));
    expect(shown('receipt="on-account"')).toBe("100.00");
    await pick("Into (Cash / Bank / UPI Ledger)", "cash in", /CASH IN OFFICE/);
    const vouchers = await new SelectQueryBuilder().from(AC_VOUCHERS).getRows();

    type(label, typed);
    fireEvent.blur(field(label));
    expect(field(label).value).toBe(typed);
    expect(screen.getByText(problem)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save Receipt" }));
    await waitFor(() => expect(messages.shown).toEqual([`${label}: ${problem}`]));
    expect(currentPath()).toBe(receiptPath("0"));
    expect(await new SelectQueryBuilder().from(AC_VOUCHERS).getRows()).toEqual(vouchers);
  });

  it("cancels a receipt from the list after asking, shows it cancelled and opens its LR again", async () => {
    renderAt(RECEIPT_LIST_PATH);
    messages.answers.push(false, true);
    const cancel = await screen.findByRole("button", { name: `Cancel receipt ${RECEIPT_NO}` });
    fireEvent.click(cancel);
    expect(messages.questions).toContain(`Cancel receipt ${RECEIPT_NO} of 2,000.00? The bills and LRs it settled become open again.`);
    expect(messages.shown).toEqual([]);
    fireEvent.click(cancel);
    await waitFor(() => expect(messages.shown).toContain(`Receipt ${RECEIPT_NO} cancelled.`));
    await waitFor(() => expect(document.querySelector("[data-status]")?.textContent).toBe("Cancelled"));
    expect(screen.queryByRole("button", { name: `Cancel receipt ${RECEIPT_NO}` })).toBeNull();
    expect((await getReceiptItems("GODAVARI")).map((item) => [item.vchNo, item.balance])).toEqual([["OFC-1001", 600], ["OFC-1002", 900]]);
    expect(await postedBalance("GODAVARI")).toBe(1500);
  });
});

describe("the payment page", () => {
  it("says so when the store refuses the payment, keeps every field, and saves it when asked again", async () => {
    renderAt(paymentPath("KRISHNA"));
    await waitFor(() => expect(document.querySelector("[data-item-kind='Opening']")).not.toBeNull());
    expect(field("Settle opening balance").value).toBe("");
    type("Amount", "3500");
    await waitFor(() => expect(field("Settle opening balance").value).toBe("3000"));
    expect(shown('payment="on-account"')).toBe("500.00");
    await pick("From (Cash / Bank / UPI Ledger)", "cash in", /CASH IN OFFICE/);
    fireEvent.change(document.getElementById("payment-mode")!, { target: { value: "UPI" } });
    type("Cheque / UTR No.", "UTR778812");
    type("Narration", "Tyres for MH40 AB 1234");

    refuseCommits(403);
    fireEvent.click(screen.getByRole("button", { name: "Save Payment" }));
    await waitFor(() => expect(messages.shown).toHaveLength(1));
    expect(messages.shown).toContain("Request failed with error: refused by test");
    expect(currentPath()).toBe(paymentPath("KRISHNA"));
    expect(field("Amount").value).toBe("3500");
    expect(field("Cheque / UTR No.").value).toBe("UTR778812");
    expect(field("Narration").value).toBe("Tyres for MH40 AB 1234");
    expect(field("Settle opening balance").value).toBe("3000");
    expect((screen.getByRole("combobox", { name: "From (Cash / Bank / UPI Ledger)" }) as HTMLInputElement).value).toBe("CASH IN OFFICE");
    expect(await new SelectQueryBuilder().from(AC_VOUCHERS).where("vchType = ?", [122]).getRows()).toEqual([]);
    expect(await listWaitingChanges()).toEqual([]);

    vi.mocked(globalThis.fetch).mockRestore();
    fireEvent.click(screen.getByRole("button", { name: "Save Payment" }));
    await waitFor(() => expect(messages.shown.at(-1)).toEqual(`Payment ${PAYMENT_NO} saved.`));
    await waitFor(() => expect(currentPath()).toBe(PAYMENT_LIST_PATH));
    expect(await getPaymentItems("KRISHNA")).toEqual([]);
    expect(await postedBalance("KRISHNA")).toBe(3500);
    await waitFor(() => expect(screen.getByText(PAYMENT_NO)).toBeTruthy());
    expect(screen.getByText("CASH IN OFFICE (UPI)")).toBeTruthy();
  });
});

describe("a party's opening balance", () => {
  beforeAll(async () => {
    signIn(COMPANY);
    // Made in June 2025: its opening balance stands on 1 April 2025, the start of that year's books.
    expect(await insertRecord("APP_LEDGER_MASTER", ledger("VAINGANGA", "VAINGANGA MILLS", { groupName: "SUNDRY DEBTOR", openingBalance: 1500.5, createOn: Date.UTC(2025, 5, 10) }))).toBe(1);
  });

  it("is offered to a receipt like a bill, and what is left of it is outstanding, as in the statement", async () => {
    renderAt(receiptPath("VAINGANGA"));
    await waitFor(() => expect(document.querySelector("[data-item-kind='Opening']")).not.toBeNull());
    expect(document.querySelector("[data-item-kind='Opening']")?.textContent).toContain("Opening Balance01-04-2025");
    type("Amount", "1,000");
    await waitFor(() => expect(field("Settle opening balance").value).toBe("1000"));
    expect(shown('receipt="on-account"')).toBe("0.00");
    await pick("Into (Cash / Bank / UPI Ledger)", "cash in", /CASH IN OFFICE/);
    fireEvent.click(screen.getByRole("button", { name: "Save Receipt" }));
    await waitFor(() => expect(messages.shown.at(-1)).toMatch(/^Receipt OFC\/RC\/\d\d-\d\d\/\d+ saved\.$/));
    await waitFor(() => expect(currentPath()).toBe(RECEIPT_LIST_PATH));
    expect((await getReceiptItems("VAINGANGA")).map((item) => [item.kind, item.balance])).toEqual([["Opening", 500.5]]);
    cleanup();

    renderAt(OUTSTANDING_PATH);
    const row = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-party="VAINGANGA MILLS"]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(row.querySelector("[data-total]")?.textContent).toBe("500.50 Dr");
    expect(balanceText((await getStatement("VAINGANGA", Date.UTC(2025, 3, 1), todayAsLrDate()))!.closing)).toBe("500.50 Dr");
    expect(row.textContent).toContain("1 open item");
    fireEvent.click(screen.getByRole("button", { name: "VAINGANGA MILLS" }));
    await waitFor(() => expect(document.querySelector("[data-open-bill='Opening Balance']")?.textContent).toContain("Opening Balance as of 01-04-2025"));
  });
});
