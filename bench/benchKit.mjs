// What the benchmarks of the real application share: the median, and a driven application
// session on its own virtual display with temporary data folders.
import { appEnvironment, startDisplay, startDriver } from "../tests/e2e/harness.mjs";

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** Starts the display, the application under the driver and a session; `close` ends them all. */
export async function openApp() {
  const display = await startDisplay();
  const app = appEnvironment(display.display);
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
