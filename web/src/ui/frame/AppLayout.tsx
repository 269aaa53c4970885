// The frame around the pages: a column as tall as the window with the side menu overlay, the
// title bar, the page area (takes the remaining height and scrolls), the status bar, and the
// message box over them all.
import { MessageHost } from "./messageBox";
import { useNavigationBinding } from "./navigation";
import { PageArea } from "./routes";
import { ServerTrustNotice } from "./ServerTrustNotice";
import { SideMenu } from "./SideMenu";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";

export function AppLayout() {
  useNavigationBinding();
  return (
    <div className="hv-frame" data-frame="layout">
      <SideMenu />
      <TitleBar />
      <ServerTrustNotice />
      <main className="min-h-0 flex-1 overflow-y-auto" data-frame="page-area">
        <PageArea />
      </main>
      <StatusBar />
      <MessageHost />
    </div>
  );
}
