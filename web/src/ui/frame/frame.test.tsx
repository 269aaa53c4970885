// @vitest-environment jsdom
// The window frame in the document: title bar, side menu and status bar for signed-out and
// signed-in users, the active-link rule, the menu's opening and closing, the maximise toggle
// and the pull loop's life. (Drag regions and real window moves are checked in the real host.)
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startPullLoop } from "../../cloud/pullLoop";
import { updateSyncStatus } from "../../cloud/syncStatus";
import { setHostTransport, type HostRequest, type HostTransport } from "../../platform/host";
import { renderFrameAt } from "../../testing/frameTestKit";
import { appStore } from "./store";
import type { SignedInUser } from "../../session/session";
import { captureConsole } from "../../testing/consoleCapture";
import { readFileSync } from "node:fs";

// The status bar shows the package's version: the CMake project's (tests run in web/).
const packageVersion = /project\(haulvane VERSION ([0-9.]+)/.exec(
  readFileSync(`${process.cwd()}/../CMakeLists.txt`, "utf8"),
)![1];

// The pull loop belongs to the cloud code; here only its starts and stops are counted.
const loop = vi.hoisted(() => ({ starts: 0, stops: 0 }));
vi.mock("../../cloud/pullLoop", () => ({
  startPullLoop: vi.fn(() => {
    loop.starts += 1;
    return () => {
      loop.stops += 1;
    };
  }),
}));

const asha: SignedInUser = {
  id: "U1",
  companyId: "C1",
  fullName: "Asha Rao",
  phoneNo: "9876543210",
  companyName: "Rao Roadlines",
  userName: "asha",
};

// A window whose maximised state the frame can read and change; requests are recorded.
let win: { maximized: boolean; requests: string[]; refuse: Set<string> };
let previous: HostTransport;

beforeEach(() => {
  win = { maximized: false, requests: [], refuse: new Set() };
  previous = setHostTransport(async (request: HostRequest) => {
    win.requests.push(request.op);
    if (win.refuse.has(request.op)) throw new Error(`${request.op} refused`);
    if (request.op === "window.isMaximized") return win.maximized;
    if (request.op === "window.maximize") win.maximized = true;
    if (request.op === "window.unmaximize") win.maximized = false;
    // Database reads of the pages are refused: no company database in these tests.
    if (request.op.startsWith("db.")) throw new Error("no database here");
    return null;
  });
  loop.starts = 0;
  loop.stops = 0;
  captureConsole();
});

afterEach(() => {
  cleanup();
  setHostTransport(previous);
  vi.restoreAllMocks();
  appStore.setState({ softuser: { user: undefined } });
  appStore.getState().ui.closeSidebar();
});

const titleBar = () => within(document.querySelector<HTMLElement>('[data-frame="title-bar"]')!);
const statusBar = () => document.querySelector<HTMLElement>('[data-frame="status-bar"]')!;
const sideMenu = () => document.querySelector<HTMLElement>('[data-frame="side-menu"]');
const path = () => screen.getByTestId("path").textContent;
// A quiet path: no page, so nothing but the frame acts.
const QUIET = "/e2e/quiet";

function signIn(user: SignedInUser | undefined) {
  appStore.setState({ softuser: { user } });
}

describe("signed out", () => {
  it("offers Sign In, shows no user and no menu, and a red 'Signed Out' status", async () => {
    renderFrameAt(QUIET);
    expect(titleBar().getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(titleBar().queryByRole("button", { name: "Sign Out" })).toBeNull();
    expect(document.querySelector('[data-frame="user-label"]')).toBeNull();
    expect(statusBar().textContent).toBe(`Signed OutHaulvane v${packageVersion}`);
    expect(statusBar().querySelector('[data-frame="status-dot"]')?.className).toContain("bg-red-300");

    fireEvent.click(titleBar().getByRole("button", { name: "Menu" }));
    expect(sideMenu()).toBeNull();
    expect(document.querySelector('[data-frame="menu-backdrop"]')).toBeNull();
    expect(loop.starts).toBe(0);

    fireEvent.click(titleBar().getByRole("button", { name: "Sign In" }));
    expect(path()).toBe("/usr/sign/in");
  });
});

describe("signed in", () => {
  it("shows the user's name, Sign Out, and the company and user in a green status", () => {
    signIn(asha);
    renderFrameAt(QUIET);
    expect(document.querySelector('[data-frame="user-label"]')?.textContent).toBe("Asha Rao");
    expect(statusBar().textContent).toBe(`System OnlineRao RoadlinesashaHaulvane v${packageVersion}`);
    expect(statusBar().querySelector('[data-frame="status-dot"]')?.className).toContain("bg-green-500");
    fireEvent.click(titleBar().getByRole("button", { name: "Sign Out" }));
    expect(path()).toBe("/usr/sign/out");
  });

  it.each<[string, { serverReachable: boolean | null; waiting: number }, string, string]>([
    ["never asked", { serverReachable: null, waiting: 0 }, "System Online", "bg-green-500"],
    ["unreachable, nothing waiting", { serverReachable: false, waiting: 0 }, "Offline", "bg-amber-500"],
    ["unreachable, changes waiting", { serverReachable: false, waiting: 3 }, "Offline — 3 changes waiting", "bg-amber-500"],
    ["reachable, sending", { serverReachable: true, waiting: 1 }, "System Online1 change waiting", "bg-green-500"],
  ])("says whether the store answers: %s", (_, sync, shown, dot) => {
    signIn(asha);
    updateSyncStatus({ ...sync, refused: 0 });
    try {
      renderFrameAt(QUIET);
      expect(statusBar().textContent).toBe(`${shown}Rao RoadlinesashaHaulvane v${packageVersion}`);
      expect(statusBar().querySelector('[data-frame="status-dot"]')?.className).toContain(dot);
    } finally {
      updateSyncStatus({ serverReachable: null, waiting: 0 });
    }
  });

  it.each<[string, SignedInUser, string]>([
    ["full name", { id: "U1", fullName: "Asha Rao", phoneNo: "98" }, "Asha Rao"],
    ["phone number when there is no full name", { id: "U1", fullName: "", phoneNo: "9876543210" }, "9876543210"],
    ["'User' when there is neither", { id: "U1" }, "User"],
  ])("labels the user by %s", (_, user, label) => {
    signIn(user);
    renderFrameAt(QUIET);
    expect(document.querySelector('[data-frame="user-label"]')?.textContent).toBe(label);
    // No company or user name: empty places, no "undefined".
    expect(statusBar().textContent).toBe(`System OnlineHaulvane v${packageVersion}`);
  });

  it("with an empty id: the title bar offers Sign In, the menu and status bar count the user", () => {
    signIn({ id: "", companyId: "C1", companyName: "Rao Roadlines" });
    renderFrameAt(QUIET);
    expect(titleBar().getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(sideMenu()).not.toBeNull();
    expect(statusBar().textContent).toContain("System Online");
  });
});

describe("active links", () => {
  // path → the side menu links marked active, and whether the title bar's Home is.
  it.each<[string, string[], boolean]>([
    ["/app/0/home", ["Home"], true],
    ["/app/0/home/", ["Home"], true],
    ["/dboard/0/home", ["Dashboard"], false],
    ["/ledger/0/list", ["Ledgers"], false],
    ["/ledger/L1/save", [], false],
    ["/logistic/0/save", ["Shipment Entry"], false],
    ["/logistic/vehicle/list", ["Vehicle Fleet"], false],
    ["/logistic/vehicle/V1/save", [], false],
    ["/usr/sign/in", ["Sign In"], false],
    ["/app/0/homes", [], false],
  ])("%s", (at, active, homeActive) => {
    signIn(asha);
    renderFrameAt(at);
    const marked = [...sideMenu()!.querySelectorAll("a[data-active]")].map((a) => a.textContent);
    expect(marked).toEqual(active);
    expect(titleBar().getByRole("link", { name: "Home" }).hasAttribute("data-active")).toBe(homeActive);
  });
});

describe("side menu", () => {
  it("has the four groups of links", () => {
    signIn(asha);
    renderFrameAt(QUIET);
    const groups = [...sideMenu()!.querySelectorAll("nav > div")].map((group) => [
      group.querySelector("h4")?.textContent,
      [...group.querySelectorAll("a")].map((a) => `${a.textContent} ${a.getAttribute("href")}`),
    ]);
    expect(groups).toEqual([
      ["Main", ["Home /app/0/home", "Dashboard /dboard/0/home", "Ledgers /ledger/0/list"]],
      [
        "Logistics",
        [
          "Consignment Report /logistic/0/home",
          "Shipment Entry /logistic/0/save",
          "Vehicle Fleet /logistic/vehicle/list",
          "Drivers /logistic/driver/list",
          "Routes /logistic/route/list",
          "Trips /logistic/trip/list",
        ],
      ],
      [
        "Books",
        [
          "Freight Bills /books/bill/list",
          "Receipts /books/receipt/list",
          "Payments /books/payment/list",
          "Party Statement /books/statement/0",
          "Outstanding /books/outstanding",
        ],
      ],
      ["Account", ["Sign In /usr/sign/in"]],
    ]);
  });

  it("opens with the menu button and closes on the backdrop, its close button and Escape, without navigating", () => {
    signIn(asha);
    renderFrameAt(QUIET);
    const backdrop = document.querySelector<HTMLElement>('[data-frame="menu-backdrop"]')!;
    expect(sideMenu()!.dataset.open).toBe("false");
    expect(sideMenu()!.hasAttribute("inert")).toBe(true);
    expect(backdrop.className).toContain("pointer-events-none");

    const menuButton = titleBar().getByRole("button", { name: "Menu" });
    for (const close of [
      () => fireEvent.click(backdrop),
      () => fireEvent.click(screen.getByRole("button", { name: "Close menu", hidden: true })),
      () => fireEvent.keyDown(window, { key: "Escape" }),
      () => fireEvent.click(menuButton),
    ]) {
      fireEvent.click(menuButton);
      expect(sideMenu()!.dataset.open).toBe("true");
      expect(sideMenu()!.hasAttribute("inert")).toBe(false);
      expect(backdrop.className).not.toContain("pointer-events-none");
      close();
      expect(sideMenu()!.dataset.open).toBe("false");
      expect(path()).toBe(QUIET);
    }
  });

  it("navigates on a link press and closes", () => {
    signIn(asha);
    renderFrameAt(QUIET);
    fireEvent.click(titleBar().getByRole("button", { name: "Menu" }));
    fireEvent.click(within(sideMenu()!).getByRole("link", { name: "Vehicle Fleet" }));
    expect(path()).toBe("/logistic/vehicle/list");
    expect(appStore.getState().ui.sidebarOpen).toBe(false);
  });
});

describe("maximise toggle", () => {
  const icon = () => document.querySelector('[aria-label="Maximize"] svg')?.getAttribute("data-icon");

  it("reads the state once, then acts on the window's real state and records what it asked", async () => {
    win.maximized = true;
    renderFrameAt(QUIET);
    await waitFor(() => expect(icon()).toBe("restore"));
    const button = screen.getByRole("button", { name: "Maximize" });
    expect(button.getAttribute("title")).toBe("Maximize");

    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(icon()).toBe("maximize"));
    expect(win.maximized).toBe(false);

    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(icon()).toBe("restore"));
    expect(win.maximized).toBe(true);

    // Restored by other means: the icon keeps its form, and the next press reads the real
    // (restored) state and maximises.
    win.maximized = false;
    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(win.requests.at(-1)).toBe("window.maximize"));
    expect(icon()).toBe("restore");
  });

  it("records the state asked for even when the window refuses", async () => {
    win.refuse.add("window.maximize");
    renderFrameAt(QUIET);
    await waitFor(() => expect(win.requests).toContain("window.isMaximized"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Maximize" })));
    await waitFor(() => expect(icon()).toBe("restore"));
    expect(win.maximized).toBe(false);
  });

  it.each([
    ["Minimize", "window.minimize"],
    ["Close", "window.close"],
  ])("%s sends %s", async (name, op) => {
    renderFrameAt(QUIET);
    await act(async () => fireEvent.click(screen.getByRole("button", { name })));
    expect(win.requests).toContain(op);
  });
});

describe("pull loop", () => {
  it("starts once for a signed-in user and stops when the user changes and when the frame goes", async () => {
    signIn(asha);
    const view = renderFrameAt(QUIET);
    expect(vi.mocked(startPullLoop)).toHaveBeenCalled();
    expect([loop.starts, loop.stops]).toEqual([1, 0]);

    act(() => signIn({ ...asha, id: "U2" }));
    expect([loop.starts, loop.stops]).toEqual([2, 1]);

    act(() => signIn(undefined));
    expect([loop.starts, loop.stops]).toEqual([2, 2]);

    act(() => signIn(asha));
    view.unmount();
    expect([loop.starts, loop.stops]).toEqual([3, 3]);
  });
});
