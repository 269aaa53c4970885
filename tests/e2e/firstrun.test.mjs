// The first run against an empty server, in the real window: the sign-in page offers the
// set-up, the owner sets the company up and lands on the dashboard, adds a user on the Users
// page, the user signs in (and sees no Users page), and the owner's reset of that user's
// password ends the user's running session at its next refresh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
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

let display;
let app;
let driver;
let browser;
let server;

const OWNER = { phone: "9822000001", password: "Sai-Owner-2026" };
const CLERK = { phone: "9822000002", fullName: "Ravi Shinde", userName: "ravi" };

before(async () => {
  server = await startLocalServer();
  display = await startDisplay();
  app = appEnvironment(display.display, {}, { server });
  driver = await startDriver(app.env);
  browser = await driver.session();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
  await display?.stop();
  app?.cleanup();
  await server?.stop();
});

async function type(selector, value) {
  const field = await browser.$(selector);
  await field.waitForDisplayed();
  await field.setValue(value);
}

async function signOut() {
  await browser.$('[data-frame="account"]').$("button=Sign Out").click();
  await waitForPath(browser, "/usr/sign/out");
  await browser.$('[data-page="SignOutPage"]').$("button=Sign Out").click();
  await waitForPath(browser, "/usr/sign/in", 30000);
}

const menuLinks = () =>
  browser.execute(() => [...document.querySelectorAll('[data-frame="side-menu"] a')].map((a) => a.textContent));

// The refresh token the window's cloud session keeps (the Firebase client's local storage).
const storedRefreshToken = () =>
  browser.execute(() => {
    const key = Object.keys(localStorage).find((name) => name.startsWith("firebase:authUser:"));
    return key ? JSON.parse(localStorage.getItem(key)).stsTokenManager.refreshToken : null;
  });

async function refreshStatus(refreshToken) {
  const reply = await fetch(`http://${server.listen}/securetoken.googleapis.com/v1/token?key=k`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: `grant_type=refresh_token&refresh_token=${encodeURIComponent(refreshToken)}`,
  });
  return reply.status;
}

test("set up a company on an empty server, add a user, and end the user's session by a reset", async () => {
  await browser.url("app://localhost/");
  await waitForPath(browser, "/usr/sign/in", 30000);
  const setupLink = await browser.$('[data-signin="setup"]');
  await setupLink.waitForDisplayed({ timeout: 15000 });
  assert.equal(await setupLink.getText(), "Set up a new company");
  screenshot(driver, "firstrun-sign-in");
  await setupLink.click();
  await waitForPath(browser, "/usr/setup");

  await type("#setup-companyName", "Sai Freight Carriers");
  await type("#setup-address1", "12 Ring Road, Wardhaman Nagar");
  await type("#setup-city", "Nagpur");
  await setInputValue(browser, await browser.$("#setup-state"), "MAHARASHTRA");
  await type("#setup-pincode", "440008");
  await type("#setup-gstin", "27ABCDE1234F1Z0");
  await type("#setup-companyPhone", "07122555000");
  await type("#setup-fullName", "Meera Kulkarni");
  await type("#setup-userName", "meera");
  await type("#setup-mobile", OWNER.phone);
  await type("#setup-password", OWNER.password);
  // A mistyped repetition is caught before anything is sent.
  await type("#setup-passwordAgain", "Sai-Owner-2025");
  await pressButton(browser, "Create");
  await waitFor(async () => (await textOf(browser, "#setup-passwordAgain-error")) === "The passwords differ", "the mismatch");
  await type("#setup-passwordAgain", OWNER.password);
  screenshot(driver, "firstrun-setup");
  await pressButton(browser, "Create");
  await waitForPath(browser, "/app/0/home", 60000);
  await browser.$('[data-page="Dashboard"]').waitForExist();
  assert.match(await textOf(browser, '[data-frame="status-bar"]'), /Sai Freight Carriers/);

  // Set-up is closed now: the sign-in page no longer offers it (checked after sign-out below).
  await openFromMenu(browser, "Users", "/usr/users");
  await type("#users-fullName", CLERK.fullName);
  await type("#users-userName", CLERK.userName);
  await type("#users-phoneNo", CLERK.phone);
  await pressButton(browser, "Add User");
  const passwordShown = await browser.$('[data-users="password"]');
  await passwordShown.waitForDisplayed({ timeout: 20000 });
  const clerkPassword = await passwordShown.getText();
  assert.match(clerkPassword, /^[A-Za-z2-9]{12}$/);
  await waitFor(async () => (await browser.$$("[data-user]")).length === 2, "both users listed");
  // A new server has made no backup yet, and the owner is told so.
  await waitFor(async () => (await textOf(browser, '[data-users="last-backup"]')) === "No backup yet", "the backup line");
  screenshot(driver, "firstrun-users");

  await signOut();
  await browser.pause(1500);
  assert.equal(await browser.$('[data-signin="setup"]').isExisting(), false);
  await signInThroughPage(browser, CLERK.phone, clerkPassword);
  await browser.$('button[aria-label="Menu"]').click();
  await waitFor(async () => (await menuLinks()).includes("Ledgers"), "the side menu");
  assert.equal((await menuLinks()).includes("Users"), false);
  await browser.url("app://localhost/usr/users");
  await browser.$('[data-users="refused"]').waitForExist();
  const clerkRefresh = await storedRefreshToken();
  assert.ok(clerkRefresh, "the clerk's session keeps a refresh token");
  assert.equal(await refreshStatus(clerkRefresh), 200);

  // Signing out here only forgets the session on this computer; the clerk's refresh token
  // stands for the clerk's session still running on another one.
  await signOut();
  await signInThroughPage(browser, OWNER.phone, OWNER.password);
  await openFromMenu(browser, "Users", "/usr/users");
  const clerkRow = await browser.$(`[data-user="${CLERK.userName}"]`);
  await clerkRow.waitForExist();
  await (await clerkRow.$('[data-users="reset"]')).click();
  await waitFor(async () => (await textOf(browser, '[data-users="notice"]'))?.includes("signed out everywhere"), "the reset");
  const newPassword = await browser.$('[data-users="password"]').getText();
  assert.notEqual(newPassword, clerkPassword);
  assert.equal(await refreshStatus(clerkRefresh), 400);

  // The old password no longer signs in; the new one does.
  await signOut();
  await (await browser.$("#signin-phone")).setValue(CLERK.phone);
  await (await browser.$("#signin-password")).setValue(clerkPassword);
  await pressButton(browser, "Sign in");
  await waitFor(async () => (await textOf(browser, '[data-signin="error"]')) === "Incorrect password", "the refusal");
  await (await fieldByLabel(browser, "Password")).setValue(newPassword);
  await pressButton(browser, "Sign in");
  await waitForPath(browser, "/app/0/home", 60000);
});
