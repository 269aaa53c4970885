// The title bar of the borderless window: menu button, brand and "Home" link (together a drag
// region), a flexible drag gap, the account button and the window buttons. Only the brand
// group's own surface and the gap carry data-drag-region: the host moves the window only on
// presses whose target is the marked element itself, so the controls inside stay controls.
import { useEffect, useRef, useState } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import {
  closeWindow,
  isWindowMaximized,
  maximizeWindow,
  minimizeWindow,
  unmaximizeWindow,
} from "../../platform/window";
import { isActivePath } from "./activeLink";
import { Button } from "./controls/Button";
import { CloseIcon, MaximizeIcon, MenuIcon, MinimizeIcon } from "./icons";
import { useAppStore } from "./store";
import type { SignedInUser } from "../../session/session";

const HOME = "/app/0/home";

/** The name shown for the signed-in user: full name, else phone number, else "User". */
export function userLabel(user: SignedInUser): string {
  const text = (value: unknown) => (value === undefined || value === null ? "" : String(value));
  return text(user.fullName) || text(user.phoneNo) || "User";
}

function logWindowFailure(operation: string, error: unknown) {
  console.log({ message: "window request failed", operation, error: String(error) });
}

function WindowButtons() {
  // The maximised state as last recorded here; it drives the icon only.
  const [maximized, setMaximized] = useState(false);
  // A press records what it asked for; a first reading that answers after a press is stale.
  const pressed = useRef(false);

  useEffect(() => {
    let shown = true;
    isWindowMaximized().then(
      (value) => shown && !pressed.current && setMaximized(Boolean(value)),
      (error) => logWindowFailure("window.isMaximized", error),
    );
    return () => {
      shown = false;
    };
  }, []);

  // Acts on the window's real state, and records the state asked for at once.
  async function toggleMaximize() {
    pressed.current = true;
    let isMaximized: boolean;
    try {
      isMaximized = Boolean(await isWindowMaximized());
    } catch (error) {
      logWindowFailure("window.isMaximized", error);
      return;
    }
    if (isMaximized) {
      unmaximizeWindow().catch((error) => logWindowFailure("window.unmaximize", error));
      setMaximized(false);
    } else {
      maximizeWindow().catch((error) => logWindowFailure("window.maximize", error));
      setMaximized(true);
    }
  }

  const buttonClass =
    "flex h-full items-center justify-center px-4 text-gray-500 outline-none transition-colors hover:bg-gray-100 focus-visible:bg-gray-100";
  return (
    <div className="flex h-full border-l border-gray-200" data-frame="window-buttons">
      <button
        type="button"
        className={buttonClass}
        title="Minimize"
        aria-label="Minimize"
        onClick={() => void minimizeWindow().catch((error) => logWindowFailure("window.minimize", error))}
      >
        <MinimizeIcon />
      </button>
      <button
        type="button"
        className={buttonClass}
        title="Maximize"
        aria-label="Maximize"
        aria-pressed={maximized}
        onClick={() => void toggleMaximize()}
      >
        <MaximizeIcon maximized={maximized} />
      </button>
      <button
        type="button"
        className={`${buttonClass} hover:bg-red-600 hover:text-white focus-visible:bg-red-600 focus-visible:text-white`}
        title="Close"
        aria-label="Close"
        onClick={() => void closeWindow().catch((error) => logWindowFailure("window.close", error))}
      >
        <CloseIcon size={10} />
      </button>
    </div>
  );
}

export function TitleBar() {
  const user = useAppStore((state) => state.softuser.user);
  const toggleSidebar = useAppStore((state) => state.ui.toggleSidebar);
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const signedIn = Boolean(user) && user?.id !== undefined && user.id !== null && String(user.id) !== "";
  const homeActive = isActivePath(pathname, HOME);

  return (
    <header
      className="relative z-30 flex h-12 w-full shrink-0 items-center border-b border-gray-200 bg-white/95 select-none supports-[backdrop-filter]:bg-white/60 supports-[backdrop-filter]:backdrop-blur"
      data-frame="title-bar"
    >
      <div className="flex items-center gap-3 px-4" data-drag-region="" data-frame="brand">
        <button
          type="button"
          className="rounded p-1 text-gray-500 outline-none hover:bg-gray-100 focus-visible:ring-1 focus-visible:ring-gray-400"
          aria-label="Menu"
          title="Menu"
          onClick={toggleSidebar}
        >
          <MenuIcon />
        </button>
        <span className="pointer-events-none hidden font-bold text-gray-900 sm:inline" data-frame="brand-name">
          Haulvane
        </span>
        <Link
          to={HOME}
          className={`text-sm font-medium outline-none hover:text-blue-600 focus-visible:underline ${
            homeActive ? "text-blue-600" : "text-gray-500"
          }`}
          aria-current={homeActive ? "page" : undefined}
          data-active={homeActive || undefined}
        >
          Home
        </Link>
      </div>
      <div className="flex-1 self-stretch" data-drag-region="" data-frame="drag-gap" />
      <div className="flex items-center gap-3 pr-4" data-frame="account">
        {signedIn && user ? (
          <>
            <span className="pointer-events-none hidden text-xs text-gray-500 sm:inline" data-frame="user-label">
              {userLabel(user)}
            </span>
            <Button
              variant="ghost"
              size="sm"
              className="text-red-600 hover:bg-red-50 hover:text-red-700"
              onClick={() => void navigate("/usr/sign/out")}
            >
              Sign Out
            </Button>
          </>
        ) : (
          <Button size="sm" onClick={() => void navigate("/usr/sign/in")}>
            Sign In
          </Button>
        )}
      </div>
      <WindowButtons />
    </header>
  );
}
