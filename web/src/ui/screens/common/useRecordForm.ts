// The state of a record form that returns to its list once saved (drivers, routes): the record
// loaded by the page's id (or a new one for "0"), its fields set one at a time, and the save
// that checks it (its typed fields first: a number or day that does not read stops it), writes
// it, and reports a failure in the message box (and a save that waits on this computer, or met
// another computer's change of the same fields, in it too).
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { changeNotice } from "../../../cloud/saveRule";
import type { DbRecord, SqlValue } from "../../../db/record";
import { showMessage } from "../../frame/messageBox";
import { useFieldChecks } from "./TypedFields";

export type RecordFormParts = {
  /** The id in the page's address: "0" or none for a new record. */
  routeId: string | undefined;
  newRecord(): DbRecord;
  getById(id: string): Promise<DbRecord | undefined>;
  /** What keeps the record from being saved, or nothing. */
  problem(record: DbRecord): string | undefined;
  /** Writes the record; 0 when it could not be saved. */
  save(record: DbRecord): Promise<string | 0>;
  failureMessage: string;
  listPath: string;
  /** The record's table: a save that did not reach the store says why. */
  table: string;
};

export function useRecordForm(parts: RecordFormParts) {
  const { routeId, newRecord, getById } = parts;
  const navigate = useNavigate();
  const checks = useFieldChecks();
  const editing = routeId !== undefined && routeId !== "" && routeId !== "0";
  const [record, setRecord] = useState<DbRecord>(newRecord);
  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  // Guards against a second save started before the busy button has been drawn.
  const savingNow = useRef(false);

  // The id whose record the page holds: a new record to begin with, so the first drawing of a
  // new form is not reset under the typist's fingers.
  const shownId = useRef(editing ? undefined : routeId);

  useEffect(() => {
    if (!editing || routeId === undefined) {
      if (shownId.current !== routeId) setRecord(newRecord());
      shownId.current = routeId;
      setLoading(false);
      return;
    }
    shownId.current = routeId;
    let shown = true;
    setLoading(true);
    void getById(routeId).then((row) => {
      if (!shown) return;
      if (row) setRecord(row);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [editing, routeId, newRecord, getById]);

  const setField = (field: string, value: SqlValue) => setRecord((current) => ({ ...current, [field]: value }));

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (savingNow.current) return;
    const problem = checks.refusal() ?? parts.problem(record);
    if (problem) {
      showMessage(problem);
      return;
    }
    savingNow.current = true;
    setSaving(true);
    try {
      const id = await parts.save(record);
      if (id === 0) {
        showMessage(parts.failureMessage);
        return;
      }
      const notice = await changeNotice(parts.table, id);
      if (notice !== "") showMessage(notice);
      void navigate(parts.listPath);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  return { record, setField, editing, loading, saving, save, navigate, checks };
}
