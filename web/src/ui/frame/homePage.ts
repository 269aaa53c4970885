// The home page (the dashboard), loaded with a script of its own. A signed-in start loads it
// from the document's first moment, while the frame is drawn and the window and the company
// database are prepared, and reads its figures once the database is up to date, so the page is
// drawn at once and with its figures.
import { getSyncStatus } from "../../cloud/syncStatus";
import { lazyPage } from "./lazyPage";

export const HomePage = lazyPage(() => import("./dashboard/Dashboard"), (module) => module.Dashboard);

/** Loads the home page's script and reads what it shows first. Never raises. */
export async function prepareHomePage(): Promise<void> {
  try {
    await HomePage.load();
    const { readHomePageAhead } = await import("../../book/reports");
    await readHomePageAhead(getSyncStatus().lastPullAt);
  } catch (error) {
    // The page reads for itself when it opens.
    console.log({ message: "home page not prepared", error: String(error) });
  }
}
