// The window frame in the real application: title bar, side menu and status bar for signed-out
// and signed-in users, the maximise toggle and its icon, the narrow layout, the drag regions
// exactly where the title bar puts them (pressed with the real pointer), and a full sign-in
// and sign-out through the window against a local haulvane-server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import {
  addCompanyUser,
  appEnvironment,
  hostRequest,
  signInThroughPage,
  sleep,
  startDisplay,
  startDriver,
  startLocalServer,
  waitFor,
} from "./harness.mjs";

let display;
let app;
let driver;
let browser;
let server;

// The signed-in states are real sessions: a company and a user on the local haulvane-server
// at the address the document talks to.
// The status bar shows the package's version, the CMake project's.
const VERSION = /project\(haulvane VERSION ([0-9.]+)/.exec(
  readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8"),
)[1];
const ASHA = { phone: "9876543210", password: "Tr1ck-y", fullName: "Asha Rao", companyName: "Rao Roadlines" };

before(async () => {
  server = await startLocalServer();
  addCompanyUser(server, {
    company: "frameco",
    companyName: ASHA.companyName,
    phone: ASHA.phone,
    fullName: ASHA.fullName,
    userName: "asha",
    password: ASHA.password,
  });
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

// A path no page claims: the frame with an empty page area, and no start-up check moving the window.
const QUIET = "/e2e/quiet";


// Null while the document reloads (sign-in and sign-out do): a script cut off by the unload
// only means the path is not known yet.
const pathname = () => browser.execute(() => location.pathname).catch(() => null);
const isMaximized = async () => (await hostRequest(browser, { op: "window.isMaximized" })).value;

async function restoreWindow() {
  if (await isMaximized()) {
    await hostRequest(browser, { op: "window.unmaximize" });
    await waitFor(async () => !(await isMaximized()), "the window to be restored");
  }
}

const signedIn = () => browser.execute(() => localStorage.getItem("haulvane.softuser") !== null);

/**
 * Loads `path` signed in as `user` (through the sign-in page when not yet signed in) or signed
 * out (null: local storage cleared), on a restored window of the given size.
 */
async function openAt(path, user, size = { width: 1000, height: 600 }) {
  await browser.url(`app://localhost${QUIET}`);
  if (user === null) {
    await browser.execute(() => localStorage.clear());
  } else if (!(await signedIn())) {
    await browser.url("app://localhost/");
    await waitFor(async () => (await pathname()) === "/usr/sign/in", "the sign-in page");
    await signInThroughPage(browser, user.phone, user.password);
    await browser.url(`app://localhost${QUIET}`);
  }
  // The first page of a session is the start-up page, whose maximise may land late: settle the
  // window until it keeps the asked size.
  await waitFor(async () => {
    await restoreWindow();
    await browser.setWindowRect(null, null, size.width, size.height);
    await sleep(100);
    return !(await isMaximized()) && (await browser.execute(() => innerWidth)) === size.width;
  }, "the window at its test size");
  await browser.url(`app://localhost${path}`);
  await browser.$('[data-frame="title-bar"]').waitForExist();
}

const text = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
const shown = (selector) =>
  browser.execute((s) => {
    const element = document.querySelector(s);
    return Boolean(element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden");
  }, selector);

test("signed out: Sign In, no user, no menu, a 'Signed Out' status", async () => {
  await openAt(QUIET, null);
  assert.equal(await text('[data-frame="account"]'), "Sign In");
  assert.equal(await text('[data-frame="status-bar"]'), `Signed OutHaulvane v${VERSION}`);
  await browser.$('button[aria-label="Menu"]').click();
  assert.equal(await browser.$('[data-frame="side-menu"]').isExisting(), false);
  assert.equal(await pathname(), QUIET);
});

// The document gives the web view only the names of its font list that this PC has (with a name
// found only through its other name replaced by that one); text must come out in exactly the
// font the stylesheet's whole list gives, emoji included, and the next start uses the kept list.
test("text is drawn in the font of the stylesheet's whole list, from the names this PC has", async () => {
  await openAt(QUIET, null);
  const fonts = () =>
    browser.execute(() => {
      // The whole list as the stylesheet declares it, not as the document has shortened it.
      let whole = "";
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          const walk = (r) => {
            const value = r.style?.getPropertyValue("--font-sans");
            if (value && !whole) whole = value.trim();
            for (const inner of r.cssRules ?? []) walk(inner);
          };
          walk(rule);
        }
      }
      const widths = (family) =>
        [400, 600, 700].map((weight) => {
          const span = document.createElement("span");
          span.style.cssText = `font-family:${family};font-weight:${weight};font-size:17px;white-space:nowrap`;
          span.textContent = "Total Consignments ₹1,23,456.78 — Mumbai → Pune 📦🚚";
          document.body.appendChild(span);
          const width = span.getBoundingClientRect().width;
          span.remove();
          return width;
        });
      return {
        whole,
        inUse: document.documentElement.style.getPropertyValue("--font-sans").trim(),
        kept: localStorage.getItem("haulvane.fontfamily"),
        inUseWidths: widths("var(--font-sans)"),
        wholeWidths: widths(whole),
      };
    });
  // A first start settles the list once its lookups by name have answered.
  const first = await waitFor(async () => {
    const seen = await fonts();
    return seen.kept && seen;
  }, "the kept font list", 5000).catch(() => fonts());
  assert.ok(first.kept, "the list is kept for the next start");
  assert.ok(first.whole.split(",").length > 2, first.whole);
  assert.deepEqual(first.inUseWidths, first.wholeWidths);
  const names = (list) => list.split(",").map((name) => name.trim().replace(/^["']|["']$/g, ""));
  const pairs = { Arial: "Helvetica", Helvetica: "Arial", Times: "Times New Roman", "Times New Roman": "Times", Courier: "Courier New", "Courier New": "Courier" };
  // Every name in use stands in the whole list, or stands for its pair there, in the same order.
  const whole = names(first.whole);
  const places = names(first.inUse).map((name) => (whole.includes(name) ? whole.indexOf(name) : whole.indexOf(pairs[name])));
  assert.ok(places.every((place, i) => place >= 0 && (i === 0 || place > places[i - 1])), `${first.inUse} from ${first.whole}`);
  assert.ok(names(first.inUse).length < whole.length, "the names this PC lacks are left out");

  // The next start takes the kept list before anything is drawn.
  await browser.url(`app://localhost${QUIET}`);
  await browser.$('[data-frame="title-bar"]').waitForExist();
  const again = await fonts();
  assert.equal(again.inUse, first.inUse);
  assert.deepEqual(again.inUseWidths, first.wholeWidths);
});

test("signed in: the user in both bars; the side menu opens, closes on the backdrop and on a link", async () => {
  await openAt("/ledger/0/list", ASHA);
  assert.equal(await text('[data-frame="user-label"]'), "Asha Rao");
  assert.equal(await text('[data-frame="status-bar"]'), `System OnlineRao RoadlinesashaHaulvane v${VERSION}`);
  const menu = await browser.$('[data-frame="side-menu"]');
  const isOpen = async () => (await menu.getAttribute("data-open")) === "true";

  await browser.$('button[aria-label="Menu"]').click();
  await waitFor(isOpen, "the menu to open");
  assert.deepEqual(
    await browser.execute(() => [...document.querySelectorAll('[data-frame="side-menu"] a[data-active]')].map((a) => a.textContent)),
    ["Ledgers"],
  );
  // The backdrop right of the panel: closes without navigating.
  await browser.$('[data-frame="menu-backdrop"]').click({ x: 300 });
  await waitFor(async () => !(await isOpen()), "the menu to close");
  assert.equal(await pathname(), "/ledger/0/list");

  await browser.$('button[aria-label="Menu"]').click();
  await waitFor(isOpen, "the menu to open again");
  await sleep(350); // the panel's slide
  await browser.$("aria/Vehicle Fleet").click();
  await waitFor(async () => (await pathname()) === "/logistic/vehicle/list", "the fleet list");
  await waitFor(async () => !(await isOpen()), "the menu to close after the link");
});

test("Maximize toggles the window and its icon", async () => {
  await openAt(QUIET, null);
  const icon = () => browser.execute(() => document.querySelector('[aria-label="Maximize"] svg').getAttribute("data-icon"));
  assert.equal(await icon(), "maximize");
  const width = () => browser.execute(() => innerWidth);
  const restoredWidth = await width();
  await browser.$('button[aria-label="Maximize"]').click();
  await waitFor(isMaximized, "maximised");
  assert.equal(await icon(), "restore");
  // The window manager has maximised the window; the page is laid out at the new width a
  // moment later, and only then is the button where a press finds it.
  await waitFor(async () => (await width()) > restoredWidth, "the page at the maximised width");
  await browser.$('button[aria-label="Maximize"]').click();
  await waitFor(async () => !(await isMaximized()), "restored");
  assert.equal(await icon(), "maximize");
});

test("below 640 pixels the brand and the user label hide and the menu shows its close button", async () => {
  await openAt(QUIET, ASHA, { width: 600, height: 600 });
  assert.equal(await browser.execute(() => innerWidth), 600);
  assert.equal(await shown('[data-frame="brand-name"]'), false);
  assert.equal(await shown('[data-frame="user-label"]'), false);
  await browser.$('button[aria-label="Menu"]').click();
  // The panel slides in; press its close button once it has arrived.
  await waitFor(
    () => browser.execute(() => document.querySelector('[data-frame="side-menu"]').getBoundingClientRect().left === 0),
    "the menu to slide in",
  );
  await browser.$('[data-frame="menu-close"]').click();
  await waitFor(async () => (await browser.$('[data-frame="side-menu"]').getAttribute("data-open")) === "false", "closed");

  await openAt(QUIET, ASHA, { width: 1000, height: 600 });
  assert.equal(await shown('[data-frame="brand-name"]'), true);
  assert.equal(await shown('[data-frame="user-label"]'), true);
  assert.equal(await shown('[data-frame="menu-close"]'), false);
});

test("drag regions are the brand group's surface and the gap, and nothing else", async () => {
  await openAt(QUIET, ASHA);
  // What a press lands on at each point of the bar, and whether the host would drag there.
  const probe = await browser.execute(() => {
    const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
    const bar = rect('[data-frame="title-bar"]');
    const brand = rect('[data-frame="brand"]');
    const gap = rect('[data-frame="drag-gap"]');
    const account = rect('[data-frame="account"]');
    const center = (r) => [r.left + r.width / 2, r.top + r.height / 2];
    const mid = bar.top + bar.height / 2;
    const points = {
      "gap, top edge": [gap.left + gap.width / 2, bar.top + 1],
      "gap, middle": [gap.left + gap.width / 2, mid],
      "gap, bottom edge": [gap.left + gap.width / 2, bar.bottom - 2],
      "brand group, left padding": [brand.left + 4, mid],
      "brand text": center(rect('[data-frame="brand-name"]')),
      "between brand text and Home": [rect('[data-frame="brand-name"]').right + 6, mid],
      "above the brand group": [brand.left + 4, bar.top + 1],
      "below the brand group": [brand.left + 4, bar.bottom - 2],
      "menu button": center(rect('button[aria-label="Menu"]')),
      "Home link": center(rect('[data-frame="brand"] a')),
      "user label": center(rect('[data-frame="user-label"]')),
      "Sign Out": center(rect('[data-frame="account"] button')),
      "right of the account group": [account.right - 4, mid],
      Minimize: center(rect('button[aria-label="Minimize"]')),
      Maximize: center(rect('button[aria-label="Maximize"]')),
      Close: center(rect('button[aria-label="Close"]')),
    };
    const result = {};
    for (const [name, [x, y]] of Object.entries(points)) {
      const target = document.elementFromPoint(x, y);
      const marked = target.hasAttribute("data-drag-region") && target.getAttribute("data-drag-region") !== "false";
      result[name] = marked;
    }
    return { result, brandHeight: brand.height, barHeight: bar.height, gapHeight: gap.height };
  });
  assert.equal(probe.barHeight, 48);
  assert.equal(probe.gapHeight, 47); // the full bar less its bottom line
  assert.ok(probe.brandHeight < 40, `brand group ${probe.brandHeight}px high`);
  assert.deepEqual(probe.result, {
    "gap, top edge": true,
    "gap, middle": true,
    "gap, bottom edge": true,
    "brand group, left padding": true,
    "brand text": true,
    "between brand text and Home": true,
    "above the brand group": false,
    "below the brand group": false,
    "menu button": false,
    "Home link": false,
    "user label": false,
    "Sign Out": false,
    "right of the account group": false,
    Minimize: false,
    Maximize: false,
    Close: false,
  });
});

test("a real press and drag on the gap moves the window; on Home it only navigates", async () => {
  await openAt(QUIET, ASHA);
  const xdotool = (...args) => spawnSync("xdotool", args, { env: app.env });
  const drag = async (x, y) => {
    xdotool("mousemove", "--sync", String(x), String(y));
    xdotool("mousedown", "1");
    for (let step = 1; step <= 10; step += 1) {
      xdotool("mousemove", "--sync", String(x + step * 10), String(y + step * 6));
      await sleep(30);
    }
    xdotool("mouseup", "1");
  };
  const place = (selector) =>
    browser.execute((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector);

  const start = await browser.getWindowRect();
  const gap = await place('[data-frame="drag-gap"]');
  await drag(start.x + gap.x, start.y + gap.y);
  const moved = await waitFor(async () => {
    const rect = await browser.getWindowRect();
    return rect.x !== start.x && rect;
  }, "the window to move");
  assert.ok(Math.abs(moved.x - (start.x + 100)) <= 12 && Math.abs(moved.y - (start.y + 60)) <= 12, JSON.stringify({ start, moved }));

  const home = await place('[data-frame="brand"] a');
  xdotool("mousemove", "--sync", String(moved.x + home.x), String(moved.y + home.y));
  xdotool("click", "1");
  await waitFor(async () => (await pathname()) === "/app/0/home", "the home page");
  assert.deepEqual(await browser.getWindowRect(), moved);
});

test("sign-in through the window with Tab and Enter, then sign-out", async () => {
  await openAt("/", null);
  await waitFor(async () => (await pathname()) === "/usr/sign/in", "the sign-in page");
  await browser.$("#signin-phone").waitForDisplayed();
  assert.equal(await browser.execute(() => document.activeElement?.id), "signin-phone");
  await browser.keys([..."9876543210", "Tab", ..."wrong"]);
  // Enter in a field starts nothing; Tab on to "Sign in" and Enter presses it.
  await browser.keys(["Tab", "Enter"]);
  await waitFor(async () => (await text("[data-signin=error]")) === "Incorrect password", "the wrong password message", 30000);

  await browser.$("#signin-password").setValue(ASHA.password);
  assert.equal(await browser.execute(() => document.activeElement?.id), "signin-password");
  await browser.keys(["Tab", "Enter"]);
  // The document reloads at "/", upkeep runs and the home page follows.
  await waitFor(async () => (await pathname()) === "/app/0/home/", "the home page", 60000).catch(async (error) => {
    const seen = { path: await pathname(), message: await text("[data-signin]") };
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  await browser.$('[data-page="Dashboard"]').waitForExist();
  assert.equal(await text('[data-frame="user-label"]'), "Asha Rao");
  assert.match(await text('[data-frame="status-bar"]'), /System OnlineRao Roadlinesasha/);
  assert.equal(await browser.$('[data-frame="brand"] a').getAttribute("data-active"), "true");
  const stored = JSON.parse(await browser.execute(() => localStorage.getItem("haulvane.softuser")));
  assert.equal(stored.fullName, "Asha Rao");
  assert.equal("password" in stored, false);
  // An empty company: zeros, not samples.
  await waitFor(async () => (await text('[data-tile="Total Consignments"] [data-tile-value]')) === "0", "the figures");
  assert.equal(await text('[data-card="shipments"]').then((t) => t.includes("There are no records to display")), true);

  await browser.$("button=Sign Out").click();
  await waitFor(async () => (await pathname()) === "/usr/sign/out", "the sign-out question");
  await browser.$('[data-page="SignOutPage"]').$("button=Sign Out").click();
  await waitFor(async () => (await pathname()) === "/usr/sign/in", "the sign-in page after sign-out", 30000);
  assert.equal(await browser.execute(() => localStorage.getItem("haulvane.softuser")), null);
  assert.equal(await text('[data-frame="status-bar"]'), `Signed OutHaulvane v${VERSION}`);
});
