// Node tests only: one seeded run of the chaos test. The three PCs open the company, the first
// makes its first records and all sync; then the steps run, each on a PC the generator picks (a
// crash fault runs a save or a sync whose host dies on the way); then every PC goes online and
// syncs until a whole round moves nothing. Then, as the user would, each PC's changes kept as a
// conflict are settled ("Keep mine" or "Keep theirs", as the seed picks) and its refused changes
// discarded, and the PCs sync until quiet again (a kept change may meet a new conflict: the
// user settles that one too); only then are the invariants checked over the books.
import { createHash } from "node:crypto";
import { INVARIANTS, readBooks, type UserChoice, type Violation } from "./chaosChecks";
import { discardChange, keepMine, keepTheirs, listWaitingChanges, OUTBOX_DOCS } from "../cloud/outbox";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { getCompanyId } from "../session/session";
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
/** Times the user settles what waits for them and the PCs sync again, before what is left counts as left waiting. */
const SETTLE_PASSES = 4;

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
  // A sync saves too (LR totals settled after a pull): its saves are the PC's, made from its rows.
  recorder.begin(stepNo, pc, step.name, await localRows().catch(() => new Map()), await waitingRecords().catch(() => new Set<string>()));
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
    let nextStep = steps + 1;
    const syncUntilQuiet = async (): Promise<boolean> => {
      for (let round = 0; round < SYNC_ROUNDS; round += 1) {
        let quiet = true;
        for (const pc of PCS) {
          world.use(pc);
          recorder.begin(nextStep++, pc, "final sync", await localRows(), await waitingRecords());
          const result = await syncOnce().finally(() => recorder.end());
          if (result.sent > 0 || result.fetched > 0 || result.unreachable || result.cloudErrors > 0) quiet = false;
        }
        if (quiet) return true;
      }
      return false;
    };
    let quiet = await syncUntilQuiet();
    const choices: UserChoice[] = [];
    for (let pass = 0; pass < SETTLE_PASSES; pass += 1) {
      if ((await settleAsUser(world, rng, choices)) === 0) break;
      quiet = (await syncUntilQuiet()) && quiet;
    }
    for (const choice of choices) {
      trace.push(steady(`user on ${choice.pc}: ${choice.choice} on ${choice.state} ${choice.label}${choice.failed ? ` failed: ${choice.failed}` : ""}`));
    }
    world.use("A");
    const books = await readBooks(world, recorder.saves, choices, quiet, getCompanyId() ?? "");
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
      `settled by the user ${choices.length} (keep mine ${choices.filter((choice) => choice.choice === "mine").length}, ` +
      `keep theirs ${choices.filter((choice) => choice.choice === "theirs").length}, discarded ${choices.filter((choice) => choice.choice === "discard").length}), ` +
      `refusals ${refusals.length - failedSteps} (and ${failedSteps} failed saves), ` +
      `replies lost ${world.repliesLost - repliesLostBefore}, trace ${digest}` +
      (failures.length > 0 ? `; FAILING: ${failures.map((failure) => `${failure.name} (${failure.violations.length})`).join("; ")}` : "; all invariants hold");
    return { seed, seconds, failures, summary, trace: trace.join("\n"), repliesLost: world.repliesLost - repliesLostBefore };
  } finally {
    recorder.close();
  }
}

/**
 * What the user does on the waiting-changes page of every PC: "Keep mine" or "Keep theirs" on
 * each change kept as a conflict (the seed picks), "Discard" on each refused change. Each choice
 * is recorded with the change's clashes and documents as they stood. Returns how many changes
 * it settled.
 */
async function settleAsUser(world: ChaosWorld, rng: Rng, choices: UserChoice[]): Promise<number> {
  let settled = 0;
  for (const pc of PCS) {
    world.use(pc);
    for (const change of await listWaitingChanges()) {
      if (change.state === "waiting") continue;
      const docs: Record<string, DbRecord> = {};
      for (const row of await new SelectQueryBuilder().from(OUTBOX_DOCS).where("changeId = ?", [change.changeId]).getRows<DbRecord>()) {
        docs[String(row.docKey)] = JSON.parse(String(row.record)) as DbRecord;
      }
      // The user answers a change once; when the answer raised, they press the same button again on the next pass.
      const earlier = choices.find((one) => one.pc === pc && one.changeId === change.changeId && one.state === change.state);
      const choice: UserChoice["choice"] = change.state === "refused" ? "discard" : earlier?.choice ?? (rng.next() < 0.5 ? "mine" : "theirs");
      const made: UserChoice = {
        pc,
        changeId: change.changeId,
        state: change.state,
        choice,
        label: `${change.tableName}/${change.recordId} (${change.label})`,
        clashes: change.clashes,
        docs,
        reason: change.lastError,
      };
      try {
        if (choice === "mine") await keepMine(change.changeId);
        else if (choice === "theirs") await keepTheirs(change.changeId);
        else await discardChange(change.changeId);
      } catch (error) {
        made.failed = (error as Error).message ?? String(error);
      }
      choices.push(made);
      settled += 1;
    }
  }
  return settled;
}

export function failureText(result: SeedResult): string {
  const first = result.failures[0]!;
  const violation = first.violations[0]!;
  return (
    `seed ${result.seed} (replay: HAULVANE_CHAOS_SEED=${result.seed}) fails "${first.name}" ` +
    `(${first.violations.length} violations): ${violation.what}\n${JSON.stringify(violation.records, null, 2).slice(0, 4000)}`
  );
}

