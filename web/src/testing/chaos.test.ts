// A seeded chaos test of three PCs of one company: the real haulvane-server and the real bridge
// of each PC, a few hundred random steps through the book's own saves mixed with faults (a PC's
// link cut, the store stopped or killed and started again on its data, an answer lost after the
// store made the commit, a PC's host crashed in the middle of a save, a PC's clock hours off),
// then every PC online and synced until quiet, and the invariants of chaosChecks.ts over the
// books. Each seed replays exactly: HAULVANE_CHAOS_SEED=<n> runs that one seed;
// HAULVANE_CHAOS_SEEDS (default 10) and HAULVANE_CHAOS_STEPS (default 200) set how many seeds
// (1 to n) and steps; HAULVANE_CHAOS_TRACE=1 prints each seed's steps, HAULVANE_CHAOS_VERBOSE=1
// every violation with its records. HAULVANE_CHAOS=0 leaves the run out.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { INVARIANTS } from "./chaosChecks";
import { failureText, PCS, runSeed, type SeedResult } from "./chaosRun";
import { startChaosWorld, type ChaosWorld } from "./chaosWorld";
import { captureConsole } from "./consoleCapture";

const numberFrom = (text: string | undefined, fallback: number) => {
  const value = Number(text);
  return Number.isInteger(value) && value > 0 ? value : fallback;
};

function chosenSeeds(): number[] {
  const one = process.env.HAULVANE_CHAOS_SEED;
  if (one !== undefined && one.trim() !== "") return [Number(one)];
  return Array.from({ length: numberFrom(process.env.HAULVANE_CHAOS_SEEDS, 10) }, (_, index) => index + 1);
}

/** Prints past the quieted console. */
const say = (text: string) => void process.stdout.write(`${text}\n`);

describe("chaos: three PCs of one company", () => {
  it.skipIf(process.env.HAULVANE_CHAOS === "0")(
    "keeps every save, total, bill and balance whole through random saves and faults",
    async () => {
      captureConsole(["error", "warn", "info", "debug"]);
      const steps = numberFrom(process.env.HAULVANE_CHAOS_STEPS, 200);
      const world = await startChaosWorld(PCS);
      const results: SeedResult[] = [];
      try {
        for (const seed of chosenSeeds()) {
          const result = await runSeed(world, seed, steps, `chaos${seed}`);
          results.push(result);
          say(result.summary);
          if (process.env.HAULVANE_CHAOS_TRACE) say(result.trace);
          for (const failure of result.failures) {
            say(`  ${failure.name}: ${failure.violations[0]!.what}`);
            if (!process.env.HAULVANE_CHAOS_VERBOSE) continue;
            for (const violation of failure.violations) say(`    ${violation.what}\n      ${JSON.stringify(violation.records)}`);
          }
        }
      } finally {
        await world.close();
      }
      say(`${results.length} seeds in ${results.reduce((sum, result) => sum + result.seconds, 0).toFixed(1)} s`);
      for (const invariant of INVARIANTS) {
        const failing = results.filter((result) => result.failures.some((failure) => failure.name === invariant.name));
        say(`${failing.length === 0 ? "holds" : "FAILS"}  ${invariant.name}${failing.length > 0 ? `: seeds ${failing.map((result) => result.seed).join(", ")}` : ""}`);
      }
      const failed = results.find((result) => result.failures.length > 0);
      if (failed) say(failureText(failed));
      expect(failed ? failureText(failed) : "").toBe("");
    },
    60 * 60_000,
  );
});

describe("the chaos test's run", () => {
  let world: ChaosWorld;
  beforeAll(async () => {
    world = await startChaosWorld(PCS);
  });
  afterAll(async () => {
    await world?.close();
  });

  it("replays a seed: the same steps with the same outcomes, faults included", async () => {
    captureConsole(["error", "warn", "info", "debug"]);
    const first = await runSeed(world, 25, 60, "replay1");
    const second = await runSeed(world, 25, 60, "replay2");
    expect(second.trace).toBe(first.trace);
    expect(second.repliesLost).toBe(first.repliesLost);
    // The seed's steps commit and queue saves, and take in every kind of fault.
    for (const kind of [/saved committed/, /saved queued/, /crash at/, /(kill|stop) store/, /cut link/, /skew clock/]) {
      expect(first.trace).toMatch(kind);
    }
    expect(first.repliesLost).toBeGreaterThan(0);
  }, 120_000);
});
