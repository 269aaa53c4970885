// Awaited request round trips from the document through the real host: a one-row select by
// key against a no-op request (the host's version query) on the same channel, one at a time
// and overlapped. Prints medians per request and the ratio select / no-op (target <= 1.2).
import { figure, median, openApp } from "./benchKit.mjs";

const requests = Number(process.env.BENCH_REQUESTS ?? 2000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);


const session = await openApp();
const { browser } = session;
try {
  await browser.url("app://localhost/bench/quiet");
  const result = await browser.execute(
    async (n, rounds) => {
      const channel = window.webkit.messageHandlers.haulvane;
      // The same path as the document's own requests: JSON text both ways.
      const h = { postMessage: (request) => channel.postMessage(JSON.stringify(request)).then(JSON.parse) };
      const db = "sqlite:bench.db";
      await h.postMessage({ op: "db.load", db });
      await h.postMessage({ op: "db.execute", db, query: "CREATE TABLE IF NOT EXISTS K (id TEXT PRIMARY KEY, v TEXT)", values: [] });
      await h.postMessage({ op: "db.execute", db, query: "INSERT OR REPLACE INTO K (id, v) VALUES (?, ?)", values: ["k1", "value"] });
      const noOp = { op: "app.version" };
      const select = { op: "db.select", db, query: "SELECT * FROM K WHERE id = ?", values: ["k1"] };

      // The page's clock is coarse (WebKit rounds it), so time whole runs and divide.
      const sequential = async (request, count = n) => {
        const start = performance.now();
        for (let i = 0; i < count; i++) await h.postMessage(request);
        return ((performance.now() - start) / count) * 1000;
      };
      // The awaited sides take turns in slices of 100 requests, the one that goes first
      // alternating, so that both meet the same state of the machine (its speed drifts over
      // a second or so on a small virtual machine, more than the select's own cost).
      const slice = 100;
      const awaitedTurns = async () => {
        const sum = { noOp: 0, select: 0 };
        const slices = Math.max(1, Math.round(n / slice));
        for (let s = 0; s < slices; s++) {
          const order = s % 2 === 0 ? ["noOp", "select"] : ["select", "noOp"];
          for (const side of order) sum[side] += await sequential(side === "noOp" ? noOp : select, slice);
        }
        return { noOp: sum.noOp / slices, select: sum.select / slices };
      };
      const overlapped = async (request) => {
        const start = performance.now();
        await Promise.all(Array.from({ length: n }, () => h.postMessage(request)));
        return ((performance.now() - start) / n) * 1000;
      };
      const out = { seqNoOp: [], seqSelect: [], parNoOp: [], parSelect: [] };
      await sequential(noOp); // warm-up
      await sequential(select);
      // Awaited: in turns (above). Overlapped: rounds alternate which side goes first, so neither
      // always runs in the other's wake.
      for (let r = 0; r < rounds; r++) {
        const turns = await awaitedTurns();
        out.seqNoOp.push(turns.noOp);
        out.seqSelect.push(turns.select);
        if (r % 2 === 0) {
          out.parNoOp.push(await overlapped(noOp));
          out.parSelect.push(await overlapped(select));
        } else {
          out.parSelect.push(await overlapped(select));
          out.parNoOp.push(await overlapped(noOp));
        }
      }
      return out;
    },
    requests,
    rounds,
  );
  const m = Object.fromEntries(Object.entries(result).map(([k, v]) => [k, median(v)]));
  const fmt = (x) => x.toFixed(1).padStart(8);
  console.log(`host round trips (${requests} requests x ${rounds} rounds, median of the rounds, microseconds per request)`);
  console.log(`  awaited one at a time: no-op ${fmt(m.seqNoOp)}   one-row select ${fmt(m.seqSelect)}   ratio ${(m.seqSelect / m.seqNoOp).toFixed(2)} (target <= 1.2)`);
  figure("round trip, select / no-op", (m.seqSelect / m.seqNoOp).toFixed(2), "<= 1.2", m.seqSelect / m.seqNoOp <= 1.2);
  console.log(`  overlapped           : no-op ${fmt(m.parNoOp)}   one-row select ${fmt(m.parSelect)}   ratio ${(m.parSelect / m.parNoOp).toFixed(2)}`);
} finally {
  await session.close();
}
