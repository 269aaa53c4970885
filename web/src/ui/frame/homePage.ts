// The home page (the dashboard), loaded with a script of its own. A signed-in start loads it
// from the document's first moment and reads its figures while the window and the company
// database are being prepared (again once the database is up to date, when the upkeep changed
// it), so the page is drawn at once and with its figures.
import { getSyncStatus } from "../../cloud/syncStatus";
import { lazyPage } from "./lazyPage";

export const HomePage = lazyPage(() => import("./dashboard/Dashboard"), (module) => module.Dashboard);

/** Loads the home page's script and reads what it shows first. Never raises; answers whether it was read. */
export async function prepareHomePage(): Promise<boolean> {
  try {
    // The reads need only their own script, not the page's: both load at once.
    const [, read] = await Promise.all([
      HomePage.load(),
      import("./dashboard/dashboardData").then(({ readHomePageAhead }) => readHomePageAhead(getSyncStatus().lastPullAt)),
    ]);
    return read;
  } catch (error) {
    // The page reads for itself when it opens.
    console.log({ message: "home page not prepared", error: String(error) });
    return false;
  }
}
