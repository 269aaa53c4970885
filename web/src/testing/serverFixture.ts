// Node only: the real haulvane-server (document store and account service) on a free loopback
// port and a temporary data folder, for tests that need the services the document talks to.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export type TestServer = {
  readonly port: number;
  /** "http://127.0.0.1:PORT" */
  readonly baseUrl: string;
  readonly dataDir: string;
  /** Ends the server with SIGTERM and waits for it; removes the data folder if the fixture made it. */
  stop(): Promise<void>;
  /** Ends the server with SIGKILL (no chance to flush anything) and waits for it. */
  kill(): Promise<void>;
  /** Stops the server if it runs and starts it again on the same port and folder. */
  restart(): Promise<void>;
  /** Runs `haulvane-server <args> --data-dir <dataDir>`, feeding `stdin` when given. */
  admin(args: string[], stdin?: string): Promise<{ code: number; stdout: string; stderr: string }>;
};

/** HAULVANE_SERVER_BIN, or the server of the repository's default build folder. */
export function serverBinaryPath(): string {
  return (
    process.env.HAULVANE_SERVER_BIN ??
    // The module's own path, not a URL built on import.meta.url: jsdom's URL class is not
    // the one node:url accepts.
    join(dirname(fileURLToPath(import.meta.url)), "../../../build/bin/haulvane-server")
  );
}

const startTimeoutMs = 10_000;

type Running = { child: ChildProcess; exited: Promise<void>; port: number };

/**
 * Starts `haulvane-server serve` on 127.0.0.1 with an ephemeral port (the server prints the
 * port it bound) and resolves once it answers requests.
 */
async function launch(binary: string, dataDir: string, port: number): Promise<Running> {
  const child = spawn(binary, ["serve", "--listen", `127.0.0.1:${port}`, "--data-dir", dataDir], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr!.setEncoding("utf8").on("data", (text: string) => {
    // Keep only the tail: the request log grows with every request.
    stderr = (stderr + text).slice(-4000);
  });
  const exited = new Promise<void>((resolve) => child.on("close", () => resolve()));

  const bound = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => fail("did not start in time"), startTimeoutMs);
    function fail(reason: string) {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(new Error(`haulvane-server ${reason}${stderr ? `: ${stderr.trim()}` : ""}`));
    }
    child.on("error", (error) => fail(`could not run (${error.message})`));
    child.on("close", (code, signal) => fail(`exited (${signal ?? `code ${code}`})`));
    createInterface({ input: child.stdout! }).on("line", (line) => {
      const match = /listening on http:\/\/[^:]+:(\d+)/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
  });

  await waitUntilAnswering(`http://127.0.0.1:${bound}`);
  return { child, exited, port: bound };
}

async function waitUntilAnswering(baseUrl: string): Promise<void> {
  const deadline = Date.now() + startTimeoutMs;
  for (;;) {
    try {
      await fetch(`${baseUrl}/`, { method: "GET" });
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

export async function startTestServer(options?: { dataDir?: string }): Promise<TestServer> {
  const binary = serverBinaryPath();
  if (!existsSync(binary)) {
    throw new Error(
      `haulvane-server not found at ${binary}: build it first (cmake --build build ` +
        "--target haulvane-server) or point HAULVANE_SERVER_BIN at it",
    );
  }
  const ownsFolder = options?.dataDir === undefined;
  const dataDir = options?.dataDir ?? mkdtempSync(join(tmpdir(), "haulvane-server-"));
  let running: Running | undefined = await launch(binary, dataDir, 0);
  const port = running.port;

  async function end(signal: NodeJS.Signals): Promise<void> {
    const current = running;
    running = undefined;
    if (!current) return;
    current.child.kill(signal);
    await current.exited;
  }

  return {
    port,
    baseUrl: `http://127.0.0.1:${port}`,
    dataDir,
    async stop() {
      await end("SIGTERM");
      if (ownsFolder) rmSync(dataDir, { recursive: true, force: true });
    },
    kill: () => end("SIGKILL"),
    async restart() {
      await end("SIGTERM");
      running = await launch(binary, dataDir, port);
    },
    admin(args, stdin) {
      return new Promise((resolve, reject) => {
        const child = spawn(binary, [...args, "--data-dir", dataDir], {
          stdio: ["pipe", "pipe", "pipe"],
        });
        let stdout = "";
        let stderr = "";
        child.stdout.setEncoding("utf8").on("data", (text: string) => (stdout += text));
        child.stderr.setEncoding("utf8").on("data", (text: string) => (stderr += text));
        child.on("error", reject);
        child.on("close", (code) => resolve({ code: code ?? -1, stdout, stderr }));
        child.stdin.on("error", () => undefined);
        child.stdin.end(stdin ?? "");
      });
    },
  };
}
