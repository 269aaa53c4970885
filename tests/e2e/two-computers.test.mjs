// Two computers of one company: two application instances with their own data folders (each
// its own company database and local storage) against one haulvane-server. What the first one
// saves reaches the second through the cloud store: the second is started after the saves, so
// the first cycle of its pull loop, which runs at sign-in, brings them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  packageVersion,
  acceptMessage,
  answerMessage,
  appEnvironment,
  fieldByLabel,
  hostRequest,
  openFromMenu,
  pathOf,
  pressButton,
  screenshot,
  setInputValue,
  signInThroughPage,
  startDriver,
  startStage,
  textOf,
  waitFor,
  waitForPath,
  pick,
  waitForMessage,
} from "./harness.mjs";

const COMPANY = "twinco";
const OFFICE = { phone: "9811000001", password: "Office-Desk-1", fullName: "Ravi Kulkarni", userName: "ravi" };
const YARD = { phone: "9811000002", password: "Yard-Desk-2", fullName: "Anil Shinde", userName: "anil" };
const LR = "LR-TWIN-77";

let stage;
let display;
let server;
const computers = [];

/** One computer: its own data folder, its own driver and its own application process. */
async function startComputer() {
  const app = appEnvironment(display.display, {}, { server });
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  const computer = { app, driver, browser };
  computers.push(computer);
  await browser.url("app://localhost/");
  await waitForPath(browser, "/usr/sign/in", 30000);
  return computer;
}

before(async () => {
  stage = await startStage({
    users: [
      { company: COMPANY, companyName: "Kulkarni Logistics", ...OFFICE },
      { company: COMPANY, ...YARD },
    ],
  });
  ({ display, server } = stage);
});

after(async () => {
  for (const { app, driver, browser } of computers) {
    await browser.deleteSession().catch(() => {});
    await driver.stop();
    app.cleanup();
  }
  await stage?.stop();
});

const gridRows = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".rdt_TableBody .rdt_TableRow")].map((row) => row.innerText.replace(/\s+/g, " ").trim()));

/** Reopens a list page through the menu until its search shows the rows `expected` wants. */
async function untilListed(browser, { link, path, searchBox, text, expected }) {
  let rows = [];
  await waitFor(
    async () => {
      // A list reads its rows when it opens: going home first opens it anew, with what the
      // pull has brought since.
      if ((await pathOf(browser)) === path) await openFromMenu(browser, "Home", "/app/0/home");
      await openFromMenu(browser, link, path);
      if (text !== "") await browser.$(searchBox).setValue(text);
      // The list loads once on opening; give it a moment before opening it again.
      rows = await waitFor(async () => {
        const shown = await gridRows(browser);
        return expected(shown) && shown;
      }, "the rows", 3000).catch(() => []);
      return rows.length > 0;
    },
    `"${text}" on ${path}`,
    60000,
  ).catch((error) => {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(rows)}`);
  });
  return rows;
}

test("what one computer saves, the other shows after its first pull", { timeout: 240000 }, async () => {
  const office = await startComputer();
  let browser = office.browser;
  await signInThroughPage(browser, OFFICE.phone, OFFICE.password);

  // The office books a party, a vehicle and a shipment with two lines, saving it twice.
  await openFromMenu(browser, "Ledgers", "/ledger/0/list");
  await pressButton(browser, "New Ledger");
  await waitForPath(browser, "/ledger/0/save");
  await browser.$("#ledger-name").setValue("Deccan Cement Works");
  await browser.$("#ledger-city").setValue("Satara");
  await pressButton(browser, "Save Ledger");
  await waitForPath(browser, "/ledger/0/list", 20000);

  await openFromMenu(browser, "Vehicle Fleet", "/logistic/vehicle/list");
  await pressButton(browser, "Add New Vehicle");
  await fieldByLabel(browser, "Vehicle Number").setValue("MH11CD4321");
  await browser.$("#vehicle-type").selectByVisibleText("Trailer");
  await setInputValue(browser, await fieldByLabel(browser, "Insu. Expiry"), "2025-06-30");
  await pressButton(browser, "Save Vehicle details");
  await acceptMessage(browser, "Vehicle details saved successfully!");
  await waitForPath(browser, "/logistic/vehicle/list");

  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  await browser.$('input[aria-label="LR Number"]').setValue(LR);
  await browser.$("#shipment-consigneeId").setValue("deccan");
  await browser.$('[role="option"]').waitForDisplayed();
  await browser.$('[role="option"]').click();
  for (const [line, name, qty, rate] of [
    [1, "Cement bags", "400", "12"],
    [2, "Steel rods", "25", "80"],
  ]) {
    await pressButton(browser, "+ Add Item");
    await browser.$(`input[aria-label="Description of Goods, line ${line}"]`).setValue(name);
    await browser.$(`input[aria-label="Qty, line ${line}"]`).setValue(qty);
    await browser.$(`input[aria-label="Rate, line ${line}"]`).setValue(rate);
  }
  await pressButton(browser, "Save Shipment");
  const savedPath = await waitForPath(browser, /^\/logistic\/[A-Za-z0-9]{20}\/save$/, 20000);
  await browser.$(`input[aria-label="Description of Goods, line 2"]`).setValue("Steel rods 12mm");
  await pressButton(browser, "Save Shipment");
  const id = savedPath.split("/")[2];
  await waitFor(async () => {
    const reply = await hostRequest(browser, {
      op: "db.select",
      db: `sqlite:${COMPANY}.db`,
      query: "SELECT itemName FROM LOGISTICS_CONSIGNMENT_ITEMS WHERE lrId = ? AND itemName = ?",
      values: [id, "Steel rods 12mm"],
    });
    return reply.ok && reply.value.length === 1;
  }, "the second save", 20000);
  screenshot(office.driver, "20-office-shipment");

  // Money received into CASH on this computer: CASH is one ledger of the company, so the yard
  // shows the same balance on its own CASH row.
  await openFromMenu(browser, "Receipts", "/books/receipt/list");
  await pressButton(browser, "New Receipt");
  await pick(browser, "#receipt-party", "deccan");
  await (await browser.$('//label[normalize-space()="Amount"]/following-sibling::input')).setValue("500");
  await pick(browser, "#receipt-account", "cash");
  await pressButton(browser, "Save Receipt");
  const receiptSaved = await waitForMessage(browser, "the saved receipt", 30000);
  assert.match(receiptSaved, /^Receipt .+ saved\.$/);
  await answerMessage(browser);
  await waitForPath(browser, "/books/receipt/list");
  const [officeCash] = await untilListed(browser, {
    link: "Ledgers",
    path: "/ledger/0/list",
    searchBox: "#ledger-search",
    text: "cash",
    expected: (rows) => rows.some((row) => / CASH IN HAND /.test(row)),
  }).then((rows) => rows.filter((row) => / CASH IN HAND /.test(row)));
  assert.match(officeCash, /^\d+ CASH CASH IN HAND .*500\.00 /);
  // Both windows stay open on one screen: a screenshot raises the window it takes.

  // The yard's computer starts now, with an empty data folder, and signs in as its own user.
  const yard = await startComputer();
  browser = yard.browser;
  await signInThroughPage(browser, YARD.phone, YARD.password);
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), `System OnlineKulkarni LogisticsanilHaulvane v${packageVersion}`);

  const [ledger] = await untilListed(browser, {
    link: "Ledgers",
    path: "/ledger/0/list",
    searchBox: "#ledger-search",
    text: "deccan",
    expected: (rows) => rows.length === 1,
  });
  assert.match(ledger, /DECCAN CEMENT WORKS PRIMARY Satara/);

  const [vehicle] = await untilListed(browser, {
    link: "Vehicle Fleet",
    path: "/logistic/vehicle/list",
    searchBox: 'input[aria-label="Search vehicles"]',
    text: "mh11",
    expected: (rows) => rows.length === 1,
  });
  // The number as the fleet shows it, found by the clerk's "mh11".
  assert.match(vehicle, /MH 11 CD 4321 .*Trailer .*30-06-2025/);
  assert.equal(await textOf(browser, '[data-tile="Compliance Alert"] [data-tile-value]'), "1");
  screenshot(yard.driver, "21-yard-vehicle-list");

  // Saved twice on the office computer, listed once here.
  const shipments = await untilListed(browser, {
    link: "Consignment Report",
    path: "/logistic/0/home",
    searchBox: 'input[aria-label="Search consignments"]',
    text: "",
    expected: (rows) => rows.some((row) => row.startsWith(LR)),
  });
  assert.equal(shipments.length, 1, JSON.stringify(shipments));
  screenshot(yard.driver, "22-yard-consignment-report");
  await browser.$(".rdt_TableBody .rdt_TableRow").$("button=Edit / View").click();
  await waitForPath(browser, savedPath);
  await waitFor(
    async () => (await browser.$('input[aria-label="Description of Goods, line 2"]').getValue().catch(() => "")) === "Steel rods 12mm",
    "the office's lines",
  );
  assert.equal(await browser.$('input[aria-label="Qty, line 1"]').getValue(), "400");
  assert.equal(await browser.$("#shipment-consigneeId").getValue(), "DECCAN CEMENT WORKS");
  assert.equal(await textOf(browser, '[data-summary="grandTotal"]'), "6,800.00");
  screenshot(yard.driver, "23-yard-shipment");

  const yardCash = await untilListed(browser, {
    link: "Ledgers",
    path: "/ledger/0/list",
    searchBox: "#ledger-search",
    text: "cash",
    expected: (rows) => rows.some((row) => / CASH IN HAND .*500\.00 /.test(row)),
  });
  assert.equal(yardCash.filter((row) => / CASH IN HAND /.test(row)).length, 1, JSON.stringify(yardCash));
  screenshot(yard.driver, "24-yard-cash");
});

/** Opens the Deccan ledger's page through the list, as a clerk does, and waits for its values. */
async function openDeccan(browser) {
  await untilListed(browser, {
    link: "Ledgers",
    path: "/ledger/0/list",
    searchBox: "#ledger-search",
    text: "deccan",
    expected: (rows) => rows.length === 1,
  });
  await browser.$(".rdt_TableBody .rdt_TableRow").$("button=Edit").click();
  await waitForPath(browser, /^\/ledger\/[A-Za-z0-9]+\/save$/);
  await waitFor(async () => (await browser.$("#ledger-name").getValue()) !== "", "the ledger's values");
}

/** Types `value` over a field's text and saves the ledger; answers the message the save shows, if any, and returns it. */
async function changeLedgerField(browser, selector, value) {
  const field = await browser.$(selector);
  await field.waitForEnabled();
  await field.setValue(value);
  await pressButton(browser, "Update Ledger");
  const said = await waitForMessage(browser, "the save's message", 8000).catch(() => "");
  if (said !== "") await answerMessage(browser);
  return said;
}

test("two computers at once: one ledger changed on both merges or waits for a choice on its page; an LR billed on one cannot be billed on the other", { timeout: 400000 }, async () => {
  const [office, yard] = computers;
  assert.ok(office && yard, "the first test started both computers");
  // The yard books a TBB LR for Deccan; the office's pull brings it while the ledger is changed.
  await openFromMenu(yard.browser, "Shipment Entry", "/logistic/0/save");
  const lrNo = await waitFor(async () => (await yard.browser.$('input[aria-label="LR Number"]').getValue()) || null, "the proposed LR number");
  await pick(yard.browser, "#shipment-consignorId", "cash");
  await pick(yard.browser, "#shipment-billingPartyId", "deccan");
  await pressButton(yard.browser, "+ Add Item");
  await yard.browser.$('input[aria-label="Description of Goods, line 1"]').setValue("Fly ash bags");
  await yard.browser.$('input[aria-label="Qty, line 1"]').setValue("100");
  await yard.browser.$('input[aria-label="Rate, line 1"]').setValue("25");
  await setInputValue(yard.browser, await yard.browser.$("#shipment-payment-mode"), "TBB");
  await pressButton(yard.browser, "Save Shipment");
  await waitFor(async () => /^Shipment saved/.test((await textOf(yard.browser, '[data-shipment="notice"]')) ?? ""), "the yard's LR", 30000);

  // Both open the ledger as they hold it now; neither pulls again before saving.
  await openDeccan(yard.browser);
  await openDeccan(office.browser);
  assert.equal(await changeLedgerField(office.browser, "#ledger-phone", "0216 2230000"), "");
  await waitForPath(office.browser, "/ledger/0/list", 20000);
  // The yard saves another field from the version it opened: both stand, on both computers.
  assert.equal(await changeLedgerField(yard.browser, "#ledger-city", "Karad"), "");
  await waitForPath(yard.browser, "/ledger/0/list", 20000);
  await openDeccan(yard.browser);
  assert.equal(await yard.browser.$("#ledger-phone").getValue(), "0216 2230000");
  assert.equal(await yard.browser.$("#ledger-city").getValue(), "Karad");

  // Now the office, still on the copy it saved, changes the city too: a clash with the yard's.
  await openDeccan(office.browser);
  assert.equal(await office.browser.$("#ledger-city").getValue(), "Satara");
  const clash = await changeLedgerField(office.browser, "#ledger-city", "Wai");
  assert.match(clash, /^Saved on this computer, but changed on another computer meanwhile: ledger city: yours Wai, theirs Karad\./);
  await openDeccan(office.browser);
  const notice = await waitFor(() => textOf(office.browser, "[data-record-conflict-text]"), "the conflict on the ledger's page");
  assert.equal(notice, "Changed on another computer meanwhile: ledger city: yours Wai, theirs Karad.");
  screenshot(office.driver, "25-office-ledger-conflict");
  await pressButton(office.browser, "Keep mine");
  await waitFor(async () => !(await office.browser.$("[data-record-conflict]").isExisting()), "the notice to go");

  // The office bills the yard's LR once its pull has brought it.
  let billNo = "";
  await waitFor(
    async () => {
      await openFromMenu(office.browser, "Freight Bills", "/books/bill/list");
      await pressButton(office.browser, "New Freight Bill");
      await waitForPath(office.browser, "/books/bill/0/save");
      await pick(office.browser, "#bill-party", "deccan");
      return waitFor(async () => (await office.browser.$$('[data-bill="lrs"] tbody tr')).length === 1, "the yard's LR", 3000).catch(() => false);
    },
    "the yard's LR on the office's bill",
    150000,
  );
  await pressButton(office.browser, "Save Bill");
  await waitForPath(office.browser, /^\/books\/bill\/[A-Za-z0-9]{20}\/save$/, 30000);
  billNo = await waitFor(() => textOf(office.browser, '[data-bill-print="number"]'), "the office's bill number");

  // The yard has not pulled the bill: its form offers the LR, and the save is refused with the office's bill.
  await openFromMenu(yard.browser, "Freight Bills", "/books/bill/list");
  await pressButton(yard.browser, "New Freight Bill");
  await waitForPath(yard.browser, "/books/bill/0/save");
  await pick(yard.browser, "#bill-party", "deccan");
  await waitFor(async () => (await yard.browser.$$('[data-bill="lrs"] tbody tr')).length === 1, "the LR on the yard's bill");
  await pressButton(yard.browser, "Save Bill");
  const refused = await waitForMessage(yard.browser, "the refusal", 30000);
  assert.equal(refused, `LR ${lrNo} is already on bill ${billNo}.`);
  screenshot(yard.driver, "26-yard-bill-refused");
  await answerMessage(yard.browser);
  assert.equal(await pathOf(yard.browser), "/books/bill/0/save");

  // The office's choice went out: the yard's next pull shows the office's city, and its own phone stays.
  await waitFor(
    async () => {
      await openDeccan(yard.browser);
      return (await yard.browser.$("#ledger-city").getValue()) === "Wai";
    },
    "the office's city on the yard",
    150000,
  );
  assert.equal(await yard.browser.$("#ledger-phone").getValue(), "0216 2230000");
  screenshot(yard.driver, "27-yard-ledger-merged");
});
