// The books in the real application against a local haulvane-server: two TBB LRs booked on
// the shipment page, billed together on a freight bill, money received against it, and the
// party's statement and the outstanding list showing the result.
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

test("a freight bill from two TBB LRs, a receipt against it, the statement and the outstanding list", { timeout: 400000 }, async () => {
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
