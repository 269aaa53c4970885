// The waiting-changes page, reached from the status bar: the changes saved on this computer
// that are not yet in the cloud store (waiting, refused with the last error, to retry or
// discard, or in conflict with another computer's change of the same fields, to keep either
// side's values; a change refused because another computer's record holds what it claims says
// which record, with a link to open the change's own), the store versions that changes sent
// before field-by-field merging replaced, and the cloud documents the pull could not write here.
import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { refusedChangeMessage } from "../../../book/claims";
import {
  discardChange,
  dismissConflict,
  keepMine,
  keepTheirs,
  listConflicts,
  listGivenUp,
  listWaitingChanges,
  retryChange,
  type Conflict,
  type GivenUpDocument,
  type WaitingChange,
} from "../../../cloud/outbox";
import { clashText } from "../../../cloud/saveRule";
import { nudgeSync } from "../../../cloud/syncNudge";
import { useSyncStatus, waitingChangesText, type SyncStatus } from "../../../cloud/syncStatus";
import type { DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { askToConfirm, showMessage } from "../../frame/messageBox";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";

const TABLE_NAMES: { readonly [table: string]: string } = {
  APP_LEDGER_MASTER: "Ledger",
  LOGISTICS_CONSIGNMENTS: "Shipment",
  LOGISTICS_CONSIGNMENT_ITEMS: "Shipment line",
  LOGISTICS_VEHICLES: "Vehicle",
  LOGISTICS_DRIVERS: "Driver",
  LOGISTICS_ROUTES: "Route",
  LOGISTICS_TRIPS: "Trip",
  INV_VOUCHER_MASTER: "Freight bill",
  INV_VOUCHER_ITEM: "Bill line",
  APP_AC_VOUCHER: "Receipt / Payment",
  APP_LEDGER_ACCOUNT: "Ledger entry",
  APP_PREFERENCE: "Settings",
};

const tableName = (table: string) => TABLE_NAMES[table] ?? table;

/** The page of a change's record, where there is one. */
function recordPath(table: string, id: string): string | undefined {
  const key = encodeURIComponent(id);
  if (table === "LOGISTICS_CONSIGNMENTS") return `/logistic/${key}/save`;
  if (table === "LOGISTICS_TRIPS") return `/logistic/trip/${key}/save`;
  if (table === "INV_VOUCHER_MASTER") return `/books/bill/${key}/save`;
  if (table === "APP_AC_VOUCHER") return "/books/receipt/list";
  return undefined;
}

function formatWhen(time: number): string {
  if (!time) return "—";
  return new Date(time).toLocaleString();
}

type Contents = {
  changes: WaitingChange[];
  conflicts: Conflict[];
  givenUp: GivenUpDocument[];
  /** Why the store refused a change, by change id, where a claim tells. */
  reasons: ReadonlyMap<number, string>;
};

const cell = "border-b border-gray-100 px-3 py-2 align-top";
const head = "border-b border-gray-200 px-3 py-2 text-left text-xs font-bold uppercase tracking-wide text-gray-500";

function Versions({ conflict }: { conflict: Conflict }) {
  const fields = [...new Set([...Object.keys(conflict.replaced), ...Object.keys(conflict.sent)])]
    .filter((field) => field !== "id")
    .sort();
  const shown = (record: DbRecord, field: string) => (Object.hasOwn(record, field) ? String(record[field] ?? "") : "");
  return (
    <table className="mt-2 w-full text-xs" data-conflict-versions={conflict.conflictId}>
      <thead>
        <tr>
          <th className={head}>Field</th>
          <th className={head}>Replaced version (other computer)</th>
          <th className={head}>Sent version (this computer)</th>
        </tr>
      </thead>
      <tbody>
        {fields.map((field) => {
          const differs = shown(conflict.replaced, field) !== shown(conflict.sent, field);
          return (
            <tr key={field} className={differs ? "bg-amber-50" : undefined}>
              <td className={`${cell} font-medium text-gray-600`}>{field}</td>
              <td className={cell}>{shown(conflict.replaced, field)}</td>
              <td className={cell}>{shown(conflict.sent, field)}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

/** What the page says of the last comparison with the store. */
export function agreementText(status: SyncStatus, failed: boolean): string {
  if (failed) return "The store could not be asked; try again when it can be reached.";
  if (status.agreementCheckedAt === 0) return "Not compared with the store yet on this run.";
  const when = formatWhen(status.agreementCheckedAt);
  if (status.lastAgreedAt === status.agreementCheckedAt) {
    return status.agreementDifferences === 0
      ? `Matches the store (checked ${when}).`
      : `Matches the store (checked ${when}; ${status.agreementDifferences} record${status.agreementDifferences === 1 ? "" : "s"} brought up to date).`;
  }
  return `Checked ${when}: ${status.agreementDifferences} record${status.agreementDifferences === 1 ? "" : "s"} on this computer differ from the store.`;
}

export function WaitingChanges() {
  const status = useSyncStatus();
  const [contents, setContents] = useState<Contents>({ changes: [], conflicts: [], givenUp: [], reasons: new Map() });
  const [opened, setOpened] = useState<number | undefined>(undefined);

  const load = useCallback(async () => {
    const [changes, conflicts, givenUp] = await Promise.all([listWaitingChanges(), listConflicts(), listGivenUp()]);
    const reasons = new Map<number, string>();
    for (const change of changes.filter((candidate) => candidate.state === "refused")) {
      const reason = await refusedChangeMessage(change.changeId).catch(() => undefined);
      if (reason) reasons.set(change.changeId, reason);
    }
    setContents({ changes, conflicts, givenUp, reasons });
  }, []);

  // Read again whenever the sync loop reports progress (a send, a refusal, a pull).
  useEffect(() => {
    void load();
  }, [load, status.waiting, status.refused, status.conflicts, status.lastSentAt, status.lastPullAt, status.sending]);

  const retry = async (change: WaitingChange) => {
    await retryChange(change.changeId);
    nudgeSync();
    await load();
  };
  const discard = async (change: WaitingChange) => {
    const what = `${tableName(change.tableName)} ${change.label}`.trim();
    if (!(await askToConfirm(`Discard the unsent change to ${what}? This computer shows the cloud store's version again.`))) return;
    try {
      await discardChange(change.changeId);
    } catch (error) {
      void showMessage(`The change was not discarded: the cloud store's version could not be read (${error instanceof Error ? error.message : String(error)}). Try again when the connection is back.`);
    }
    await load();
  };
  const settle = async (change: WaitingChange, keep: "mine" | "theirs") => {
    if (keep === "mine") await keepMine(change.changeId);
    else await keepTheirs(change.changeId);
    nudgeSync();
    await load();
  };
  const dismiss = async (conflict: Conflict) => {
    await dismissConflict(conflict.conflictId);
    await load();
  };

  const [checking, setChecking] = useState(false);
  const [checkFailed, setCheckFailed] = useState(false);
  // Compares this computer's rows with the store's, table by table, and repairs what differs.
  const checkNow = async () => {
    setChecking(true);
    const { checkAgreementQuietly } = await import("../../../cloud/agreement");
    setCheckFailed((await checkAgreementQuietly()) === undefined);
    setChecking(false);
    await load();
  };

  const summary = waitingChangesText(status);
  return (
    <div className="flex min-h-full flex-col gap-6 bg-gray-50 p-6" data-page="waiting-changes">
      <div>
        <h1 className="text-2xl font-bold text-gray-900">Waiting Changes</h1>
        <p className="text-sm text-gray-500" data-waiting-summary="">
          {summary === "" ? "Every change saved on this computer has been sent." : `${summary}.`}{" "}
          Last successful send: {formatWhen(status.lastSentAt)}. Last successful pull: {formatWhen(status.lastPullAt)}.
        </p>
        <div className="mt-2 flex items-center gap-3">
          <Button size="sm" variant="outline" disabled={checking} onClick={() => void checkNow()}>
            {checking ? "Checking…" : "Check now"}
          </Button>
          <span className="text-sm text-gray-600" data-agreement="">
            {agreementText(status, checkFailed)}
          </span>
        </div>
      </div>

      <Card className="shadow-sm">
        <CardHeader>
          <CardTitle>Not yet sent</CardTitle>
          <CardDescription>Saved on this computer; sent to the cloud store as soon as it answers.</CardDescription>
        </CardHeader>
        <CardContent>
          {contents.changes.length === 0 ? (
            <p className="text-sm italic text-gray-400">Nothing waits.</p>
          ) : (
            <table className="w-full text-sm" data-grid="waiting-changes">
              <thead>
                <tr>
                  <th className={head}>Table</th>
                  <th className={head}>What</th>
                  <th className={head}>Since</th>
                  <th className={head}>State</th>
                  <th className={head}>Last error / conflict</th>
                  <th className={head} />
                </tr>
              </thead>
              <tbody>
                {contents.changes.map((change) => (
                  <tr key={change.changeId} data-change={change.changeId} data-state={change.state}>
                    <td className={cell}>{tableName(change.tableName)}</td>
                    <td className={`${cell} font-medium`}>{change.label || change.recordId}</td>
                    <td className={cell}>{formatWhen(change.createdOn)}</td>
                    <td className={cell}>
                      {change.state === "refused" ? (
                        <span className="font-bold text-red-700">Refused</span>
                      ) : change.state === "conflict" ? (
                        <span className="font-bold text-red-700">Conflict</span>
                      ) : (
                        <span className="text-amber-700">Waiting</span>
                      )}
                    </td>
                    <td className={`${cell} max-w-xs break-words text-xs text-gray-500`} data-change-detail="">
                      {change.state === "conflict" ? (
                        `Changed on another computer meanwhile: ${clashText(change.clashes)}.`
                      ) : contents.reasons.has(change.changeId) ? (
                        <span className="font-medium text-red-700" data-refusal-reason="" title={change.lastError}>
                          {contents.reasons.get(change.changeId)}
                        </span>
                      ) : (
                        change.lastError || "—"
                      )}
                    </td>
                    <td className={`${cell} whitespace-nowrap text-right`}>
                      {change.state === "refused" && recordPath(change.tableName, change.recordId) !== undefined && (
                        <>
                          <Link
                            to={recordPath(change.tableName, change.recordId)!}
                            className="rounded border border-gray-300 px-2 py-1 text-xs font-medium text-blue-700 hover:bg-blue-50"
                            data-open-record=""
                          >
                            Open
                          </Link>{" "}
                        </>
                      )}
                      {change.state === "conflict" ? (
                        <>
                          <Button size="sm" variant="outline" onClick={() => void settle(change, "mine")}>
                            Keep mine
                          </Button>{" "}
                          <Button size="sm" variant="outline" onClick={() => void settle(change, "theirs")}>
                            Keep theirs
                          </Button>
                        </>
                      ) : (
                        <Button size="sm" variant="outline" onClick={() => void retry(change)}>
                          Retry
                        </Button>
                      )}{" "}
                      <Button size="sm" variant="danger" onClick={() => void discard(change)}>
                        Discard
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </CardContent>
      </Card>

      {contents.conflicts.length > 0 && (
        <Card className="shadow-sm">
          <CardHeader>
            <CardTitle>Replaced by this computer</CardTitle>
            <CardDescription>
              Another computer had changed these records in the cloud store after this computer&apos;s edit began. This
              computer&apos;s version was sent; the version it replaced is kept here. (Changes are now merged field by field
              instead, and wait for your choice when both computers changed the same field.)
            </CardDescription>
          </CardHeader>
          <CardContent>
            <ul className="flex flex-col gap-3" data-grid="conflicts">
              {contents.conflicts.map((conflict) => (
                <li key={conflict.conflictId} className="rounded border border-gray-200 bg-white p-3" data-conflict={conflict.conflictId}>
                  <div className="flex items-center justify-between gap-3 text-sm">
                    <span>
                      <span className="font-medium">
                        {tableName(conflict.tableName)} {conflict.label || conflict.recordId}
                      </span>{" "}
                      <span className="text-gray-500">— {formatWhen(conflict.detectedOn)}</span>
                    </span>
                    <span className="whitespace-nowrap">
                      <Button size="sm" variant="outline" onClick={() => setOpened(opened === conflict.conflictId ? undefined : conflict.conflictId)}>
                        {opened === conflict.conflictId ? "Hide versions" : "Show versions"}
                      </Button>{" "}
                      <Button size="sm" variant="ghost" onClick={() => void dismiss(conflict)}>
                        Dismiss
                      </Button>
                    </span>
                  </div>
                  {opened === conflict.conflictId && <Versions conflict={conflict} />}
                </li>
              ))}
            </ul>
          </CardContent>
        </Card>
      )}

      {contents.givenUp.length > 0 && (
        <Card className="shadow-sm">
          <CardHeader>
            <CardTitle>Not written on this computer</CardTitle>
            <CardDescription>Cloud documents the sync could not write into the local tables after several tries.</CardDescription>
          </CardHeader>
          <CardContent>
            <table className="w-full text-sm" data-grid="given-up">
              <thead>
                <tr>
                  <th className={head}>Table</th>
                  <th className={head}>Document</th>
                  <th className={head}>Tries</th>
                  <th className={head}>Passed on</th>
                  <th className={head}>Error</th>
                </tr>
              </thead>
              <tbody>
                {contents.givenUp.map((document) => (
                  <tr key={`${document.tableName}/${document.recordId}`}>
                    <td className={cell}>{tableName(document.tableName)}</td>
                    <td className={`${cell} font-mono text-xs`}>{document.recordId}</td>
                    <td className={cell}>{document.attempts}</td>
                    <td className={cell}>{formatWhen(document.givenUpOn)}</td>
                    <td className={`${cell} text-xs text-gray-500`}>{document.lastError}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </CardContent>
        </Card>
      )}
    </div>
  );
}
