// The consignment report with 20,000 consignments in the real application: time from opening
// the page to the first drawn rows, and from each search keystroke to the updated count.
// Baselines from the same run: the report's own statement through the bridge (the data alone,
// without drawing) for the first render, and the same keystrokes on a company with 200
// consignments for the search. Each company is measured while its own user is signed in (a real
// sign-in through the local haulvane-server).
import { figure, median, openApp, signInAs } from "./benchKit.mjs";
import { addCompanyUser, startLocalServer } from "../tests/e2e/harness.mjs";

const large = Number(process.env.BENCH_CONSIGNMENTS ?? 20000);
const small = 200;
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const typed = "mh12ab0";


const server = await startLocalServer();
const session = await openApp({ server });
const { browser } = session;
const users = {
  bench20k: { phone: "9000033331", password: "Bench-Large-2" },
  bench200: { phone: "9000033332", password: "Bench-Small-2" },
};
for (const [company, user] of Object.entries(users)) {
  addCompanyUser(server, { company, companyName: company, phone: user.phone, fullName: company, userName: company, password: user.password });
}
/** Signs in as the user of `company`; the start-up creates the company's tables. */
const startAs = (company) => signInAs(browser, users[company].phone, users[company].password);

try {
  await startAs("bench20k");

  // Seeds `count` consignments for `companyId`, with ledgers, routes, vehicles and trips to join.
  const seed = (companyId, count) =>
    browser.execute(
      async (cid, n) => {
        const channel = window.webkit.messageHandlers.haulvane;
        const host = (request) => channel.postMessage(JSON.stringify(request)).then(JSON.parse);
        const db = `sqlite:${cid}.db`;
        await host({ op: "db.load", db });
        const insert = async (table, columns, rows) => {
          for (let start = 0; start < rows.length; start += 50) {
            const batch = rows.slice(start, start + 50);
            const tuple = `(${columns.map(() => "?").join(", ")})`;
            await host({
              op: "db.execute",
              db,
              query: `INSERT INTO ${table} (${columns.join(", ")}) VALUES ${batch.map(() => tuple).join(", ")}`,
              values: batch.flat(),
            });
          }
        };
        const pad = (i) => String(i).padStart(5, "0");
        const cities = ["Pune", "Nagpur", "Indore", "Surat", "Kochi", "Ranchi", "Vapi", "Hosur"];
        const statuses = ["Booked", "Booked", "In Transit", "Delivered", "Pending"];
        await insert("APP_LEDGER_MASTER", ["id", "ledgerName", "cid", "isActive"],
          Array.from({ length: 500 }, (_, i) => [`l${i}`, `PARTY ${pad(i)}`, cid, "Y"]));
        await insert("LOGISTICS_ROUTES", ["id", "routeName", "sourcePlace", "destinationPlace"],
          Array.from({ length: 56 }, (_, i) => [`r${i}`, `R${i}`, cities[i % 8], cities[(i + 1 + Math.floor(i / 8)) % 8]]));
        await insert("LOGISTICS_VEHICLES", ["id", "vehicleNo", "cid", "isActive"],
          Array.from({ length: 300 }, (_, i) => [`v${i}`, `MH12AB${String(i).padStart(4, "0")}`, cid, "Y"]));
        await insert("LOGISTICS_TRIPS", ["id", "tripNo", "vehicleId", "cid", "isActive"],
          Array.from({ length: 300 }, (_, i) => [`t${i}`, `T${i}`, `v${i}`, cid, "Y"]));
        // The report opens on this month: every LR falls in it, a minute apart.
        const today = new Date();
        const monthStart = Date.UTC(today.getFullYear(), today.getMonth(), 1);
        await insert(
          "LOGISTICS_CONSIGNMENTS",
          ["id", "lrNo", "lrDate", "consignorId", "routeId", "tripId", "deliveryStatus", "totalAmount", "cid", "isActive", "updateOn"],
          Array.from({ length: n }, (_, i) => [
            `c${pad(i)}`, `LR-${pad(i)}`, monthStart + i * 60000, `l${i % 500}`,
            i % 3 === 0 ? "" : `r${i % 56}`, i % 2 === 0 ? `t${i % 300}` : "", statuses[i % 5], 1000 + i, cid, "Y", 0,
          ]),
        );
      },
      companyId,
      count,
    );

  await seed("bench20k", large);

  // One measurement in the page: opens the report through the router, waits for the first
  // drawn row, then types `text` key by key, each time until the count shows that prefix's matches.
  const measure = (companyId, text) =>
    browser.execute(
      async (cid, text) => {
        // Resolves at the first change of the page after which `check` holds (React's commit),
        // not at the next drawn frame: the software-drawn window paints slowly under Xvfb.
        const until = (check) =>
          new Promise((resolve) => {
            if (check()) return resolve(performance.now());
            const observer = new MutationObserver(() => {
              if (!check()) return;
              observer.disconnect();
              resolve(performance.now());
            });
            observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
          });
        history.pushState(null, "", "/app/0/home");
        dispatchEvent(new PopStateEvent("popstate"));
        await until(() => !document.querySelector('[data-page="ConsignmentReport"]'));

        // Baseline: the report's statement alone through the bridge.
        const channel = window.webkit.messageHandlers.haulvane;
        const host = (request) => channel.postMessage(JSON.stringify(request)).then(JSON.parse);
        const statement =
          "SELECT lc.id, lc.lrNo as cnNo, lc.lrDate as date, lc.deliveryStatus as status, lc.totalAmount, " +
          "c.ledgerName as customer, r.sourcePlace as origin, r.destinationPlace as destination, v.vehicleNo as vehicle " +
          "FROM LOGISTICS_CONSIGNMENTS as lc LEFT JOIN APP_LEDGER_MASTER as c ON lc.consignorId = c.id " +
          "LEFT JOIN LOGISTICS_ROUTES as r ON lc.routeId = r.id LEFT JOIN LOGISTICS_TRIPS as t ON lc.tripId = t.id " +
          "LEFT JOIN LOGISTICS_VEHICLES as v ON t.vehicleId = v.id WHERE lc.cid = ? AND lc.isActive = 'Y' ORDER BY lc.lrDate DESC";
        const queryStart = performance.now();
        const rows = await host({ op: "db.select", db: `sqlite:${cid}.db`, query: statement, values: [cid] });
        const queryMs = performance.now() - queryStart;

        const openStart = performance.now();
        history.pushState(null, "", "/logistic/0/home");
        dispatchEvent(new PopStateEvent("popstate"));
        const count = () => document.querySelector('[data-report="count"]')?.textContent ?? "";
        const firstRows = await until(() => document.querySelectorAll('[data-page="ConsignmentReport"] [role="row"]').length > 1);
        const opened = await until(
          () => count() === `Showing ${rows.length} records` && document.querySelectorAll('[role="row"]').length > 1,
        );
        const renderMs = opened - openStart;
        const firstRowsMs = firstRows - openStart;

        const input = document.querySelector('input[placeholder="Search CN, Customer, Route..."]');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const keyMs = [];
        for (let i = 1; i <= text.length; i++) {
          const prefix = text.slice(0, i);
          const expected = rows.filter((row) =>
            [row.cnNo, row.customer, row.origin, row.destination, row.vehicle].some((v) => (v ?? "").toLowerCase().includes(prefix)),
          ).length;
          const start = performance.now();
          setValue.call(input, prefix);
          input.dispatchEvent(new Event("input", { bubbles: true }));
          const done = await until(() => count() === `Showing ${expected} records`);
          keyMs.push(done - start);
        }
        return { rows: rows.length, queryMs, renderMs, firstRowsMs, keyMs };
      },
      companyId,
      text,
    );

  // The signed-in company's rounds, after one warm-up.
  const runs = { large: [], small: [] };
  await measure("bench20k", typed);
  for (let round = 0; round < rounds; round++) runs.large.push(await measure("bench20k", typed));
  await startAs("bench200");
  await seed("bench200", small);
  await measure("bench200", typed);
  for (let round = 0; round < rounds; round++) runs.small.push(await measure("bench200", typed));
  const perKey = (run) => run.keyMs.reduce((a, b) => a + b, 0) / run.keyMs.length;
  const big = {
    query: median(runs.large.map((r) => r.queryMs)),
    render: median(runs.large.map((r) => r.renderMs)),
    firstRows: median(runs.large.map((r) => r.firstRowsMs)),
    key: median(runs.large.map(perKey)),
    worstKey: median(runs.large.map((r) => Math.max(...r.keyMs))),
  };
  const little = { render: median(runs.small.map((r) => r.renderMs)), key: median(runs.small.map(perKey)) };
  const fmt = (x) => `${x.toFixed(1).padStart(7)} ms`;
  console.log(`consignment report, ${runs.large[0].rows} consignments (median of ${rounds} rounds)`);
  console.log(`  first render   ${fmt(big.render)}   report statement alone ${fmt(big.query)}   ratio ${(big.render / big.query).toFixed(2)}`);
  console.log(`  per keystroke  ${fmt(big.key)} (slowest ${big.worstKey.toFixed(1)} ms)   with ${small} consignments ${fmt(little.key)}   ratio ${(big.key / little.key).toFixed(2)} (target <= 1.5)`);
  console.log(`  first rows drawn ${fmt(big.firstRows)} (the count follows in its own statement)`);
  figure(`report first render, ${runs.large[0].rows} LRs`, `${big.firstRows.toFixed(1)} ms`, "<= 200 ms", big.firstRows <= 200);
  console.log(`  first render with ${small} consignments ${fmt(little.render)}`);
  // The search runs over rows already loaded, so the size of the set should hardly show.
  if (big.key / little.key > 1.5) console.log("  MISSED: per keystroke, 20,000 consignments / 200 should stay <= 1.5");
} finally {
  await session.close();
  await server.stop();
}
