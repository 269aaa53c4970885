// Page side of bench/upkeep.mjs: the document's own schema upkeep, bundled on its own and
// loaded into the real application's web view, with a request counter on the host channel
// and a baseline of trivial statements over the same channel.
import { StorageKeys, setLocalItem } from "../web/src/session/session";
import { requireCompanyDatabase } from "../web/src/db/companyDatabase";
import { runSchemaCheck } from "../web/src/db/upkeep";
import { invokeHost, setHostTransport, type HostTransport } from "../web/src/platform/host";

let requests = 0;
let channel: HostTransport | undefined;
channel = setHostTransport((request) => {
  requests += 1;
  return channel!(request);
});

type Timed = { ms: number; requests: number };

async function timed(work: () => Promise<unknown>): Promise<Timed> {
  const before = requests;
  const start = performance.now();
  await work();
  return { ms: performance.now() - start, requests: requests - before };
}

// The upkeep logs every statement; the timings include that, as in the application.
(globalThis as { haulvaneUpkeepBench?: object }).haulvaneUpkeepBench = {
  async upkeep(companyId: string): Promise<Timed> {
    setLocalItem(StorageKeys.SOFT_USER, { id: "bench-user", companyId });
    return timed(runSchemaCheck);
  },
  /** `count` awaited one-row selects on the company's database, one after the other. */
  async baseline(companyId: string, count: number): Promise<Timed> {
    setLocalItem(StorageKeys.SOFT_USER, { id: "bench-user", companyId });
    const db = await requireCompanyDatabase();
    return timed(async () => {
      for (let i = 0; i < count; i++) await db.select("SELECT 1 AS one");
    });
  },
  version: () => invokeHost("app.version"),
};
