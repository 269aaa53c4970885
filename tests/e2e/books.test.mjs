// The books in the real application against a local haulvane-server: two TBB LRs booked on
// the shipment page, billed together on a freight bill, money received against it, and the
// party's statement and the outstanding list showing the result, and a payment to a supplier.
// Then the bill and the statement are printed to PDF through the real print path (see
// printing.mjs: a second start of the application, without the driver, pressed with the real
// pointer) and read back. Last the receipt is cancelled from its list and the book settings
// are saved for the company. Then a billed LR is opened again (its freight locked, its
// delivery open), a bill is cancelled (undone on its own date, as the statement shows) and,
// with the books locked, another is undone by a credit note, shown and printed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { renameSync } from "node:fs";
import { join } from "node:path";
import {
  addCompanyUser,
  answerMessage,
  appEnvironment,
  fieldByLabel,
  messageText,
  openFromMenu,
  pressButton,
  screenshot,
  setInputValue,
  sleep,
  signInThroughPage,
  startDisplay,
  startDriver,
  startLocalServer,
  textOf,
  waitFor,
  waitForMessage,
  waitForPath,
  pick,
} from "./harness.mjs";
import { assertA4Pages, centreOf, readPdf, renderPdf, startUndriven, waitForPdf } from "./printing.mjs";

const COMPANY = "booksco";
const CLERK = { phone: "9822000444", password: "Bill#2026", fullName: "Kavita Rao", userName: "kavita" };

// The billing party: a registered customer in another state, made on the ledger form.
const PARTY = { name: "Deccan Cotton Mills", address: "Plot 14, Peenya Industrial Area", city: "Bengaluru", gstin: "29AABCD1234E1Z4" };
const BANK = { "Bank Name": "State Bank of India", "Account No.": "38291045562", IFSC: "SBIN0001234", Branch: "Wardha Road, Nagpur" };

let display;
let server;
let app;
// What the journey made and where a clerk presses to print it, for the printing test after it.
let made;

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

async function makeParty(browser) {
  await openFromMenu(browser, "Ledgers", "/ledger/0/list");
  await pressButton(browser, "New Ledger");
  await waitForPath(browser, "/ledger/0/save");
  await browser.$("#ledger-name").setValue(PARTY.name);
  await browser.$("#ledger-group").selectByVisibleText("SUNDRY DEBTOR");
  await browser.$("#ledger-address").setValue(PARTY.address);
  await browser.$("#ledger-city").setValue(PARTY.city);
  // A valid GSTIN chooses the state of its first two digits.
  await browser.$("#ledger-gstin").setValue(PARTY.gstin);
  await waitFor(async () => (await browser.$("#ledger-state").getValue()) === "KARNATAKA", "the GSTIN's state");
  await pressButton(browser, "Save Ledger");
  await waitForPath(browser, "/ledger/0/list", 20000);
}

/** Books a TBB LR through the shipment page; answers its number. */
async function bookTbb(browser, rate) {
  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  const lrNo = await waitFor(async () => (await (await browser.$('input[aria-label="LR Number"]')).getValue()) || null, "the proposed LR number");
  await pick(browser, "#shipment-consignorId", "cash");
  await pick(browser, "#shipment-billingPartyId", "deccan");
  await pressButton(browser, "+ Add Item");
  await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Cotton bales");
  await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("10");
  await (await browser.$('input[aria-label="Weight (Kg), line 1"]')).setValue("500");
  await (await browser.$('input[aria-label="Rate, line 1"]')).setValue(rate);
  await setInputValue(browser, await browser.$("#shipment-payment-mode"), "TBB");
  await pressButton(browser, "Save Shipment");
  await waitFor(async () => /^Shipment saved/.test((await textOf(browser, '[data-shipment="notice"]')) ?? ""), "the save", 30000);
  return lrNo;
}

test("a freight bill from two TBB LRs, a receipt against it, the statement, the outstanding list and a payment", { timeout: 400000 }, async () => {
  const places = {};
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  try {
    await browser.url("app://localhost/");
    await waitForPath(browser, "/usr/sign/in", 30000);
    await signInThroughPage(browser, CLERK.phone, CLERK.password);

    await makeParty(browser);
    const lrNumbers = [await bookTbb(browser, "1234.5"), await bookTbb(browser, "1000")];

    // The bank details the bill prints come from the book settings.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "Book Settings (GST on freight, bank details)");
    await waitForPath(browser, "/books/settings");
    for (const [label, value] of Object.entries(BANK)) {
      const field = await fieldByLabel(browser, label);
      await field.waitForEnabled();
      await field.setValue(value);
    }
    await pressButton(browser, "Save Settings");
    await waitFor(
      async () => (await textOf(browser, '[data-settings="notice"]')) === "Book settings saved for every computer of the company.",
      "the saved settings",
      30000,
    );
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "New Freight Bill");
    await waitForPath(browser, "/books/bill/0/save");
    await pick(browser, "#bill-party", "deccan");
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
    const billNo = await textOf(browser, '[data-bill-print="number"]');
    screenshot(driver, "books-bill-saved");

    await openFromMenu(browser, "Receipts", "/books/receipt/list");
    await pressButton(browser, "New Receipt");
    await pick(browser, "#receipt-party", "deccan");
    await (await browser.$('//label[normalize-space()="Amount"]/following-sibling::input')).setValue("25000");
    await pick(browser, "#receipt-account", "cash");
    await waitFor(async () => (await textOf(browser, '[data-receipt="on-account"]')) === "2,655.00", "the rest on account");
    screenshot(driver, "books-receipt");
    await pressButton(browser, "Save Receipt");
    const message = await waitForMessage(browser, "the saved receipt", 30000);
    const receiptNo = /^Receipt (.+) saved\.$/.exec(message)?.[1];
    assert.ok(receiptNo, message);
    await answerMessage(browser);
    await waitForPath(browser, "/books/receipt/list");
    await waitFor(async () => /\/RC\/\d\d-\d\d\/1/.test((await textOf(browser, '[data-page="ReceiptList"]')) ?? ""), "the receipt listed");
    screenshot(driver, "books-receipt-list");

    await openFromMenu(browser, "Party Statement", "/books/statement/0");
    await pick(browser, "#statement-ledger", "deccan");
    await waitFor(async () => (await browser.$$('[data-page="PartyStatement"] [data-statement="line"]')).length === 2, "the bill and the receipt");
    assert.match((await textOf(browser, '[data-statement="closing"]')) ?? "", /2,655\.00 Cr/);
    screenshot(driver, "books-statement");

    await openFromMenu(browser, "Outstanding", "/books/outstanding");
    // The bill is settled in full; what was received past it is on account, and the party's
    // balance is the statement's.
    const outstandingRow = `[data-page="Outstanding"] [data-party="${PARTY.name.toUpperCase()}"]`;
    await waitFor(async () => (await textOf(browser, `${outstandingRow} [data-total]`)) === "2,655.00 Cr", "the outstanding list");
    assert.equal(await textOf(browser, `${outstandingRow} [data-on-account]`), "2,655.00");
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
    const paid = await waitForMessage(browser, "the saved payment", 30000);
    assert.match(paid, /^Payment .+\/PY\/\d\d-\d\d\/1 saved\.$/);
    await answerMessage(browser);
    await waitForPath(browser, "/books/payment/list");
    await waitFor(async () => /\/PY\/\d\d-\d\d\/1/.test((await textOf(browser, '[data-page="PaymentList"]')) ?? ""), "the payment listed");
    screenshot(driver, "books-payment-list");

    // Where the clerk presses in the printing run: menu, "Freight Bills", the bill's "Open",
    // "Print"; menu, "Party Statement", the ledger field, "Print / PDF".
    places.menu = await centreOf(browser, 'button[aria-label="Menu"]');
    places.billsLink = await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    places.openBill = await waitFor(() => centreOf(browser, '[data-page="FreightBillList"] button', "Open"), "the bill in the list");
    places.newBill = await centreOf(browser, "button", "New Freight Bill");
    await pressButton(browser, "Open");
    await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/);
    places.printBill = await waitFor(() => centreOf(browser, "button", "Print"), "the bill's Print");
    places.statementLink = await openFromMenu(browser, "Party Statement", "/books/statement/0");
    places.ledger = await centreOf(browser, "#statement-ledger");
    places.printStatement = await centreOf(browser, "button", "Print / PDF");
    for (const [name, place] of Object.entries(places)) assert.ok(place, `the place of ${name}`);
    made = { lrNumbers, billNo, receiptNo, places };
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }
});

test("the bill and the party statement print on one A4 page each", { timeout: 180000 }, async () => {
  assert.ok(made, "the journey before made the bill and measured the places");
  const { places } = made;
  const printed = join(app.home, "printed.pdf");
  const user = await startUndriven(app.env, printed);
  try {
    // The bill's "Print" is teal once the bill is read; the list's "Open" is gone by then.
    await waitFor(() => user.fromMenu(places.menu, places.billsLink, () => user.shows(places.openBill, places.newBill)), "the bill list", 60000);
    await waitFor(async () => {
      user.press(places.openBill);
      return waitFor(() => user.shows(places.printBill) && !user.shows(places.openBill), "the bill", 5000).catch(() => false);
    }, "the bill's page", 30000);
    user.press(places.printBill);
    await waitForPdf(printed, "the printed bill");
    const billPdf = join(app.home, "bill.pdf");
    renameSync(printed, billPdf);
    const bill = readPdf(billPdf);
    const billPng = renderPdf(billPdf, "books-bill-pdf");
    assertA4Pages(bill, 1, "the bill");
    for (const expected of [
      "RAOFREIGHTCARRIERS",
      "GSTIN:27ABCDE1234F1Z5|PAN:ABCDE1234F",
      "7WardhaRoad",
      "Nagpur,Maharashtra-440015",
      `BillNo:${made.billNo}`,
      "DECCANCOTTONMILLS",
      "Plot14,PeenyaIndustrialArea,Bengaluru",
      // The party's PAN is the one its GSTIN carries; the place of supply is its state.
      `GSTIN:${PARTY.gstin}|PAN:AABCD1234E`,
      "PlaceofSupply:KARNATAKA(29)",
      "Taxpayableonreversecharge:Yes",
      "GSTchargedonthisbill(reversecharge)0.00",
      "GSTonthisserviceispayablebytherecipientunderreversecharge:₹1,117.25(IGST@5%₹1,117.25on₹22,345.00).",
      ...made.lrNumbers,
      "SAC9965",
      "GrandTotal₹22,345.00",
      "RupeesTwentyTwoThousandThreeHundredFortyFiveOnly",
      "Bank:StateBankofIndia",
      "A/cNo:38291045562",
      "IFSC:SBIN0001234",
      "AUTHORISEDSIGNATORY",
    ]) {
      assert.ok(bill.compact.includes(expected), `the bill shows "${expected}":\n${bill.text}`);
    }
    assert.equal(bill.text.match(/^\s*\d+\s+\S+\s+\d\d-\d\d-\d{4}\b/gm)?.length, 2, `one line for each LR:\n${bill.text}`);
    // Each line names its consignor (the LRs have no consignee and went on no trip).
    assert.equal(bill.text.match(/^\s*\d+\s+\S+\s+\d\d-\d\d-\d{4}\s.*\bCASH\b/gm)?.length, 2, `each line's consignor:\n${bill.text}`);
    assert.ok(!bill.compact.includes("State:"), `no bare "State:" where the place of supply is asked:\n${bill.text}`);
    // Only the bill: nothing of the page around it.
    for (const absent of ["CancelBill", "Back", "Haulvane"]) {
      assert.ok(!bill.compact.includes(absent), `the page's "${absent}" is not printed`);
    }

    // The statement's "Print / PDF" stays pale until a ledger is chosen and its statement read.
    await waitFor(() => user.fromMenu(places.menu, places.statementLink, () => user.showsDisabled(places.printStatement)), "the statement page", 60000);
    await waitFor(async () => {
      user.press(places.ledger);
      user.key("ctrl+a");
      user.type("deccan");
      // The picker searches a moment after the last key; Enter takes the first match once found.
      await sleep(400);
      user.key("Return");
      return waitFor(() => user.shows(places.printStatement), "the statement", 5000).catch(() => false);
    }, "the party's statement", 30000).catch((error) => {
      user.screenshot("books-statement-undriven");
      throw error;
    });
    user.press(places.printStatement);
    await waitForPdf(printed, "the printed statement");
    const statementPdf = join(app.home, "statement.pdf");
    renameSync(printed, statementPdf);

    const statement = readPdf(statementPdf);
    const statementPng = renderPdf(statementPdf, "books-statement-pdf");
    assertA4Pages(statement, 1, "the statement");
    for (const expected of ["STATEMENTOFACCOUNT", made.billNo, made.receiptNo, "ClosingBalance22,345.0025,000.002,655.00Cr"]) {
      assert.ok(statement.compact.includes(expected), `the statement shows "${expected}":\n${statement.text}`);
    }
    for (const absent of ["Print/PDF", "Ledgerandperiod", "Haulvane"]) {
      assert.ok(!statement.compact.includes(absent), `the page's "${absent}" is not printed`);
    }
    console.log(`the printed bill and statement: ${billPng} ${statementPng}`);
  } finally {
    user.stop();
  }
});

// After the printing run, so that the printed statement is the one of the journey.
test("the receipt cancelled from its list, and the book settings saved for the company", { timeout: 300000 }, async () => {
  assert.ok(made, "the journey before saved the receipt");
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  try {
    // Still signed in from the journey: the application opens at the dashboard.
    await browser.url("app://localhost/");
    await waitForPath(browser, "/app/0/home", 60000);
    // The receipt cancelled from its list: the bill is open again.
    await openFromMenu(browser, "Receipts", "/books/receipt/list");
    const cancel = await browser.$('button[aria-label^="Cancel receipt"]');
    await cancel.waitForExist({ timeout: 10000 });
    await cancel.click();
    const question = await waitForMessage(browser, "the question", 10000);
    assert.match(question, /^Cancel receipt .+ of 25,000\.00\? /);
    await answerMessage(browser);
    const cancelled = await waitForMessage(browser, "the cancelled receipt", 30000);
    assert.match(cancelled, /^Receipt .+ cancelled\.$/);
    await answerMessage(browser);
    await waitFor(async () => (await textOf(browser, '[data-page="ReceiptList"] [data-status]')) === "Cancelled", "the receipt shown cancelled");
    screenshot(driver, "books-receipt-cancelled");
    await openFromMenu(browser, "Outstanding", "/books/outstanding");
    await waitFor(async () => /deccan cotton mills/i.test((await textOf(browser, '[data-page="Outstanding"]')) ?? ""), "the bill open again");

    // The book settings: forward charge and bank details, saved for the company's computers.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "Book Settings (GST on freight, bank details)");
    await waitForPath(browser, "/books/settings");
    await (await fieldByLabel(browser, "Rate (%)")).waitForExist();
    await setInputValue(browser, await browser.$("#gst-mode"), "FCM");
    await setInputValue(browser, await fieldByLabel(browser, "Rate (%)"), "12");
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

/** Types `text` into the ledger picker `selector` and chooses the first ledger offered whose name holds it. */
async function pickNamed(browser, selector, text) {
  const field = await browser.$(selector);
  await field.click();
  await field.setValue(text);
  const upper = text.toUpperCase();
  const option = await browser.$(
    `//*[@id="${selector.slice(1)}"]/ancestor::*[@data-ledger-picker][1]//*[@role="option"][contains(translate(normalize-space(), "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "${upper}")]`,
  );
  await option.waitForExist({ timeout: 10000 });
  await option.click();
  await waitFor(async () => (await field.getValue()).toUpperCase().includes(upper), `${text} chosen in ${selector}`);
}

/** A day `daysBack` days before today, as a clerk types it ("08/12/2026") and as pages show it ("08-12-2026"). */
function dayBefore(daysBack) {
  const day = new Date();
  day.setDate(day.getDate() - daysBack);
  const parts = [String(day.getDate()).padStart(2, "0"), String(day.getMonth() + 1).padStart(2, "0"), String(day.getFullYear())];
  return { typed: parts.join("/"), shown: parts.join("-") };
}

/** The rows of the data grid on the page, as their text. */
const gridRows = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".rdt_TableBody .rdt_TableRow")].map((row) => row.innerText.replace(/\s+/g, " ").trim()));

/** Presses the "Open" (or another button `label`) of the grid row holding `text`. */
async function pressInRow(browser, text, label = "Open") {
  const row = await waitFor(async () => {
    for (const candidate of await browser.$$(".rdt_TableBody .rdt_TableRow")) {
      if ((await candidate.getText()).includes(text)) return candidate;
    }
    return null;
  }, `the row of ${text}`);
  await row.$(`button=${label}`).click();
}

/** A new bill of the party's unbilled TBB LRs, dated `billDate` (typed); answers its number. */
async function billTheParty(browser, billDate) {
  await openFromMenu(browser, "Freight Bills", "/books/bill/list");
  await pressButton(browser, "New Freight Bill");
  await waitForPath(browser, "/books/bill/0/save");
  await pickNamed(browser, "#bill-party", "deccan");
  await waitFor(async () => (await browser.$$('[data-bill="lrs"] tbody tr')).length === 1, "the party's unbilled LR");
  await setInputValue(browser, await fieldByLabel(browser, "Bill Date"), billDate);
  await pressButton(browser, "Save Bill");
  await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/, 30000);
  return waitFor(() => textOf(browser, '[data-bill-print="number"]'), "the saved bill's number");
}

/** Opens the party's statement up to `toDay` (typed) and waits for its closing balance to read `expected` ("0.00", "1,250.00 Dr"). */
async function expectClosing(browser, toDay, expected) {
  await openFromMenu(browser, "Party Statement", "/books/statement/0");
  await pickNamed(browser, "#statement-ledger", "deccan");
  await waitFor(() => textOf(browser, '[data-page="PartyStatement"] [data-statement="closing"]'), "the statement");
  await setInputValue(browser, await fieldByLabel(browser, "To"), toDay);
  const closing = async () =>
    (await textOf(browser, '[data-page="PartyStatement"] [data-statement="closing"] td:last-child'))?.replace(/\s+/g, " ").trim() ?? "";
  await waitFor(async () => (await closing()) === expected, `the closing balance ${expected}`, 10000).catch(() => undefined);
  assert.equal(await closing(), expected, `the statement up to ${toDay}`);
}

test("a billed LR keeps its freight; a bill cancelled on its own date, and one in locked books undone by a credit note", { timeout: 400000 }, async () => {
  assert.ok(made, "the journey before made the party and its first bill");
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  const lrDay = dayBefore(10);
  const billDay = dayBefore(5);
  const lockDay = dayBefore(3);
  const yesterday = dayBefore(1);
  const today = dayBefore(0);
  try {
    await browser.url("app://localhost/");
    await waitForPath(browser, "/app/0/home", 60000);

    // A TBB LR of ₹20,000 booked ten days ago, billed five days ago (forward charge, IGST 12%: ₹22,400).
    await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
    const lrNo = await waitFor(async () => (await (await browser.$('input[aria-label="LR Number"]')).getValue()) || null, "the proposed LR number");
    await setInputValue(browser, await browser.$('input[aria-label="LR Date"]'), lrDay.typed);
    await pickNamed(browser, "#shipment-consignorId", "cash");
    await pickNamed(browser, "#shipment-billingPartyId", "deccan");
    await pressButton(browser, "+ Add Item");
    await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Cotton yarn");
    await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("10");
    await (await browser.$('input[aria-label="Rate, line 1"]')).setValue("2000");
    await setInputValue(browser, await browser.$("#shipment-payment-mode"), "TBB");
    await pressButton(browser, "Save Shipment");
    await waitFor(async () => /^Shipment saved/.test((await textOf(browser, '[data-shipment="notice"]')) ?? ""), "the LR's save", 30000);
    const billNo = await billTheParty(browser, billDay.typed);
    assert.equal(await textOf(browser, '[data-bill="total"]'), "22,400.00");

    // The billed LR, opened again: its freight, lines, parties and cancellation are locked, with the bill named.
    await openFromMenu(browser, "Consignment Report", "/logistic/0/home");
    await browser.$('input[aria-label="Search consignments"]').setValue(lrNo);
    await waitFor(async () => (await gridRows(browser)).length === 1, "the LR in the report");
    await browser.$(".rdt_TableBody .rdt_TableRow").$("button=Edit / View").click();
    await waitForPath(browser, /^\/logistic\/[A-Za-z0-9]{20}\/save$/);
    const lock = await waitFor(() => textOf(browser, '[data-shipment="bill-lock"]'), "the bill's lock on the LR");
    assert.ok(lock.includes(billNo), lock);
    const freight = await fieldByLabel(browser, "Freight");
    assert.equal(await freight.isEnabled(), false, "the freight is read-only");
    assert.equal(await browser.$('input[aria-label="Rate, line 1"]').isEnabled(), false, "the lines are read-only");
    assert.equal(await browser.$("//button[normalize-space()='Cancel LR']").isEnabled(), false, "the LR cannot be cancelled");
    screenshot(driver, "books-billed-lr-locked");
    // Its delivery stays open.
    await pressButton(browser, "Mark Delivered");
    await pressButton(browser, "Delivered");
    await waitFor(async () => /^Shipment saved/.test((await textOf(browser, '[data-shipment="notice"]')) ?? ""), "the delivery's save", 30000);
    // A freight forced into the read-only field is refused by the save itself, naming the bill.
    await setInputValue(browser, freight, "5000");
    await waitFor(async () => (await textOf(browser, '[data-summary="grandTotal"]')) === "25,000.00", "the forced freight on the page");
    await pressButton(browser, "Save Shipment");
    const refused = await waitForMessage(browser, "the refusal", 30000);
    assert.equal(refused, `LR ${lrNo} is on bill ${billNo}: its freight cannot be changed. Cancel the bill first (a credit note is made where its period is locked).`);
    screenshot(driver, "books-billed-lr-refused");
    await answerMessage(browser);

    // Up to yesterday the party owes this bill only (the first bill is of today).
    await expectClosing(browser, yesterday.typed, "22,400.00 Dr");
    // Cancelled today, it is undone on its own day: the statement up to yesterday no longer holds it.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressInRow(browser, billNo);
    await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/);
    await pressButton(browser, "Cancel Bill");
    const question = await waitForMessage(browser, "the question");
    assert.equal(question, `Cancel bill ${billNo}? It is undone on its own date (${billDay.shown}) and its LRs can be billed again.`);
    await answerMessage(browser);
    await waitFor(async () => /Cancelled/.test((await textOf(browser, '[data-page="FreightBillForm"]')) ?? ""), "the bill shown cancelled", 30000);
    await expectClosing(browser, yesterday.typed, "0.00");
    const lines = await browser.execute(() =>
      [...document.querySelectorAll('[data-page="PartyStatement"] [data-statement="line"]')].map((row) => row.innerText.replace(/\s+/g, " ").trim()),
    );
    assert.equal(lines.filter((line) => line.startsWith(billDay.shown) && line.includes(billNo)).length, 2, lines.join("\n"));
    screenshot(driver, "books-statement-after-cancel");

    // The books locked up to three days ago: a bill of five days ago is undone by a credit note dated today.
    // The bill is made first: nothing new is dated into locked books.
    const lockedBill = await billTheParty(browser, billDay.typed);
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressButton(browser, "Book Settings (GST on freight, bank details)");
    await waitForPath(browser, "/books/settings");
    const locked = await fieldByLabel(browser, "Books locked up to");
    await locked.waitForExist();
    await setInputValue(browser, locked, lockDay.typed);
    await pressButton(browser, "Save Settings");
    await waitFor(
      async () => (await textOf(browser, '[data-settings="notice"]')) === "Book settings saved for every computer of the company.",
      "the saved lock",
      30000,
    );
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await pressInRow(browser, lockedBill);
    await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/);
    await pressButton(browser, "Cancel Bill");
    const asked = await waitForMessage(browser, "the credit note's question");
    assert.match(asked, new RegExp(`^The books are locked up to ${lockDay.shown}, so bill ${lockedBill.replaceAll("/", "\\/")} stays in its period and a credit note dated today undoes it\\.`));
    await answerMessage(browser);
    const madeNote = await waitForMessage(browser, "the credit note made", 30000);
    const noteNo = /^Credit note (\S+) made for bill /.exec(madeNote)?.[1];
    assert.match(noteNo ?? "", /^[A-Z0-9]+\/CN\/\d\d-\d\d\/1$/, madeNote);
    await answerMessage(browser);
    await waitFor(async () => (await textOf(browser, '[data-credit-note="number"]')) === noteNo, "the credit note on the bill's page", 30000);
    assert.equal(await textOf(browser, '[data-credit-note="total"]'), "22,400.00");
    screenshot(driver, "books-credit-note-on-bill");

    // The credit note as printed: its number and date, the bill it undoes, the IGST taken back.
    await pressButton(browser, "Print Credit Note");
    await waitFor(() => textOf(browser, '[data-book-print="credit-note"] [data-credit-note-print="total"]'), "the printable credit note");
    const printedNote = (await textOf(browser, '[data-book-print="credit-note"]')).replace(/\s+/g, "");
    for (const expected of [`CreditNoteNo:${noteNo}`, `Date:${today.shown}`, `BillNo:${lockedBill}`, `BillDate:${billDay.shown}`, "IGST@12%2,400.00", "Totalcredited₹22,400.00", "PlaceofSupply:KARNATAKA(29)"]) {
      assert.ok(printedNote.includes(expected), `the credit note shows "${expected}": ${printedNote}`);
    }
    // Shown on screen as the paper would be, to be looked at.
    await browser.execute(() => {
      const style = document.createElement("style");
      style.id = "show-print";
      style.textContent = "body > :not(.hv-note-root) { display: none !important; } .hv-note-root { display: block !important; background: #fff; padding: 24px; }";
      document.head.append(style);
    });
    screenshot(driver, "books-credit-note-print");
    await browser.execute(() => document.getElementById("show-print")?.remove());

    // The locked period stays as reported; from today the credit note takes the bill back.
    await expectClosing(browser, yesterday.typed, "22,400.00 Dr");
    await expectClosing(browser, today.typed, "22,345.00 Dr");
    screenshot(driver, "books-statement-after-credit-note");
    // The bill list holds the credit note as an amount taken back.
    await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    await waitFor(async () => (await gridRows(browser)).some((row) => row.includes(noteNo) && row.includes("-22,400.00")), "the credit note in the bill list");
    screenshot(driver, "books-bill-list-credit-note");

    // Where the clerk presses to print the credit note: menu, "Freight Bills", the credit
    // note's "Open" (its bill's page), "Print Credit Note".
    const places = { menu: await centreOf(browser, 'button[aria-label="Menu"]') };
    places.billsLink = await openFromMenu(browser, "Freight Bills", "/books/bill/list");
    places.newBill = await waitFor(() => centreOf(browser, "button", "New Freight Bill"), "the bill list");
    places.openNote = await waitFor(
      () =>
        browser.execute((number) => {
          const row = [...document.querySelectorAll(".rdt_TableBody .rdt_TableRow")].find((candidate) => candidate.textContent.includes(number));
          const button = [...(row?.querySelectorAll("button") ?? [])].find((candidate) => candidate.textContent.trim() === "Open");
          if (!button) return null;
          const box = button.getBoundingClientRect();
          return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
        }, noteNo),
      "the credit note's Open",
    );
    await pressInRow(browser, noteNo);
    await waitForPath(browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/);
    places.printBill = await waitFor(() => centreOf(browser, "button", "Print"), "the bill's Print");
    places.printNote = await waitFor(() => centreOf(browser, "button", "Print Credit Note"), "the Print Credit Note");
    for (const [name, place] of Object.entries(places)) assert.ok(place, `the place of ${name}`);
    made.creditNote = { noteNo, lockedBill, billDay, today, places };
  } catch (error) {
    screenshot(driver, "books-lock-journey-failed");
    console.log("the message box then:", await messageText(browser).catch(() => null));
    throw error;
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }
});

test("the credit note prints on one A4 page", { timeout: 180000 }, async () => {
  assert.ok(made?.creditNote, "the journey before made the credit note and measured the places");
  const { noteNo, lockedBill, billDay, today, places } = made.creditNote;
  const printed = join(app.home, "printed.pdf");
  const user = await startUndriven(app.env, printed);
  try {
    await waitFor(() => user.fromMenu(places.menu, places.billsLink, () => user.shows(places.newBill)), "the bill list", 60000);
    await waitFor(async () => {
      user.press(places.openNote);
      return waitFor(() => user.shows(places.printBill) && !user.shows(places.newBill), "the bill", 5000).catch(() => false);
    }, "the credit note's bill", 30000);
    user.press(places.printNote);
    await waitForPdf(printed, "the printed credit note");
    const notePdf = join(app.home, "credit-note.pdf");
    renameSync(printed, notePdf);
    const note = readPdf(notePdf);
    const notePng = renderPdf(notePdf, "books-credit-note-pdf");
    assertA4Pages(note, 1, "the credit note");
    for (const expected of [
      "RAOFREIGHTCARRIERS",
      "CREDITNOTE",
      `CreditNoteNo:${noteNo}`,
      `Date:${today.shown}`,
      `BillNo:${lockedBill}`,
      `BillDate:${billDay.shown}`,
      "DECCANCOTTONMILLS",
      `GSTIN:${PARTY.gstin}|PlaceofSupply:KARNATAKA(29)`,
      "IGST@12%2,400.00",
      "Totalcredited₹22,400.00",
      "RupeesTwentyTwoThousandFourHundredOnly",
      "AUTHORISEDSIGNATORY",
    ]) {
      assert.ok(note.compact.includes(expected), `the credit note shows "${expected}":\n${note.text}`);
    }
    for (const absent of ["PrintCreditNote", "Back", "Haulvane", "FREIGHTBILL"]) {
      assert.ok(!note.compact.includes(absent), `the page's "${absent}" is not printed`);
    }
    console.log(`the printed credit note: ${notePng}`);
  } finally {
    user.stop();
  }
});
