// The printed consignment note from the real application. The web view ignores window.print()
// while a test driver holds it, so the test works in two runs on the same data folder:
//   1. driven: a signed-in session is seeded, a shipment is booked and saved through the page,
//      and the places of the buttons a clerk presses are measured;
//   2. started the way a user starts it, printing to a PDF file: the clerk's presses are made
//      with the real pointer (xdotool) — menu, "Consignment Report", "Edit / View", "Print".
// The PDF must hold the note alone on one A4 page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import {
  appBinary,
  appEnvironment,
  sleep,
  startDisplay,
  startDriver,
  startLocalServer,
  waitFor,
} from "./harness.mjs";

const COMPANY = "printco";
const LR_NUMBER = "LR-PRINT-0417";

let display;
let app;
let server;

before(async () => {
  display = await startDisplay();
  app = appEnvironment(display.display);
  server = await startLocalServer();
  const added = server.admin([
    "add-company",
    ...["--id", COMPANY, "--name", "Sharma Roadways"],
    ...["--address1", "12 Transport Nagar", "--address2", "Near Octroi Naka"],
    ...["--city", "Nagpur", "--state", "Maharashtra", "--pincode", "440001"],
    ...["--gstin", "27ABCDE1234F1Z5", "--phone", "9822012345"],
  ]);
  assert.equal(added.code, 0, added.stderr);
});

after(async () => {
  await server?.stop();
  await display?.stop();
  app?.cleanup();
});

/** The centre of the first element matching `selector` whose text is `text` (any text when null). */
function centreOf(browser, selector, text = null) {
  return browser.execute(
    (sel, wanted) => {
      const element = [...document.querySelectorAll(sel)].find(
        (candidate) => wanted === null || candidate.textContent.trim() === wanted,
      );
      if (!element) return null;
      const box = element.getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    },
    selector,
    text,
  );
}

async function pressInPage(browser, selector, text = null) {
  const centre = await waitFor(() => centreOf(browser, selector, text), `${selector} ${text ?? ""}`);
  await browser.execute(
    (sel, wanted) =>
      [...document.querySelectorAll(sel)].find((candidate) => wanted === null || candidate.textContent.trim() === wanted).click(),
    selector,
    text,
  );
  return centre;
}

const pathOf = (browser) => browser.execute(() => location.pathname);

/** Run 1: book and save a shipment through the page; measure where the clerk will press. */
async function bookShipmentDriven() {
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  try {
    await browser.url("app://localhost/");
    await browser.execute(
      (user) => localStorage.setItem("haulvane.softuser", JSON.stringify(user)),
      { id: "u-print", companyId: COMPANY, fullName: "Print Clerk", companyName: "Sharma Roadways", userName: "clerk" },
    );
    await browser.url("app://localhost/");
    await waitFor(async () => (await pathOf(browser)).startsWith("/app/0/home"), "the home page", 30000);

    const places = {};
    places.menu = await pressInPage(browser, 'button[aria-label="Menu"]');
    await sleep(500); // the menu slides in
    await pressInPage(browser, "a", "Shipment Entry");
    await waitFor(async () => (await pathOf(browser)) === "/logistic/0/save", "the shipment page");

    await (await browser.$('input[aria-label="LR Number"]')).setValue(LR_NUMBER);
    await pressInPage(browser, "button", "+ Add Item");
    await (await browser.$('input[aria-label="Description of Goods, line 1"]')).setValue("Steel pipes");
    await (await browser.$('input[aria-label="Qty, line 1"]')).setValue("3");
    await (await browser.$('input[aria-label="Rate, line 1"]')).setValue("150");
    await pressInPage(browser, "button", "+ Add Item");
    await (await browser.$('input[aria-label="Description of Goods, line 2"]')).setValue("Gaskets");
    await (await browser.$('input[aria-label="Qty, line 2"]')).setValue("2");
    // Line 2 keeps an empty weight and rate: the note prints them as 0.00.
    await (await browser.$('//label[normalize-space()="Other Charges"]/following-sibling::input')).setValue("100");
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
    places.open = await pressInPage(browser, "button", "Edit / View");
    await waitFor(async () => (await pathOf(browser)) === savedPath, "the saved shipment");
    await waitFor(
      () => browser.execute(() => document.querySelector('input[aria-label="Qty, line 2"]')?.value === "2"),
      "the saved lines",
    );
    places.print = await centreOf(browser, "button", "Print");
    return places;
  } finally {
    await browser.deleteSession().catch(() => undefined);
    await driver.stop();
  }
}

function windowOf(pid, env) {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^haulvane$"], {
    env,
    encoding: "utf8",
  });
  return found.stdout.split("\n").filter(Boolean)[0];
}

function press(env, windowId, { x, y }) {
  const done = spawnSync("xdotool", ["mousemove", "--window", windowId, String(x), String(y), "click", "1"], { env });
  assert.equal(done.status, 0, String(done.stderr));
}

test("Print puts the saved consignment note alone on one A4 page", { timeout: 180000 }, async () => {
  const places = await bookShipmentDriven();
  for (const [name, place] of Object.entries(places)) assert.ok(place, `the place of ${name}`);

  const pdf = join(app.home, "note.pdf");
  const env = { ...app.env, HAULVANE_CONSOLE: "1", HAULVANE_PRINT_PDF: pdf };
  const child = spawn(appBinary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  try {
    const windowId = await waitFor(() => windowOf(child.pid, env), "the window", 20000);
    // The start-up check maximises the window and opens the home page.
    await waitFor(() => {
      const geometry = spawnSync("xdotool", ["getwindowgeometry", windowId], { env, encoding: "utf8" }).stdout;
      return /Geometry: 1600x/.test(geometry);
    }, "the maximised window", 20000);
    await sleep(1500);

    // Menu, then "Consignment Report"; again if the page was not ready for the first press.
    await waitFor(async () => {
      press(env, windowId, places.menu);
      await sleep(700);
      press(env, windowId, places.report);
      const until = Date.now() + 4000;
      while (Date.now() < until) {
        if (/DataGrid rows received: [1-9]/.test(output)) return true;
        await sleep(100);
      }
      return false;
    }, "the report with its rows", 40000);

    press(env, windowId, places.open);
    await waitFor(() => /Consignment opened:/.test(output), "the saved shipment", 15000);
    await waitFor(() => /Company detail ready/.test(output), "the company detail", 15000);
    await sleep(500);
    press(env, windowId, places.print);

    await waitFor(() => existsSync(pdf) && statSync(pdf).size > 0, "the printed PDF", 30000);
    // The file is complete once pdfinfo can read it.
    const info = await waitFor(() => {
      const run = spawnSync("pdfinfo", [pdf], { encoding: "utf8" });
      return run.status === 0 && run.stdout;
    }, "a readable PDF", 15000);
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Page size:\s+595\.\d* x 841\.\d* pts \(A4\)/m);

    const text = spawnSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }).stdout;
    const squeezed = text.replace(/\s+/g, " ");
    for (const expected of [
      "CONSIGNMENT NOTE",
      `LR Number: ${LR_NUMBER}`,
      "Route: Direct",
      "SHARMA ROADWAYS",
      "12 Transport Nagar, Near Octroi Naka",
      "Nagpur, Maharashtra - 440001",
      "GSTIN: 27ABCDE1234F1Z5 | Ph: 9822012345",
      "Steel pipes",
      "Gaskets",
      "₹450.00",
      "Subtotal: ₹450.00",
      "Other Charges: ₹100.00",
      "₹550.00",
      "AUTHORIZED SIGNATORY",
    ]) {
      assert.ok(squeezed.includes(expected), `the note shows "${expected}":\n${text}`);
    }
    // Line 2 has no weight and no rate: both print as 0.00.
    assert.match(squeezed, /2 Gaskets BOX 2 0\.00 0\.00 ₹0\.00/i);
    // Only the note: nothing of the page around it.
    for (const absent of ["Save Shipment", "Financial Summary", "Party Details"]) {
      assert.ok(!squeezed.includes(absent), `the page's "${absent}" is not printed`);
    }
  } finally {
    child.kill();
  }
});
