// Schema upkeep of a company database through the real host: the document's own upkeep code
// (bundled from web/src and loaded into the running application's web view) on a new database
// and on an up-to-date one, against a baseline of the same number of trivial statements
// round-tripped on the same channel in the same run. Prints milliseconds (median of the
// rounds). Targets: new < 200 ms, up to date < 100 ms. BENCH_ROUNDS changes the work.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { figure, median, openApp } from "./benchKit.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 7);
const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../web");


// The page bundle: built with the web document's own Vite, kept in memory.
async function pageScript() {
  const vitePath = createRequire(join(web, "package.json")).resolve("vite");
  const { build } = await import(pathToFileURL(vitePath).href);
  const output = await build({
    configFile: false,
    root: web,
    logLevel: "error",
    build: {
      write: false,
      minify: true,
      lib: { entry: join(here, "upkeep_page.ts"), formats: ["iife"], name: "haulvaneUpkeepBenchPage" },
    },
  });
  const [result] = Array.isArray(output) ? output : [output];
  return result.output.find((chunk) => chunk.type === "chunk").code;
}

const script = await pageScript();
const session = await openApp();
const { browser } = session;
try {
  await browser.url("app://localhost/bench/quiet");
  // The document sets its cloud client up from the stored user once the client's script has
  // come; the benchmark's own user is stored only after that, or the client would take it for a
  // signed-in user, find its session refused and reload the document under the benchmark.
  for (let waited = 0; waited < 15000; waited += 100) {
    const loaded = await browser.execute(() =>
      performance.getEntriesByType("resource").some((entry) => /\/cloudStore-[^/]*\.js$/.test(entry.name)),
    );
    if (loaded) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  await browser.execute(script);
  const out = await browser.execute(async (rounds) => {
    const bench = globalThis.haulvaneUpkeepBench;
    const result = { newDb: [], current: [], newBase: [], currentBase: [], newRequests: 0, currentRequests: 0 };
    // Warm-up: one company made and brought up to date once, not counted.
    await bench.upkeep("bench-warm");
    await bench.upkeep("bench-warm");
    for (let r = 0; r < rounds; r++) {
      const company = `bench-${r}`;
      const fresh = await bench.upkeep(company);
      const again = await bench.upkeep(company);
      result.newDb.push(fresh.ms);
      result.current.push(again.ms);
      result.newRequests = fresh.requests;
      result.currentRequests = again.requests;
      result.newBase.push((await bench.baseline(company, fresh.requests)).ms);
      result.currentBase.push((await bench.baseline(company, again.requests)).ms);
    }
    return result;
  }, rounds);

  const row = (label, ms, base, requests, target) => {
    const verdict = ms <= target ? "" : "   MISSED";
    console.log(
      `  ${label.padEnd(13)} ${ms.toFixed(1).padStart(7)} ms  (${String(requests).padStart(3)} requests)` +
        `   baseline ${base.toFixed(1).padStart(6)} ms   ratio ${(ms / base).toFixed(2)}   target <= ${target} ms${verdict}`,
    );
  };
  console.log(`schema upkeep through the real host (median of ${rounds} rounds; baseline: as many one-row selects)`);
  row("new database", median(out.newDb), median(out.newBase), out.newRequests, 120);
  row("up to date", median(out.current), median(out.currentBase), out.currentRequests, 40);
  figure("upkeep, up to date", `${median(out.current).toFixed(1)} ms`, "<= 40 ms", median(out.current) <= 40);
  figure("upkeep, new database", `${median(out.newDb).toFixed(1)} ms`, "<= 120 ms", median(out.newDb) <= 120);
} finally {
  await session.close();
}
