// Document start: a session the services refuse is set to end with a notice, a signed-in start
// at the waiting page begins loading the home page's script, the server chosen on this PC is
// asked of the host, the cloud client starts loading (its own script) and is set
// up from the settings in force, the store is created when its module loads (reading the
// signed-in user from local storage), the font list is fitted to this PC, and the router and
// the frame are drawn into #root without waiting for the cloud client. On a signed-in start at
// the waiting page the cloud client waits until the start-up run has opened the home page (at
// most a few seconds): nothing on the way there needs it, and its set-up would slow it down.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./index.css";
import { endRefusedSessions } from "./account/sessionExpiry";
import { startCloudClient } from "./cloud/cloudLoader";
import { applySavedServer } from "./config/serverChoice";
import { AppLayout } from "./ui/frame/AppLayout";
import { startupRunFinished } from "./ui/frame/checkApplication";
import { HomePage } from "./ui/frame/homePage";
import { settleFontStack } from "./ui/frame/fontStack";
import { appStore } from "./ui/frame/store";

/** The longest the cloud client waits for the start-up run. */
const CLOUD_WAITS_FOR_STARTUP_MS = 5000;

/**
 * The router and the frame. Page moves are drawn as transitions (the page on screen stays until
 * the next one is ready), except during the start-up run at the waiting page: its only moves are
 * the start-up check's own, the waiting page has nothing to keep on screen, and a transition
 * yields to the waiting page's animation while it draws, which delayed the home page.
 */
function Root({ atWaitingPage }: { atWaitingPage: boolean }) {
  const [startingUp, setStartingUp] = useState(atWaitingPage);
  useEffect(() => {
    if (!atWaitingPage) return;
    let shown = true;
    void startupRunFinished().then(() => shown && setStartingUp(false));
    return () => {
      shown = false;
    };
  }, [atWaitingPage]);
  return (
    <BrowserRouter useTransitions={!startingUp}>
      <AppLayout />
    </BrowserRouter>
  );
}

async function start(): Promise<void> {
  // Listening first: the cloud client's start-up check may already find the session refused.
  endRefusedSessions();
  const atWaitingPage = location.pathname === "/";
  const startupRuns = atWaitingPage && Boolean(appStore.getState().softuser.user);
  // A signed-in start opens the home page: its script loads from the first moment on.
  if (startupRuns) HomePage.load().catch(() => {});
  // The client cannot be re-pointed once made, so the server must be known first.
  await applySavedServer();
  void startCloudClient(
    startupRuns
      ? Promise.race([startupRunFinished(), new Promise((resolve) => setTimeout(resolve, CLOUD_WAITS_FOR_STARTUP_MS))])
      : undefined,
  );

  // Before anything is drawn, so that no page pays for the font names this PC does not have.
  settleFontStack();

  const root = document.getElementById("root");
  if (!root) throw new Error("the document has no #root element");

  createRoot(root).render(
    <StrictMode>
      <Root atWaitingPage={atWaitingPage} />
    </StrictMode>,
  );
}

void start();
