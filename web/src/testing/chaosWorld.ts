// Node tests only: the world of the chaos test. The real haulvane-server (on a data folder the
// world keeps, so it can be stopped, killed and started again on it) is reached through a small
// HTTP proxy that can cut the link of one PC or drop the answer to its next commit after the
// store has made it; and several PCs, each the real bridge tool on a data folder of its own with
// its own local storage, sync status and clock. One PC at a time is the document's host: `use`
// switches the bridge, the local storage, the sync status and the clock together.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, request as forward, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { initCloudClient } from "../cloud/cloudStore";
import { getSyncStatus, updateSyncStatus, type SyncStatus } from "../cloud/syncStatus";
import { setHostTransport, type HostTransport } from "../platform/host";
import type { KeyValueStore } from "../platform/storage";
import { startBridgeTool, type BridgeTool } from "./bridgeTool";
import { startTestServer, type TestServer } from "./serverFixture";
import { mintTestToken } from "./testCloudSession";

export type Pc = {
  readonly name: string;
  readonly folder: string;
  /** The running bridge; undefined while the PC's host is down (crashed). */
  tool: BridgeTool | undefined;
  /** The PC's local storage (sign-in, number prefix). */
  storage: KeyValueStore;
  /** The PC's sync status, kept here while another PC is in use. */
  status: SyncStatus;
  /** How far the PC's clock is from the true time, in milliseconds. */
  skewMs: number;
  /** The PC cannot reach the store: every request of its cloud client fails as a lost connection. */
  linkCut: boolean;
  /** The store makes the PC's next commit, but the answer never reaches the PC. */
  loseNextCommitReply: boolean;
  /** The PC's host dies just before its n-th host request from now (counting from 1). */
  crashBeforeRequest: number | undefined;
};

export type ChaosWorld = {
  readonly pcs: readonly Pc[];
  pc(name: string): Pc;
  /** The PC in use. */
  readonly active: Pc;
  /** Makes `name` the PC the document runs on from now on. */
  use(name: string): void;
  readonly storeUp: boolean;
  /** Ends the store with SIGTERM; it stays down until `startStore`. */
  stopStore(): Promise<void>;
  /** Ends the store with SIGKILL (nothing flushed); it stays down until `startStore`. */
  killStore(): Promise<void>;
  /** Starts the store again on its port and data folder. */
  startStore(): Promise<void>;
  /** Ends the PC's bridge with SIGKILL, as a crash of its host. */
  crashBridge(name: string): Promise<void>;
  /** Starts the PC's bridge again on its data folder; its sync status starts afresh, as after a restart. */
  restartBridge(name: string): Promise<void>;
  /** Commits whose answer the proxy dropped. */
  readonly repliesLost: number;
  /** Puts every PC back: link up, no dropped answer waiting, clock true, a fresh local storage and sync status. */
  resetPcs(): Promise<void>;
  close(): Promise<void>;
};

function memoryStorage(): KeyValueStore {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

/** Starts the store, the proxy in front of it and one bridge per name; the first PC is in use. */
export async function startChaosWorld(names: readonly string[]): Promise<ChaosWorld> {
  const storeFolder = mkdtempSync(join(tmpdir(), "haulvane-chaos-store-"));
  const server: TestServer = await startTestServer({ dataDir: storeFolder });
  let storeUp = true;
  let repliesLost = 0;
  const pristineStatus: SyncStatus = { ...getSyncStatus(), serverReachable: null, lastError: "", waiting: 0, refused: 0, sending: false, catchUp: null };

  const pcs: Pc[] = [];
  for (const name of names) {
    const folder = mkdtempSync(join(tmpdir(), `haulvane-chaos-${name}-`));
    pcs.push({
      name,
      folder,
      tool: await startBridgeTool(folder),
      storage: memoryStorage(),
      status: { ...pristineStatus },
      skewMs: 0,
      linkCut: false,
      loseNextCommitReply: false,
      crashBeforeRequest: undefined,
    });
  }
  let active = pcs[0]!;

  // The clock the document reads: the true time plus the skew of the PC in use.
  const trueNow = Date.now.bind(Date);
  const originalNow = Date.now;
  Date.now = () => trueNow() + active.skewMs;

  // The proxy decides per request, by the PC in use: the PCs take turns, one request at a time.
  const proxy: Server = createServer((incoming, answer) => {
    const pc = active;
    if (pc.linkCut) {
      incoming.socket.destroy();
      return;
    }
    const dropAnswer = pc.loseNextCommitReply && (incoming.url ?? "").includes(":commit");
    if (dropAnswer) pc.loseNextCommitReply = false;
    const upstream = forward(
      // One connection to the store per request: a store started again is reached at once.
      { host: "127.0.0.1", port: server.port, method: incoming.method, path: incoming.url, headers: { ...incoming.headers, connection: "close" }, agent: false },
      (reply) => {
        if (dropAnswer) {
          // The store has answered, so the commit is made; the PC never hears of it.
          reply.resume();
          reply.on("end", () => {
            repliesLost += 1;
            incoming.socket.destroy();
          });
          return;
        }
        answer.writeHead(reply.statusCode ?? 502, reply.headers);
        reply.pipe(answer);
      },
    );
    upstream.on("error", () => incoming.socket.destroy());
    incoming.pipe(upstream);
  });
  // The client closes its idle connections first: a connection the proxy closed just as the client reused it would
  // fail a request by chance, not by a fault of the test's choosing.
  proxy.keepAliveTimeout = 10 * 60_000;
  await new Promise<void>((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  const proxyPort = (proxy.address() as { port: number }).port;
  initCloudClient({
    host: `127.0.0.1:${proxyPort}`,
    testSessionSource: (user) => mintTestToken(server, String(user.id ?? ""), String(user.companyId ?? "")),
  });

  const transport: HostTransport = async (request) => {
    const pc = active;
    if (pc.crashBeforeRequest !== undefined) {
      pc.crashBeforeRequest -= 1;
      if (pc.crashBeforeRequest <= 0) {
        pc.crashBeforeRequest = undefined;
        await world.crashBridge(pc.name);
      }
    }
    if (!pc.tool) throw new Error(`the host of ${pc.name} is down`);
    return pc.tool.transport(request);
  };
  const previousTransport = setHostTransport(transport);

  const setStorage = (storage: KeyValueStore) => {
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true, writable: true });
  };
  setStorage(active.storage);
  updateSyncStatus(active.status);

  const world: ChaosWorld = {
    pcs,
    pc(name) {
      const found = pcs.find((pc) => pc.name === name);
      if (!found) throw new Error(`no PC named ${name}`);
      return found;
    },
    get active() {
      return active;
    },
    use(name) {
      const next = world.pc(name);
      if (next === active) return;
      active.status = getSyncStatus();
      active = next;
      setStorage(next.storage);
      updateSyncStatus(next.status);
    },
    get storeUp() {
      return storeUp;
    },
    async stopStore() {
      storeUp = false;
      await server.stop();
    },
    async killStore() {
      storeUp = false;
      await server.kill();
    },
    async startStore() {
      await server.restart();
      storeUp = true;
    },
    async crashBridge(name) {
      const pc = world.pc(name);
      const tool = pc.tool;
      pc.tool = undefined;
      await tool?.kill();
    },
    async restartBridge(name) {
      const pc = world.pc(name);
      if (pc.tool) await pc.tool.stop();
      pc.tool = await startBridgeTool(pc.folder);
      pc.crashBeforeRequest = undefined;
      const fresh = { ...pristineStatus };
      if (pc === active) updateSyncStatus(fresh);
      else pc.status = fresh;
    },
    get repliesLost() {
      return repliesLost;
    },
    async resetPcs() {
      if (!storeUp) await world.startStore();
      for (const pc of pcs) {
        if (!pc.tool) await world.restartBridge(pc.name);
        Object.assign(pc, { storage: memoryStorage(), status: { ...pristineStatus }, skewMs: 0, linkCut: false, loseNextCommitReply: false, crashBeforeRequest: undefined });
      }
      setStorage(active.storage);
      updateSyncStatus(active.status);
    },
    async close() {
      setHostTransport(previousTransport);
      Date.now = originalNow;
      delete (globalThis as { localStorage?: unknown }).localStorage;
      const closed = new Promise<void>((resolve) => proxy.close(() => resolve()));
      proxy.closeAllConnections();
      await closed;
      for (const pc of pcs) {
        await pc.tool?.stop();
        rmSync(pc.folder, { recursive: true, force: true });
      }
      await server.stop();
      rmSync(storeFolder, { recursive: true, force: true });
    },
  };
  return world;
}
