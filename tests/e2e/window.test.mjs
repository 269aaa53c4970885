// The borderless window handled with the real pointer, as a user handles it: a double press on
// the title bar's drag region toggles maximised, the window buttons minimise, maximise and
// restore, and Close ends the process. (Dragging the window by its title bar is covered with
// the frame's tests.)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { appEnvironment, appWindowOf, hostRequest, screenshot, startDisplay, startDriver, waitFor } from "./harness.mjs";

let display;
let app;
let driver;
let browser;

before(async () => {
  display = await startDisplay();
  app = appEnvironment(display.display);
  driver = await startDriver(app.env);
  browser = await driver.session();
  // A path no page claims: the frame alone, and no start-up check moving the window.
  await browser.url("app://localhost/e2e/quiet");
  await browser.$('[data-frame="title-bar"]').waitForExist();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
  await display?.stop();
  app?.cleanup();
});

const xdotool = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });
const isMaximized = async () => (await hostRequest(browser, { op: "window.isMaximized" })).value;

/** The centre of an element in screen coordinates (the window has no border of its own). */
async function onScreen(selector) {
  const window = await browser.getWindowRect();
  const centre = await browser.execute((s) => {
    const box = document.querySelector(s).getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }, selector);
  return { x: Math.round(window.x + centre.x), y: Math.round(window.y + centre.y) };
}

/** Where the window sits on the screen as the X server sees it, its own frame included. */
function frameOnScreen() {
  const shell = xdotool("getwindowgeometry", "--shell", appWindowOf(driver)).stdout;
  const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(shell)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

async function pressAt(selector, count = 1) {
  const { x, y } = await onScreen(selector);
  assert.equal(xdotool("mousemove", "--sync", String(x), String(y)).status, 0);
  assert.equal(xdotool("click", "--repeat", String(count), "--delay", "120", "1").status, 0);
}

test("a double press on the title bar's gap maximises the window, and another restores it", async () => {
  assert.equal(await isMaximized(), false);
  const before = await browser.getWindowRect();
  await pressAt('[data-frame="drag-gap"]', 2);
  await waitFor(isMaximized, "the window to maximise");
  // Maximised, the window fills the 1600 x 900 screen to its edges: no frame or shadow is left.
  await waitFor(async () => JSON.stringify(frameOnScreen()) === JSON.stringify({ x: 0, y: 0, width: 1600, height: 900 }), "the window to fill the screen", 3000)
    .catch(() => assert.deepEqual(frameOnScreen(), { x: 0, y: 0, width: 1600, height: 900 }));
  screenshot(driver, "30-window-maximised");
  await pressAt('[data-frame="drag-gap"]', 2);
  await waitFor(async () => !(await isMaximized()), "the window to be restored");
  await waitFor(async () => {
    const rect = await browser.getWindowRect();
    return rect.width === before.width && rect.height === before.height;
  }, "the window's earlier size");
});

test("the window buttons: Maximize toggles, Minimize hides the window until it is raised", async () => {
  await pressAt('button[aria-label="Maximize"]');
  await waitFor(isMaximized, "the window to maximise");
  await pressAt('button[aria-label="Maximize"]');
  await waitFor(async () => !(await isMaximized()), "the window to be restored");

  const windowId = appWindowOf(driver);
  const hidden = () => /_NET_WM_STATE_HIDDEN/.test(spawnSync("xprop", ["-id", windowId, "_NET_WM_STATE"], { env: app.env, encoding: "utf8" }).stdout);
  assert.equal(hidden(), false);
  await pressAt('button[aria-label="Minimize"]');
  await waitFor(hidden, "the window to be minimised");
  xdotool("windowactivate", "--sync", windowId);
  await waitFor(() => !hidden(), "the window to come back");
});

test("the borderless window can be resized from its edges", async () => {
  assert.equal(await isMaximized(), false);
  const before = await browser.getWindowRect();
  screenshot(driver, "31-window-restored");
  const frame = frameOnScreen();
  const x = frame.x + frame.width - 2;
  const y = frame.y + Math.round(frame.height / 2);
  xdotool("mousemove", "--sync", String(x), String(y));
  xdotool("mousedown", "1");
  for (let step = 1; step <= 10; step += 1) {
    xdotool("mousemove", "--sync", String(x + step * 10), String(y));
    await new Promise((r) => setTimeout(r, 30));
  }
  xdotool("mouseup", "1");
  const after = await waitFor(async () => {
    const rect = await browser.getWindowRect();
    return rect.width > before.width + 80 && rect;
  }, "the window to widen");
  assert.equal(after.x, before.x);
  assert.equal(after.height, before.height);
});

test("Close ends the application's process", async () => {
  const windowId = appWindowOf(driver);
  const pid = Number(xdotool("getwindowpid", windowId).stdout.trim());
  assert.ok(pid > 0, "the application's process");
  const running = () => existsSync(`/proc/${pid}`) && !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  assert.equal(running(), true);
  await pressAt('button[aria-label="Close"]');
  await waitFor(() => !running(), "the process to end", 10000);
  await browser.deleteSession().catch(() => {});
  browser = undefined;
});
