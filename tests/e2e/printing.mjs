// Printing through the real print path. WebKit ignores window.print() while a test driver holds
// the page, so a printing test works in two runs on one data folder:
//   1. driven: the data is made through the pages, and the places where a clerk presses are
//      measured (centreOf);
//   2. started as a user starts it, with HAULVANE_PRINT_PDF naming the PDF file the print goes
//      to (startUndriven): the presses are made with the real pointer, and since nothing can ask
//      the page what it shows, the test looks at the screen (the teal of the app's buttons).
// readPdf and renderPdf then read what was printed.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { appBinary, artifactsDir, keepWindowManager, sleep, waitFor, windowManagerRuns } from "./harness.mjs";

/** The centre of the first element matching `selector` whose text is `text` (any text when null). */
export function centreOf(browser, selector, text = null) {
  return browser.execute(
    (sel, wanted) => {
      const element = [...document.querySelectorAll(sel)].find(
        (candidate) => wanted === null || candidate.textContent.trim() === wanted,
      );
      if (!element) return null;
      const box = element.getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    },
    selector,
    text,
  );
}

/** Waits for the element, clicks it from the page and answers where it was. */
export async function pressInPage(browser, selector, text = null) {
  const centre = await waitFor(() => centreOf(browser, selector, text), `${selector} ${text ?? ""}`);
  await browser.execute(
    (sel, wanted) =>
      [...document.querySelectorAll(sel)].find((candidate) => wanted === null || candidate.textContent.trim() === wanted).click(),
    selector,
    text,
  );
  return centre;
}

/** The colours of the screen in a 40×12 box around (x, y), as [red, green, blue] triples. */
function coloursAround(env, { x, y }) {
  const grab = spawnSync("import", ["-window", "root", "-crop", `40x12+${x - 20}+${y - 6}`, "-depth", "8", "txt:-"], {
    env,
    encoding: "utf8",
  });
  return [...grab.stdout.matchAll(/#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/gi)].map((match) =>
    match.slice(1, 4).map((hex) => parseInt(hex, 16)),
  );
}

/** True when the screen around (x, y) shows the application's teal (#006565) at full strength. */
export function tealAround(env, place) {
  return coloursAround(env, place).some(
    ([red, green, blue]) => red < 40 && green > 80 && green < 130 && Math.abs(green - blue) < 12,
  );
}

/** True when the screen around (x, y) shows a disabled button's pale teal (the teal at half strength). */
export function paleTealAround(env, place) {
  return coloursAround(env, place).some(
    ([red, green, blue]) => red > 100 && red < 150 && green - red > 35 && green - red < 65 && Math.abs(green - blue) < 10,
  );
}

function windowOf(pid, env) {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^haulvane$"], {
    env,
    encoding: "utf8",
  });
  return found.stdout.split("\n").filter(Boolean)[0];
}

/**
 * Starts the application without a driver on `env` (an appEnvironment's, signed in by a first
 * run), printing to `pdf`; waits for its maximised window. Answers the pointer and keyboard of
 * that window and `stop()`. A window manager that has ended is started again first; one that
 * ends while the application starts (the window then stays as it opened) costs one more start.
 */
export async function startUndriven(env, pdf) {
  const runEnv = { ...env, HAULVANE_PRINT_PDF: pdf };
  for (let attempt = 1; ; attempt += 1) {
    const before = await keepWindowManager(runEnv.DISPLAY);
    if (before) console.error(`# the window manager was started again before the application (${before})`);
    try {
      return await startUndrivenOnce(runEnv);
    } catch (error) {
      if (attempt > 1 || windowManagerRuns(runEnv.DISPLAY)) throw error;
      console.error(`# the window manager ended while the application started: ${error.message}`);
    }
  }
}

/** What the display says of the application's window, for a start that went wrong. */
function windowReport(env, windowId, output) {
  const run = (...args) => spawnSync(args[0], args.slice(1), { env, encoding: "utf8" }).stdout?.trim() ?? "";
  return [
    `window manager: ${windowManagerRuns(env.DISPLAY) ? "running" : "none"}`,
    windowId ? run("xdotool", "getwindowgeometry", windowId) : "no window",
    windowId ? run("xprop", "-id", windowId, "_NET_WM_STATE", "WM_STATE") : "",
    `the application printed: ${output.trim().split("\n").slice(-15).join("\n") || "nothing"}`,
  ].join("\n");
}

async function startUndrivenOnce(runEnv) {
  const child = spawn(appBinary, [], { env: runEnv, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const keep = (chunk) => (output = (output + chunk).slice(-8000));
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  let windowId = null;
  try {
    windowId = await waitFor(() => {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error("the application ended before its window opened");
      return windowOf(child.pid, runEnv);
    }, "the window", 20000);
    // The start-up check maximises the window; the places measured in the first run are those
    // of the maximised window.
    await waitFor(() => {
      if (/Geometry: 1600x/.test(spawnSync("xdotool", ["getwindowgeometry", windowId], { env: runEnv, encoding: "utf8" }).stdout)) return true;
      if (!windowManagerRuns(runEnv.DISPLAY)) throw new Error("the window manager ended before the window was maximised");
      return false;
    }, "the maximised window", 20000);
    const xdotool = (...args) => {
      const done = spawnSync("xdotool", args, { env: runEnv, encoding: "utf8" });
      if (done.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${done.stderr}`);
    };
    return {
      windowId,
      /** A click of the real pointer at a place measured in the page. */
      press: ({ x, y }) => xdotool("mousemove", "--window", windowId, String(x), String(y), "click", "1"),
      // Keys go to the focused window as real key presses (GTK ignores keys sent to a window
      // with --window), to whatever has the keyboard focus in the page.
      type: (text) => {
        xdotool("windowactivate", "--sync", windowId);
        xdotool("type", "--delay", "30", text);
      },
      key: (...keys) => {
        xdotool("windowactivate", "--sync", windowId);
        xdotool("key", ...keys);
      },
      /** Saves what the screen shows as `<name>.png` in the artefacts folder. */
      screenshot(name) {
        mkdirSync(artifactsDir, { recursive: true });
        spawnSync("import", ["-window", "root", join(artifactsDir, `${name}.png`)], { env: runEnv });
      },
      /** True when every one of `places` shows the teal of an enabled button. */
      shows: (...places) => places.every((place) => tealAround(runEnv, place)),
      /** True when `place` shows the pale teal of a disabled button. */
      showsDisabled: (place) => paleTealAround(runEnv, place) && !tealAround(runEnv, place),
      /** The mean brightness (0 to 255) of the screen around `place`. */
      brightness(place) {
        const colours = coloursAround(runEnv, place);
        return colours.reduce((sum, [red, green, blue]) => sum + (red + green + blue) / 3, 0) / Math.max(colours.length, 1);
      },
      /**
       * Waits until `check(brightness)` holds around `place` and the screen there has stopped
       * changing (a panel that slides or fades in has come to rest); false after `timeoutMs`.
       */
      async settles(place, check, timeoutMs = 3000) {
        let last = null;
        return waitFor(async () => {
          const colours = coloursAround(runEnv, place);
          const now = JSON.stringify(colours);
          const mean = colours.reduce((sum, [red, green, blue]) => sum + (red + green + blue) / 3, 0) / Math.max(colours.length, 1);
          const settled = now === last && check(mean);
          last = now;
          if (!settled) await sleep(60);
          return settled;
        }, "the screen to settle", timeoutMs).catch(() => false);
      },
      /**
       * One try at opening a page through the side menu: presses the menu at `menu`, its link at
       * `link` once the panel is at rest, and answers whether `shown()` holds within 5 s. The
       * open menu's backdrop darkens the whole window, the light title bar too: an empty spot
       * of it tells whether the menu is open and has come to rest. A menu left open by an
       * earlier try is closed first.
       */
      async fromMenu(menu, link, shown) {
        const titleBar = { x: 1000, y: menu.y };
        const open = (brightness) => brightness < 225;
        if (open(this.brightness(titleBar))) {
          this.press(titleBar); // on the backdrop, which closes the menu
          if (!(await this.settles(titleBar, (brightness) => !open(brightness)))) return false;
        }
        this.press(menu);
        if (!(await this.settles(titleBar, open))) return false;
        this.press(link);
        return waitFor(shown, "the page", 5000).catch(() => false);
      },
      stop: () => child.kill(),
    };
  } catch (error) {
    mkdirSync(artifactsDir, { recursive: true });
    spawnSync("import", ["-window", "root", join(artifactsDir, "start-without-driver-failed.png")], { env: runEnv });
    const report = windowReport(runEnv, windowId, output);
    child.kill();
    if (child.exitCode === null && child.signalCode === null) await new Promise((resolveExit) => child.once("exit", resolveExit));
    throw new Error(`${error.message}\n${report}`);
  }
}

/** Waits until the print has written `pdf` completely (pdfinfo reads it). */
export async function waitForPdf(pdf, what = "the printed PDF") {
  await waitFor(() => existsSync(pdf) && statSync(pdf).size > 0, what, 30000);
  await waitFor(() => spawnSync("pdfinfo", [pdf]).status === 0, `${what} to be complete`, 15000);
}

/**
 * What a printed PDF holds: its page count, the size of every page in points, the text of each
 * page (pdftotext -layout) and all of it without white space (letter-spaced headings come out
 * with spaces inside words).
 */
export function readPdf(pdf) {
  const info = spawnSync("pdfinfo", ["-f", "1", "-l", "999", pdf], { encoding: "utf8" });
  if (info.status !== 0) throw new Error(`pdfinfo ${pdf}: ${info.stderr}`);
  const pages = Number(/^Pages:\s+(\d+)$/m.exec(info.stdout)[1]);
  const sizes = [...info.stdout.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map(([, width, height]) => ({
    width: Number(width),
    height: Number(height),
  }));
  const pageTexts = Array.from({ length: pages }, (_, index) =>
    spawnSync("pdftotext", ["-f", String(index + 1), "-l", String(index + 1), "-layout", pdf, "-"], { encoding: "utf8" }).stdout,
  );
  const text = pageTexts.join("\f");
  // Where each page's text lies: the box around all its words, in points from the top left.
  const bbox = spawnSync("pdftotext", ["-bbox", pdf, "-"], { encoding: "utf8" }).stdout;
  const textBoxes = bbox.split("<page ").slice(1).map((page) => {
    const words = [...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)"/g)].map((word) =>
      word.slice(1, 5).map(Number),
    );
    return {
      left: Math.min(...words.map((word) => word[0])),
      top: Math.min(...words.map((word) => word[1])),
      right: Math.max(...words.map((word) => word[2])),
      bottom: Math.max(...words.map((word) => word[3])),
    };
  });
  return { pages, sizes, pageTexts, text, compact: text.replace(/\s+/g, ""), textBoxes };
}

const MM = 72 / 25.4;

/**
 * True when the text of a page lies within margins of `mm` millimetres on its four sides (a
 * point of slack for glyph edges): nothing runs into the margin or off the paper.
 */
export const withinMargins = (box, { width, height }, mm = 15) =>
  box.left >= mm * MM - 1 && box.top >= mm * MM - 1 && box.right <= width - mm * MM + 1 && box.bottom <= height - mm * MM + 1;

/** True when a page of `width`×`height` points is A4 portrait (595×842, within a point). */
export const isA4 = ({ width, height }) => Math.abs(width - 595.28) <= 1 && Math.abs(height - 841.89) <= 1;

/** Checks that a read PDF has `pages` pages, each A4 portrait with its text within 15 mm margins. */
export function assertA4Pages(printed, pages, what = "the PDF") {
  assert.equal(printed.pages, pages, `${what} on ${pages} page(s):\n${printed.text}`);
  printed.sizes.forEach((size, index) => {
    assert.ok(isA4(size), `${what}: an A4 page, not ${size.width} x ${size.height} pt`);
    assert.ok(withinMargins(printed.textBoxes[index], size), `${what}: page ${index + 1} within 15 mm margins: ${JSON.stringify(printed.textBoxes[index])}`);
  });
}

/**
 * Keeps `pdf` as `<name>.pdf` in the artefacts folder and renders its pages there as
 * `<name>-<page>.png`; answers the picture of the first page.
 */
export function renderPdf(pdf, name, resolution = 100) {
  mkdirSync(artifactsDir, { recursive: true });
  const prefix = join(artifactsDir, name);
  copyFileSync(pdf, `${prefix}.pdf`);
  const run = spawnSync("pdftoppm", ["-png", "-r", String(resolution), pdf, prefix], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`pdftoppm ${pdf}: ${run.stderr}`);
  return `${prefix}-1.png`;
}
