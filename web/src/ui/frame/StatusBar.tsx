// The status bar at the foot of the window: whether someone is signed in, changes that wait to
// be sent (a link to the waiting-changes page), the company and the user, and the version. It
// also owns the pull loop's life: the loop runs while the bar is shown with a signed-in user and
// is stopped when the user changes or the bar goes away; and after each pull it starts the
// book's own upkeep (afterPull.ts).
import { useEffect } from "react";
import { applicationVersion } from "../../config/deployment";
import { Link } from "react-router";
import { startSync } from "../../cloud/cloudLoader";
import { catchUpText, useSyncStatus, waitingChangesText } from "../../cloud/syncStatus";
import { afterPull } from "./afterPull";
import { WAITING_CHANGES_PATH } from "./paths";
import { useAppStore } from "./store";

const text = (value: unknown) => (value === undefined || value === null ? "" : String(value));

export function StatusBar() {
  const user = useAppStore((state) => state.softuser.user);
  const sync = useSyncStatus();
  const waiting = waitingChangesText(sync);
  const receiving = catchUpText(sync);
  // The store could not be reached at the last try: not "online", whatever waits.
  const offline = Boolean(user) && sync.serverReachable === false;
  const label = !user ? "Signed Out" : offline ? (waiting === "" ? "Offline" : "") : "System Online";

  useEffect(() => {
    if (!user) return;
    const stop = startSync();
    return () => stop();
  }, [user]);

  // The book's own upkeep after pulls: see afterPull.ts.
  useEffect(() => {
    if (user) afterPull(sync);
  }, [user, sync]);

  return (
    <footer
      className="flex shrink-0 items-center justify-between gap-4 border-t border-gray-200 bg-white px-4 py-2 text-xs text-gray-500"
      data-frame="status-bar"
    >
      <div className="flex items-center gap-2">
        <span
          className={`size-2 shrink-0 rounded-full ${!user ? "bg-red-300" : offline ? "bg-amber-500" : "bg-green-500"}`}
          data-frame="status-dot"
          data-signed-in={Boolean(user)}
          data-offline={offline}
        />
        {label !== "" && <span data-frame="status-label">{label}</span>}
        {user && receiving !== "" && (
          <span className="ml-2 text-blue-700" data-frame="status-receiving">
            {receiving}
          </span>
        )}
        {user && waiting !== "" && (
          <Link
            to={WAITING_CHANGES_PATH}
            className="ml-2 rounded bg-amber-50 px-2 py-0.5 font-medium text-amber-800 hover:bg-amber-100"
            data-frame="status-waiting"
          >
            {waiting}
          </Link>
        )}
      </div>
      {user && (
        <div className="flex min-w-0 items-center gap-4 truncate" data-frame="status-account">
          <span className="truncate" data-frame="status-company">
            {text(user.companyName)}
          </span>
          <span className="truncate font-medium" data-frame="status-user">
            {text(user.userName)}
          </span>
        </div>
      )}
      <span className="shrink-0 text-gray-400">Haulvane v{applicationVersion}</span>
    </footer>
  );
}
