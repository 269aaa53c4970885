// Dispatch in the real application against a local haulvane-server: a driver, a vehicle and a
// route made through their pages; two LRs booked on the shipment page (numbers proposed from
// this PC's series); a trip that carries both, started and completed; the report showing both
// delivered with the vehicle; and the LR printed to PDF as four labelled copies with the
// vehicle and the payment mode. Printing needs a start without the driver (WebKit ignores
// window.print() while a driver holds the page), so the last step starts the application again
// on the same data folder and presses with the real pointer where the first run measured.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  acceptMessage,
  artifactsDir,
  fieldByLabel,
  openFromMenu,
  pressButton,
  screenshot,
  setInputValue,
  signInThroughPage,
  sleep,
  startDriver,
  startStage,
  textOf,
  waitFor,
  waitForPath,
} from "./harness.mjs";
import { assertA4Pages, centreOf, readPdf, renderPdf, startUndriven, waitForPdf } from "./printing.mjs";

const COMPANY = "dispatchco";
const CLERK = { phone: "9822000333", password: "Trip#2026", fullName: "Sunil Patil", userName: "sunil" };
const VEHICLE = "MH31CQ4455";
// As the fleet shows and stores it, however typed.
const VEHICLE_SHOWN = "MH 31 CQ 4455";

let stage;
let app;

before(async () => {
  stage = await startStage({ users: [{ company: COMPANY, companyName: "Patil Roadlines", ...CLERK }], app: true });
  ({ app } = stage);
});

after(async () => {
  await stage?.stop();
});

const dayFromToday = (days) => {
  const now = new Date();
  return new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + days)).toISOString().slice(0, 10);
};

async function fill(browser, label, value) {
  const field = await fieldByLabel(browser, label);
  await field.waitForExist();
  await setInputValue(browser, field, value);
}

async function notice(browser, selector, pattern) {
  await waitFor(async () => pattern.test((await textOf(browser, selector)) ?? ""), `${selector} ${pattern}`, 30000);
}

async function bookLr(browser, expectedNumber) {
  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  const lrNo = await browser.$('input[aria-label="LR Number"]');
  await waitFor(async () => (await lrNo.getValue()) === expectedNumber, `the proposed number ${expectedNumber}`);
  const consignor = await browser.$("#shipment-consignorId");
  await consignor.click();
  await consignor.setValue("cash");
  await (await browser.$('[data-ledger-picker] [role="option"]')).click();
  await pressButton(browser, "+ Add Item");
  await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Cotton bales");
  await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("10");
  await (await browser.$('input[aria-label="Rate, line 1"]')).setValue("250.5");
  const route = await browser.$('[data-route-picker] input');
  await route.click();
  await route.setValue("Nagpur");
  await (await browser.$('[data-route-picker] [role="option"]')).click();
  await setInputValue(browser, await browser.$("#shipment-payment-mode"), "Paid");
  await pressButton(browser, "Save Shipment");
  await notice(browser, '[data-shipment="notice"]', new RegExp(`^Shipment saved \\(LR ${expectedNumber}\\)`));
}

test("a trip carries two LRs from booking to delivery; the report and the printed LR show it", { timeout: 400000 }, async () => {
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  const places = {};
  try {
    await browser.url("app://localhost/");
    await waitForPath(browser, "/usr/sign/in", 30000);
    await signInThroughPage(browser, CLERK.phone, CLERK.password);

    // A driver whose licence runs out in 20 days: flagged amber in the list.
    await openFromMenu(browser, "Drivers", "/logistic/driver/list");
    await pressButton(browser, "Add New Driver");
    await waitForPath(browser, "/logistic/driver/0/save");
    await fill(browser, "Driver Name", "Ramesh Yadav");
    await fill(browser, "Licence Number", "MH31 20190012345");
    await fill(browser, "Licence Expiry", dayFromToday(20));
    await fill(browser, "Phone", "9822011122");
    screenshot(driver, "dispatch-driver-form");
    await pressButton(browser, "Save Driver");
    await waitForPath(browser, "/logistic/driver/list");
    await browser.$('[data-expiry="due"]').waitForExist();
    screenshot(driver, "dispatch-driver-list");

    await openFromMenu(browser, "Vehicle Fleet", "/logistic/vehicle/list");
    await pressButton(browser, "Add New Vehicle");
    await fill(browser, "Vehicle Number", VEHICLE);
    await pressButton(browser, "Save Vehicle details");
    await acceptMessage(browser, "Vehicle details saved successfully!");
    await waitForPath(browser, "/logistic/vehicle/list");

    await openFromMenu(browser, "Routes", "/logistic/route/list");
    await pressButton(browser, "Add New Route");
    await fill(browser, "Route Name", "Nagpur to Pune");
    await fill(browser, "From", "Nagpur");
    await fill(browser, "To", "Pune");
    await fill(browser, "Distance (Km)", "715");
    screenshot(driver, "dispatch-route-form");
    await pressButton(browser, "Save Route");
    await waitForPath(browser, "/logistic/route/list");
    await waitFor(async () => ((await textOf(browser, '[data-page="RouteList"]')) ?? "").includes("Nagpur to Pune"), "the route listed");
    screenshot(driver, "dispatch-route-list");

    // This PC's series: "NGP".
    await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
    await browser.$('//button[starts-with(normalize-space(), "Series")]').click();
    await fill(browser, "Prefix on this PC", "ngp");
    await browser.$('[role="dialog"] button[type="submit"]').click();
    await waitFor(async () => (await browser.$('input[aria-label="LR Number"]').getValue()) === "NGP-1001", "the new series");
    await bookLr(browser, "NGP-1001");
    screenshot(driver, "dispatch-shipment");
    await bookLr(browser, "NGP-1002");

    await openFromMenu(browser, "Trips", "/logistic/trip/list");
    await pressButton(browser, "New Trip");
    await waitForPath(browser, "/logistic/trip/0/save");
    await waitFor(async () => (await (await fieldByLabel(browser, "Trip Number")).getValue()) === "NGP-T1001", "the proposed trip number");
    const optionValue = (id, text) =>
      browser.execute((s, t) => [...document.querySelectorAll(`${s} option`)].find((o) => o.textContent.includes(t))?.value, id, text);
    await setInputValue(browser, await browser.$("#trip-vehicle"), await optionValue("#trip-vehicle", VEHICLE_SHOWN));
    await setInputValue(browser, await browser.$("#trip-driver"), await optionValue("#trip-driver", "Ramesh Yadav"));
    await setInputValue(browser, await browser.$("#trip-route"), await optionValue("#trip-route", "Nagpur to Pune"));
    await fill(browser, "Fuel", "4000");
    await fill(browser, "Toll", "850");
    await fill(browser, "Driver Allowance", "600");
    for (const lr of ["NGP-1001", "NGP-1002"]) await browser.$(`input[aria-label="Carry LR ${lr}"]`).click();
    // Freight 2 × 2505.00 less 5450.00 of expenses.
    assert.equal(await textOf(browser, '[data-trip-summary="Trip Result"]'), "-440.00");
    await pressButton(browser, "Save Trip");
    await notice(browser, '[data-trip="notice"]', /^Trip saved\.$/);
    await pressButton(browser, "Start Trip");
    await notice(browser, '[data-trip="notice"]', /^Trip started\.$/);
    screenshot(driver, "dispatch-trip-started");
    await pressButton(browser, "Complete Trip");
    await fill(browser, "Delivery Date", dayFromToday(0));
    await browser.$('[role="dialog"] button[type="submit"]').click();
    await notice(browser, '[data-trip="notice"]', /^Trip completed\.$/);
    screenshot(driver, "dispatch-trip-completed");

    await openFromMenu(browser, "Trips", "/logistic/trip/list");
    await waitFor(async () => ((await textOf(browser, '[data-page="TripList"]')) ?? "").includes("NGP-T1001"), "the trip listed");
    screenshot(driver, "dispatch-trip-list");

    await openFromMenu(browser, "Consignment Report", "/logistic/0/home");
    const rowsText = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[role="row"]')]
          .slice(1)
          .map((row) => [...row.querySelectorAll('[role="cell"]')].map((cell) => cell.textContent.trim()).join(" ")),
      );
    const rows = await waitFor(async () => {
      const listed = await rowsText();
      return listed.length === 2 && listed;
    }, "the two LRs in the report");
    for (const row of rows) assert.match(row, new RegExp(`^NGP-100[12] \\d\\d-\\d\\d-\\d{4} CASH Nagpur Pune ${VEHICLE_SHOWN} Delivered`, "i"));
    // The counts come in a statement of their own, after the rows.
    await waitFor(
      async () => (await textOf(browser, '[data-summary-card="Total Delivered"] [data-summary-figure]')) === "2",
      "two LRs counted as delivered",
    );
    screenshot(driver, "dispatch-report");

    // Where the clerk presses in the second run: menu, report, the LR, Print, the dialog's Print.
    places.menu = await centreOf(browser, 'button[aria-label="Menu"]');
    await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
    await browser.$('button[aria-label="Menu"]').click();
    await sleep(600);
    places.report = await centreOf(browser, "a", "Consignment Report");
    await browser.$('//a[normalize-space()="Consignment Report"]').click();
    await waitForPath(browser, "/logistic/0/home");
    await waitFor(async () => (await rowsText()).length === 2, "the report's rows");
    places.open = await centreOf(browser, "button", "Edit / View");
    places.newConsignment = await centreOf(browser, "button", "New Consignment");
    await browser.$('//button[normalize-space()="Edit / View"]').click();
    await waitForPath(browser, /^\/logistic\/[A-Za-z0-9]{20}\/save$/);
    await waitFor(async () => (await browser.$('input[aria-label="Qty, line 1"]').getValue()) === "10", "the LR's lines");
    places.print = await centreOf(browser, "button", "Print");
    places.save = await centreOf(browser, "button", "Save Shipment");
    await pressButton(browser, "Print");
    await browser.$('[role="dialog"]').waitForExist();
    places.printCopies = await centreOf(browser, '[role="dialog"] button[type="submit"]');
    screenshot(driver, "dispatch-print-dialog");
    await pressButton(browser, "Cancel");
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }

  for (const [name, place] of Object.entries(places)) assert.ok(place, `the place of ${name}`);
  const pdf = join(app.home, "lr.pdf");
  const user = await startUndriven(app.env, pdf);
  try {
    // A page is shown when the teal of its buttons is where the first run measured them.
    await waitFor(async () => {
      const report = await user.fromMenu(places.menu, places.report, () => user.shows(places.open, places.newConsignment));
      if (!report) return false;
      user.press(places.open);
      return waitFor(() => user.shows(places.print, places.save), "the LR", 5000).catch(() => false);
    }, "the LR through the report", 60000);
    await sleep(2000);
    user.press(places.print);
    await waitFor(() => user.shows(places.printCopies), "the print dialog", 10000);
    user.press(places.printCopies);

    await waitForPdf(pdf);
    const printed = readPdf(pdf);
    assertA4Pages(printed, 4, "the consignment note");
    renderPdf(pdf, "dispatch-lr-page");
    const pages = printed.pageTexts.map((page) => page.replace(/\s+/g, ""));
    ["CONSIGNORCOPY", "CONSIGNEECOPY", "DRIVERCOPY", "OFFICECOPY"].forEach((label, index) => {
      const page = pages[index];
      assert.ok(page.startsWith(label), `page ${index + 1} is labelled ${label}:\n${page}`);
      for (const expected of [`VehicleNo:${VEHICLE}`, "Driver:RameshYadav", "PaymentMode:Paid", "Route:NagpurtoPune", "Subtotal:₹2,505.00", "GRANDTOTAL₹2,505.00"]) {
        assert.ok(page.includes(expected), `page ${index + 1} shows "${expected}":\n${page}`);
      }
    });
    console.log(`pages of the printed LR: ${join(artifactsDir, "dispatch-lr-page-1.png")}`);
  } finally {
    user.stop();
  }
});
