// Memory of the whole process tree (the host and the web view's processes) with the document
// idle, as PSS (shared pages split between the processes that map them). Target <= 200 MB.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { startDisplay, appEnvironment, appBinary, sleep } from "../tests/e2e/harness.mjs";
import { figure } from "./benchKit.mjs";

const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 8000);
const targetMb = 180;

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

function commandOf(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0].split("/").pop();
}

const display = await startDisplay();
const app = appEnvironment(display.display);
const host = spawn(appBinary, [], { env: app.env, stdio: "ignore" });
try {
  await sleep(settleMs);
  const rows = tree(host.pid).map((pid) => ({ pid, name: commandOf(pid), pss: pssKb(pid) }));
  const total = rows.reduce((sum, r) => sum + r.pss, 0) / 1024;
  console.log(`memory of the idle application (PSS, after ${settleMs / 1000} s)`);
  for (const r of rows) console.log(`  ${r.name.padEnd(24)} ${(r.pss / 1024).toFixed(1).padStart(7)} MB`);
  console.log(`  total                    ${total.toFixed(1).padStart(7)} MB   ratio to target ${(total / targetMb).toFixed(2)} (target <= 1.0, ${targetMb} MB)`);
  figure("idle PSS", `${total.toFixed(1)} MB`, `<= ${targetMb} MB`, total <= targetMb);
} finally {
  host.kill();
  await display.stop();
  app.cleanup();
}
