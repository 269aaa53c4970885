// A strip above the page area while the office server cannot be trusted: the server at the
// saved address presents another certificate than the office code names, so the application
// sends it nothing. It leads to the sign-in route, whose "Server" panel says more.
import { Link } from "react-router";
import { startedServer } from "../../config/serverChoice";

export function ServerTrustNotice() {
  const server = startedServer();
  if (server?.trust !== "mismatch") return null;
  return (
    <div
      role="alert"
      data-frame="server-trust"
      className="flex items-center justify-between gap-3 border-b border-red-200 bg-red-50 px-4 py-1.5 text-sm text-red-700"
    >
      <span>{server.message}</span>
      <Link to="/usr/sign/in" className="shrink-0 font-medium underline">
        Server
      </Link>
    </div>
  );
}
