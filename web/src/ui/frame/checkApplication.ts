// The start-up check: a signed-out document goes to the sign-in screen; a signed-in one
// brings the company database up to date first, so that no page is opened before that, and
// opens the home page with its figures read (ahead, when the upkeep changed nothing).
import { requireCompanyDatabase } from "../../db/companyDatabase";
import { readUpkeepAhead, runSchemaCheck, type UpkeepReading } from "../../db/upkeep";
import { prepareHomePage } from "./homePage";
import { navigateTo } from "./navigation";
import { appStore } from "./store";

/** What a signed-in start reads while the window is being prepared. */
export type StartupReading = { readonly upkeep: UpkeepReading; readonly home: Promise<boolean> };

/**
 * Opens the signed-in company's database and makes the start-up's reads while the window is
 * prepared, when the database and the host's bridge are otherwise idle: the upkeep's first
 * reads (the catalogue and the default ledgers) and the home page's figures. Nothing is written.
 * The figures stand for the home page's first reading only when the upkeep then finds
 * everything in place (it changes no table and no row); otherwise they are read again after
 * it. Never raises: the upkeep opens the database again and reports what fails.
 */
export function readAheadForStartup(): StartupReading {
  requireCompanyDatabase().catch(() => {});
  return { upkeep: readUpkeepAhead(), home: prepareHomePage() };
}

/**
 * The longest the end of the run waits for frames (none comes while the window is hidden). The
 * first drawing of the home page after a cold start can take a few hundred milliseconds.
 */
const FRAME_WAIT_MS = 1000;

/**
 * Resolves once the page just opened has been drawn: after the frame that follows the next one
 * (the page's own drawing may still be ahead when the next frame begins).
 */
function afterPageDrawn(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function")
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)));
    setTimeout(resolve, FRAME_WAIT_MS);
  });
}

let finishStartup: () => void = () => {};
const startupFinished = new Promise<void>((resolve) => (finishStartup = resolve)).then(afterPageDrawn);

/**
 * Resolves once the waiting page's start-up run has ended (the check has opened its page, a
 * step failed, or the page went away) and the page then shown has been drawn. The document's
 * cloud client waits for it on a signed-in start, so that its set-up and first pull do not
 * compete with the upkeep and the first drawing of the home page.
 */
export function startupRunFinished(): Promise<void> {
  return startupFinished;
}

export function markStartupRunFinished(): void {
  finishStartup();
}

/** `ahead`: the reads made while the window was prepared, for the user signed in then. */
export async function checkApplication(ahead?: StartupReading): Promise<void> {
  if (!appStore.getState().softuser.user) {
    navigateTo("/usr/sign/in");
    return;
  }
  const untouched = await runSchemaCheck(ahead?.upkeep);
  // Awaited in any case, so that a reading made before the upkeep never lands after a new one.
  const readAhead = ahead ? await ahead.home : false;
  if (!(untouched && readAhead)) await prepareHomePage();
  navigateTo("/app/0/home/");
}
