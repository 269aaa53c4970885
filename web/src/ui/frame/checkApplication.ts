// The start-up check: a signed-out document goes to the sign-in screen; a signed-in one
// brings the company database up to date first, so that no page reads it before that, and
// then reads the home page's figures before opening it.
import { requireCompanyDatabase } from "../../db/companyDatabase";
import { runSchemaCheck } from "../../db/upkeep";
import { prepareHomePage } from "./homePage";
import { navigateTo } from "./navigation";
import { appStore } from "./store";

/**
 * Opens the signed-in company's database ahead of the upkeep (the first opening is the slowest
 * request of the run). Never raises: the upkeep opens it again and reports what fails.
 */
export function openCompanyDatabaseAhead(): void {
  requireCompanyDatabase().catch(() => {});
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

export async function checkApplication(): Promise<void> {
  if (!appStore.getState().softuser.user) {
    navigateTo("/usr/sign/in");
    return;
  }
  await runSchemaCheck();
  await prepareHomePage();
  navigateTo("/app/0/home/");
}
