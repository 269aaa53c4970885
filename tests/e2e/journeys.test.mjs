// A clerk's day in the real application against a local haulvane-server, in one window: the
// first start and the sign-in with each of its refusals, a ledger, a vehicle and a shipment
// made and found again, and the session across restarts and sign-out. The steps run in order
// and build on each other (the shipment's consignor is the ledger made before it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  packageVersion,
  acceptMessage,
  answerMessage,
  fieldByLabel,
  hostRequest,
  messageText,
  openFromMenu,
  pathOf,
  pressButton,
  screenshot,
  setInputValue,
  signInThroughPage,
  startStage,
  textOf,
  waitFor,
  waitForMessage,
  waitForPath,
} from "./harness.mjs";

const COMPANY = "journeyco";
const CLERK = { phone: "9822000111", password: "Ledger#2024", fullName: "Meena Joshi", userName: "meena" };

let stage;
let app;
let driver;
let browser;

before(async () => {
  stage = await startStage({
    users: [
      { company: COMPANY, companyName: "Joshi Freight Carriers", ...CLERK },
      // An account under another phone number that belongs to another application only.
      {
        company: COMPANY,
        phone: "9822000999",
        fullName: "Other App User",
        userName: "other",
        password: "Other#1",
        appName: "SOMEOTHERAPP",
      },
    ],
    app: true,
    driver: true,
  });
  ({ app, driver } = stage);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await stage?.stop();
});

/** Starts the application (a new process on the same data folder) the way a user does: at "/". */
async function startApp() {
  await browser?.deleteSession().catch(() => {});
  browser = await driver.session();
  await browser.url("app://localhost/");
}

const isMaximized = async () => (await hostRequest(browser, { op: "window.isMaximized" })).value;
const companyDb = `sqlite:${COMPANY}.db`;
async function selectRows(query, values = []) {
  const reply = await hostRequest(browser, { op: "db.select", db: companyDb, query, values });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

test("first start: waiting page, then the sign-in page; each refusal; then the dashboard", async () => {
  await startApp();
  // Records every page the document draws from here on, so the brief waiting page is seen.
  await browser.execute(() => {
    window.seenPages = [];
    const note = () => {
      const page = document.querySelector("[data-page]");
      const name = page?.getAttribute("data-page");
      if (name && window.seenPages.at(-1) !== name) window.seenPages.push(name);
    };
    note();
    new MutationObserver(note).observe(document.documentElement, { childList: true, subtree: true });
  });
  await waitForPath(browser, "/usr/sign/in");
  await browser.$('[data-page="SignInPage"]').waitForExist();
  assert.deepEqual(await browser.execute(() => window.seenPages), ["StartupPage", "SignInGate"]);
  assert.ok(await isMaximized(), "the waiting page maximised the window");
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), `Signed OutHaulvane v${packageVersion}`);
  screenshot(driver, "01-sign-in");

  const message = () => textOf(browser, "[data-signin]:not([data-signin=progress])");
  for (const [phone, password, expected] of [
    ["9000000000", CLERK.password, "Phone number not found"],
    // A number registered only with another application is not this application's to reveal.
    ["9822000999", "Other#1", "Phone number not found"],
    [CLERK.phone, "ledger#2024", "Incorrect password"],
  ]) {
    await browser.$("#signin-phone").setValue(phone);
    await browser.$("#signin-password").setValue(password);
    await pressButton(browser, "Sign in");
    await waitFor(async () => (await message()) === expected, `"${expected}" for ${phone}`, 20000);
    assert.equal(await pathOf(browser), "/usr/sign/in");
    assert.equal(await browser.execute(() => localStorage.getItem("haulvane.softuser")), null);
  }
  assert.equal(await browser.$("[data-signin=error]").isDisplayed(), true);
  screenshot(driver, "02-sign-in-refused");

  await signInThroughPage(browser, CLERK.phone, CLERK.password);
  assert.equal(await textOf(browser, '[data-frame="user-label"]'), CLERK.fullName);
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), `System OnlineJoshi Freight CarriersmeenaHaulvane v${packageVersion}`);
  await waitFor(async () => (await textOf(browser, '[data-tile="Total Consignments"] [data-tile-value]')) === "0", "the figures");
  screenshot(driver, "03-dashboard");
});

const gridRows = () => browser.execute(() => [...document.querySelectorAll(".rdt_TableBody .rdt_TableRow")].map((row) => row.innerText.replace(/\s+/g, " ").trim()));

/** Types `text` into a search box and waits until the grid shows exactly `count` rows. */
async function search(selector, text, count) {
  await browser.$(selector).setValue(text);
  return waitFor(async () => {
    const rows = await gridRows();
    return rows.length === count && rows;
  }, `${count} row(s) for "${text}"`);
}

test("a ledger is created, found by search and edited", async () => {
  await openFromMenu(browser, "Ledgers", "/ledger/0/list");
  await pressButton(browser, "New Ledger");
  await waitForPath(browser, "/ledger/0/save");
  await browser.$("#ledger-name").setValue("  acme traders ");
  await browser.$("#ledger-group").selectByVisibleText("SUNDRY DEBTOR");
  await browser.$("#ledger-city").setValue("Pune");
  // A figure that does not read is kept as typed, refused at its field and by the save.
  await browser.$("#ledger-balance").setValue("15,00,000x");
  await browser.$("#ledger-city").click();
  await waitFor(async () => (await textOf(browser, "#ledger-balance-error")) === "Not a number: type digits only, e.g. 1,25,000.50", "the field's refusal");
  await pressButton(browser, "Save Ledger");
  assert.equal(await waitForMessage(browser, "the refused save"), "Opening Balance: Not a number: type digits only, e.g. 1,25,000.50");
  screenshot(driver, "04-ledger-refused-figure");
  await answerMessage(browser);
  assert.equal(await pathOf(browser), "/ledger/0/save");
  assert.equal(await browser.$("#ledger-balance").getValue(), "15,00,000x");
  // Indian grouping is read as written.
  await browser.$("#ledger-balance").setValue("15,00,000");
  await browser.$("#ledger-gstin").setValue("27AAACA1234F1ZA");
  screenshot(driver, "04-ledger-new");
  assert.equal(await browser.$("#ledger-balance-error").isExisting(), false);
  await pressButton(browser, "Save Ledger");
  await waitForPath(browser, "/ledger/0/list", 20000);

  const [found] = await search("#ledger-search", "acme", 1);
  assert.match(found, /ACME TRADERS SUNDRY DEBTOR Pune/);
  // Money in Indian digit grouping, whatever the machine's locale.
  assert.match(found, /15,00,000/);
  screenshot(driver, "05-ledger-list");

  await browser.$(".rdt_TableBody .rdt_TableRow").$("button=Edit").click();
  await waitForPath(browser, /^\/ledger\/[A-Za-z0-9]{20}\/save$/);
  await waitFor(async () => (await browser.$("#ledger-name").getValue()) === "ACME TRADERS", "the stored ledger");
  assert.equal(await browser.$("#ledger-group").getValue(), "SUNDRY DEBTOR");
  assert.equal(await browser.$("#ledger-gstin").getValue(), "27AAACA1234F1ZA");
  await browser.$("#ledger-city").setValue("Nashik");
  await pressButton(browser, "Update Ledger");
  await waitForPath(browser, "/ledger/0/list", 20000);
  const [edited] = await search("#ledger-search", "nashik", 1);
  assert.match(edited, /ACME TRADERS SUNDRY DEBTOR Nashik/);

  // One ledger, edited in place, of the signed-in company.
  const stored = await selectRows("SELECT cid, ledgerCity, groupId FROM APP_LEDGER_MASTER WHERE ledgerName = ?", ["ACME TRADERS"]);
  assert.deepEqual(stored, [{ cid: COMPANY, ledgerCity: "Nashik", groupId: 26 }]);
});

test("a vehicle with an expired insurance is saved and counted", async () => {
  await openFromMenu(browser, "Vehicle Fleet", "/logistic/vehicle/list");
  await pressButton(browser, "Add New Vehicle");
  await waitForPath(browser, "/logistic/vehicle/0/save");
  await fieldByLabel(browser, "Vehicle Number").setValue("mh12ab1234");
  await fieldByLabel(browser, "Vehicle Model").setValue("Tata Prima");
  await browser.$("#vehicle-type").selectByVisibleText("Heavy");
  await fieldByLabel(browser, "Owner Name").setValue("Suresh Patil");
  // Typed key by key, a decimal point survives the digits after it.
  for (const [label, typed] of [["Length", "2.05"], ["Width", "0.05"]]) {
    await fieldByLabel(browser, label).setValue(typed);
    assert.equal(await fieldByLabel(browser, label).getValue(), typed);
  }
  await setInputValue(browser, await fieldByLabel(browser, "Insu. Expiry"), "2024-03-31");
  await setInputValue(browser, await fieldByLabel(browser, "Permit Exp."), "2031-01-15");
  screenshot(driver, "06-vehicle-new");
  await pressButton(browser, "Save Vehicle details");
  await acceptMessage(browser, "Vehicle details saved successfully!");
  await waitForPath(browser, "/logistic/vehicle/list");

  const tile = (label) => textOf(browser, `[data-tile="${label}"] [data-tile-value]`);
  await waitFor(async () => (await gridRows()).length === 1, "the saved vehicle in the list");
  const [row] = await gridRows();
  // The number in the usual grouping, however it was typed.
  assert.match(row, /MH 12 AB 1234 Tata Prima Heavy .*31-03-2024 Suresh Patil/);
  assert.deepEqual(
    { active: await tile("Active Fleet"), expired: await tile("Compliance Alert"), heavy: await tile("Heavy Vehicles") },
    { active: "1", expired: "1", heavy: "1" },
  );
  assert.equal(await browser.$("[data-expired]").getText(), "31-03-2024");
  assert.deepEqual(await selectRows("SELECT dimLength, dimWidth FROM LOGISTICS_VEHICLES WHERE vehicleNo = ?", ["MH 12 AB 1234"]), [
    { dimLength: 2.05, dimWidth: 0.05 },
  ]);
  screenshot(driver, "07-vehicle-list");
});

const LR = "LR-J-1001";
/** The day `days` after today on this computer's calendar, as a date field shows it (dd/mm/yyyy). */
const dayFromToday = (days) => {
  const now = new Date();
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  return [day.getDate(), day.getMonth() + 1].map((part) => String(part).padStart(2, "0")).join("/") + `/${day.getFullYear()}`;
};

test("a shipment with two lines is saved, saved again without a duplicate, found in the report and reopened", async () => {
  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  await browser.$('input[aria-label="LR Number"]').setValue(LR);
  // The consignor is the ledger made above, found through the picker's search.
  await browser.$("#shipment-consignorId").setValue("acme");
  const option = await browser.$('[role="option"]');
  await option.waitForDisplayed();
  assert.equal(await browser.execute((item) => item.firstChild.textContent, option), "ACME TRADERS");
  await option.click();
  for (const [line, name, qty, weight, rate] of [
    [1, "Steel pipes", "3", "12.5", "150"],
    [2, "Bolts", "2000", "7.25", "0.5"],
  ]) {
    await pressButton(browser, "+ Add Item");
    await browser.$(`input[aria-label="Description of Goods, line ${line}"]`).setValue(name);
    await browser.$(`input[aria-label="Qty, line ${line}"]`).setValue(qty);
    await browser.$(`input[aria-label="Weight (Kg), line ${line}"]`).setValue(weight);
    await browser.$(`input[aria-label="Rate, line ${line}"]`).setValue(rate);
  }
  await fieldByLabel(browser, "Route Name").setValue("Pune to Nashik");
  await fieldByLabel(browser, "Other Charges").setValue("100");
  const summary = (name) => textOf(browser, `[data-summary="${name}"]`);
  assert.deepEqual(
    [await summary("itemTotal"), await summary("grandTotal"), await summary("totalWeight")],
    ["1,450.00", "1,550.00", "19.75 Kg"],
  );

  // The sanity checks before the save, each in the application's own message box, nothing saved:
  // a negative quantity is refused, an LR dated months ahead is refused, one dated tomorrow is
  // asked about and "Go back" keeps the page as it is.
  const qty = browser.$('input[aria-label="Qty, line 1"]');
  await setInputValue(browser, await qty, "-3");
  await pressButton(browser, "Save Shipment");
  await acceptMessage(browser, "Qty, line 1: Cannot be below zero");
  await setInputValue(browser, await qty, "3");
  const lrDate = browser.$('input[aria-label="LR Date"]');
  const today = await lrDate.getValue();
  await setInputValue(browser, await lrDate, dayFromToday(91));
  await pressButton(browser, "Save Shipment");
  await acceptMessage(browser, `LR Date ${dayFromToday(91)} is 91 days after today: an LR cannot be dated more than 30 days ahead`);
  await setInputValue(browser, await lrDate, dayFromToday(1));
  await pressButton(browser, "Save Shipment");
  assert.equal(await waitForMessage(browser, "the question of a future LR date"), `LR Date ${dayFromToday(1)} is 1 day after today.\n\nSave anyway?`);
  screenshot(driver, "08-shipment-future-date-asked");
  await browser.$('//*[@role="alertdialog"]//button[normalize-space()="Go back"]').click();
  await waitFor(async () => (await messageText(browser)) === null, "the question to close");
  assert.deepEqual(await selectRows("SELECT id FROM LOGISTICS_CONSIGNMENTS"), []);
  assert.equal(await pathOf(browser), "/logistic/0/save");
  await setInputValue(browser, await lrDate, today);

  await pressButton(browser, "Save Shipment");
  const savedPath = await waitForPath(browser, /^\/logistic\/[A-Za-z0-9]{20}\/save$/, 20000);
  const id = savedPath.split("/")[2];
  await waitFor(async () => (await textOf(browser, '[data-shipment="notice"]')) === `Shipment saved (LR ${LR}).`, "the notice");
  screenshot(driver, "08-shipment-saved");

  // A second save from the same page rewrites the same consignment and lines.
  await fieldByLabel(browser, "Other Charges").setValue("150");
  await pressButton(browser, "Save Shipment");
  await waitFor(async () => {
    const [row] = await selectRows("SELECT otherCharges FROM LOGISTICS_CONSIGNMENTS WHERE id = ?", [id]);
    return String(row?.otherCharges) === "150";
  }, "the second save", 20000);
  assert.equal(await pathOf(browser), savedPath);
  assert.deepEqual(await selectRows("SELECT id, lrNo, totalAmount, consignorName FROM LOGISTICS_CONSIGNMENTS"), [
    { id, lrNo: LR, totalAmount: 1600, consignorName: "ACME TRADERS" },
  ]);
  const lines = await selectRows("SELECT itemName, lrId FROM LOGISTICS_CONSIGNMENT_ITEMS ORDER BY itemName");
  assert.deepEqual(lines, [
    { itemName: "Bolts", lrId: id },
    { itemName: "Steel pipes", lrId: id },
  ]);

  await openFromMenu(browser, "Consignment Report", "/logistic/0/home");
  const [listed] = await search('input[aria-label="Search consignments"]', "acme", 1);
  assert.match(listed, new RegExp(`^${LR} \\d\\d-\\d\\d-\\d{4} ACME TRADERS .*Booked`, "i"));
  assert.equal(await textOf(browser, '[data-report="count"]'), "Showing 1 records");
  screenshot(driver, "09-consignment-report");

  await browser.$(".rdt_TableBody .rdt_TableRow").$("button=Edit / View").click();
  await waitForPath(browser, savedPath);
  await waitFor(
    async () => (await browser.$('input[aria-label="Qty, line 2"]').getValue().catch(() => "")) === "2000",
    "the stored lines",
  );
  assert.equal(await browser.$('input[aria-label="Description of Goods, line 1"]').getValue(), "Steel pipes");
  assert.equal(await browser.$('input[aria-label="LR Number"]').getValue(), LR);
  assert.equal(await summary("grandTotal"), "1,600.00");
  assert.equal(await browser.$('input[aria-label="Qty, line 3"]').isExisting(), false);
});

test("a restart while signed in goes straight to home; sign-out clears the session", async () => {
  await startApp();
  await browser.execute(() => {
    window.seenPages = [];
    const note = () => {
      const name = document.querySelector("[data-page]")?.getAttribute("data-page");
      if (name && window.seenPages.at(-1) !== name) window.seenPages.push(name);
    };
    note();
    new MutationObserver(note).observe(document.documentElement, { childList: true, subtree: true });
  });
  await waitForPath(browser, "/app/0/home", 30000);
  await browser.$('[data-page="Dashboard"]').waitForExist();
  assert.deepEqual(await browser.execute(() => window.seenPages), ["StartupPage", "Dashboard"]);
  // The dashboard counts what this computer holds.
  await waitFor(async () => (await textOf(browser, '[data-tile="Total Consignments"] [data-tile-value]')) === "1", "the figures");
  screenshot(driver, "10-dashboard-after-restart");

  await browser.$('[data-frame="account"]').$("button=Sign Out").click();
  await waitForPath(browser, "/usr/sign/out");
  screenshot(driver, "11-sign-out");
  await browser.$('[data-page="SignOutPage"]').$("button=Sign Out").click();
  await waitForPath(browser, "/usr/sign/in", 30000);
  const keys = () =>
    browser.execute(() => ["haulvane.softuser", "haulvane.appcompany", "haulvane.appcompany1"].map((key) => localStorage.getItem(key)));
  assert.deepEqual(await keys(), [null, null, null]);
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), `Signed OutHaulvane v${packageVersion}`);

  // Signed out stays signed out across a restart.
  await startApp();
  await waitForPath(browser, "/usr/sign/in", 30000);
  assert.deepEqual(await keys(), [null, null, null]);
});
