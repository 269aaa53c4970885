// The books in the real application against a local haulvane-server: two TBB LRs booked on
// the shipment page, billed together on a freight bill, money received against it, and the
// party's statement and the outstanding list showing the result; then a payment to a supplier
// and the receipt cancelled from its list, and the book settings saved for the company.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  acceptMessage,
  addCompanyUser,
  appEnvironment,
  fieldByLabel,
  openFromMenu,
  pressButton,
  screenshot,
  setInputValue,
  signInThroughPage,
  startDisplay,
  startDriver,
  startLocalServer,
  textOf,
  waitFor,
  waitForPath,
} from "./harness.mjs";

const COMPANY = "booksco";
const CLERK = { phone: "9822000444", password: "Bill#2026", fullName: "Kavita Rao", userName: "kavita" };

let display;
let server;
let app;

before(async () => {
  display = await startDisplay();
  server = await startLocalServer();
  addCompanyUser(server, {
    company: COMPANY,
    companyName: "Rao Freight Carriers",
    ...CLERK,
    companyArgs: ["--address1", "7 Wardha Road", "--city", "Nagpur", "--state", "Maharashtra", "--pincode", "440015", "--gstin", "27ABCDE1234F1Z5"],
  });
  app = appEnvironment(display.display, {}, { server });
});

after(async () => {
  await server?.stop();
  await display?.stop();
  app?.cleanup();
});

async function pick(browser, selector, text) {
  const field = await browser.$(selector);
  await field.click();
  await field.setValue(text);
  const option = await browser.$(`//*[@id="${selector.slice(1)}"]/ancestor::*[@data-ledger-picker][1]//*[@role="option"]`);
  await option.waitForExist({ timeout: 10000 });
  await option.click();
}

async function bookTbb(browser, rate) {
  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  await waitFor(async () => (await (await browser.$('input[aria-label="LR Number"]')).getValue()) !== "", "the proposed LR number");
  await pick(browser, "#shipment-consignorId", "cash");
  await pick(browser, "#shipment-billingPartyId", "walk");
  await pressButton(browser, "+ Add Item");
  await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Cotton bales");
  await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("10");
  await (await browser.$('input[aria-label="Weight (Kg), line 1"]')).setValue("500");
  await (await browser.$('input[aria-label="Rate, line 1"]')).setValue(rate);
  await setInputValue(browser, await browser.$("#shipment-payment-mode"), "TBB");
  await pressButton(browser, "Save Shipment");
  await waitFor(async () => /^Shipment saved/.test((await textOf(browser, '[data-shipment="notice"]')) ?? ""), "the save", 30000);
}

/** Shows the print-only element the way the printed page does, for a picture. */
const showPrint = (browser, on) =>
  browser.execute((show) => {
    let style = document.getElementById("books-print-preview");
    if (!show) return style?.remove();
    style = document.createElement("style");
    style.id = "books-print-preview";
    style.textContent = "body > :not(.hv-note-root){display:none!important} .hv-note-root{display:block!important;width:794px;padding:40px;background:#fff}";
    document.head.append(style);
  }, on);

test("a freight bill from two TBB LRs, a receipt against it, the statement, the outstanding list, a payment, the receipt cancelled and the book settings", { timeout: 400000 }, async () => {
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  try {
    await browser.url("app://localhost/");
    await waitForPath(browser, "/usr/sign/in", 30000);
    await signInThroughPage(browser, CLERK.phone, CLERK.password);

    await bookTbb(browser, "1234.5");
    await bookTbb(browser, "1000");

    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "New Freight Bill");
    await waitForPath(browser, "/books/bill/0/save");
    await pick(browser, "#bill-party", "walk");
    await waitFor(async () => (await browser.$$('[data-bill="lrs"] tbody tr')).length === 2, "the party's two TBB LRs");
    assert.equal(await textOf(browser, '[data-bill="total"]'), "22,345.00");
    screenshot(driver, "books-bill-new");
    await pressButton(browser, "Save Bill");
    await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/, 30000);
    await waitFor(() => textOf(browser, '[data-book-print="freight-bill"] [data-bill-print="words"]'), "the printable bill");
    assert.equal(
      await textOf(browser, '[data-bill-print="words"]'),
      "Rupees Twenty Two Thousand Three Hundred Forty Five Only",
    );
    assert.match((await textOf(browser, '[data-bill-print="rcm"]')) ?? "", /reverse charge/);
    screenshot(driver, "books-bill-saved");
    await showPrint(browser, true);
    screenshot(driver, "books-bill-printed");
    await showPrint(browser, false);

    await openFromMenu(browser, "Receipts", "/books/receipt/list");
    await pressButton(browser, "New Receipt");
    await pick(browser, "#receipt-party", "walk");
    await (await browser.$('//label[normalize-space()="Amount"]/following-sibling::input')).setValue("25000");
    await pick(browser, "#receipt-account", "cash");
    await waitFor(async () => (await textOf(browser, '[data-receipt="on-account"]')) === "2,655.00", "the rest on account");
    screenshot(driver, "books-receipt");
    await pressButton(browser, "Save Receipt");
    const message = await waitFor(() => browser.getAlertText().catch(() => null), "the saved receipt", 30000);
    assert.match(message, /^Receipt .+ saved\.$/);
    await browser.acceptAlert();
    await waitForPath(browser, "/books/receipt/list");
    await waitFor(async () => /\/RC\/\d\d-\d\d\/1/.test((await textOf(browser, '[data-page="ReceiptList"]')) ?? ""), "the receipt listed");
    screenshot(driver, "books-receipt-list");

    await openFromMenu(browser, "Party Statement", "/books/statement/0");
    await pick(browser, "#statement-ledger", "walk");
    await waitFor(async () => (await browser.$$('[data-page="PartyStatement"] [data-statement="line"]')).length === 2, "the bill and the receipt");
    assert.match((await textOf(browser, '[data-statement="closing"]')) ?? "", /2,655\.00 Cr/);
    screenshot(driver, "books-statement");

    await openFromMenu(browser, "Outstanding", "/books/outstanding");
    // The bill is settled in full: no party owes anything.
    await waitFor(async () => ((await textOf(browser, '[data-page="Outstanding"]')) ?? "").includes("No open bills."), "the outstanding list");
    screenshot(driver, "books-outstanding");

    // A supplier owed 8,000 from before; a payment of 10,000 out of cash settles that and
    // keeps 2,000 on account.
    await openFromMenu(browser, "Ledgers", "/ledger/0/list");
    await pressButton(browser, "New Ledger");
    await waitForPath(browser, "/ledger/0/save");
    await browser.$("#ledger-name").setValue("SHREE DIESELS");
    await browser.$("#ledger-group").selectByVisibleText("SUNDRY CREDITOR");
    await browser.$("#ledger-balance").setValue("8000");
    await browser.$("#ledger-crdr").selectByVisibleText("Cr");
    await pressButton(browser, "Save Ledger");
    await waitForPath(browser, "/ledger/0/list", 20000);
    await openFromMenu(browser, "Payments", "/books/payment/list");
    await pressButton(browser, "New Payment");
    await pick(browser, "#payment-party", "shree");
    await waitFor(async () => (await browser.$$('[data-payment="bills"] [data-item-kind="Opening"]')).length === 1, "the opening balance owed");
    await (await browser.$('//label[normalize-space()="Amount"]/following-sibling::input')).setValue("10000");
    await pick(browser, "#payment-account", "cash");
    await setInputValue(browser, await browser.$("#payment-mode"), "UPI");
    await (await browser.$('//label[normalize-space()="Cheque / UTR No."]/following-sibling::input')).setValue("UTR2026121501");
    await waitFor(async () => (await textOf(browser, '[data-payment="on-account"]')) === "2,000.00", "the rest on account");
    assert.equal(await textOf(browser, '[data-payment="settled"]'), "8,000.00");
    screenshot(driver, "books-payment");
    await pressButton(browser, "Save Payment");
    const paid = await waitFor(() => browser.getAlertText().catch(() => null), "the saved payment", 30000);
    assert.match(paid, /^Payment .+\/PY\/\d\d-\d\d\/1 saved\.$/);
    await browser.acceptAlert();
    await waitForPath(browser, "/books/payment/list");
    await waitFor(async () => /\/PY\/\d\d-\d\d\/1/.test((await textOf(browser, '[data-page="PaymentList"]')) ?? ""), "the payment listed");
    screenshot(driver, "books-payment-list");

    // The receipt cancelled from its list: the bill is open again.
    await openFromMenu(browser, "Receipts", "/books/receipt/list");
    const cancel = await browser.$('button[aria-label^="Cancel receipt"]');
    await cancel.waitForExist({ timeout: 10000 });
    await cancel.click();
    const question = await waitFor(() => browser.getAlertText().catch(() => null), "the question", 10000);
    assert.match(question, /^Cancel receipt .+ of 25,000\.00\? /);
    await browser.acceptAlert();
    const cancelled = await waitFor(() => browser.getAlertText().catch(() => null), "the cancelled receipt", 30000);
    assert.match(cancelled, /^Receipt .+ cancelled\.$/);
    await browser.acceptAlert();
    await waitFor(async () => (await textOf(browser, '[data-page="ReceiptList"] [data-status]')) === "Cancelled", "the receipt shown cancelled");
    screenshot(driver, "books-receipt-cancelled");
    await openFromMenu(browser, "Outstanding", "/books/outstanding");
    await waitFor(async () => ((await textOf(browser, '[data-page="Outstanding"]')) ?? "").includes("WALK-IN-CUSTOMER"), "the bill open again");

    // The book settings: forward charge and bank details, saved for the company's computers.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "Book Settings (GST on freight, bank details)");
    await waitForPath(browser, "/books/settings");
    await (await fieldByLabel(browser, "Rate (%)")).waitForExist();
    await setInputValue(browser, await browser.$("#gst-mode"), "FCM");
    await setInputValue(browser, await fieldByLabel(browser, "Rate (%)"), "12");
    await (await fieldByLabel(browser, "Bank Name")).setValue("State Bank of India");
    await (await fieldByLabel(browser, "IFSC")).setValue("SBIN0001234");
    await pressButton(browser, "Save Settings");
    await waitFor(
      async () => (await textOf(browser, '[data-settings="notice"]')) === "Book settings saved for every computer of the company.",
      "the saved settings",
      30000,
    );
    screenshot(driver, "books-settings-saved");
    // Opened again, the page shows what was saved.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "Book Settings (GST on freight, bank details)");
    await waitFor(async () => (await (await fieldByLabel(browser, "Bank Name")).getValue()) === "State Bank of India", "the stored bank name");
    assert.equal(await (await browser.$("#gst-mode")).getValue(), "FCM");
    assert.equal(await (await fieldByLabel(browser, "Rate (%)")).getValue(), "12");
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }
});
