// What the book does of itself once a pull has brought what the store holds: the company's
// default ledgers are shared and its older records claim what they hold (each once per
// company and run; the steps remember when they are done for good); LRs whose totals differ
// from their lines, after lines from several computers met, are settled; and, every ten
// minutes at most, the computer's rows are compared with the store's and what differs is
// repaired (cloud/agreement.ts). All run only after a pull that caught up without an error,
// so they never work from half of what the store holds. Their modules load when first needed.
import type { SyncStatus } from "../../cloud/syncStatus";
import { getCompanyId } from "../../session/session";

/** The companies whose once-only steps this run has taken or tried to. */
const companyStepsRun = new Set<string>();
let lastSettledPull = 0;
/** The least time between two comparisons of this computer's rows with the store's. */
const AGREEMENT_EVERY_MS = 10 * 60_000;
let lastAgreementAt = 0;
let settling = false;

export function afterPull(sync: SyncStatus): void {
  const companyId = getCompanyId();
  const caughtUp = sync.lastPullAt > 0 && sync.catchUp === null && sync.lastError === "" && sync.serverReachable === true;
  if (!companyId || !caughtUp) return;
  if (!companyStepsRun.has(companyId)) {
    companyStepsRun.add(companyId);
    void import("../../book/ledgers").then((ledgers) => ledgers.shareDefaultLedgersQuietly());
    void import("../../book/claims").then((claims) => claims.makeMissingClaimsQuietly());
  }
  if (sync.lastPullAt !== lastSettledPull && !settling) {
    lastSettledPull = sync.lastPullAt;
    settling = true;
    void import("../../book/consignments")
      .then((consignments) => consignments.settleLrTotals())
      .catch(() => 0)
      .finally(() => (settling = false));
  }
  if (Date.now() - lastAgreementAt >= AGREEMENT_EVERY_MS) {
    lastAgreementAt = Date.now();
    void import("../../cloud/agreement").then((agreement) => agreement.checkAgreementQuietly());
  }
}
