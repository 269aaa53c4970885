// @vitest-environment jsdom
// The sign-in page's "Server" panel. The host's part (reading the entry, checking the
// certificate, keeping the file) is tested in the host and end to end in the real window;
// here the host is a recorded stand-in, while "Test connection" asks real servers at an
// address who they are (an office server is asked by the host).
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { MemoryRouter } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { reloadDocumentAt } from "../../../account/documentReload";
import { ServerMessages } from "../../../config/serverChoice";
import { setHostTransport, type HostRequest, type HostTransport } from "../../../platform/host";
import { StorageKeys, getSignedInUser, setLocalItem, clearSession } from "../../../session/session";
import { startTestServer, type TestServer } from "../../../testing/serverFixture";
import { ServerPanel, ServerPanelTexts } from "./ServerPanel";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";

vi.mock("../../../account/documentReload", () => ({ reloadDocumentAt: vi.fn() }));

let haulvane: TestServer;
let stranger: Server;
let strangerUrl: string;
let previousTransport: HostTransport;
let requests: HostRequest[];
/** What the stand-in host answers to "server.test" besides the entry. */
let tested: { baseUrl: string; officeCode: boolean; server?: unknown };

beforeAll(async () => {
  haulvane = await startTestServer();
  // Something else answering HTTP: a web page, not a Haulvane server.
  stranger = createServer((_, reply) => {
    reply.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" });
    reply.end("<html>router login</html>");
  });
  await new Promise<void>((resolve) => stranger.listen(0, "127.0.0.1", resolve));
  strangerUrl = `http://127.0.0.1:${(stranger.address() as AddressInfo).port}`;
}, 60_000);

afterAll(async () => {
  await haulvane?.stop();
  await new Promise((resolve) => stranger?.close(resolve));
});

let messages: WatchedMessages;
beforeEach(() => {
  messages = watchMessages();
  requests = [];
  previousTransport = setHostTransport(async (request) => {
    requests.push(request);
    if (request.op === "server.test") return { ok: true, entry: request.entry, ...tested };
    if (request.op === "server.save") return { ok: true, entry: request.entry ?? null };
    throw new Error(`unexpected ${request.op}`);
  });
  vi.mocked(reloadDocumentAt).mockClear();
});

afterEach(() => {
  messages.stop();
  cleanup();
  clearSession();
  setHostTransport(previousTransport);
  vi.restoreAllMocks();
});

async function openPanel() {
  const user = userEvent.setup();
  render(
    <MemoryRouter>
      <ServerPanel />
    </MemoryRouter>,
  );
  await user.click(screen.getByRole("button", { name: "Server" }));
  return user;
}

const answer = () => document.querySelector<HTMLElement>("[data-server=error], [data-server=success]");

// An office server the document has no way to: it must not ask it anything before it is saved.
const OFFICE = "https://192.0.2.1:47110";

describe("Test connection", () => {
  it.each([
    [
      "a haulvane-server",
      () => ({ baseUrl: haulvane.baseUrl, officeCode: false }),
      "success",
      /^Connected to haulvane-server \d+\.\d+\.\d+ at http:\/\/127\.0\.0\.1:\d+$/,
    ],
    ["another web server", () => ({ baseUrl: strangerUrl, officeCode: false }), "error", ServerMessages.NOT_HAULVANE],
    ["nothing listening", () => ({ baseUrl: "http://127.0.0.1:9", officeCode: false }), "error", ServerMessages.NOT_REACHABLE],
    [
      "an office server, as the host heard it",
      () => ({ baseUrl: OFFICE, officeCode: true, server: { service: "haulvane-server", version: "0.1.0" } }),
      "success",
      `Connected to haulvane-server 0.1.0 at ${OFFICE}`,
    ],
    [
      "an office address that answers as something else",
      () => ({ baseUrl: OFFICE, officeCode: true, server: null }),
      "error",
      ServerMessages.NOT_HAULVANE,
    ],
  ])("names who answers: %s", async (_, hostAnswer, kind, text) => {
    tested = hostAnswer();
    const user = await openPanel();
    await user.type(screen.getByLabelText("Office code or server address"), "127.0.0.1:1");
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    await waitFor(() => expect(answer()).not.toBeNull(), { timeout: 10_000 });
    expect(answer()!.dataset.server).toBe(kind);
    expect(answer()!.textContent).toMatch(text);
    expect(requests.map((request) => request.op)).toEqual(["server.test"]);
  });
});

describe("Save", () => {
  beforeEach(() => {
    tested = { baseUrl: haulvane.baseUrl, officeCode: false };
  });

  it("signed out: keeps the choice and starts the document afresh, without asking", async () => {
        const user = await openPanel();
    await user.type(screen.getByLabelText("Office code or server address"), "127.0.0.1:5000");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(reloadDocumentAt).toHaveBeenCalledWith("/"));
    expect(messages.questions).toEqual([]);
    expect(requests.at(-1)).toEqual({ op: "server.save", entry: "127.0.0.1:5000" });
  });

  it("signed in: asks first; no keeps everything, yes signs out and saves", async () => {
    setLocalItem(StorageKeys.SOFT_USER, { id: "U1", companyId: "CO-1" });
    messages.answers.push(false, true);
    const user = await openPanel();
    await user.type(screen.getByLabelText("Office code or server address"), "127.0.0.1:5000");

    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(messages.questions).toHaveLength(1));
    expect(messages.questions).toContain(ServerPanelTexts.CONFIRM_SIGN_OUT);
    await waitFor(() => expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false));
    expect(requests.some((request) => request.op === "server.save")).toBe(false);
    expect(getSignedInUser()).toMatchObject({ id: "U1" });
    expect(reloadDocumentAt).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(reloadDocumentAt).toHaveBeenCalledWith("/"));
    expect(requests.at(-1)).toEqual({ op: "server.save", entry: "127.0.0.1:5000" });
    expect(getSignedInUser()).toBeUndefined();
  });

  it("an empty entry goes back to the built-in server", async () => {
    const user = await openPanel();
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(reloadDocumentAt).toHaveBeenCalledWith("/"));
    expect(requests).toEqual([{ op: "server.save" }]);
  });

  it("a refused entry is not saved and the reason is shown", async () => {
    setHostTransport(async (request) => {
      requests.push(request);
      return { ok: false, reason: "mismatch", message: ServerMessages.MISMATCH };
    });
    const user = await openPanel();
    await user.type(screen.getByLabelText("Office code or server address"), "127.0.0.1:47110/AAAA");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(answer()?.textContent).toBe(ServerMessages.MISMATCH));
    expect(requests.map((request) => request.op)).toEqual(["server.test"]);
    expect(reloadDocumentAt).not.toHaveBeenCalled();
  });
});
