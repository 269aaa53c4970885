// A clerk's day in the real application against a local haulvane-server, in one window: the
// first start and the sign-in with each of its refusals, a ledger, a vehicle and a shipment
// made and found again, and the session across restarts and sign-out. The steps run in order
// and build on each other (the shipment's consignor is the ledger made before it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  acceptMessage,
  addCompanyUser,
  appEnvironment,
  fieldByLabel,
  hostRequest,
  openFromMenu,
  pathOf,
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

const COMPANY = "journeyco";
const CLERK = { phone: "9822000111", password: "Ledger#2024", fullName: "Meena Joshi", userName: "meena" };

let display;
let server;
let app;
let driver;
let browser;

before(async () => {
  display = await startDisplay();
  server = await startLocalServer();
  addCompanyUser(server, { company: COMPANY, companyName: "Joshi Freight Carriers", ...CLERK });
  // An account under another phone number that belongs to another application only.
  addCompanyUser(server, {
    company: COMPANY,
    phone: "9822000999",
    fullName: "Other App User",
    userName: "other",
    password: "Other#1",
    appName: "SOMEOTHERAPP",
  });
  app = appEnvironment(display.display);
  driver = await startDriver(app.env);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
  await server?.stop();
  await display?.stop();
  app?.cleanup();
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
  assert.deepEqual(await browser.execute(() => window.seenPages), ["StartupPage", "SignInPage"]);
  assert.ok(await isMaximized(), "the waiting page maximised the window");
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), "Signed OutHaulvane v1.0.0");
  screenshot(driver, "01-sign-in");

  const message = () => textOf(browser, "[data-signin]:not([data-signin=progress])");
  for (const [phone, password, expected] of [
    ["9000000000", CLERK.password, "Phone number not found"],
    ["9822000999", "Other#1", "No valid company found"],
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
  assert.equal(await textOf(browser, '[data-frame="status-bar"]'), "System OnlineJoshi Freight CarriersmeenaHaulvane v1.0.0");
  await waitFor(async () => (await textOf(browser, '[data-tile="Total Consignments"] [data-tile-value]')) === "0", "the figures");
  screenshot(driver, "03-dashboard");
});
