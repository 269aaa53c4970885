// Document start: a session the services refuse is set to end with a notice, the cloud client
// is set up from the compiled-in settings, the store is created when its module loads (reading
// the signed-in user from local storage), and then the router and the frame are drawn into #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./index.css";
import { endRefusedSessions } from "./account/sessionExpiry";
import { initCloudClient } from "./cloud/cloudStore";
import { AppLayout } from "./ui/frame/AppLayout";
import "./ui/frame/store";

// Listening first: the cloud client's start-up check may already find the session refused.
endRefusedSessions();
try {
  initCloudClient();
} catch (error) {
  // A bad cloud setting must not keep the user out of the local books; sync reports it later.
  console.log({ message: "cloud client could not be set up", error: String(error) });
}

const root = document.getElementById("root");
if (!root) throw new Error("the document has no #root element");

createRoot(root).render(
  <StrictMode>
    <BrowserRouter>
      <AppLayout />
    </BrowserRouter>
  </StrictMode>,
);
