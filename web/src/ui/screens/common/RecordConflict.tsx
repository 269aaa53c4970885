// The notice a record's page shows while a change of that record waits on this computer as a
// conflict: the fields another computer changed too, with both values, and the same two choices
// as the waiting-changes page. Nothing shows while no conflict holds the record.
import { useCallback, useEffect, useState } from "react";
import { changeHolding, keepMine, keepTheirs, type WaitingChange } from "../../../cloud/outbox";
import { clashText } from "../../../cloud/saveRule";
import { nudgeSync } from "../../../cloud/syncNudge";
import { useSyncStatus } from "../../../cloud/syncStatus";
import { Button } from "../../frame/controls/Button";

type Props = {
  table: string;
  id: string;
  /** Called after a choice: the page loads the record again (keep theirs changes its values here). */
  onSettled?: () => void;
};

export function RecordConflict({ table, id, onSettled }: Props) {
  const [change, setChange] = useState<WaitingChange | undefined>(undefined);
  const status = useSyncStatus();
  const load = useCallback(async () => {
    if (id === "" || id === "0") return setChange(undefined);
    const holding = await changeHolding(table, id);
    setChange(holding?.state === "conflict" ? holding : undefined);
  }, [table, id]);

  useEffect(() => {
    void load();
  }, [load, status.conflicts, status.lastSentAt, status.lastPullAt]);

  if (change === undefined) return null;
  const settle = async (keep: "mine" | "theirs") => {
    if (keep === "mine") await keepMine(change.changeId);
    else await keepTheirs(change.changeId);
    nudgeSync();
    await load();
    onSettled?.();
  };
  return (
    <div role="alert" className="mb-4 rounded border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-800" data-record-conflict="">
      <p className="font-medium" data-record-conflict-text="">
        Changed on another computer meanwhile: {clashText(change.clashes)}.
      </p>
      <div className="mt-2 flex gap-2">
        <Button size="sm" variant="outline" onClick={() => void settle("mine")}>
          Keep mine
        </Button>
        <Button size="sm" variant="outline" onClick={() => void settle("theirs")}>
          Keep theirs
        </Button>
      </div>
    </div>
  );
}
