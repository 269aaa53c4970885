// Starts the real application under a virtual display, driven through WebKitWebDriver.
// Each test file gets its own display (Xvfb with the openbox window manager, without which
// maximise and minimise do nothing) and its own data folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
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

/** A virtual X display with a window manager. */
export async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp"], {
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
  const wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  // Wait until the window manager owns the screen, so maximise works from the first window on.
  await waitFor(() => {
    const probe = spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display } });
    return probe.status === 0 && /window id/.test(String(probe.stdout));
  }, "the window manager", 10000).catch(() => sleep(500));
  return {
    display,
    async stop() {
      wm.kill();
      xvfb.kill();
    },
  };
}

/** The environment the application runs in: its own display, data and cache folders. */
export function appEnvironment(display, extra = {}) {
  const home = mkdtempSync(join(tmpdir(), "haulvane-e2e-"));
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
  return { env, home, dataDir: join(home, "data", "app.web.haulvane"), cleanup: () => rmSync(home, { recursive: true, force: true }) };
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
    async session() {
      return remote({
        hostname: "127.0.0.1",
        port,
        path: "/",
        logLevel: "error",
        connectionRetryCount: 0,
        capabilities: { "webkitgtk:browserOptions": { binary: appBinary, args: [] } },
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

export const serverBinary = process.env.HAULVANE_SERVER_BIN ?? join(repoRoot, "build/bin/haulvane-server");

/**
 * The local haulvane-server (document store and account service) on the address the default
 * build of the document talks to, with a data folder of its own. `admin` runs one of its
 * admin commands on that folder.
 */
export async function startLocalServer(listen = "127.0.0.1:47110") {
  if (!existsSync(serverBinary)) throw new Error(`the server is not built: ${serverBinary} is missing`);
  const dataDir = mkdtempSync(join(tmpdir(), "haulvane-e2e-server-"));
  const child = spawn(serverBinary, ["serve", "--listen", listen, "--data-dir", dataDir], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors = (errors + chunk).slice(-4000)));
  const exited = new Promise((resolveExit) => child.on("exit", resolveExit));
  await waitFor(async () => {
    if (child.exitCode !== null) throw new Error(`haulvane-server ended: ${errors}`);
    try {
      await fetch(`http://${listen}/`);
      return true;
    } catch {
      return false;
    }
  }, `haulvane-server on ${listen}`);
  return {
    listen,
    dataDir,
    admin(args, stdin) {
      const run = spawnSync(serverBinary, [...args, "--data-dir", dataDir], { input: stdin ?? "", encoding: "utf8" });
      return { code: run.status, stdout: run.stdout, stderr: run.stderr };
    },
    async stop() {
      child.kill();
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export { sleep, waitFor };
