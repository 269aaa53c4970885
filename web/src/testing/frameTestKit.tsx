// Test helpers: the frame, or only its page area, drawn inside a memory router at a chosen path
// with the path shown beside it, and a host whose window requests are recorded.
import { render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { setHostTransport, type HostRequest } from "../platform/host";
import type { ReactElement } from "react";
import { AppLayout } from "../ui/frame/AppLayout";
import { loadAllPages, PageArea } from "../ui/frame/routes";
import { loadPullLoop } from "../cloud/cloudLoader";

// The pages and the pull loop come with scripts of their own, loaded when first needed; here
// they are loaded before any test draws, so a page is shown (and the loop started) in the same
// pass as the render, as the tests expect.
await Promise.all([loadAllPages(), loadPullLoop()]);

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function renderInRouterAt(path: string, content: ReactElement) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      {content}
      <PathProbe />
    </MemoryRouter>,
  );
}

/** The whole frame at `path`. */
export function renderFrameAt(path: string) {
  return renderInRouterAt(path, <AppLayout />);
}

/** The page area of the application at `path` (the real route table), without the frame around it. */
export function renderPageAreaAt(path: string) {
  return renderInRouterAt(path, <PageArea />);
}

/** The page shown in the page area, or null when the area is empty. */
export function shownPage(): HTMLElement | null {
  const area = document.querySelector('[data-frame="page-area"]');
  if (!area) throw new Error("the frame is not drawn");
  return area.querySelector(":scope > [data-page]");
}

export type RecordingHost = {
  ops: string[];
  refuse: Set<string>;
  restore: () => void;
};

/**
 * Replaces the channel to the host with one that records each op (those `recorded` accepts)
 * and refuses those in `refuse`.
 */
export function recordingHost(log: string[] = [], recorded: (op: string) => boolean = () => true): RecordingHost {
  const refuse = new Set<string>();
  const previous = setHostTransport(async (request: HostRequest) => {
    if (recorded(request.op)) log.push(request.op);
    if (refuse.has(request.op)) throw new Error(`${request.op} refused`);
    return null;
  });
  return { ops: log, refuse, restore: () => setHostTransport(previous) };
}
