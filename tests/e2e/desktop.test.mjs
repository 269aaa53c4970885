// The application started the way a user starts it (no test driver): one process per start,
// each with its own window; closing the window ends its process; without a display it says
// what is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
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

test("without a display the application says so and exits non-zero", () => {
  const env = { ...app.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(appBinary, [], { env, encoding: "utf8", timeout: 10000 });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set/);
});
