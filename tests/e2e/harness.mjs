// Starts the real application under a virtual display, driven through WebKitWebDriver.
// Each test file gets its own display (Xvfb with the openbox window manager, without which
// maximise and minimise do nothing) and its own data folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import net from "node:net";
import { remote } from "webdriverio";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const appBinary = process.env.HAULVANE_BIN ?? join(repoRoot, "build/bin/haulvane");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitFor(check, what, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** The window manager of each display started here, by display name. */
const windowManagers = new Map();

/** This process's environment with `display` as the display. */
const onDisplay = (display) => ({ ...process.env, DISPLAY: display });

/** True when a window manager owns the screen of `display` (its mark on the root window). */
function windowManagerMarked(display) {
  const probe = spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: onDisplay(display) });
  return probe.status === 0 && /window id/.test(String(probe.stdout));
}

/**
 * True when the window manager of `display` runs and owns the screen. A window manager that
 * ended leaves its mark on the root window, so the one started here is asked first.
 */
export function windowManagerRuns(display) {
  const wm = windowManagers.get(display);
  return (!wm || !wm.ended) && windowManagerMarked(display);
}

/**
 * Starts openbox on `display` and waits until it owns the screen, so maximise works from the
 * first window on. Its end before the display's is reported on the test's output with what
 * it printed: maximise and minimise do nothing from then on.
 */
async function startWindowManager(display) {
  // The mark of one that ended goes first: the new one's own mark tells that it has started.
  spawnSync("xprop", ["-root", "-remove", "_NET_SUPPORTING_WM_CHECK"], { env: onDisplay(display) });
  const wm = {
    process: spawn("openbox", ["--sm-disable"], { env: onDisplay(display), stdio: ["ignore", "ignore", "pipe"] }),
    ended: null,
    output: "",
  };
  wm.process.stderr.on("data", (chunk) => (wm.output = (wm.output + chunk).slice(-4000)));
  wm.process.on("exit", (code, signal) => {
    wm.ended = signal ? `signal ${signal}` : `code ${code}`;
    if (!wm.stopping) console.error(`# the window manager of ${display} ended (${wm.ended}): ${wm.output.trim()}`);
  });
  windowManagers.set(display, wm);
  await waitFor(() => wm.ended || windowManagerMarked(display), "the window manager", 30000).catch(() => sleep(500));
  return wm;
}

/**
 * Makes sure the window manager of `display` (one started by startDisplay) still runs, and
 * starts it again when it has ended. Answers what became of the one before, or null.
 */
export async function keepWindowManager(display) {
  const wm = windowManagers.get(display);
  if (!wm || windowManagerRuns(display)) return null;
  const before = wm.ended ?? "it no longer owned the screen";
  wm.stopping = true;
  wm.process.kill();
  await startWindowManager(display);
  return before;
}

/** A virtual X display with a window manager. */
export async function startDisplay() {
  // -noreset: by default the server starts afresh when its last client leaves, and a window
  // opened meanwhile fails to connect ("cannot open the display").
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolveNumber, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveNumber(text.trim());
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}); is the xvfb package installed?`)));
  });
  const display = `:${number}`;
  await startWindowManager(display);
  return {
    display,
    async stop() {
      const wm = windowManagers.get(display);
      windowManagers.delete(display);
      wm.stopping = true;
      wm.process.kill();
      xvfb.kill();
    },
  };
}

/**
 * The environment the application runs in: its own display, data, cache and configuration
 * folders. `server` (a server from startLocalServer, or the text a clerk would enter) is saved
 * as the profile's choice of server, as the sign-in page's "Server" panel saves it.
 */
export function appEnvironment(display, extra = {}, { server } = {}) {
  const home = mkdtempSync(join(tmpdir(), "haulvane-e2e-"));
  if (server !== undefined) saveServerChoice(join(home, "config"), typeof server === "string" ? server : server.entry);
  const env = {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    ...extra,
  };
  return { env, home, dataDir: join(home, "data", "app.web.haulvane"), cleanup: () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

/** WebKitWebDriver, started with the application's environment (the app inherits it). */
export async function startDriver(env) {
  if (!existsSync(appBinary)) throw new Error(`the application is not built: ${appBinary} is missing`);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  driver.stderr.on("data", (chunk) => (errors += chunk));
  await waitFor(async () => {
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/status`);
      return reply.ok;
    } catch {
      return false;
    }
  }, `WebKitWebDriver on port ${port} ${errors}`);
  return {
    port,
    env,
    pid: driver.pid,
    async session() {
      return remote({
        hostname: "127.0.0.1",
        port,
        path: "/",
        logLevel: "error",
        connectionRetryCount: 0,
        capabilities: {
          "webkitgtk:browserOptions": { binary: appBinary, args: [] },
          // A message box nobody expected stays open, so a failing test can say what it read.
          unhandledPromptBehavior: "ignore",
        },
      });
    },
    async stop() {
      driver.kill();
    },
  };
}

// Sends one request to the host from the page, as the document does (JSON text both ways);
// answers {ok: true, value} or {ok: false, message}.
// (The driver treats a script result carrying an "error" field as a failed script, so the
// refusal travels as "message".)
export async function hostRequest(browser, request) {
  return browser.execute(
    (req) =>
      window.webkit.messageHandlers.haulvane.postMessage(JSON.stringify(req)).then(
        (value) => ({ ok: true, value: JSON.parse(value) }),
        (error) => ({ ok: false, message: String(error && error.message ? error.message : error) }),
      ),
    request,
  );
}

/** Writes `entry` as the server choice in a profile's configuration folder (XDG_CONFIG_HOME). */
export function saveServerChoice(configHome, entry) {
  const folder = join(configHome, "haulvane");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, "server.json"), `${JSON.stringify({ server: entry })}\n`, { mode: 0o600 });
}

/** The package's version (the CMake project's), which the status bar shows. */
export const packageVersion = /project\(haulvane VERSION ([0-9.]+)/.exec(readFileSync(join(repoRoot, "CMakeLists.txt"), "utf8"))[1];

export const serverBinary = process.env.HAULVANE_SERVER_BIN ?? join(repoRoot, "build/bin/haulvane-server");

/** Whether something accepts connections on host:port. */
function answersOn(host, port) {
  return new Promise((resolveAnswer) => {
    const socket = net.connect({ host, port });
    socket.once("connect", () => {
      socket.destroy();
      resolveAnswer(true);
    });
    socket.once("error", () => resolveAnswer(false));
  });
}

/**
 * A haulvane-server (document store and account service) with a data folder of its own, on
 * `listen` (default: a free port on 127.0.0.1, so test runs on one machine never meet).
 * With `tls`, the server gets a certificate first (init-tls) and serves HTTPS; `officeCode` is
 * then the code a clerk would enter. `entry` is what points the application at it (see
 * appEnvironment). `admin` runs one of its admin commands on its folder; `log()` is what it
 * has logged (one line per request).
 */
export async function startLocalServer(options = {}) {
  if (!existsSync(serverBinary)) throw new Error(`the server is not built: ${serverBinary} is missing`);
  const { tls = false } = typeof options === "string" ? {} : options;
  const listen =
    (typeof options === "string" ? options : options.listen) ?? `127.0.0.1:${await freePort()}`;
  const colon = listen.lastIndexOf(":");
  const host = listen.slice(0, colon);
  const port = Number(listen.slice(colon + 1));
  // Another test may hold the address for a while: wait for it rather than fail at once.
  await waitFor(
    () =>
      new Promise((resolveFree) => {
        const probe = net.createServer();
        probe.once("error", () => resolveFree(false));
        probe.listen(port, host, () => probe.close(() => resolveFree(true)));
      }),
    `${listen} to be free (is another haulvane-server running there?)`,
    90000,
  );
  const dataDir = mkdtempSync(join(tmpdir(), "haulvane-e2e-server-"));
  const admin = (args, stdin) => {
    const run = spawnSync(serverBinary, [...args, "--data-dir", dataDir], { input: stdin ?? "", encoding: "utf8" });
    return { code: run.status, stdout: run.stdout, stderr: run.stderr };
  };
  let officeCode;
  if (tls) {
    const made = admin(["init-tls", "--name", host]);
    if (made.code !== 0) throw new Error(`init-tls: ${made.stderr}`);
    const code = admin(["office-code", "--listen", listen]);
    if (code.code !== 0) throw new Error(`office-code: ${code.stderr}`);
    officeCode = code.stdout.trim();
  }
  let child;
  let exited;
  let log = "";
  const launch = async () => {
    child = spawn(serverBinary, ["serve", "--listen", listen, "--data-dir", dataDir], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    const running = child;
    running.stderr.on("data", (chunk) => (log = (log + chunk).slice(-200000)));
    exited = new Promise((resolveExit) => running.on("exit", resolveExit));
    await waitFor(async () => {
      if (running.exitCode !== null) throw new Error(`haulvane-server ended: ${log.slice(-4000)}`);
      return answersOn(host, port);
    }, `haulvane-server on ${listen}`, 60000);
  };
  await launch();
  const url = `${tls ? "https" : "http"}://${listen}`;
  return {
    listen,
    url,
    officeCode,
    entry: officeCode ?? url,
    dataDir,
    admin,
    log: () => log,
    /** Stops the server as a lost connection would, keeping its data for `resume`. */
    async suspend() {
      child.kill();
      await exited;
    },
    /** Starts the server again on the same address and data. */
    resume: launch,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export { sleep, waitFor };

// ---- Journeys: artefacts, the signed-in start, and small page helpers --------------------

/**
 * The folder for screenshots of the screens a journey visits: env HAULVANE_E2E_ARTIFACTS, or
 * one folder under the system temporary directory. Never inside the repository.
 */
export const artifactsDir = resolve(process.env.HAULVANE_E2E_ARTIFACTS ?? join(tmpdir(), "haulvane-e2e-artifacts"));
let announcedArtifacts = false;

/** The process ids under `pid` (its children, their children, ...). */
function descendantsOf(pid) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) children.push(Number(entry));
    } catch {
      // ended while we looked
    }
  }
  return children.flatMap((child) => [child, ...descendantsOf(child)]);
}

/** The X window of the application that `driver` (from startDriver) started, or null. */
export function appWindowOf(driver) {
  for (const pid of descendantsOf(driver.pid)) {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^haulvane$"], {
      env: driver.env,
      encoding: "utf8",
    });
    const id = found.stdout.split("\n").filter(Boolean)[0];
    if (id) return id;
  }
  return null;
}

/**
 * Saves what the application's window shows as `<name>.png` in the artefacts folder and returns
 * its path. The picture comes from the X server: the driver's own screenshot can hang for good
 * on a window maximised since its page loaded.
 */
export function screenshot(driver, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, `${name}.png`);
  const windowId = appWindowOf(driver);
  if (!windowId) throw new Error("no application window to photograph");
  // Another window over it would show in the picture: bring this one to the top.
  spawnSync("xdotool", ["windowraise", windowId], { env: driver.env, timeout: 5000 });
  spawnSync("xdotool", ["windowactivate", "--sync", windowId], { env: driver.env, timeout: 5000 });
  const grab = spawnSync("import", ["-window", windowId, file], { env: driver.env, encoding: "utf8", timeout: 20000 });
  if (grab.status !== 0) throw new Error(`the screenshot ${name} failed: ${grab.stderr}`);
  if (!announcedArtifacts) {
    announcedArtifacts = true;
    process.once("exit", () => console.log(`screenshots of the journeys: ${artifactsDir}`));
  }
  return file;
}

export const pathOf = (browser) => browser.execute(() => location.pathname);

/** Waits until the document's path is `path` (a string, trailing "/" ignored) or matches a RegExp. */
export function waitForPath(browser, path, timeoutMs = 15000) {
  const matches = (seen) =>
    path instanceof RegExp ? path.test(seen) : seen.replace(/\/$/, "") === path.replace(/\/$/, "");
  let last = "";
  return waitFor(
    async () => {
      // The document may be reloading (sign-in, sign-out): a script cut off by the unload
      // only means "not there yet".
      last = await pathOf(browser).catch(() => last);
      return matches(last) && last;
    },
    `the path ${path}`,
    timeoutMs,
  ).catch(async (error) => {
    const message = await messageText(browser).catch(() => null);
    throw new Error(`${error.message} (the document is at ${last}${message === null ? "" : `; a message box says "${message}"`})`);
  });
}

/** The text of the first element matching `selector`, or null. */
export const textOf = (browser, selector) =>
  browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

/** The input a `<label>` with exactly this text is tied to (by its `for`, or as its next sibling). */
export const fieldByLabel = (browser, label) =>
  browser.$(`//label[normalize-space()="${label}"]/following-sibling::*[self::input or self::select][1]`);

/** Clicks the first button whose text is exactly `text` (of those shown in the page). */
export async function pressButton(browser, text) {
  // The page may draw the button anew while the driver takes hold of it (a save that moves to
  // the record's own address does); then the button is looked up again.
  for (let attempt = 1; ; attempt += 1) {
    try {
      const button = await browser.$(`//button[normalize-space()="${text}"]`);
      await button.waitForClickable();
      await button.click();
      return;
    } catch (error) {
      const stale = /stale element/i.test(`${error?.name} ${error?.message}`);
      if (!stale || attempt >= 5) throw error;
      await sleep(200);
    }
  }
}

/**
 * Sets an input's value the way typing would reach the page (the native setter and an input
 * event), for inputs the driver cannot type into reliably, such as dates.
 */
export function setInputValue(browser, element, value) {
  return browser.execute(
    (input, text) => {
      const prototype = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    },
    element,
    value,
  );
}

/** The text of the application's message box on screen, or null when none is shown. */
export const messageText = (browser) =>
  browser.execute(() => document.querySelector('[role="alertdialog"] [data-message-text]')?.textContent ?? null);

/**
 * Waits for the application's message box and returns its text (a message, or a question).
 * The box is the page's own dialog, not the web view's alert.
 */
export const waitForMessage = (browser, what = "the message box", timeoutMs = 20000) =>
  waitFor(() => messageText(browser).catch(() => null), what, timeoutMs);

/** Closes the message box on screen with its default button (OK) or, with `ok` false, with Cancel. */
export async function answerMessage(browser, ok = true) {
  const shown = await messageText(browser);
  const button = await browser.$(ok ? '[role="alertdialog"] button[type="submit"]' : '//*[@role="alertdialog"]//button[normalize-space()="Cancel"]');
  await button.waitForClickable();
  await button.click();
  // Gone, or followed by another message.
  await waitFor(async () => (await messageText(browser)) !== shown, "the message box to close", 10000);
}

/** Waits for the page's message box, checks its text and closes it with OK. */
export async function acceptMessage(browser, expected, timeoutMs = 20000) {
  const text = await waitForMessage(browser, `the message "${expected}"`, timeoutMs);
  if (text !== expected) throw new Error(`the message box says "${text}", not "${expected}"`);
  await answerMessage(browser);
}

/**
 * Opens a page through the side menu, as a clerk does; answers the centre of the link it pressed
 * (where a pointer would press it, the menu open and at rest).
 */
export async function openFromMenu(browser, linkText, path) {
  const menu = await browser.$('[data-frame="side-menu"]');
  await browser.$('button[aria-label="Menu"]').click();
  await waitFor(async () => (await menu.getAttribute("data-open")) === "true", "the side menu to open");
  const link = await menu.$(`//a[normalize-space()="${linkText}"]`);
  await link.waitForClickable();
  // The panel slides in; a press during the slide can land beside the link.
  await waitFor(async () => {
    const { x } = await link.getLocation();
    return x >= 0;
  }, "the menu's panel in place");
  await sleep(350);
  const [{ x, y }, { width, height }] = [await link.getLocation(), await link.getSize()];
  await link.click();
  if (path) await waitForPath(browser, path);
  await waitFor(async () => (await menu.getAttribute("data-open")) === "false", "the side menu to close");
  return { x: Math.round(x + width / 2), y: Math.round(y + height / 2) };
}

/** Adds a company and a user to a local haulvane-server; answers the new user's id. */
export function addCompanyUser(server, { company, companyName, phone, fullName, userName, password, appName, companyArgs = [] }) {
  if (companyName) {
    const added = server.admin(["add-company", "--id", company, "--name", companyName, ...companyArgs]);
    if (added.code !== 0) throw new Error(`add-company: ${added.stderr}`);
  }
  const args = ["add-user", "--company", company, "--phone", phone, "--full-name", fullName, "--user-name", userName];
  if (appName) args.push("--app-name", appName);
  const user = server.admin([...args, "--password-stdin"], password);
  if (user.code !== 0) throw new Error(`add-user: ${user.stderr}`);
  return user.stdout.trim();
}

/**
 * What an end-to-end file stands on: an X display, a local server of its own (`server`: the
 * options of startLocalServer) holding `users` (as addCompanyUser takes them; their ids in
 * `userIds`), with `app` an application profile on that display that has chosen this server
 * (`app: "unchosen"`: one still on the built-in server, as after installing), and with `driver`
 * a WebDriver for that profile. `stop()` takes down whatever of it was started, in the order
 * driver, server, display, profile; a stage that fails to start is taken down before the
 * failure is passed on.
 */
export async function startStage({ server: serverOptions = {}, users = [], app = false, driver = false } = {}) {
  const stage = { display: undefined, server: undefined, app: undefined, driver: undefined, userIds: [] };
  stage.stop = async () => {
    await stage.driver?.stop();
    await stage.server?.stop();
    await stage.display?.stop();
    stage.app?.cleanup();
  };
  try {
    stage.display = await startDisplay();
    stage.server = await startLocalServer(serverOptions);
    stage.userIds = users.map((user) => addCompanyUser(stage.server, user));
    if (app) stage.app = appEnvironment(stage.display.display, {}, app === "unchosen" ? {} : { server: stage.server });
    if (driver) stage.driver = await startDriver(stage.app.env);
  } catch (error) {
    await stage.stop();
    throw error;
  }
  return stage;
}

/**
 * Signs in through the sign-in page with the keyboard (the document must be on it) and waits
 * for the home page that follows the reload and the schema upkeep.
 */
export async function signInThroughPage(browser, phone, password) {
  const phoneField = await browser.$("#signin-phone");
  await phoneField.waitForDisplayed();
  await phoneField.setValue(phone);
  await browser.$("#signin-password").setValue(password);
  await pressButton(browser, "Sign in");
  await waitForPath(browser, "/app/0/home", 60000).catch(async (error) => {
    throw new Error(`${error.message}; the page says: ${await textOf(browser, "[data-signin]")}`);
  });
  await browser.$('[data-page="Dashboard"]').waitForExist();
}

/** Types `text` into the ledger picker `selector` and chooses the first ledger it offers. */
export async function pick(browser, selector, text) {
  const field = await browser.$(selector);
  await field.click();
  await field.setValue(text);
  const option = await browser.$(`//*[@id="${selector.slice(1)}"]/ancestor::*[@data-ledger-picker][1]//*[@role="option"]`);
  await option.waitForExist({ timeout: 10000 });
  await option.click();
}
