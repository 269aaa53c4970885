// The office network in the real application: a haulvane-server serving HTTPS with its own
// certificate on a port of its own, reached by entering its office code on the sign-in page.
// Wrong codes are refused in the panel with a reason; the right one is tested (which puts
// nothing in force), saved (in the profile's configuration folder) and used for the sign-in, a
// save and a pull, through the host's door to it. Then another server with another certificate
// takes the same address: the running window refuses it at once, a new start says why, and the
// server receives no request at all.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync, existsSync } from "node:fs";
import https from "node:https";
import { join } from "node:path";
import {
  addCompanyUser,
  hostRequest,
  openFromMenu,
  pressButton,
  screenshot,
  signInThroughPage,
  startLocalServer,
  startStage,
  textOf,
  waitFor,
  waitForPath,
} from "./harness.mjs";

const COMPANY = "officeco";
const CLERK = { phone: "9833000444", password: "Office#Desk7", fullName: "Kiran Patil", userName: "kiran" };
const MISMATCH = "The server's certificate does not match the office code";

let stage;
let server;
let app;
let driver;
let browser;
let clerkId;

before(async () => {
  // No server chosen yet: the profile starts with the built-in one, as after installing.
  stage = await startStage({
    server: { tls: true },
    users: [{ company: COMPANY, companyName: "Patil Carriers", ...CLERK }],
    app: "unchosen",
    driver: true,
  });
  ({ server, app, driver } = stage);
  clerkId = stage.userIds[0];
  browser = await driver.session();
  await browser.url("app://localhost/");
  await waitForPath(browser, "/usr/sign/in", 30000);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await stage?.stop();
});

const serverFile = () => join(app.env.XDG_CONFIG_HOME, "haulvane", "server.json");

/** The requests a server has logged (its log holds one line per request, method first). */
const requestLines = (logText) => logText.split("\n").filter((line) => /\b(GET|POST|OPTIONS|PUT|DELETE)\b/.test(line));

async function openServerPanel() {
  const panel = await browser.$("[data-server-panel]");
  await panel.waitForExist();
  if ((await panel.getAttribute("data-server-panel")) !== "open") await pressButton(browser, "Server");
  await browser.$("#server-entry").waitForDisplayed();
}

/** Types `entry` into the panel, presses `button` and answers the message it shows. */
async function panelAnswer(entry, button) {
  await browser.$("#server-entry").clearValue();
  await browser.$("#server-entry").setValue(entry);
  // Every answer comes in a new box: mark the one shown now, and wait for one without the mark.
  await browser.execute(() => document.querySelector('[data-server="error"], [data-server="success"]')?.setAttribute("data-seen", ""));
  await pressButton(browser, button);
  return waitFor(
    () =>
      browser.execute(() => {
        const box = document.querySelector('[data-server="error"]:not([data-seen]), [data-server="success"]:not([data-seen])');
        return box ? { kind: box.getAttribute("data-server"), text: box.textContent } : null;
      }),
    `the panel's answer to ${entry}`,
    20000,
  );
}

/** How the page's own fetch of `url` ends: "answered <status>" or "refused: <reason>". */
const pageFetch = (url) =>
  browser.execute(
    (target) =>
      fetch(target).then(
        (reply) => `answered ${reply.status}`,
        (error) => `refused: ${error.message}`,
      ),
    url,
  );

/** Where the host sends the document's requests now ("server.get"). */
async function serverInForce() {
  const reply = await hostRequest(browser, { op: "server.get" });
  assert.equal(reply.ok, true, reply.message);
  return reply.value;
}

/** One HTTPS request to the test server, trusting exactly its certificate. */
function serverRequest(path, body, token) {
  const ca = readFileSync(join(server.dataDir, "tls-certificate.pem"));
  const url = new URL(path, server.url);
  return new Promise((resolveReply, reject) => {
    const request = https.request(
      url,
      { method: "POST", ca, headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) } },
      (reply) => {
        let text = "";
        reply.on("data", (chunk) => (text += chunk));
        reply.on("end", () => (reply.statusCode === 200 ? resolveReply(JSON.parse(text)) : reject(new Error(`${reply.statusCode} ${text}`))));
      },
    );
    request.on("error", reject);
    request.end(JSON.stringify(body));
  });
}

/** Writes a vehicle into the company's cloud documents, as another computer of the office would. */
async function writeVehicleFromAnotherComputer(id, vehicleNo) {
  const minted = server.admin(["mint-token", "--user", clerkId, "--company", COMPANY]);
  assert.equal(minted.code, 0, minted.stderr);
  const { idToken } = await serverRequest("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=haulvane-local", {
    token: minted.stdout.trim(),
    returnSecureToken: true,
  });
  const name = `projects/haulvane-local/databases/(default)/documents/HAULVANE/${COMPANY}/LOGISTICS_VEHICLES/${id}`;
  await serverRequest(
    "/v1/projects/haulvane-local/databases/(default)/documents:commit",
    {
      writes: [
        {
          update: {
            name,
            fields: {
              vehicleNo: { stringValue: vehicleNo },
              vehicleType: { stringValue: "Trailer" },
              cid: { stringValue: COMPANY },
              isActive: { stringValue: "Y" },
              updateOn: { integerValue: String(Date.now()) },
            },
          },
        },
      ],
    },
    idToken,
  );
}

test("wrong office codes are refused in the panel with the reason", { timeout: 120000 }, async () => {
  const code = server.officeCode;
  assert.match(code, /^127\.0\.0\.1:\d+\/[0-9A-Z]{4}(-[0-9A-Z]{4}){13}$/);
  const lastSymbol = code.at(-1);
  const cases = [
    { what: "malformed", entry: code.slice(0, -6) + "!" + code.slice(-5), says: /holds "!", which is not one of its characters/ },
    { what: "truncated", entry: code.slice(0, -5), says: /incomplete: it has 52 of its 56 characters/ },
    { what: "wrong checksum", entry: code.slice(0, -1) + (lastSymbol === "0" ? "1" : "0"), says: /does not check out/ },
    { what: "another address", entry: code.replace(/^127\.0\.0\.1/, "127.0.0.2"), says: /does not check out/ },
    { what: "no address", entry: code.slice(code.indexOf("/") + 1), says: /server's address/ },
    { what: "only the address", entry: "192.168.1.20:47110", says: /only an address/ },
    { what: "clear text to another computer", entry: "http://192.168.1.20:47110", says: /Plain http:\/\/ reaches only a server on this computer/ },
  ];
  await openServerPanel();
  assert.match(await textOf(browser, '[data-server="current"]'), /Built-in server/);
  for (const { what, entry, says } of cases) {
    for (const button of ["Test connection", "Save"]) {
      const answer = await panelAnswer(entry, button);
      assert.equal(answer.kind, "error", `${what} (${button}): ${answer.text}`);
      assert.match(answer.text, says, `${what} (${button})`);
    }
  }
  screenshot(driver, "40-server-panel-wrong-code");
  assert.equal(existsSync(serverFile()), false, "nothing was saved");
  assert.equal(requestLines(server.log()).length, 0, `the server was never asked: ${server.log()}`);
});

test("the office code is tested, saved and used for the sign-in, a save and a pull", { timeout: 240000 }, async () => {
  await openServerPanel();
  const tested = await panelAnswer(server.officeCode, "Test connection");
  assert.equal(tested.kind, "success", tested.text);
  assert.match(tested.text, new RegExp(`^Connected to haulvane-server.* at ${server.url.replace(/\./g, "\\.")}$`));
  screenshot(driver, "41-server-panel-connected");
  // The test put nothing in force: the page cannot talk to the server, nor is it pointed at it.
  assert.match(await pageFetch(`${server.url}/`), /^refused/);
  assert.equal((await serverInForce()).serviceUrl, null);

  // A vehicle another computer has already saved: the first pull after the sign-in brings it.
  await writeVehicleFromAnotherComputer("officeVehicle00000001", "MH12OF0001");

  await browser.execute(() => (window.beforeSave = true));
  await pressButton(browser, "Save");
  await waitFor(() => existsSync(serverFile()), "the saved choice");
  await waitFor(async () => (await browser.execute(() => window.beforeSave === undefined).catch(() => false)), "the document to start afresh");
  assert.deepEqual(JSON.parse(readFileSync(serverFile(), "utf8")), { server: server.officeCode });
  assert.equal(statSync(serverFile()).mode & 0o777, 0o600);
  // The document starts afresh on the new server and shows it as the one in use.
  await waitForPath(browser, "/usr/sign/in", 30000);
  await openServerPanel();
  await waitFor(async () => (await textOf(browser, '[data-server="current"]'))?.includes(server.officeCode), "the code shown as in use");
  // The document talks to the server through the host's door; WebKit itself still trusts nothing.
  const inForce = await serverInForce();
  assert.equal(inForce.trust, "trusted");
  assert.match(inForce.serviceUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.match(await pageFetch(`${inForce.serviceUrl}/`), /^answered 200$/);
  assert.match(await pageFetch(`${server.url}/`), /^refused/);

  await signInThroughPage(browser, CLERK.phone, CLERK.password);
  await waitFor(async () => {
    const reply = await hostRequest(browser, {
      op: "db.select",
      db: `sqlite:${COMPANY}.db`,
      query: "SELECT vehicleNo FROM LOGISTICS_VEHICLES WHERE id = ?",
      values: ["officeVehicle00000001"],
    });
    return reply.ok && reply.value.length === 1 && reply.value[0].vehicleNo === "MH12OF0001";
  }, "the pulled vehicle", 60000);

  const commitsBefore = requestLines(server.log()).filter((line) => line.includes(":commit")).length;
  await openFromMenu(browser, "Ledgers", "/ledger/0/list");
  await pressButton(browser, "New Ledger");
  await waitForPath(browser, "/ledger/0/save");
  await browser.$("#ledger-name").setValue("Konkan Tiles");
  await browser.$("#ledger-city").setValue("Ratnagiri");
  await pressButton(browser, "Save Ledger");
  await waitForPath(browser, "/ledger/0/list", 20000);
  const commits = requestLines(server.log()).filter((line) => line.includes(":commit"));
  assert.ok(commits.length > commitsBefore, `the save reached the server over TLS: ${commits.join("\n")}`);
  assert.match(await textOf(browser, '[data-frame="status-bar"]'), /System Online/);
});

test("another certificate on the same address is refused and receives nothing", { timeout: 240000 }, async () => {
  const { listen } = server;
  await server.stop();
  // The stage takes down the server in its place.
  server = stage.server = await startLocalServer({ tls: true, listen });
  addCompanyUser(server, { company: COMPANY, companyName: "Patil Carriers", ...CLERK });
  assert.notEqual(server.officeCode, JSON.parse(readFileSync(serverFile(), "utf8")).server);

  // In the running window, without a restart: a request through the host's door, and one of
  // the page's own to the address, both fail in the handshake.
  assert.match(await pageFetch(`${(await serverInForce()).serviceUrl}/`), /^refused/);
  assert.match(await pageFetch(`${server.url}/`), /^refused/);

  // A new start of the application checks the certificate before the document talks to it.
  // The clerk is still signed in: the books open, with the reason the server is not used.
  await browser.deleteSession().catch(() => {});
  browser = await driver.session();
  await browser.url("app://localhost/");
  await waitForPath(browser, "/app/0/home", 60000);
  await browser.$('[data-frame="server-trust"]').waitForExist({ timeout: 20000 });
  assert.match(await textOf(browser, '[data-frame="server-trust"]'), new RegExp(`^${MISMATCH}`));
  screenshot(driver, "42-home-server-mismatch");

  // Its link leads to the Server panel, open with the message; "Test connection" says why too.
  await browser.$('[data-page="Dashboard"]').waitForExist({ timeout: 30000 });
  // Clicked by script: the window may still be growing to its maximised size under the pointer.
  await browser.execute(() => document.querySelector('[data-frame="server-trust"] a').click());
  await waitForPath(browser, "/usr/sign/in");
  await browser.$('[data-server-panel="open"]').waitForExist({ timeout: 20000 });
  assert.equal(await textOf(browser, '[data-server="error"]'), MISMATCH);
  const tested = await panelAnswer(JSON.parse(readFileSync(serverFile(), "utf8")).server, "Test connection");
  assert.deepEqual(tested, { kind: "error", text: MISMATCH });
  screenshot(driver, "43-server-panel-mismatch");

  // Signed out, a sign-in cannot reach the server either.
  await browser.$('[data-page="SignOutPage"]').$("button=Sign Out").click();
  await waitForPath(browser, "/usr/sign/in", 30000);
  await browser.$("#signin-phone").waitForDisplayed();
  await browser.$("#signin-phone").setValue(CLERK.phone);
  await browser.$("#signin-password").setValue(CLERK.password);
  await pressButton(browser, "Sign in");
  await browser.$('[data-signin="error"]').waitForExist({ timeout: 30000 });
  assert.equal(await browser.execute(() => localStorage.getItem("haulvane.softuser")), null);
  assert.deepEqual(requestLines(server.log()), [], "not one request reached the other server");
});
