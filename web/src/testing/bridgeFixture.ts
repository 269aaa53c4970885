// Test fixture: the real bridge tool on a temporary data folder, installed as the host
// transport for the enclosing describe block (or file), and removed with its folder after it.
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { StorageKeys, setLocalItem } from "../session/session";
import { setHostTransport, type HostRequest, type HostTransport } from "../platform/host";
import { startBridgeTool, type BridgeTool } from "./bridgeTool";

export type BridgeFixture = {
  readonly dataDir: string;
  /** Every request the document sent, in order. */
  readonly requests: HostRequest[];
  /** Runs before each request reaches the tool; a rejection fails the request. */
  intercept: ((request: HostRequest) => Promise<void> | void) | undefined;
  /** Ends the tool and starts a new one on the same folder, as a restart of the host would. */
  restart(): Promise<void>;
};

export function useBridgeTool(): BridgeFixture {
  let tool: BridgeTool | undefined;
  let previous: HostTransport | undefined;
  const fixture: BridgeFixture = {
    dataDir: "",
    requests: [],
    intercept: undefined,
    async restart() {
      await tool?.stop();
      tool = await startBridgeTool(fixture.dataDir);
    },
  };

  beforeAll(async () => {
    (fixture as { dataDir: string }).dataDir = mkdtempSync(join(tmpdir(), "haulvane-db-"));
    tool = await startBridgeTool(fixture.dataDir);
    previous = setHostTransport(async (request) => {
      fixture.requests.push(request);
      await fixture.intercept?.(request);
      if (!tool) throw new Error("the bridge tool is not running");
      return tool.transport(request);
    });
  });

  afterAll(async () => {
    if (previous) setHostTransport(previous);
    await tool?.stop();
    if (fixture.dataDir) rmSync(fixture.dataDir, { recursive: true, force: true });
  });

  return fixture;
}

/** Signs in a user of `companyId` the way the sign-in page leaves local storage. */
export function signIn(companyId: string): void {
  setLocalItem(StorageKeys.SOFT_USER, { id: `user-of-${companyId}`, companyId });
}

/** Every file under `dir`, as paths relative to it. */
export function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name).slice(dir.length + 1))
    .sort();
}
