// What the benchmarks of the real application share: the median, and a driven application
// session on its own virtual display with temporary data folders.
import { appEnvironment, signInThroughPage, startDisplay, startDriver } from "../tests/e2e/harness.mjs";

/**
 * One line of the summary table that bench/run prints at the end:
 * "figure: <what> | <value> | <target> | met" (or MISSED).
 */
export function figure(what, value, target, met) {
  console.log(`figure: ${what} | ${value} | ${target} | ${met ? "met" : "MISSED"}`);
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** Starts the display, the application under the driver and a session; `close` ends them all. */
export async function openApp({ server } = {}) {
  const display = await startDisplay();
  // The profile's choice of server, as the sign-in page's Server panel saves it.
  const app = appEnvironment(display.display, {}, { server });
  const driver = await startDriver(app.env);
  const browser = await driver.session();
  return {
    browser,
    app,
    async close() {
      await browser.deleteSession().catch(() => {});
      await driver.stop();
      await display.stop();
      app.cleanup();
    },
  };
}

/**
 * Signs the document in as the user of `phone`/`password` through the sign-in page, from
 * whatever state it is in, and waits for the home page (after the start-up upkeep).
 */
export async function signInAs(browser, phone, password) {
  await browser.url("app://localhost/e2e/quiet");
  await browser.execute(() => localStorage.clear());
  await browser.url("app://localhost/");
  await browser.waitUntil(() => browser.execute(() => location.pathname === "/usr/sign/in"), {
    timeout: 60_000,
    timeoutMsg: "the sign-in page did not show",
  });
  await signInThroughPage(browser, phone, password);
}
