// @vitest-environment jsdom
// The cloud session as the document holds it, against the real haulvane-server and the real
// Firebase clients: a sign-in keeps its token in local storage, every save carries it, and a
// session the server refuses (or one that never had a token) ends like a sign-out, with the
// reason on the sign-in page. The document's reload is recorded instead of performed.
import { cleanup, render, screen } from "@testing-library/react";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { MemoryRouter } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setAccountServiceBaseUrl } from "../account/accountService";
import { reloadDocumentAt } from "../account/documentReload";
import { SessionNotices, endRefusedSessions, resetSessionEnding } from "../account/sessionExpiry";
import { StorageKeys, clearSession, getSignedInUser, setLocalItem } from "../session/session";
import { SignInPage } from "../ui/screens/account/SignInPage";
import { completeSignIn, findSignInAccount } from "../account/signIn";
import { startTestServer, type TestServer } from "../testing/serverFixture";
import { getCloudRecord, initCloudClient, setCloudRecord } from "./cloudStore";
import { CloudSessionEnded, ensureCloudSession, signOutOfCloud, watchCloudSession } from "./cloudSession";
import { createSyncTables } from "../testing/syncTestKit";
import { useBridgeTool } from "../testing/bridgeFixture";
import { listWaitingChanges } from "./outbox";
import { runPullCycle } from "./pullLoop";
import { saveByRule } from "./saveRule";
import { updateSyncStatus } from "./syncStatus";

vi.mock("../account/documentReload", () => ({ reloadDocumentAt: vi.fn() }));

let server: TestServer;
let previousBase: string;
let stopEndingSessions: () => void;
// A folder of the test's own, so that the server can be stopped and started on it.
const dataDir = mkdtempSync(join(tmpdir(), "haulvane-session-"));
const PASSWORD = "Lorry-Key 7";

beforeAll(async () => {
  server = await startTestServer({ dataDir });
  previousBase = setAccountServiceBaseUrl(server.baseUrl);
  const run = async (args: string[], stdin?: string) => {
    const result = await server.admin(args, stdin);
    if (result.code !== 0) throw new Error(result.stderr);
  };
  await run(["add-company", "--id", "CO-SESSION", "--name", "Session Roadways"]);
  await run(
    ["add-user", "--company", "CO-SESSION", "--phone", "9811100000", "--full-name", "Meera", "--user-name", "meera", "--password-stdin"],
    PASSWORD,
  );
  // The document's own kind of client: the cloud user kept in local storage, refusals end the session.
  stopEndingSessions = endRefusedSessions();
  initCloudClient({ host: `127.0.0.1:${server.port}`, asDocument: true });
}, 60_000);

afterAll(async () => {
  stopEndingSessions();
  setAccountServiceBaseUrl(previousBase);
  await server?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

beforeEach(() => {
  vi.mocked(reloadDocumentAt).mockClear();
  resetSessionEnding();
});
afterEach(async () => {
  cleanup();
  clearSession();
  await signOutOfCloud();
});

async function signIn(): Promise<void> {
  const choice = await findSignInAccount("9811100000", PASSWORD);
  if (!choice.ok) throw new Error(choice.message);
  expect(await completeSignIn(choice.account, choice.token)).toBe(true);
}

function expectEndedWithNotice() {
  expect(getSignedInUser()).toBeUndefined();
  expect(reloadDocumentAt).toHaveBeenCalledWith("/");
  render(
    <MemoryRouter>
      <SignInPage />
    </MemoryRouter>,
  );
  const shown = document.querySelector<HTMLElement>("[data-signin=error]");
  expect(shown?.textContent).toBe(SessionNotices.EXPIRED);
  expect(screen.getByLabelText("Phone Number")).toBeTruthy();
  // Shown once: the notice is gone from storage.
  expect(localStorage.getItem(StorageKeys.SIGN_IN_NOTICE)).toBeNull();
}

useBridgeTool();

describe("the cloud session", () => {
  it("is made at sign-in and lets the company's saves through", async () => {
    await signIn();
    await setCloudRecord("APP_LEDGER_MASTER", "L1", { ledgerName: "Cash", updateOn: 5 });
    expect(await getCloudRecord("APP_LEDGER_MASTER", "L1")).toMatchObject({ id: "L1", ledgerName: "Cash" });
    expect(reloadDocumentAt).not.toHaveBeenCalled();
  });

  it("ends, with the reason on the sign-in page, when the server refuses its token", async () => {
    await signIn();
    // A new signing key on the server: every token it handed out is now refused.
    await server.stop();
    rmSync(join(server.dataDir, "token-signing.key"));
    await server.restart();
    await expect(setCloudRecord("APP_LEDGER_MASTER", "L2", { ledgerName: "Bank" })).rejects.toMatchObject({
      code: "unauthenticated",
    });
    expectEndedWithNotice();
  });

  it("outlives a server that cannot be reached: a save, a reload and a pull cycle leave it in place", async () => {
    await signIn();
    await createSyncTables();
    await server.stop();
    try {
      updateSyncStatus({ serverReachable: null });
      // The save waits on this computer instead of failing.
      const id = await saveByRule("APP_LEDGER_MASTER", { id: "", ledgerName: "OFFLINE LEDGER" }).catch((error: unknown) => error);
      expect(typeof id).toBe("string");
      expect((await listWaitingChanges()).map((change) => change.label)).toContain("OFFLINE LEDGER");
      // A reloaded document checks its stored session again, then the pull runs against nothing.
      watchCloudSession();
      await ensureCloudSession();
      await runPullCycle();
      expect(getSignedInUser()).toMatchObject({ companyId: "CO-SESSION" });
      expect(reloadDocumentAt).not.toHaveBeenCalled();
    } finally {
      await server.restart();
      updateSyncStatus({ serverReachable: null });
    }
    // The same session works again once the server is back.
    await setCloudRecord("APP_LEDGER_MASTER", "L3", { ledgerName: "Back" });
    expect(reloadDocumentAt).not.toHaveBeenCalled();
  });

  it("ends a stored session that has no cloud token before anything is sent", async () => {
    setLocalItem(StorageKeys.SOFT_USER, { id: "U-OLD", companyId: "CO-SESSION" });
    await expect(getCloudRecord("APP_LEDGER_MASTER", "L1")).rejects.toBeInstanceOf(CloudSessionEnded);
    expectEndedWithNotice();
  });
});
