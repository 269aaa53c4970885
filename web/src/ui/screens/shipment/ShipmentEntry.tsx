// The shipment entry page: one lorry receipt with its parties, item lines, route, payment mode
// and charges, its running totals, the save and the printed note.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { WAITING_SAVE_MESSAGE } from "../../../cloud/saveRule";
import { errorText, type DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardHeader, CardTitle } from "../../frame/controls/Card";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { LedgerPicker } from "../ledger/LedgerPicker";
import { ConsignmentNote } from "./ConsignmentNote";
import { ShipmentItemsTable } from "./ShipmentItemsTable";
import {
  formatAmount,
  formatCount,
  getConsignmentById,
  itemsTotal,
  lrDateFromInput,
  lrDateInputValue,
  newConsignment,
  parseAmount,
  paymentModes,
  saveConsignment,
  shipmentProblem,
  withConsignmentId,
  withTotals,
} from "./shipmentData";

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

export function ShipmentEntry() {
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

  useEffect(() => {
    if (routeId === justSaved.current) return;
    justSaved.current = undefined;
    setNotice("");
    setRemovedLines([]);
    if (routeId === "0") {
      setConsignment(newConsignment());
      setItems([]);
      setStoredLineIds(new Set());
      return;
    }
    let current = true;
    void getConsignmentById(routeId).then((stored) => {
      if (!current || !stored) return;
      console.log("Consignment opened:", routeId);
      setConsignment(stored.consignment);
      setItems(stored.items);
      setStoredLineIds(new Set(stored.items.map((line) => String(line.id))));
    });
    return () => {
      current = false;
    };
  }, [routeId]);

  const edit = (change: (previous: DbRecord) => DbRecord) => {
    setNotice("");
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

  const changeOtherCharges = (value: string) => edit((previous) => withTotals({ ...previous, otherCharges: value }, items));

  const save = async () => {
    if (saving) return;
    const problem = shipmentProblem(consignment, items);
    if (problem) {
      window.alert(problem);
      return;
    }
    setSaving(true);
    try {
      let record: DbRecord;
      try {
        // The id is taken first and kept, so a save repeated after a failure rewrites the same
        // consignment rather than leaving a second one in the cloud.
        record = await withConsignmentId(consignment);
      } catch (error) {
        console.log("Error saving logistics shipment:", errorText(error));
        window.alert(SAVE_FAILED_MESSAGE);
        return;
      }
      const id = String(record.id);
      setConsignment((previous) => ({ ...previous, id }));
      const removed = removedLines;
      const result = await saveConsignment(record, items, removed);
      if (result === 0) {
        window.alert(SAVE_FAILED_MESSAGE);
        return;
      }
      console.log("Shipment saved:", id);
      // Fields typed while the save ran stay as typed; the stored ids and stamps are taken over.
      const saved = result.consignment;
      setConsignment((previous) => ({
        ...previous,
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
      if (result.queued) window.alert(WAITING_SAVE_MESSAGE);
      setNotice(result.queued ? WAITING_SAVE_MESSAGE : `Shipment saved (LR ${String(record.lrNo ?? "")}).`);
      if (routeId !== id) {
        justSaved.current = id;
        void navigate(`/logistic/${id}/save`, { replace: true });
      }
    } catch (error) {
      console.log("Save error:", errorText(error));
      window.alert("An error occurred while saving.");
    } finally {
      setSaving(false);
    }
  };

  // Ctrl+S saves from anywhere on the page.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void save();
    }
  };

  // A first save moves the route to the saved id, so the route tells a stored consignment.
  const editing = routeId !== "" && routeId !== "0";

  return (
    <div className="flex h-full flex-col bg-gray-100" data-page="ShipmentEntry" onKeyDown={onKeyDown}>
      <div className="flex flex-wrap items-end justify-between gap-4 border-b border-gray-200 bg-white px-6 py-4 shadow-sm">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">{editing ? "Edit Shipment" : "Create Shipment"}</h1>
          <p className="text-xs tracking-wider text-gray-500 uppercase">Lorry Receipt (LR) Entry</p>
        </div>
        <div className="flex gap-4">
          <div className="w-40">
            <span className={caption}>LR Number</span>
            <TextField
              aria-label="LR Number"
              placeholder="Enter LR No..."
              className="text-lg font-bold"
              fullWidth
              autoFocus={!editing}
              value={String(consignment.lrNo ?? "")}
              onChange={(event) => setField("lrNo", event.target.value)}
            />
          </div>
          <div className="w-40">
            <span className={caption}>LR Date</span>
            <TextField
              type="date"
              aria-label="LR Date"
              fullWidth
              required
              value={lrDateInputValue(consignment.lrDate)}
              onChange={(event) => setField("lrDate", lrDateFromInput(event.target.value))}
            />
          </div>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-[1150px] flex-col gap-4 p-4">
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
              <ShipmentItemsTable items={items} onItemsChange={changeItems} />
            </CardContent>
          </Card>

          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            <Card>
              <CardHeader className="px-4 pt-4 pb-2">
                <CardTitle className="text-base">Route &amp; Trip</CardTitle>
              </CardHeader>
              <CardContent className="flex flex-col gap-3 px-4 pb-4">
                <TextField
                  label="Route Name"
                  placeholder="e.g. Delhi to Mumbai"
                  fullWidth
                  value={String(consignment.routeName ?? "")}
                  onChange={(event) => setField("routeName", event.target.value)}
                />
                <div className="grid grid-cols-2 gap-3">
                  <div className="flex flex-col">
                    <label htmlFor="shipment-payment-mode" className="hv-field-label">
                      Payment Mode
                    </label>
                    <select
                      id="shipment-payment-mode"
                      className="hv-input"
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
                  <TextField
                    type="number"
                    label="Other Charges"
                    fullWidth
                    value={consignment.otherCharges === 0 || consignment.otherCharges === null ? "" : String(consignment.otherCharges ?? "")}
                    placeholder="0.00"
                    onChange={(event) => changeOtherCharges(event.target.value)}
                  />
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
        <Button onClick={() => window.print()}>Print</Button>
        <Button isLoading={saving} onClick={() => void save()}>
          Save Shipment
        </Button>
      </div>

      <ConsignmentNote consignment={consignment} items={items} />
    </div>
  );
}
