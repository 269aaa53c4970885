// Working without the server: one computer signs in, then the server stops. A ledger, a vehicle
// and a shipment with two lines are saved on the computer and wait there; the application is
// closed and started again, still without the server, and is still signed in with the three
// records listed and counted as waiting. Once the server is back they are sent, and a second
// computer (its own data folder) shows all three, the shipment with both lines.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  acceptMessage,
  appEnvironment,
  fieldByLabel,
  hostRequest,
  openFromMenu,
  pathOf,
  pressButton,
  screenshot,
  signInThroughPage,
  startDriver,
  startStage,
  textOf,
  waitFor,
  waitForPath,
} from "./harness.mjs";

const COMPANY = "awayco";
const DESK = { phone: "9822000001", password: "Desk-Away-1", fullName: "Sunil Patil", userName: "sunil" };
const YARD = { phone: "9822000002", password: "Yard-Away-2", fullName: "Kiran Jadhav", userName: "kiran" };
const WAITING_MESSAGE = "Saved on this computer. It will be sent when the connection is back.";
const LR = "LR-AWAY-5";

let stage;
let display;
let server;
const running = [];
const environments = [];

async function startApp(app) {
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  const instance = { driver, browser };
  running.push(instance);
  await browser.url("app://localhost/");
  return instance;
}

async function closeApp(instance) {
  await instance.browser.deleteSession().catch(() => {});
  await instance.driver.stop();
  running.splice(running.indexOf(instance), 1);
}

before(async () => {
  stage = await startStage({
    users: [
      { company: COMPANY, companyName: "Patil Road Lines", ...DESK },
      { company: COMPANY, ...YARD },
    ],
  });
  ({ display, server } = stage);
});

after(async () => {
  for (const instance of [...running]) await closeApp(instance);
  for (const app of environments) app.cleanup();
  await stage?.stop();
});

const gridRows = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".rdt_TableBody .rdt_TableRow")].map((row) => row.innerText.replace(/\s+/g, " ").trim()));

async function listed(browser, link, path, wanted, search) {
  let rows = [];
  await waitFor(
    async () => {
      // A list reads its rows when it opens: going home first opens it anew, with what the
      // pull has brought since.
      if ((await pathOf(browser)) === path) await openFromMenu(browser, "Home", "/app/0/home");
      await openFromMenu(browser, link, path);
      if (search) await browser.$(search.box).setValue(search.text);
      rows = await waitFor(async () => {
        const shown = await gridRows(browser);
        return shown.some((row) => wanted.test(row)) && shown;
      }, "the rows", 4000).catch(() => []);
      return rows.length > 0;
    },
    `${wanted} on ${path}`,
    60000,
  ).catch((error) => {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(rows)}`);
  });
  return rows;
}

const statusWaiting = (browser) => textOf(browser, '[data-frame="status-waiting"]');

test("saves made without the server wait, survive a restart and reach another computer", { timeout: 300000 }, async () => {
  const desk = appEnvironment(display.display, {}, { server });
  environments.push(desk);
  let app = await startApp(desk);
  let browser = app.browser;
  await waitForPath(browser, "/usr/sign/in", 30000);
  await signInThroughPage(browser, DESK.phone, DESK.password);

  await server.suspend();

  await openFromMenu(browser, "Ledgers", "/ledger/0/list");
  await pressButton(browser, "New Ledger");
  await waitForPath(browser, "/ledger/0/save");
  await browser.$("#ledger-name").setValue("Konkan Salt Traders");
  await pressButton(browser, "Save Ledger");
  await acceptMessage(browser, WAITING_MESSAGE);
  await waitForPath(browser, "/ledger/0/list", 20000);

  await openFromMenu(browser, "Vehicle Fleet", "/logistic/vehicle/list");
  await pressButton(browser, "Add New Vehicle");
  await fieldByLabel(browser, "Vehicle Number").setValue("MH08EF5566");
  await pressButton(browser, "Save Vehicle details");
  await acceptMessage(browser, WAITING_MESSAGE);
  await waitForPath(browser, "/logistic/vehicle/list");

  await openFromMenu(browser, "Shipment Entry", "/logistic/0/save");
  await browser.$('input[aria-label="LR Number"]').setValue(LR);
  for (const [line, name, qty, rate] of [
    [1, "Salt bags", "200", "9"],
    [2, "Jute sacks", "40", "15"],
  ]) {
    await pressButton(browser, "+ Add Item");
    await browser.$(`input[aria-label="Description of Goods, line ${line}"]`).setValue(name);
    await browser.$(`input[aria-label="Qty, line ${line}"]`).setValue(qty);
    await browser.$(`input[aria-label="Rate, line ${line}"]`).setValue(rate);
  }
  await pressButton(browser, "Save Shipment");
  await acceptMessage(browser, WAITING_MESSAGE);
  const savedPath = await waitForPath(browser, /^\/logistic\/[A-Za-z0-9]{20}\/save$/, 20000);
  const shipmentId = savedPath.split("/")[2];
  await waitFor(async () => (await statusWaiting(browser)) === "Offline — 3 changes waiting", "three waiting changes");

  // Closed and started again, still without the server: still signed in, on local data.
  await closeApp(app);
  app = await startApp(desk);
  browser = app.browser;
  await waitForPath(browser, "/app/0/home", 60000);
  await waitFor(async () => (await statusWaiting(browser)) === "Offline — 3 changes waiting", "the waiting changes after the restart", 30000);
  screenshot(app.driver, "30-offline-status-bar");
  assert.match(await textOf(browser, '[data-health-summary]'), /3 changes waiting/);
  await listed(browser, "Ledgers", "/ledger/0/list", /KONKAN SALT TRADERS/, { box: "#ledger-search", text: "konkan" });
  await listed(browser, "Vehicle Fleet", "/logistic/vehicle/list", /MH 08 EF 5566/, { box: 'input[aria-label="Search vehicles"]', text: "mh08" });
  await listed(browser, "Consignment Report", "/logistic/0/home", new RegExp(LR));
  await browser.$('[data-frame="status-waiting"]').click();
  await waitForPath(browser, "/sync/0/waiting");
  const waitingRows = await waitFor(async () => {
    const rows = await browser.execute(() =>
      [...document.querySelectorAll('[data-grid="waiting-changes"] tbody tr')].map((row) => row.innerText.replace(/\s+/g, " ").trim()),
    );
    return rows.length > 0 && rows;
  }, "the waiting changes listed");
  assert.equal(waitingRows.length, 3, JSON.stringify(waitingRows));
  assert.match(waitingRows.join("\n"), new RegExp(`Shipment ${LR}`));
  screenshot(app.driver, "31-offline-waiting-changes");

  // The server is back: within 30 s nothing waits.
  await server.resume();
  await waitFor(async () => (await statusWaiting(browser)) === null, "every change sent", 30000);
  screenshot(app.driver, "32-offline-sent");
  await hostRequest(browser, { op: "window.minimize" });

  // A second computer with its own data folder shows all three.
  const yardEnv = appEnvironment(display.display, {}, { server });
  environments.push(yardEnv);
  const yard = await startApp(yardEnv);
  browser = yard.browser;
  await waitForPath(browser, "/usr/sign/in", 30000);
  await signInThroughPage(browser, YARD.phone, YARD.password);
  await listed(browser, "Ledgers", "/ledger/0/list", /KONKAN SALT TRADERS/, { box: "#ledger-search", text: "konkan" });
  await listed(browser, "Vehicle Fleet", "/logistic/vehicle/list", /MH 08 EF 5566/, { box: 'input[aria-label="Search vehicles"]', text: "mh08" });
  const shipments = await listed(browser, "Consignment Report", "/logistic/0/home", new RegExp(LR));
  assert.equal(shipments.filter((row) => row.includes(LR)).length, 1);
  await browser.url(`app://localhost/logistic/${shipmentId}/save`);
  await waitFor(
    async () => (await browser.$('input[aria-label="Description of Goods, line 2"]').getValue().catch(() => "")) !== "",
    "the shipment's lines",
    30000,
  );
  const lines = await browser.execute(() =>
    [1, 2].map((line) => document.querySelector(`input[aria-label="Description of Goods, line ${line}"]`)?.value),
  );
  assert.deepEqual(lines.sort(), ["Jute sacks", "Salt bags"]);
  screenshot(yard.driver, "33-offline-yard-shipment");
});
