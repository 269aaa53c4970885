// Cold start of the real haulvane to the dashboard: a new application process (started by
// WebKitWebDriver under Xvfb) with a signed-in user and an up-to-date company database, timed
// from the start of the process until the dashboard shows its figures, drawn. The baseline is
// the same host started the same way and loading an empty page of the document (a path no page
// claims: the frame alone, no start-up check) until it is drawn. Both include the process and
// web-view start and the driver's session; the ratio is what the start-up flow and the
// dashboard add. A local haulvane-server serves the account and the document store, as on a
// user's machine.
import { spawnSync } from "node:child_process";
import {
  addCompanyUser,
  appEnvironment,
  signInThroughPage,
  startDisplay,
  startDriver,
  startLocalServer,
  waitFor,
  waitForPath,
} from "../tests/e2e/harness.mjs";
import { figure, median } from "./benchKit.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 7);

const display = await startDisplay();
const server = await startLocalServer();
const app = appEnvironment(display.display, {}, { server });
const driver = await startDriver(app.env);

/**
 * Seconds from a new session (a new application process) until the page shows what `shown`
 * names and has then been drawn. The page itself watches for it, so the time is not rounded
 * up to a polling step, and the answer comes back once the frame after it has been drawn.
 */
async function coldStart(path, shown) {
  const started = performance.now();
  const browser = await driver.session();
  try {
    await browser.url(`app://localhost${path}`);
    await browser.setTimeout({ script: 60000 });
    await browser.executeAsync((which, done) => {
      const holds =
        which === "dashboard"
          ? () => {
              const figure = document.querySelector('[data-tile="Total Consignments"] [data-tile-value]')?.textContent ?? "";
              return location.pathname.startsWith("/app/0/home") && /\d/.test(figure);
            }
          : () => document.querySelector('[data-frame="title-bar"]') !== null;
      const drawn = () => requestAnimationFrame(() => setTimeout(() => done(true), 0));
      if (holds()) return drawn();
      const watcher = new MutationObserver(() => {
        if (!holds()) return;
        watcher.disconnect();
        drawn();
      });
      watcher.observe(document, { subtree: true, childList: true, characterData: true });
    }, shown);
    return (performance.now() - started) / 1000;
  } finally {
    await browser.deleteSession().catch(() => {});
    // The next start is a new process: wait until this one has gone.
    await waitFor(() => spawnSync("pgrep", ["-P", String(driver.pid)]).status !== 0, "the application to end", 15000).catch(() => {});
  }
}

// What each start waits for: the dashboard's figures, or the empty page's title bar.
const dashboardShown = "dashboard";
const emptyPageShown = "empty page";

try {
  addCompanyUser(server, {
    company: "benchco",
    companyName: "Bench Roadlines",
    phone: "9000011111",
    fullName: "Bench Clerk",
    userName: "bench",
    password: "Bench-Start-1",
  });
  // The first start signs in and runs the upkeep on a new database; every start after it
  // finds the user signed in and the database up to date.
  const first = await driver.session();
  await first.url("app://localhost/");
  await waitForPath(first, "/usr/sign/in", 30000);
  await signInThroughPage(first, "9000011111", "Bench-Start-1");
  await first.deleteSession();
  await coldStart("/", dashboardShown); // warm the system's file cache for both sides

  const dashboard = [];
  const empty = [];
  for (let round = 0; round < rounds; round += 1) {
    // Alternate which side goes first, so drift over the run does not favour either.
    if (round % 2 === 0) {
      dashboard.push(await coldStart("/", dashboardShown));
      empty.push(await coldStart("/e2e/quiet", emptyPageShown));
    } else {
      empty.push(await coldStart("/e2e/quiet", emptyPageShown));
      dashboard.push(await coldStart("/", dashboardShown));
    }
  }
  const dashboardMedian = median(dashboard);
  const emptyMedian = median(empty);
  console.log(`cold start, median of ${rounds} starts each`);
  console.log(`  to the dashboard (signed in, database up to date)  ${dashboardMedian.toFixed(2)} s`);
  console.log(`  to an empty page of the same host                   ${emptyMedian.toFixed(2)} s`);
  const listed = (starts) => starts.map((seconds) => seconds.toFixed(2)).join(" ");
  console.log(`  each start, dashboard: ${listed(dashboard)}; empty page: ${listed(empty)}`);
  console.log(`  ratio dashboard / empty page                        ${(dashboardMedian / emptyMedian).toFixed(2)}`);
  figure("cold start, dashboard / empty page", (dashboardMedian / emptyMedian).toFixed(2), "<= 1.3", dashboardMedian / emptyMedian <= 1.3);
} finally {
  await driver.stop();
  await server.stop();
  await display.stop();
  app.cleanup();
}
