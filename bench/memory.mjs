// Memory of the whole process tree (the host and the web view's processes) with the document
// idle at the dashboard, as PSS (shared pages split between the processes that map them).
// Target <= 180 MB for the settings the host ships with. In the same run, and in alternating
// order, the host is also started with single web-view choices changed (through
// HAULVANE_BENCH_WEBVIEW, which only this benchmark sets) and with environment knobs for the
// web processes, so the table shows what each choice costs or saves against the shipped one.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import {
  addCompanyUser,
  appEnvironment,
  appBinary,
  artifactsDir,
  signInThroughPage,
  sleep,
  startDisplay,
  startDriver,
  startLocalServer,
  waitFor,
  waitForPath,
} from "../tests/e2e/harness.mjs";
import { figure, median } from "./benchKit.mjs";

const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 15000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const only = process.env.BENCH_ONLY ? new RegExp(process.env.BENCH_ONLY) : null;
const targetMb = 180;
// The CPU the idle application uses is read over the last seconds of the wait, so that a choice
// that saves memory by working all the time would show.
const idleWindowMs = 5000;
const ticksPerSecond = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

const bench = (choices, more = {}) => ({ HAULVANE_BENCH_WEBVIEW: choices, ...more });

// The first is the shipped settings (nothing changed) and the baseline of the ratios. The
// others change one choice of the host (see host/web_view_memory.cpp) or set an environment
// knob for the web processes.
const variants = [
  { name: "shipped", env: {}, shipped: true },
  {
    name: "WebKit defaults",
    env: bench("cache-model=web-browser,acceleration=always,render-device=egl", {
      WEBKIT_DISABLE_DMABUF_RENDERER: "0",
    }),
  },
  { name: "render node found by EGL", env: bench("render-device=egl") },
  { name: "DMA-BUF renderer on", env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" } },
  { name: "cache model web browser", env: bench("cache-model=web-browser") },
  { name: "acceleration on demand", env: bench("acceleration=on-demand") },
  { name: "acceleration always", env: bench("acceleration=always") },
  { name: "unused features off", env: bench("unused-features=off") },
  { name: "memory pressure 150 MB / 5 s", env: bench("memory-pressure=150") },
  { name: "MALLOC_ARENA_MAX=2", env: { MALLOC_ARENA_MAX: "2" } },
  { name: "JavaScript JIT off", env: { JSC_useJIT: "0" } },
  { name: "optimising JIT off", env: { JSC_useDFGJIT: "0" } },
  { name: "top JIT tier off", env: { JSC_useFTLJIT: "0" } },
].filter((variant) => !only || variant.shipped || only.test(variant.name));

function childrenOf(pid) {
  const kids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return kids;
}

function tree(pid) {
  return [pid, ...childrenOf(pid).flatMap(tree)];
}

function pssKb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
}

// CPU time (user + system) the process has used, in clock ticks.
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

function commandOf(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0].split("/").pop();
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const display = await startDisplay();
const server = await startLocalServer();
const app = appEnvironment(display.display, {}, { server });

/** Starts the application as a user does, lets it settle, and answers PSS per process name (MB). */
async function idleMemory(variant, shot) {
  const host = spawn(appBinary, [], { env: { ...app.env, ...variant.env }, stdio: "ignore" });
  let pids = [];
  try {
    await sleep(settleMs - idleWindowMs);
    const before = tree(host.pid).reduce((sum, pid) => sum + cpuTicks(pid), 0);
    await sleep(idleWindowMs);
    pids = tree(host.pid);
    const idleCpuMs = ((pids.reduce((sum, pid) => sum + cpuTicks(pid), 0) - before) * 1000) / ticksPerSecond;
    const byName = {};
    for (const pid of pids) {
      const name = commandOf(pid);
      byName[name] = (byName[name] ?? 0) + pssKb(pid) / 1024;
    }
    if (shot) mkdirSync(artifactsDir, { recursive: true });
    if (shot) spawnSync("import", ["-window", "root", shot], { env: { ...process.env, DISPLAY: display.display } });
    return { byName, idleCpuMs };
  } finally {
    host.kill();
    // The next start must not share pages with (or wait on the CPU for) this one.
    await waitFor(() => pids.every((pid) => !alive(pid)), "the application to end", 15000).catch(() => {});
  }
}

try {
  addCompanyUser(server, {
    company: "benchco",
    companyName: "Bench Roadlines",
    phone: "9000011111",
    fullName: "Bench Clerk",
    userName: "bench",
    password: "Bench-Start-1",
  });
  // Sign in once (the start-up upkeep makes the company database); every start after it shows
  // the dashboard of a signed-in user, as on a user's computer.
  const driver = await startDriver(app.env);
  const first = await driver.session();
  await first.url("app://localhost/");
  await waitForPath(first, "/usr/sign/in", 30000);
  await signInThroughPage(first, "9000011111", "Bench-Start-1");
  await first.deleteSession();
  await driver.stop();
  await idleMemory(variants[0]); // fills the system's file cache

  const samples = variants.map(() => []);
  for (let round = 0; round < rounds; round += 1) {
    // Alternate the order, so drift over the run favours no variant.
    const order = variants.map((_, i) => i);
    if (round % 2 === 1) order.reverse();
    for (const i of order) {
      const shot = round === 0 && variants[i].shipped ? join(artifactsDir, "memory-dashboard.png") : undefined;
      samples[i].push(await idleMemory(variants[i], shot));
    }
  }

  const total = (sample) => Object.values(sample.byName).reduce((sum, mb) => sum + mb, 0);
  const names = [...new Set(samples.flat().flatMap((sample) => Object.keys(sample.byName)))];
  const rows = variants.map((variant, i) => ({
    name: variant.name,
    total: median(samples[i].map(total)),
    each: names.map((name) => median(samples[i].map((sample) => sample.byName[name] ?? 0))),
    cpu: median(samples[i].map((sample) => sample.idleCpuMs)),
  }));
  const base = rows[0].total;
  const short = (name) => name.replace(/^WebKit/, "").replace(/Process$/, "");
  console.log(`idle memory at the dashboard, PSS in MB after ${settleMs / 1000} s, median of ${rounds} starts each`);
  console.log(`  ${"settings".padEnd(32)} ${"total".padStart(7)} ${"ratio".padStart(6)} ${names.map((n) => short(n).padStart(9)).join(" ")} ${"idle CPU".padStart(9)}`);
  for (const row of rows) {
    console.log(
      `  ${row.name.padEnd(32)} ${row.total.toFixed(1).padStart(7)} ${(row.total / base).toFixed(2).padStart(6)} ${row.each.map((mb) => mb.toFixed(1).padStart(9)).join(" ")} ${`${row.cpu.toFixed(0)} ms`.padStart(9)}`,
    );
  }
  console.log(`  (ratio: against "${rows[0].name}"; idle CPU: the whole tree's CPU time in the last ${idleWindowMs / 1000} s)`);
  const shipped = rows[0].total;
  console.log(`  shipped settings: ${shipped.toFixed(1)} MB, ratio to target ${(shipped / targetMb).toFixed(2)} (target <= 1.0, ${targetMb} MB)`);
  figure("idle PSS", `${shipped.toFixed(1)} MB`, `<= ${targetMb} MB`, shipped <= targetMb);
} finally {
  await server.stop();
  await display.stop();
  app.cleanup();
}
