// @vitest-environment jsdom
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runSchemaCheck } from "../../db/upkeep";
import { recordingHost, renderFrameAt, shownPage, type RecordingHost } from "../../testing/frameTestKit";
import { appStore } from "./store";
import { captureConsole } from "../../testing/consoleCapture";

// The upkeep is the company database's business; here it only records that it ran, and a
// test may hold it open to see that the home page waits for it.
vi.mock("../../db/upkeep", () => ({ runSchemaCheck: vi.fn() }));
// The status bar starts the pull loop for a signed-in user; its work is not this test's.
vi.mock("../../cloud/pullLoop", () => ({ startPullLoop: () => () => {} }));

const user = { id: "U1", companyId: "C1", fullName: "Asha Rao" };

let steps: string[];
let host: RecordingHost;
let finishUpkeep: () => void;

beforeEach(() => {
  steps = [];
  // Only the waiting page's window steps; the title bar also reads the window's state.
  host = recordingHost(steps, (op) => op === "window.center" || op === "window.maximize");
  vi.mocked(runSchemaCheck).mockImplementation(() => {
    steps.push("runSchemaCheck");
    return new Promise<void>((resolve) => {
      finishUpkeep = resolve;
    });
  });
  captureConsole();
});

afterEach(() => {
  cleanup();
  host.restore();
  vi.restoreAllMocks();
  appStore.setState({ softuser: { user: undefined } });
});

function path(): string | null {
  return screen.getByTestId("path").textContent;
}

describe("start-up at /", () => {
  it("shows the waiting page: spinner and 'Please wait'", () => {
    host.refuse.add("window.center");
    renderFrameAt("/");
    expect(shownPage()?.getAttribute("data-page")).toBe("StartupPage");
    expect(screen.getByText("Please wait")).toBeTruthy();
    expect(shownPage()?.querySelector(".animate-spin")).not.toBeNull();
  });

  it("without a user centres, maximises and goes to the sign-in screen", async () => {
    appStore.setState({ softuser: { user: undefined } });
    renderFrameAt("/");
    await waitFor(() => expect(path()).toBe("/usr/sign/in"));
    expect(shownPage()?.getAttribute("data-page")).toBe("SignInGate");
    expect(steps).toEqual(["window.center", "window.maximize"]);
  });

  it("with a user runs the upkeep after the window steps and only then opens the home page", async () => {
    appStore.setState({ softuser: { user } });
    renderFrameAt("/");
    await waitFor(() => expect(steps).toEqual(["window.center", "window.maximize", "runSchemaCheck"]));
    expect(path()).toBe("/");
    expect(screen.getByText("Please wait")).toBeTruthy();

    await act(async () => finishUpkeep());
    await waitFor(() => expect(path()).toBe("/app/0/home/"));
    expect(shownPage()?.getAttribute("data-page")).toBe("Dashboard");
  });

  it.each(["window.center", "window.maximize"])(
    "stays on the waiting page when the host refuses %s",
    async (refused) => {
      appStore.setState({ softuser: { user } });
      host.refuse.add(refused);
      renderFrameAt("/");
      await waitFor(() => expect(steps.at(-1)).toBe(refused));
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      expect(steps).toEqual(refused === "window.center" ? ["window.center"] : ["window.center", "window.maximize"]);
      expect(path()).toBe("/");
      expect(shownPage()?.getAttribute("data-page")).toBe("StartupPage");
    },
  );

  it("runs its steps again when the signed-in user changes while it is shown", async () => {
    host.refuse.add("window.maximize");
    renderFrameAt("/");
    await waitFor(() => expect(steps).toEqual(["window.center", "window.maximize"]));

    host.refuse.clear();
    act(() => appStore.setState({ softuser: { user } }));
    await waitFor(() =>
      expect(steps).toEqual(["window.center", "window.maximize", "window.center", "window.maximize", "runSchemaCheck"]),
    );
    await act(async () => finishUpkeep());
    await waitFor(() => expect(path()).toBe("/app/0/home/"));
  });

  it("does not start on other paths", async () => {
    appStore.setState({ softuser: { user } });
    renderFrameAt("/ledger/0/list");
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(steps).toEqual([]);
    expect(path()).toBe("/ledger/0/list");
  });
});
