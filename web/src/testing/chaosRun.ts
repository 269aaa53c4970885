// Node tests only: one seeded run of the chaos test. The three PCs open the company, the first
// makes its first records and all sync; then the steps run, each on a PC the generator picks (a
// crash fault runs a save or a sync whose host dies on the way); then every PC goes online and
// syncs until a whole round moves nothing, and the invariants are checked over the books.
import { createHash } from "node:crypto";
import { INVARIANTS, readBooks, type Violation } from "./chaosChecks";
import {
  CRASH_REQUEST_LIMIT,
  CRASH_WEIGHT,
  localRows,
  openCompany,
  Recorder,
  Registry,
  restartPc,
  Rng,
  CRASH_STEPS,
  seedCompany,
  STEPS,
  syncOnce,
  waitingRecords,
  type Outcome,
  type Step,
  type StepContext,
} from "./chaosSteps";
import type { ChaosWorld } from "./chaosWorld";

export const PCS = ["A", "B", "C"] as const;
const PREFIXES: Record<string, string> = { A: "NGP", B: "PNQ", C: "BOM" };
/** Rounds of the final sync (every PC sends and pulls once a round) before it counts as not quiet. */
const SYNC_ROUNDS = 8;

export type SeedResult = {
  seed: number;
  seconds: number;
  failures: { name: string; violations: Violation[] }[];
  summary: string;
  trace: string;
  /** Commits the store made whose answer the PC never got. */
  repliesLost: number;
};

function weightedPick<T extends { weight: number }>(rng: Rng, items: readonly T[]): T {
  let left = rng.next() * items.reduce((sum, item) => sum + item.weight, 0);
  for (const item of items) {
    left -= item.weight;
    if (left < 0) return item;
  }
  return items[items.length - 1]!;
}

/** Ids and times in a message as placeholders, so that the trace of a seed reads the same on every run. */
const steady = (text: string) => text.replace(/[A-Za-z0-9]{20,}/g, "<id>").replace(/\d{10,}/g, "<n>").slice(0, 160);

/** Runs one step; with `crashAt`, the PC's host dies before the step's `crashAt`-th request (the record's own reads not counted). */
async function runStep(ctx: StepContext, recorder: Recorder, stepNo: number, step: Step, crashAt?: number): Promise<Outcome> {
  const pc = ctx.world.active.name;
  if (step.save) {
    recorder.begin(stepNo, pc, step.name, await localRows().catch(() => new Map()), await waitingRecords().catch(() => new Set<string>()));
  }
  ctx.world.active.crashBeforeRequest = crashAt;
  try {
    return await step.run(ctx);
  } catch (error) {
    return { kind: "failed", note: (error as Error).message ?? String(error) };
  } finally {
    ctx.world.active.crashBeforeRequest = undefined;
    recorder.end();
  }
}

/** Runs `steps` steps of `seed` in a company of its own, `company`, and checks the invariants. */
export async function runSeed(world: ChaosWorld, seed: number, steps: number, company: string): Promise<SeedResult> {
  const began = performance.now();
  const repliesLostBefore = world.repliesLost;
  await world.resetPcs();
  const rng = new Rng(seed);
  const registry = new Registry();
  const recorder = new Recorder();
  const ctx: StepContext = { rng, world, registry, serials: { ledger: 0, vehicle: 0, driver: 0 } };
  const trace: string[] = [];
  try {
    for (const pc of PCS) {
      world.use(pc);
      await openCompany(company, PREFIXES[pc]!);
    }
    world.use("A");
    recorder.begin(0, "A", "first records", new Map(), new Set());
    await seedCompany(ctx);
    recorder.end();
    for (const pc of PCS) {
      world.use(pc);
      await syncOnce();
    }

    for (let stepNo = 1; stepNo <= steps; stepNo += 1) {
      const pc = rng.pick(PCS);
      world.use(pc);
      const open = STEPS.filter((step) => step.when?.(ctx) ?? true);
      const crash = rng.next() * (open.reduce((sum, step) => sum + step.weight, 0) + CRASH_WEIGHT) < CRASH_WEIGHT;
      let outcome: Outcome;
      let name: string;
      if (crash) {
        // The PC's host dies before its n-th request of a save or sync (or just after it), then starts again.
        const step = weightedPick(rng, CRASH_STEPS);
        const at = 1 + rng.int(CRASH_REQUEST_LIMIT);
        name = `crash at ${at}: ${step.name}`;
        outcome = await runStep(ctx, recorder, stepNo, step, at);
        if (world.active.tool) await world.crashBridge(pc);
        await restartPc(world);
      } else {
        const step = weightedPick(rng, open);
        name = step.name;
        outcome = await runStep(ctx, recorder, stepNo, step);
      }
      if (outcome.kind === "refused" || outcome.kind === "failed") {
        recorder.refusals.push({ step: stepNo, pc, op: name, message: outcome.note ?? "" });
      }
      trace.push(steady(`${stepNo} ${pc} ${name}: ${outcome.kind} ${outcome.note ?? ""}`));
    }

    // Every PC online, then the loop's own send and pull until a whole round moves nothing.
    if (!world.storeUp) await world.startStore();
    for (const pc of world.pcs) Object.assign(pc, { linkCut: false, loseNextCommitReply: false });
    let quiet = false;
    for (let round = 0; round < SYNC_ROUNDS && !quiet; round += 1) {
      quiet = true;
      for (const pc of PCS) {
        world.use(pc);
        const result = await syncOnce();
        if (result.sent > 0 || result.fetched > 0 || result.unreachable || result.cloudErrors > 0) quiet = false;
      }
    }
    world.use("A");
    const books = await readBooks(world, recorder.saves, quiet);
    const failures = INVARIANTS.map((invariant) => ({ name: invariant.name, violations: invariant.check(books) })).filter(
      (failure) => failure.violations.length > 0,
    );

    const conflicts = [...books.conflicts.values()].reduce((sum, list) => sum + list.length, 0);
    const saves = recorder.saves;
    const refusals = recorder.refusals;
    const failedSteps = trace.filter((line) => / failed /.test(line)).length;
    const digest = createHash("sha1").update(trace.join("\n")).digest("hex").slice(0, 10);
    const seconds = (performance.now() - began) / 1000;
    const summary =
      `seed ${seed}: ${steps} steps in ${seconds.toFixed(1)} s; saves ${saves.length} (queued ${saves.filter((save) => save.queued).length}, ` +
      `merged into a waiting change ${saves.filter((save) => save.merged).length}), conflicts ${conflicts}, ` +
      `refusals ${refusals.length - failedSteps} (and ${failedSteps} failed saves), ` +
      `replies lost ${world.repliesLost - repliesLostBefore}, trace ${digest}` +
      (failures.length > 0 ? `; FAILING: ${failures.map((failure) => `${failure.name} (${failure.violations.length})`).join("; ")}` : "; all invariants hold");
    return { seed, seconds, failures, summary, trace: trace.join("\n"), repliesLost: world.repliesLost - repliesLostBefore };
  } finally {
    recorder.close();
  }
}

export function failureText(result: SeedResult): string {
  const first = result.failures[0]!;
  const violation = first.violations[0]!;
  return (
    `seed ${result.seed} (replay: HAULVANE_CHAOS=1 HAULVANE_CHAOS_SEED=${result.seed}) fails "${first.name}" ` +
    `(${first.violations.length} violations): ${violation.what}\n${JSON.stringify(violation.records, null, 2).slice(0, 4000)}`
  );
}

