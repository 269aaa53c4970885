// Node only: a host transport that runs the document's database requests against the real
// bridge, through the stand-alone `haulvane-bridge` tool and its JSON-lines protocol.
// Tests and benchmarks install it with setHostTransport; the app never imports this module.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { HostRequest, HostTransport } from "../platform/host";

export type BridgeTool = {
  readonly transport: HostTransport;
  readonly dataDir: string;
  /** Ends the tool (closing its databases) and waits for it to exit. */
  stop(): Promise<void>;
  /** Kills the tool at once (SIGKILL: nothing is closed or finished) and waits for it to exit. */
  kill(): Promise<void>;
};

const commands: { readonly [op: string]: string } = {
  "db.load": "load",
  "db.execute": "execute",
  "db.select": "select",
  "db.close": "close",
};

/** HAULVANE_BRIDGE_BIN, or the tool of the repository's default build folder. */
export function bridgeToolPath(): string {
  return (
    process.env.HAULVANE_BRIDGE_BIN ??
    // The module's own path, not a URL built on import.meta.url: jsdom's URL class is not
    // the one node:url accepts.
    join(dirname(fileURLToPath(import.meta.url)), "../../../build/bin/haulvane-bridge")
  );
}

type Pending = { resolve(value: unknown): void; reject(error: Error): void };

/** Starts `haulvane-bridge --data-dir dataDir`; fails at once when the tool is not built. */
export async function startBridgeTool(
  dataDir: string,
  binary: string = bridgeToolPath(),
): Promise<BridgeTool> {
  if (!existsSync(binary)) {
    throw new Error(
      `haulvane-bridge not found at ${binary}: build it first (cmake --build build) ` +
        "or point HAULVANE_BRIDGE_BIN at it",
    );
  }
  const child = spawn(binary, ["--data-dir", dataDir], { stdio: ["pipe", "pipe", "pipe"] });
  const pending = new Map<number, Pending>();
  let nextId = 1;
  let stderr = "";
  let ended: Error | undefined;

  const exited = new Promise<void>((resolve) => {
    const finish = (reason: string) => {
      ended ??= new Error(`haulvane-bridge ${reason}${stderr ? `: ${stderr.trim()}` : ""}`);
      for (const request of pending.values()) request.reject(ended);
      pending.clear();
      resolve();
    };
    child.on("error", (error) => finish(`could not run (${error.message})`));
    child.on("close", (code, signal) => finish(`exited (${signal ?? `code ${code}`})`));
  });
  child.stderr.setEncoding("utf8").on("data", (text: string) => (stderr += text));
  // A write after the tool died must surface as the request's failure, not as a crash.
  child.stdin.on("error", () => undefined);

  createInterface({ input: child.stdout }).on("line", (line) => {
    let reply: { id?: unknown; ok?: unknown; error?: unknown };
    try {
      reply = JSON.parse(line) as typeof reply;
    } catch {
      stderr += `unreadable reply line: ${line}\n`;
      return;
    }
    const request = typeof reply.id === "number" ? pending.get(reply.id) : undefined;
    if (!request) return;
    pending.delete(reply.id as number);
    if ("error" in reply) request.reject(new Error(String(reply.error)));
    else request.resolve(reply.ok);
  });

  const transport: HostTransport = ({ op, ...fields }: HostRequest) => {
    const cmd = commands[op];
    if (cmd === undefined) return Promise.reject(new Error(`unknown host operation: ${op}`));
    if (ended) return Promise.reject(ended);
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ ...fields, id, cmd })}\n`);
    });
  };

  return {
    transport,
    dataDir,
    async stop() {
      child.stdin.end();
      // The tool ends at the end of its input; a hung one must not hang the test run.
      const stuck = setTimeout(() => child.kill(), 5000);
      await exited;
      clearTimeout(stuck);
    },
    async kill() {
      child.kill("SIGKILL");
      await exited;
    },
  };
}
