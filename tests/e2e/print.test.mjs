// The printed consignment note from the real application. The web view ignores window.print()
// while a test driver holds it, so the test works in two runs on the same data folder:
//   1. driven: a signed-in session is seeded, a shipment is booked and saved through the page,
//      and the places of the buttons a clerk presses are measured;
//   2. started the way a user starts it, printing to a PDF file: the clerk's presses are made
//      with the real pointer (xdotool) — menu, "Consignment Report", "Edit / View", "Print".
// The PDF must hold the note alone, one A4 page for each of its four copies.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { setInputValue, signInThroughPage, sleep, startDriver, startStage, waitFor } from "./harness.mjs";
import { assertA4Pages, centreOf, pressInPage, readPdf, renderPdf, startUndriven, waitForPdf } from "./printing.mjs";

const COMPANY = "printco";
const LR_NUMBER = "LR-PRINT-0417";
const CLERK_PHONE = "9822012399";
const CLERK_PASSWORD = "Print-Desk-7";

let stage;
let app;
let server;

before(async () => {
  stage = await startStage({ app: true });
  ({ server, app } = stage);
  const added = server.admin([
    "add-company",
    ...["--id", COMPANY, "--name", "Sharma Roadways"],
    ...["--address1", "12 Transport Nagar", "--address2", "Near Octroi Naka"],
    ...["--city", "Nagpur", "--state", "Maharashtra", "--pincode", "440001"],
    ...["--gstin", "27ABCDE1234F1Z5", "--phone", "9822012345"],
  ]);
  assert.equal(added.code, 0, added.stderr);
  const clerk = server.admin(
    ["add-user", "--company", COMPANY, "--phone", CLERK_PHONE, "--full-name", "Print Clerk", "--user-name", "clerk", "--password-stdin"],
    CLERK_PASSWORD,
  );
  assert.equal(clerk.code, 0, clerk.stderr);
});

after(async () => {
  await stage?.stop();
});

const pathOf = (browser) => browser.execute(() => location.pathname);

/** Run 1: book and save a shipment through the page; measure where the clerk will press. */
async function bookShipmentDriven() {
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  try {
    // A real sign-in: the cloud store answers only a session that the account service issued.
    await browser.url("app://localhost/");
    await waitFor(async () => (await pathOf(browser)) === "/usr/sign/in", "the sign-in page", 30000);
    await signInThroughPage(browser, CLERK_PHONE, CLERK_PASSWORD);

    const places = {};
    places.menu = await pressInPage(browser, 'button[aria-label="Menu"]');
    await sleep(500); // the menu slides in
    await pressInPage(browser, "a", "Shipment Entry");
    await waitFor(async () => (await pathOf(browser)) === "/logistic/0/save", "the shipment page");

    await (await browser.$('input[aria-label="LR Number"]')).setValue(LR_NUMBER);
    // A party from the company's default ledgers, chosen through the searchable picker.
    await (await browser.$("#shipment-consignorId")).click();
    await (await browser.$("#shipment-consignorId")).setValue("cash");
    await waitFor(() => centreOf(browser, '[role="option"]', null), "the ledger search");
    await pressInPage(browser, '[role="option"]');
    await pressInPage(browser, "button", "+ Add Item");
    await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Steel pipes");
    await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("3");
    await (await browser.$('input[aria-label="Rate, line 1"]')).setValue("150");
    await (await browser.$('input[aria-label="Weight (Kg), line 1"]')).setValue("12.5");
    await pressInPage(browser, "button", "+ Add Item");
    await (await browser.$('input[aria-label="Description of Goods, line 2"]')).setValue("Gaskets");
    await (await browser.$('input[aria-label="Qty, line 2"]')).setValue("2");
    // Line 2 keeps an empty weight and rate: the note prints them as 0.00.
    await (await browser.$('//label[normalize-space()="Other Charges"]/following-sibling::input')).setValue("100");
    // A TBB LR, billed to the same party: the consignee's and driver's copies print no freight.
    await (await browser.$("#shipment-billingPartyId")).click();
    await (await browser.$("#shipment-billingPartyId")).setValue("cash");
    await waitFor(() => centreOf(browser, '[role="option"]', null), "the billing party search");
    await pressInPage(browser, '[role="option"]');
    await setInputValue(browser, await browser.$("#shipment-payment-mode"), "TBB");
    await pressInPage(browser, "button", "Save Shipment");
    await waitFor(
      async () => /^Shipment saved/.test(await browser.execute(() => document.querySelector('[data-shipment="notice"]')?.textContent ?? "")),
      "the save",
      20000,
    );
    const savedPath = await pathOf(browser);
    assert.match(savedPath, /^\/logistic\/[A-Za-z0-9]{20}\/save$/);

    await pressInPage(browser, 'button[aria-label="Menu"]');
    await sleep(500);
    places.report = await pressInPage(browser, "a", "Consignment Report");
    await waitFor(() => centreOf(browser, "button", "Edit / View"), "the report's rows");
    places.newConsignment = await centreOf(browser, "button", "New Consignment");
    places.open = await pressInPage(browser, "button", "Edit / View");
    await waitFor(async () => (await pathOf(browser)) === savedPath, "the saved shipment");
    await waitFor(
      () => browser.execute(() => document.querySelector('input[aria-label="Qty, line 2"]')?.value === "2"),
      "the saved lines",
      30000,
    );
    places.print = await centreOf(browser, "button", "Print");
    places.save = await centreOf(browser, "button", "Save Shipment");
    // "Print" asks which copies to print; the dialog's own "Print" confirms.
    await pressInPage(browser, "button", "Print");
    places.printCopies = await waitFor(() => centreOf(browser, '[role="dialog"] button[type="submit"]'), "the copies dialog");
    await pressInPage(browser, "button", "Cancel");
    return places;
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }
}

test("Print puts the saved consignment note alone on A4 pages, one per copy", { timeout: 180000 }, async () => {
  const places = await bookShipmentDriven();
  for (const [name, place] of Object.entries(places)) assert.ok(place, `the place of ${name}`);

  const pdf = join(app.home, "note.pdf");
  const user = await startUndriven(app.env, pdf);
  try {
    // Without a driver the test cannot ask the page what it shows; it looks at the screen:
    // a page is shown when the teal of its buttons appears where the first run measured them.
    // Menu, "Consignment Report", "Edit / View"; from the start again if a press came early.
    await waitFor(async () => {
      const report = await user.fromMenu(places.menu, places.report, () => user.shows(places.open, places.newConsignment));
      if (!report) return false;
      user.press(places.open);
      return waitFor(() => user.shows(places.print, places.save), "the shipment page", 5000).catch(() => false);
    }, "the saved shipment through the report", 60000);
    // The page reads the consignment from the local database and the letterhead from the
    // local-storage cache filled in the first run: both take milliseconds. What printed is
    // checked below, so a page caught too early fails the test rather than passing it.
    await sleep(2000);
    user.press(places.print);
    await waitFor(() => user.shows(places.printCopies), "the copies dialog", 10000);
    user.press(places.printCopies);

    await waitForPdf(pdf);
    const printed = readPdf(pdf);
    // The four copies (consignor, consignee, driver, office), each on its own A4 page.
    assertA4Pages(printed, 4, "the consignment note");
    renderPdf(pdf, "print-note");

    const { text, compact, pageTexts } = printed;
    for (const expected of [
      "CONSIGNMENTNOTE",
      `LRNumber:${LR_NUMBER}`,
      "Route:Direct",
      "PaymentMode:TBB",
      "SHARMAROADWAYS",
      "12TransportNagar,NearOctroiNaka",
      "Nagpur,Maharashtra-440001",
      // The PAN is the one the company's GSTIN carries.
      "GSTIN:27ABCDE1234F1Z5|PAN:ABCDE1234F|Ph:9822012345",
      "SubjecttoNagpurjurisdiction.",
      "ForSharmaRoadways",
      "AUTHORISEDSIGNATORY",
      "COMPUTERGENERATEDCONSIGNMENTNOTE",
    ]) {
      assert.ok(compact.includes(expected), `the note shows "${expected}":\n${text}`);
    }
    for (const contradiction of ["NOSIGNATUREREQUIRED", "localjurisdiction", "Ph:9822012345,"]) {
      assert.ok(!compact.includes(contradiction), `the note does not say "${contradiction}"`);
    }
    // The consignor's and office's copies print the freight; the consignee's and driver's say TBB.
    const pageCompact = pageTexts.map((page) => page.replace(/\s+/g, ""));
    for (const [index, copy] of [[0, "CONSIGNOR"], [3, "OFFICE"]]) {
      assert.ok(pageCompact[index].startsWith(`${copy}COPY`), `page ${index + 1} is the ${copy} copy`);
      for (const expected of [
        "1SteelpipesBox312.50150.00₹450.00",
        // Line 2 has no weight and no rate: both print as 0.00.
        "2GasketsBox20.000.00₹0.00",
        "Subtotal:₹450.00",
        "OtherCharges:₹100.00",
        "GRANDTOTAL₹550.00",
      ]) {
        assert.ok(pageCompact[index].includes(expected), `the ${copy} copy shows "${expected}":\n${pageTexts[index]}`);
      }
    }
    for (const [index, copy] of [[1, "CONSIGNEE"], [2, "DRIVER"]]) {
      assert.ok(pageCompact[index].startsWith(`${copy}COPY`), `page ${index + 1} is the ${copy} copy`);
      for (const expected of ["1SteelpipesBox312.50TBBTBB", "2GasketsBox20.00TBBTBB", "Subtotal:TBB", "OtherCharges:TBB", "GRANDTOTALTBB"]) {
        assert.ok(pageCompact[index].includes(expected), `the ${copy} copy shows "${expected}":\n${pageTexts[index]}`);
      }
      assert.ok(!pageCompact[index].includes("₹"), `the ${copy} copy prints no amount:\n${pageTexts[index]}`);
    }
    assert.match(compact, /CONSIGNOR\/SENDER.*CASH.*SHIPPEDFROMORIGIN/, "the consignor's name under its heading");
    // Only the note: nothing of the page around it.
    for (const absent of ["SaveShipment", "FinancialSummary", "PartyDetails", "Haulvane"]) {
      assert.ok(!compact.includes(absent), `the page's "${absent}" is not printed`);
    }
  } finally {
    user.stop();
  }
});
