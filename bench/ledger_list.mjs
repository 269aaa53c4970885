// The ledger list in the real application on a company of 10,000 parties, against the same
// list on a company of only the 19 default ledgers, in the same document and run: the time
// from opening the page to its first grid page, and from a typed search to the updated grid.
// Prints medians in milliseconds and the ratio large / small (target <= 1.5: the list stays as
// quick with thousands of parties as with a handful). The search times include the list's
// pause after the last key (SEARCH_DELAY_MS, 200 ms), shown separately. Each company is measured
// while its own user is signed in (a real sign-in through the local haulvane-server).
import { figure, median, openApp, signInAs } from "./benchKit.mjs";
import { addCompanyUser, startLocalServer } from "../tests/e2e/harness.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 7);
const parties = Number(process.env.BENCH_LEDGERS ?? 10_000);
const SEARCH_PAUSE_MS = 200;
const SMALL = "bench-small";
const LARGE = "bench-large";


const server = await startLocalServer();
const session = await openApp({ server });
const { browser } = session;
const users = {
  [SMALL]: { phone: "9000022221", password: "Bench-Small-1" },
  [LARGE]: { phone: "9000022222", password: "Bench-Large-1" },
};
for (const [company, user] of Object.entries(users)) {
  addCompanyUser(server, { company, companyName: company, phone: user.phone, fullName: company, userName: company, password: user.password });
}
/** Signs in as the user of `company`; the start-up brings its database up to date. */
const startAs = (company) => signInAs(browser, users[company].phone, users[company].password);

try {
  await startAs(LARGE);

  // Seed the large company through the host's own bridge, in batches.
  const seeded = await browser.execute(
    async (companyId, count) => {
      const channel = window.webkit.messageHandlers.haulvane;
      const call = (request) => channel.postMessage(JSON.stringify(request)).then(JSON.parse);
      const db = `sqlite:${companyId}.db`;
      await call({ op: "db.load", db });
      const cities = ["Pune", "Nagpur", "Indore", "Surat", "Kochi", "Ranchi", "Vapi", "Hosur"];
      const groups = ["SUNDRY DEBTOR", "SUNDRY CREDITOR", "BANK A/C", "INDIRECT EXPENSES"];
      const columns = ["id", "slNo", "ledgerName", "groupName", "ledgerCity", "ledgerPhoneNo", "openingBalance", "cid", "isActive"];
      const batch = 200;
      for (let start = 0; start < count; start += batch) {
        const values = [];
        const tuples = [];
        for (let n = start + 1; n <= Math.min(start + batch, count); n++) {
          const digits = String(n).padStart(5, "0");
          values.push(`bench${digits}`, 0, `PARTY ${digits}`, groups[n % 4], cities[n % 8], `90000${digits}`, n, companyId, "Y");
          tuples.push(`(${columns.map(() => "?").join(", ")})`);
        }
        await call({
          op: "db.execute",
          db,
          query: `INSERT OR REPLACE INTO APP_LEDGER_MASTER (${columns.join(", ")}) VALUES ${tuples.join(", ")}`,
          values,
        });
      }
      const counted = await call({ op: "db.select", db, query: "SELECT COUNT(*) AS n FROM APP_LEDGER_MASTER", values: [] });
      return counted[0].n;
    },
    LARGE,
    parties,
  );

  // One measurement in the page: open the list (from the home page), then type "cash" into
  // its search; each time is taken when the grid shows the expected rows.
  const measure = (total) =>
    browser.execute(
      async (total) => {
        const go = (path) => {
          history.pushState({}, "", path);
          dispatchEvent(new PopStateEvent("popstate"));
        };
        const until = (check) =>
          new Promise((resolve, reject) => {
            const started = performance.now();
            const poll = () => {
              if (check()) resolve(performance.now());
              else if (performance.now() - started > 30_000) reject(new Error("the grid did not update"));
              else requestAnimationFrame(poll);
            };
            poll();
          });
        const rangeText = () => document.querySelector(".rdt_Pagination")?.textContent ?? "";
        const firstName = () => document.querySelector(".rdt_TableBody [role=row] [role=cell]:nth-child(2)")?.textContent;

        go("/app/0/home");
        await until(() => !document.querySelector("[data-page=LedgerList]"));
        const opened = performance.now();
        go("/ledger/0/list");
        const shown = await until(() => rangeText().includes(`1-10 of ${total}`));

        const search = document.querySelector("#ledger-search");
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const typed = performance.now();
        setValue.call(search, "cash");
        search.dispatchEvent(new Event("input", { bubbles: true }));
        const updated = await until(() => rangeText().includes("1-1 of 1") && firstName() === "CASH");
        return { open: shown - opened, search: updated - typed };
      },
      total,
    );

  const times = { [SMALL]: { open: [], search: [] }, [LARGE]: { open: [], search: [] } };
  // The signed-in company's rounds, after one warm-up.
  const measureRounds = async (company, total) => {
    await measure(total);
    for (let round = 0; round < rounds; round++) {
      const result = await measure(total);
      times[company].open.push(result.open);
      times[company].search.push(result.search);
    }
  };
  await measureRounds(LARGE, seeded);
  await startAs(SMALL);
  await measureRounds(SMALL, 19);

  const m = (company, what) => median(times[company][what]);
  const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;
  const verdict = (ratio) => (ratio <= 1.5 ? "" : "  MISSED");
  const openRatio = m(LARGE, "open") / m(SMALL, "open");
  const searchRatio = (m(LARGE, "search") - SEARCH_PAUSE_MS) / (m(SMALL, "search") - SEARCH_PAUSE_MS);
  console.log(`ledger list in the application (${seeded} ledgers against 19, median of ${rounds} rounds)`);
  console.log(`  open the list to its first page : ${fmt(m(LARGE, "open"))} against ${fmt(m(SMALL, "open"))}   ratio ${openRatio.toFixed(2)} (target <= 1.5)${verdict(openRatio)}`);
  console.log(`  type a search to the updated grid: ${fmt(m(LARGE, "search"))} against ${fmt(m(SMALL, "search"))}   (${SEARCH_PAUSE_MS} ms of it the pause after typing)`);
  figure("ledger list open, 10,000 ledgers", `${m(LARGE, "open").toFixed(1)} ms`, "<= 150 ms", m(LARGE, "open") <= 150);
  figure("ledger list open, 19 ledgers", `${m(SMALL, "open").toFixed(1)} ms`, "<= 150 ms", m(SMALL, "open") <= 150);
  figure("ledger search after the pause", `${(m(LARGE, "search") - SEARCH_PAUSE_MS).toFixed(1)} ms`, "<= 20 ms", m(LARGE, "search") - SEARCH_PAUSE_MS <= 20);
  console.log(`  search work after the pause      : ${fmt(m(LARGE, "search") - SEARCH_PAUSE_MS)} against ${fmt(m(SMALL, "search") - SEARCH_PAUSE_MS)}   ratio ${searchRatio.toFixed(2)} (target <= 1.5)${verdict(searchRatio)}`);
} finally {
  await session.close();
  await server.stop();
}
