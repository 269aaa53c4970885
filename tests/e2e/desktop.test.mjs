// The application started the way a user starts it (no test driver): one process per start,
// each with its own window; closing the window ends its process; without a display it says
// what is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { startDisplay, appEnvironment, appBinary, waitFor } from "./harness.mjs";

let display;
let app;

before(async () => {
  display = await startDisplay();
  app = appEnvironment(display.display);
});

after(async () => {
  await display?.stop();
  app?.cleanup();
});

function start() {
  const child = spawn(appBinary, [], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

function windowsOf(pid) {
  const found = spawnSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^haulvane$"], {
    env: app.env,
    encoding: "utf8",
  });
  return found.stdout.split("\n").filter(Boolean);
}

test("a second start opens a second window, and closing a window ends only its process", async () => {
  const first = start();
  const second = start();
  try {
    const [firstWindow] = await waitFor(() => windowsOf(first.pid).length === 1 && windowsOf(first.pid), "the first window");
    await waitFor(() => windowsOf(second.pid).length === 1, "the second window");

    // No system decorations: the window asks the window manager for none.
    const hints = spawnSync("xprop", ["-id", firstWindow, "_MOTIF_WM_HINTS"], { env: app.env, encoding: "utf8" });
    assert.match(hints.stdout + hints.stderr, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0, 0x0, 0x0/);

    // Ask the window manager to close exactly this window, as its close button would.
    spawnSync("wmctrl", ["-i", "-c", firstWindow], { env: app.env });
    const ended = await Promise.race([first.exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(second.exitCode, null, "the other window's process keeps running");
    await waitFor(() => windowsOf(second.pid).length === 1, "the other window to stay", 5000);
  } finally {
    first.kill();
    second.kill();
  }
});

/** The live web process (WebKitWebProcess) started by the application `pid`, or null. */
function webProcessOf(pid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(parent) === pid && name.startsWith("WebKitWebProc") && state !== "Z") return Number(entry);
    } catch {
      // ended while we looked
    }
  }
  return null;
}

test("a web process that keeps crashing is reloaded a few times, then the application gives up", async () => {
  const app = start();
  let errors = "";
  app.stderr.on("data", (chunk) => (errors += chunk));
  const reloads = () => errors.split("reloading the document").length - 1;
  try {
    await waitFor(() => windowsOf(app.pid).length === 1, "the window");
    // A web process that ends before the document ever loaded means the web view cannot start,
    // which ends the application at once; give the document time to load first.
    await new Promise((r) => setTimeout(r, 1500));
    let last = null;
    for (let crash = 1; crash <= 4; crash += 1) {
      const web = await waitFor(() => {
        const pid = webProcessOf(app.pid);
        return pid !== last && pid;
      }, `web process ${crash}`);
      // A web process killed while it is still starting is started again quietly; kill it
      // once it has loaded the document.
      await new Promise((r) => setTimeout(r, 1500));
      process.kill(web, "SIGKILL");
      last = web;
      if (crash <= 3) await waitFor(() => reloads() === crash, `reload ${crash} (the application said: ${errors})`);
    }
    const ended = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r("still running"), 15000))]);
    assert.deepEqual(ended, { code: 1, signal: null }, errors);
    assert.equal(reloads(), 3);
    assert.match(errors, /the web process crashed again after 3 reloads within 60 seconds; giving up/);
  } finally {
    app.kill();
  }
});

test("without a display the application says so and exits non-zero", () => {
  const env = { ...app.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(appBinary, [], { env, encoding: "utf8", timeout: 10000 });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set/);
});
