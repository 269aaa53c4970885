// Test kit for the cloud modules: the real haulvane-server as the cloud store, and several
// "computers", each the real bridge tool on a data folder of its own. One computer at a time
// is the document's host; `use` switches between them.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, vi } from "vitest";
import { SyncTableNames } from "../db/schema/syncTables";
import { createAllTables, createOrUpgradeTable } from "../db/upkeep";
import { setHostTransport, type HostRequest, type HostTransport } from "../platform/host";
import { startBridgeTool, type BridgeTool } from "./bridgeTool";
import { startTestServer, type TestServer } from "./serverFixture";
import { initCloudClient } from "../cloud/cloudStore";
import { testCloudClient } from "./testCloudSession";

export { cloudDocuments } from "./seedDocuments";

export type Computers = {
  /** Makes `name` the computer whose bridge the document uses from now on. */
  use(name: string): void;
  /** Every request the document sent to the current computers' bridges, in order. */
  readonly requests: HostRequest[];
  /** Runs before each request reaches a bridge; a rejection fails the request. */
  intercept: ((request: HostRequest) => Promise<void> | void) | undefined;
  server(): TestServer;
  /** Sends `request` straight to the current computer's bridge (no intercept, not logged). */
  send(request: HostRequest): Promise<unknown>;
  /** Kills the current computer's bridge at once, as a host that dies; `restart` brings it back. */
  kill(): Promise<void>;
  /** Starts the current computer's bridge again on the same data folder. */
  restart(): Promise<void>;
};

export function useCloudAndComputers(names: readonly string[]): Computers {
  const tools = new Map<string, BridgeTool>();
  const folders: string[] = [];
  let active: BridgeTool | undefined;
  let activeName: string | undefined;
  let previous: HostTransport | undefined;
  let server: TestServer | undefined;
  const computers: Computers = {
    use(name) {
      active = tools.get(name);
      if (!active) throw new Error(`no computer named ${name}`);
      activeName = name;
    },
    requests: [],
    intercept: undefined,
    server() {
      if (!server) throw new Error("the test server is not running");
      return server;
    },
    send(request) {
      if (!active) throw new Error("no computer is in use");
      return active.transport(request);
    },
    async kill() {
      await active?.kill();
    },
    async restart() {
      if (!active || activeName === undefined) throw new Error("no computer is in use");
      await active.stop();
      active = await startBridgeTool(active.dataDir);
      tools.set(activeName, active);
    },
  };

  beforeAll(async () => {
    server = await startTestServer();
    initCloudClient(testCloudClient(server));
    for (const name of names) {
      const folder = mkdtempSync(join(tmpdir(), `haulvane-${name}-`));
      folders.push(folder);
      tools.set(name, await startBridgeTool(folder));
    }
    computers.use(names[0]!);
    previous = setHostTransport(async (request) => {
      computers.requests.push(request);
      await computers.intercept?.(request);
      if (!active) throw new Error("no computer is in use");
      return active.transport(request);
    });
  });

  afterAll(async () => {
    if (previous) setHostTransport(previous);
    for (const tool of tools.values()) await tool.stop();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    await server?.stop();
  });

  return computers;
}

/**
 * Creates the company's tables (not the views, nor the default ledgers) in the signed-in
 * company's database of the current computer, exactly as the start-up upkeep does, so that
 * records travel through the real columns with their real types and constraints.
 */
export async function createTestTables(): Promise<void> {
  await createAllTables();
}

/** The synchronisation's own tables, as the start-up upkeep makes them. */
export async function createSyncTables(): Promise<void> {
  for (const [table, columns] of Object.entries(SyncTableNames)) await createOrUpgradeTable(table, columns);
}

/** A pause the test ends when it chooses; `waiting` counts loops waiting in it. */
export function manualPause(): {
  wait: (ms: number) => Promise<void>;
  release(): void;
  readonly waiting: number;
} {
  const pending: Array<() => void> = [];
  return {
    wait: () => new Promise<void>((resolve) => pending.push(resolve)),
    release() {
      for (const resolve of pending.splice(0)) resolve();
    },
    get waiting() {
      return pending.length;
    },
  };
}


/**
 * Makes the store answer every commit with the HTTP `status` (other requests pass); undo with
 * `vi.mocked(globalThis.fetch).mockRestore()`.
 */
export function refuseCommits(status: number): void {
  const realFetch = globalThis.fetch;
  vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    if (String(input instanceof Request ? input.url : input).includes(":commit")) {
      return new Response(JSON.stringify({ error: { code: status, message: "refused by test", status: "REFUSED" } }), {
        status,
        headers: { "content-type": "application/json" },
      });
    }
    return realFetch(input, init);
  });
}

/** A commit as the client sent it to the store. */
export type SentCommit = {
  writes: Array<{
    update: { name: string; fields: Record<string, unknown> };
    updateMask?: { fieldPaths: string[] };
    currentDocument?: { exists?: boolean; updateTime?: string };
  }>;
};

export type StoreTraffic = {
  /** Every commit sent, in order. */
  readonly commits: SentCommit[];
  /** How many batch reads were sent. */
  readonly reads: number;
  /** The next this many commits reach the store, and their answers are lost on the way back. */
  loseReplies: number;
  /** Stops watching. */
  stop(): void;
};

/**
 * Watches the client's requests to the store (every other request passes untouched) and can
 * lose the answers of commits that the store applied. Undo with `stop()` (or `vi.restoreAllMocks()`).
 */
export function watchStoreTraffic(): StoreTraffic {
  const realFetch = globalThis.fetch;
  const traffic = { commits: [] as SentCommit[], reads: 0, loseReplies: 0, stop: () => spy.mockRestore() };
  const spy = vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    const commit = url.includes(":commit");
    if (commit) traffic.commits.push(JSON.parse(String(init?.body)) as SentCommit);
    if (url.includes(":batchGet")) traffic.reads += 1;
    const response = await realFetch(input, init);
    if (commit && traffic.loseReplies > 0) {
      traffic.loseReplies -= 1;
      await response.text();
      throw new TypeError("fetch failed: the connection was reset");
    }
    return response;
  });
  return traffic;
}
