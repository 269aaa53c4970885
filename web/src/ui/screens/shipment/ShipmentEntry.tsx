// The shipment entry page: one lorry receipt with its parties, item lines, route, payment mode
// and charges, its running totals, the save and the printed note.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { saveNotice } from "../../../cloud/saveRule";
import { errorText, type DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardHeader, CardTitle } from "../../frame/controls/Card";
import { Dialog } from "../../frame/controls/Dialog";
import { askToConfirm, showMessage } from "../../frame/messageBox";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { LedgerPicker } from "../common/LedgerPicker";
import { DateField, DayDialog, FieldCheckScope, NumberField, useFieldChecks, type FieldChecks } from "../common/TypedFields";
import { RoutePicker } from "../common/RoutePicker";
import { RecordConflict } from "../common/RecordConflict";
import { resolveShipmentRoute } from "../../../book/routes";
import { isClaimRefusal } from "../../../book/claims";
import { TripStatusBadge } from "../common/TripStatusBadge";
import { ConsignmentNote } from "./ConsignmentNote";
import {
  CONSIGNMENTS,
  LR_CANCELLED,
  LR_DELIVERED,
  billHoldingLr,
  type HoldingBill,
  isClosedLr,
  lrStatusOf,
  stateFields,
  withStoredState,
  LR_SERIES,
  getNumberPrefix,
  lrNumberProblem,
  proposeNumber,
  setNumberPrefix,
  formatAmount,
  formatCount,
  getConsignmentById,
  itemsTotal,
  lrDateText,
  newConsignment,
  parseAmount,
  paymentModes,
  saveLr,
  shipmentProblem,
  withConsignmentId,
  withTotals,
  lrChecks,
} from "../../../book/consignments";
import { loadNoteDetails, noNoteDetails, noteCopies, type NoteCopy, type NoteDetails } from "../../../book/trips";
import { ShipmentItemsTable } from "./ShipmentItemsTable";
import { clearedToSave } from "../common/checkFindings";

export const SAVE_FAILED_MESSAGE = "Failed to save shipment. Please try again.";

type Party = { label: string; idField: string; nameField: string; placeholder: string };
const parties: readonly Party[] = [
  { label: "Consignor", idField: "consignorId", nameField: "consignorName", placeholder: "Select Consignor..." },
  { label: "Consignee", idField: "consigneeId", nameField: "consigneeName", placeholder: "Select Consignee..." },
  {
    label: "Billing Party",
    idField: "billingPartyId",
    nameField: "billingPartyName",
    placeholder: "Select Billing Party...",
  },
];

const caption = "mb-1 block text-[10px] font-bold tracking-wider text-gray-500 uppercase";

function SummaryLine({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between py-1 text-sm text-gray-600">
      <span>{label}</span>
      {children}
    </div>
  );
}

/** The page, its number and date fields reporting to the checks its save asks. */
export function ShipmentEntry() {
  const checks = useFieldChecks();
  return (
    <FieldCheckScope checks={checks}>
      <ShipmentEntryPage checks={checks} />
    </FieldCheckScope>
  );
}

function ShipmentEntryPage({ checks }: { checks: FieldChecks }) {
  const routeId = useRouteParams().id ?? "0";
  const navigate = useNavigate();
  const [consignment, setConsignment] = useState<DbRecord>(() => newConsignment());
  const [items, setItems] = useState<DbRecord[]>([]);
  // Lines that are stored (loaded or saved from this page), and the stored lines taken off the
  // page since: the next save writes those inactive so that they leave the consignment.
  const [storedLineIds, setStoredLineIds] = useState<ReadonlySet<string>>(() => new Set());
  const [removedLines, setRemovedLines] = useState<DbRecord[]>([]);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState("");
  // The id this page has just saved and moved its route to: its state is already that record.
  const justSaved = useRef<string>(undefined);
  // Whether the page holds changes not yet saved (a new LR always counts as changed).
  const [dirty, setDirty] = useState(false);
  // The state fields this page changed itself; the others are taken from the stored row at
  // save, since a trip may have moved the LR while the page was open.
  const statusEdited = useRef(false);
  // Set once the clerk types in the LR number: a proposal arriving later leaves it alone.
  const lrNumberTyped = useRef(false);
  const [asking, setAsking] = useState<"delivered" | "print" | "prefix" | undefined>();
  const [prefixText, setPrefixText] = useState("");
  const [printCopies, setPrintCopies] = useState<readonly NoteCopy[]>(noteCopies);
  const [chosenCopies, setChosenCopies] = useState<ReadonlySet<NoteCopy>>(() => new Set(noteCopies));
  const [noteDetails, setNoteDetails] = useState<NoteDetails>(noNoteDetails);
  const [printRequest, setPrintRequest] = useState(0);
  // The active bill the stored LR is on: its freight, lines, parties and cancellation are locked.
  const [billedOn, setBilledOn] = useState<HoldingBill | undefined>();

  // Moves on when a choice on a conflict of this LR changed its rows: the page loads it again.
  const [loadedAgain, setLoadedAgain] = useState(0);
  useEffect(() => {
    if (routeId === justSaved.current) return;
    justSaved.current = undefined;
    setNotice("");
    setRemovedLines([]);
    statusEdited.current = false;
    lrNumberTyped.current = false;
    setDirty(false);
    setBilledOn(undefined);
    if (routeId === "0") {
      setConsignment(newConsignment());
      setItems([]);
      setStoredLineIds(new Set());
      return proposeLrNumber();
    }
    let current = true;
    void getConsignmentById(routeId).then((stored) => {
      if (!current || !stored) return;
      console.log("Consignment opened:", routeId);
      setConsignment(stored.consignment);
      setItems(stored.items);
      setStoredLineIds(new Set(stored.items.map((line) => String(line.id))));
    });
    billHoldingLr(routeId).then(
      (bill) => {
        if (current) setBilledOn(bill);
      },
      (error: unknown) => console.log("Failed to read the LR's bill:", errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [routeId, loadedAgain]);

  const edit = (change: (previous: DbRecord) => DbRecord) => {
    setNotice("");
    setDirty(true);
    setConsignment(change);
  };
  const setField = (field: string, value: string | number) => edit((previous) => ({ ...previous, [field]: value }));

  const changeItems = (next: DbRecord[]) => {
    const kept = new Set(next.map((line) => String(line.id)));
    const dropped = items.filter((line) => !kept.has(String(line.id)) && storedLineIds.has(String(line.id)));
    if (dropped.length > 0) setRemovedLines((previous) => [...previous, ...dropped]);
    setItems(next);
    edit((previous) => withTotals(previous, next));
  };

  const changeCharge = (field: string, value: number | null) => edit((previous) => withTotals({ ...previous, [field]: value ?? 0 }, items));

  /** Saves the page's LR (with `changes` applied); true once it is stored. */
  const save = async (changes: DbRecord = {}): Promise<boolean> => {
    if (saving) return false;
    const pageRecord = { ...consignment, ...changes };
    const problem = checks.refusal() ?? shipmentProblem(pageRecord, items);
    if (problem) {
      void showMessage(problem);
      return false;
    }
    // A cancel is never held up by what the LR says; every other save is checked.
    if (changes.deliveryStatus !== LR_CANCELLED) {
      setSaving(true);
      const cleared = await clearedToSave(lrChecks(pageRecord, items)).finally(() => setSaving(false));
      if (!cleared) return false;
    }
    setSaving(true);
    try {
      const taken = await lrNumberProblem(String(pageRecord.lrNo ?? ""), String(pageRecord.id ?? ""));
      if (taken) {
        void showMessage(taken);
        return false;
      }
      let record: DbRecord;
      try {
        // The id is taken first and kept, so a save repeated after a failure rewrites the same
        // consignment rather than leaving a second one in the cloud.
        record = await withConsignmentId(await withStoredState(pageRecord, statusEdited.current));
        const route = await resolveShipmentRoute(String(record.routeId ?? ""), String(record.routeName ?? ""));
        record = { ...record, routeId: route?.routeId ?? "", routeName: route?.routeName ?? "" };
      } catch (error) {
        console.log("Error saving logistics shipment:", errorText(error));
        void showMessage(SAVE_FAILED_MESSAGE);
        return false;
      }
      const id = String(record.id);
      setConsignment((previous) => ({ ...previous, id }));
      const removed = removedLines;
      const result = await saveLr(record, items, removed);
      if (result === 0) {
        void showMessage(SAVE_FAILED_MESSAGE);
        return false;
      }
      console.log("Shipment saved:", id);
      // Fields typed while the save ran stay as typed; the stored ids and stamps are taken over.
      const saved = result.consignment;
      setConsignment((previous) => ({
        ...previous,
        ...changes,
        ...stateFields(saved),
        routeId: saved.routeId,
        routeName: saved.routeName,
        id,
        cid: saved.cid,
        createOn: saved.createOn,
        updateOn: saved.updateOn,
        isActive: "Y",
      }));
      const savedLines = new Map(result.items.map((line) => [String(line.id), line]));
      setItems((previous) =>
        previous.map((line) => {
          const stored = savedLines.get(String(line.id));
          return stored
            ? { ...line, lrId: id, createOn: stored.createOn, updateOn: stored.updateOn, isActive: "Y" }
            : line;
        }),
      );
      setStoredLineIds((previous) => new Set([...previous, ...savedLines.keys()]));
      setRemovedLines((previous) => previous.filter((line) => !removed.includes(line)));
      const notice = saveNotice({ queued: result.queued === true, conflict: result.conflict });
      if (notice !== "") void showMessage(notice);
      setNotice(notice || `Shipment saved (LR ${String(record.lrNo ?? "")}).`);
      setDirty(false);
      statusEdited.current = false;
      if (routeId !== id) {
        justSaved.current = id;
        void navigate(`/logistic/${id}/save`, { replace: true });
      }
      return true;
    } catch (error) {
      console.log("Save error:", errorText(error));
      // Another LR has the number in the store, or a bill holds the LR: the message names it.
      void showMessage(isClaimRefusal(error) ? errorText(error) : "An error occurred while saving.");
      if (isClaimRefusal(error) && String(pageRecord.id ?? "") !== "") {
        billHoldingLr(String(pageRecord.id)).then(setBilledOn, () => undefined);
      }
      return false;
    } finally {
      setSaving(false);
    }
  };

  /** Proposes the next number of this PC's series for a new LR, unless one was typed meanwhile. */
  function proposeLrNumber(replacing?: string): () => void {
    let current = true;
    proposeNumber(LR_SERIES).then(
      (number) => {
        if (!current || (lrNumberTyped.current && replacing === undefined)) return;
        setConsignment((previous) =>
          String(previous.lrNo ?? "") === "" || previous.lrNo === replacing ? { ...previous, lrNo: number } : previous,
        );
      },
      (error: unknown) => console.log("No LR number proposed:", errorText(error)),
    );
    return () => {
      current = false;
    };
  }

  const setStatus = (changes: DbRecord) => {
    statusEdited.current = true;
    void save(changes);
  };

  // "Print" saves an unsaved or changed LR first; the paper shows what is stored.
  const print = async () => {
    setAsking(undefined);
    const copies = noteCopies.filter((copy) => chosenCopies.has(copy));
    if (copies.length === 0) return;
    if (dirty || String(consignment.id ?? "") === "") {
      const saved = await save();
      if (!saved) {
        void showMessage("The LR was not printed: it must be saved first.");
        return;
      }
    }
    setNoteDetails(await loadNoteDetails(consignment));
    setPrintCopies(copies);
    setPrintRequest((count) => count + 1);
  };

  useEffect(() => {
    if (printRequest === 0) return;
    // Once the copies are drawn.
    const frame = requestAnimationFrame(() => window.print());
    return () => cancelAnimationFrame(frame);
  }, [printRequest]);

  // Ctrl+S saves from anywhere on the page.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void save();
    }
  };

  const status = lrStatusOf(consignment.deliveryStatus);
  const stored = String(consignment.id ?? "") !== "";

  // A first save moves the route to the saved id, so the route tells a stored consignment.
  const editing = routeId !== "" && routeId !== "0";
  const locked = billedOn !== undefined;

  return (
    <div className="flex h-full flex-col bg-gray-100" data-page="ShipmentEntry" onKeyDown={onKeyDown}>
      <div className="flex flex-wrap items-end justify-between gap-4 border-b border-gray-200 bg-white px-6 py-4 shadow-sm">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">{editing ? "Edit Shipment" : "Create Shipment"}</h1>
          <p className="text-xs tracking-wider text-gray-500 uppercase">Lorry Receipt (LR) Entry</p>
        </div>
        <div className="flex gap-4">
          <div className="w-44">
            <span className={`${caption} flex justify-between`}>
              LR Number
              <button
                type="button"
                className="cursor-pointer font-bold text-[#006565] normal-case hover:underline"
                title="The prefix of this PC's LR and trip numbers"
                onClick={() => {
                  setPrefixText(getNumberPrefix());
                  setAsking("prefix");
                }}
              >
                Series {getNumberPrefix()}
              </button>
            </span>
            <TextField
              aria-label="LR Number"
              placeholder="Enter LR No..."
              className="text-lg font-bold"
              fullWidth
              autoFocus={!editing}
              value={String(consignment.lrNo ?? "")}
              onChange={(event) => {
                lrNumberTyped.current = true;
                setField("lrNo", event.target.value);
              }}
            />
          </div>
          <div className="w-40">
            <span className={caption}>LR Date</span>
            <DateField label="LR Date" captionHidden required value={consignment.lrDate} onChange={(value) => setField("lrDate", value ?? 0)} />
          </div>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-[1150px] flex-col gap-4 p-4">
          {editing && <RecordConflict table={CONSIGNMENTS} id={routeId} onSettled={() => setLoadedAgain((count) => count + 1)} />}
          {billedOn && (
            <div role="note" className="border border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900" data-shipment="bill-lock">
              On bill <b>{billedOn.vchNo}</b>: its freight, item lines and parties are locked and it cannot be cancelled.
              Cancel the bill first (a credit note is made where its period is locked). Delivery and the other details stay open.
            </div>
          )}
          <Card>
            <CardHeader className="border-b border-gray-200 bg-gray-50 px-4 py-3">
              <CardTitle className="text-xs font-bold tracking-wider text-gray-500 uppercase">Party Details</CardTitle>
            </CardHeader>
            <CardContent className="grid grid-cols-1 gap-4 p-4 md:grid-cols-3">
              {parties.map((party) => (
                <LedgerPicker
                  key={party.idField}
                  id={`shipment-${party.idField}`}
                  label={party.label}
                  placeholder={party.placeholder}
                  selectedName={String(consignment[party.nameField] ?? "")}
                  disabled={locked}
                  value={String(consignment[party.idField] ?? "")}
                  onChange={(ledger) =>
                    edit((previous) => ({
                      ...previous,
                      [party.idField]: ledger ? String(ledger.id ?? "") : "",
                      [party.nameField]: ledger ? String(ledger.ledgerName ?? "") : "",
                    }))
                  }
                />
              ))}
            </CardContent>
          </Card>

          <Card>
            <CardContent className="p-4">
              {/* A disabled fieldset makes every input and button of the lines read-only. */}
              <fieldset disabled={locked} className="min-w-0" title={billedOn ? `On bill ${billedOn.vchNo}` : undefined}>
                <ShipmentItemsTable items={items} onItemsChange={changeItems} />
              </fieldset>
            </CardContent>
          </Card>

          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            <Card>
              <CardHeader className="px-4 pt-4 pb-2">
                <CardTitle className="text-base">Route &amp; Trip</CardTitle>
              </CardHeader>
              <CardContent className="flex flex-col gap-3 px-4 pb-4">
                <RoutePicker
                  label="Route Name"
                  placeholder="e.g. Delhi to Mumbai"
                  routeId={String(consignment.routeId ?? "")}
                  routeName={String(consignment.routeName ?? "")}
                  onChange={(route) => edit((previous) => ({ ...previous, ...route }))}
                />
                <div className="grid grid-cols-2 gap-3">
                  <NumberField label="Freight" placeholder="0.00" zeroAsEmpty disabled={locked} value={consignment.freightAmount} onChange={(value) => changeCharge("freightAmount", value)} />
                  <NumberField label="Insurance" placeholder="0.00" zeroAsEmpty disabled={locked} value={consignment.insuranceAmount} onChange={(value) => changeCharge("insuranceAmount", value)} />
                </div>
                <div className="grid grid-cols-2 gap-3">
                  <div className="flex flex-col">
                    <label htmlFor="shipment-payment-mode" className="hv-field-label">
                      Payment Mode
                    </label>
                    <select
                      id="shipment-payment-mode"
                      className="hv-input"
                      disabled={locked}
                      value={String(consignment.paymentMode ?? "")}
                      onChange={(event) => setField("paymentMode", event.target.value)}
                    >
                      {paymentModes.map((mode) => (
                        <option key={mode} value={mode}>
                          {mode}
                        </option>
                      ))}
                    </select>
                  </div>
                  <NumberField label="Other Charges" placeholder="0.00" zeroAsEmpty disabled={locked} value={consignment.otherCharges} onChange={(value) => changeCharge("otherCharges", value)} />
                </div>
              </CardContent>
            </Card>

            <Card className="bg-gray-50" data-shipment="summary">
              <CardHeader className="px-4 pt-4 pb-2">
                <CardTitle className="text-base">Financial Summary</CardTitle>
              </CardHeader>
              <CardContent className="px-4 pb-4">
                <SummaryLine label="Item Total Amount:">
                  <span data-summary="itemTotal">{formatAmount(itemsTotal(items))}</span>
                </SummaryLine>
                {parseAmount(consignment.freightAmount) !== 0 && (
                  <SummaryLine label="Add: Freight:">
                    <span data-summary="freight">{formatAmount(consignment.freightAmount)}</span>
                  </SummaryLine>
                )}
                {parseAmount(consignment.insuranceAmount) !== 0 && (
                  <SummaryLine label="Add: Insurance:">
                    <span data-summary="insurance">{formatAmount(consignment.insuranceAmount)}</span>
                  </SummaryLine>
                )}
                <SummaryLine label="Add: Other Charges:">
                  <span data-summary="otherCharges">{formatAmount(consignment.otherCharges)}</span>
                </SummaryLine>
                <div className="flex items-baseline justify-between py-2">
                  <span className="font-semibold text-gray-800">Grand Total:</span>
                  <span className="text-2xl font-black text-blue-700" data-summary="grandTotal">
                    {formatAmount(consignment.totalAmount)}
                  </span>
                </div>
                <div className="mt-2 grid grid-cols-2 border-t border-gray-300 pt-3 text-center">
                  <div>
                    <div className="text-[10px] font-bold tracking-wider text-gray-500 uppercase">Total Qty</div>
                    <div className="text-lg font-bold" data-summary="totalQty">
                      {formatCount(parseAmount(consignment.totalQty))}
                    </div>
                  </div>
                  <div>
                    <div className="text-[10px] font-bold tracking-wider text-gray-500 uppercase">Total Weight</div>
                    <div className="text-lg font-bold" data-summary="totalWeight">
                      {formatAmount(consignment.totalWeightKg)} Kg
                    </div>
                  </div>
                </div>
              </CardContent>
            </Card>
          </div>
        </div>
      </div>

      <div className="flex items-center justify-end gap-3 border-t border-gray-200 bg-white px-6 py-3 shadow-[0_-1px_3px_rgba(0,0,0,0.05)]">
        <span role="status" className="mr-auto text-sm font-medium text-green-700" data-shipment="notice">
          {notice}
        </span>
        <span className="flex items-center gap-2 text-xs text-gray-500" data-shipment="status">
          <TripStatusBadge status={status} />
          {parseAmount(consignment.loadingDate) !== 0 && <span>Loaded {lrDateText(consignment.loadingDate)}</span>}
          {parseAmount(consignment.deliveryDate) !== 0 && <span>Delivered {lrDateText(consignment.deliveryDate)}</span>}
        </span>
        {stored && !isClosedLr(status) && (
          <>
            <Button
              variant="ghost"
              className="text-red-600"
              disabled={saving || locked}
              title={billedOn ? `On bill ${billedOn.vchNo}: cancel the bill first` : undefined}
              onClick={() => {
                void askToConfirm("Cancel this LR?").then((yes) => {
                  if (yes) setStatus({ deliveryStatus: LR_CANCELLED });
                });
              }}
            >
              Cancel LR
            </Button>
            <Button
              variant="secondary"
              disabled={saving}
              onClick={() => setAsking("delivered")}
            >
              Mark Delivered
            </Button>
          </>
        )}
        <Button onClick={() => setAsking("print")}>Print</Button>
        <Button isLoading={saving} onClick={() => void save()}>
          Save Shipment
        </Button>
      </div>

      {asking === "delivered" && (
        <DayDialog
          title="Mark Delivered"
          confirmLabel="Delivered"
          label="Delivery Date"
          onCancel={() => setAsking(undefined)}
          onConfirm={(day) => {
            setAsking(undefined);
            setStatus({ deliveryStatus: LR_DELIVERED, deliveryDate: day });
          }}
        />
      )}
      {asking === "print" && (
        <Dialog title="Print LR" confirmLabel="Print" onCancel={() => setAsking(undefined)} onConfirm={() => void print()}>
          <p className="text-sm text-gray-600">Copies to print, each on its own page:</p>
          {noteCopies.map((copy) => (
            <label key={copy} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={chosenCopies.has(copy)}
                onChange={(event) =>
                  setChosenCopies((current) => {
                    const next = new Set(current);
                    if (event.target.checked) next.add(copy);
                    else next.delete(copy);
                    return next;
                  })
                }
              />
              {copy} Copy
            </label>
          ))}
        </Dialog>
      )}
      {asking === "prefix" && (
        <Dialog
          title="Number Series"
          confirmLabel="Save"
          onCancel={() => setAsking(undefined)}
          onConfirm={() => {
            const before = String(consignment.lrNo ?? "");
            const proposed = `${getNumberPrefix()}-`;
            if (!setNumberPrefix(prefixText)) {
              void showMessage("The prefix is 1 to 5 letters or digits, e.g. NGP: a bill number (NGP/26-27/1) has at most 16 characters");
              return;
            }
            setAsking(undefined);
            // A new LR still holding the old proposal gets one of the new series.
            if (!stored && before.startsWith(proposed)) proposeLrNumber(before);
          }}
        >
          <p className="text-sm text-gray-600">
            The prefix of the LR and trip numbers this PC proposes. Give each PC its own, so two PCs never
            propose the same number.
          </p>
          <TextField
            label="Prefix on this PC"
            fullWidth
            autoFocus
            className="uppercase"
            value={prefixText}
            onChange={(event) => setPrefixText(event.target.value)}
          />
        </Dialog>
      )}

      <ConsignmentNote consignment={consignment} items={items} copies={printCopies} details={noteDetails} />
    </div>
  );
}
