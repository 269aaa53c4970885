// What the book does of itself once a pull has brought what the store holds: the company's
// default ledgers are shared (once per company and run; the step remembers when it is done for
// good), and LRs whose totals differ from their lines, after lines from several computers
// met, are settled. Both run only after a pull that caught up without an error, so they never
// work from half of what the store holds. The book's modules are loaded when first needed.
import type { SyncStatus } from "../../cloud/syncStatus";
import { getCompanyId } from "../../session/session";

/** The companies whose default ledgers this run has shared or tried to. */
const ledgersShared = new Set<string>();
let lastSettledPull = 0;
let settling = false;

export function afterPull(sync: SyncStatus): void {
  const companyId = getCompanyId();
  const caughtUp = sync.lastPullAt > 0 && sync.catchUp === null && sync.lastError === "" && sync.serverReachable === true;
  if (!companyId || !caughtUp) return;
  if (!ledgersShared.has(companyId)) {
    ledgersShared.add(companyId);
    void import("../../book/ledgers").then((ledgers) => ledgers.shareDefaultLedgersQuietly());
  }
  if (sync.lastPullAt !== lastSettledPull && !settling) {
    lastSettledPull = sync.lastPullAt;
    settling = true;
    void import("../../book/consignments")
      .then((consignments) => consignments.settleLrTotals())
      .catch(() => 0)
      .finally(() => (settling = false));
  }
}
