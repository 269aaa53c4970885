// The waiting page at "/": prepares the window (centre, then maximise) and then runs the
// start-up check. If the host refuses a window step the page simply stays; nothing is retried.
import { useLayoutEffect } from "react";
import { centerWindow, maximizeWindow } from "../../platform/window";
import { checkApplication, markStartupRunFinished, openCompanyDatabaseAhead } from "./checkApplication";
import { HomePage } from "./homePage";
import { useAppStore } from "./store";

export function StartupPage() {
  const user = useAppStore((state) => state.softuser.user);

  // Started as the page is put on screen, not after its first drawing: the host prepares the
  // window while the web view draws the frame for the first time (some tens of milliseconds).
  useLayoutEffect(() => {
    // A run superseded by a newer one (the user changed, or the page went away) stops at
    // its next step instead of running the check a second time.
    let current = true;
    // The home page's script loads (from the document's start on, when signed in then), and the
    // company database opens, while the window steps run.
    if (user) {
      HomePage.load().catch(() => {});
      openCompanyDatabaseAhead();
    }
    void (async () => {
      try {
        await centerWindow();
        if (!current) return;
        await maximizeWindow();
        if (!current) return;
      } catch (error) {
        console.log({ message: "window preparation failed; start-up check not run", error: String(error) });
        markStartupRunFinished();
        return;
      }
      try {
        await checkApplication();
      } catch (error) {
        console.log({ message: "start-up check failed", error: String(error) });
      } finally {
        markStartupRunFinished();
      }
    })();
    return () => {
      current = false;
      // A run cut short opens no page: nothing is left to wait for.
      markStartupRunFinished();
    };
  }, [user]);

  return (
    <div className="flex h-full flex-col items-center justify-center gap-3" data-page="StartupPage">
      <div
        className="size-10 animate-spin rounded-full border-4 border-blue-600 border-t-transparent"
        aria-hidden="true"
      />
      <p className="text-sm text-gray-500">Please wait</p>
    </div>
  );
}
