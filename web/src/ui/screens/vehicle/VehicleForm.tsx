// The form of one vehicle: a new one at "/logistic/vehicle/0/save", a stored one at
// "/logistic/vehicle/:id/save". Saving writes the vehicle to the cloud store and then to the
// local table, confirms in a message box and returns to the fleet list. The number is shown in
// the usual grouping ("MH 14 GU 7788") once typed, and a number the fleet has already (spaces,
// hyphens and case aside) is refused. A vehicle is deactivated (or activated again) here, and
// kept so by its saves: a deactivated one is not offered on new trips.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { changeNotice } from "../../../cloud/saveRule";
import type { DbRecord, SqlValue } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { cx } from "../../frame/controls/classNames";
import { formatDateTime } from "../../../book/common";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { SectionCard, textValue } from "../common/FormParts";
import { DateField, FieldCheckScope, NumberField, useFieldChecks } from "../common/TypedFields";
import { showMessage } from "../../frame/messageBox";
import {
  EXPIRY_WARNING_DAYS,
  daysUntil,
  expiryState,
  formatVehicleNo,
  getVehicleById,
  hasDate,
  newVehicle,
  saveVehicle,
  VEHICLES_TABLE,
  vehicleDateFields,
  vehicleNoKey,
  vehicleNoProblem,
  vehicleTypes,
} from "../../../book/fleet";

export const VEHICLE_LIST_PATH = "/logistic/vehicle/list";

/** The note under an expiry date: red once it has passed, amber while it runs out within a month. */
function expiryNote(value: SqlValue | undefined, now: number): { error?: string; warning?: string } {
  const state = expiryState(value, now);
  if (state === "expired") return { error: "Expired" };
  if (state !== "due" || !hasDate(value)) return {};
  const days = daysUntil(value, now);
  return { warning: days === 0 ? "Expires today" : days === 1 ? "Expires tomorrow" : `Expires in ${days} days` };
}

function VehicleFormPage({ routeId }: { routeId: string | undefined }) {
  const navigate = useNavigate();
  const editing = routeId !== undefined && routeId !== "" && routeId !== "0";
  const [vehicle, setVehicle] = useState<DbRecord>(newVehicle);
  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  // Guards against a second save started before the busy button has been drawn (a quick
  // second Enter or click).
  const savingNow = useRef(false);
  const checks = useFieldChecks();

  useEffect(() => {
    if (!editing || routeId === undefined) return;
    let shown = true;
    setLoading(true);
    void getVehicleById(routeId).then((row) => {
      if (!shown) return;
      if (row) setVehicle(row);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [editing, routeId]);

  const setField = (field: string, value: SqlValue) => setVehicle((current) => ({ ...current, [field]: value }));

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (savingNow.current) return;
    const refused = checks.refusal() ?? (vehicleNoKey(textValue(vehicle.vehicleNo)) === "" ? "Vehicle Number is required" : undefined);
    if (refused) {
      void showMessage(refused);
      return;
    }
    savingNow.current = true;
    setSaving(true);
    try {
      const taken = await vehicleNoProblem(textValue(vehicle.vehicleNo), textValue(vehicle.id));
      if (taken) {
        void showMessage(taken);
        return;
      }
      const id = await saveVehicle({ ...vehicle, vehicleNo: formatVehicleNo(textValue(vehicle.vehicleNo)) });
      if (id !== 0) {
        showMessage((await changeNotice(VEHICLES_TABLE, id)) || "Vehicle details saved successfully!");
        void navigate(VEHICLE_LIST_PATH);
      } else {
        showMessage("Failed to save vehicle. Please try again.");
      }
    } catch (error) {
      console.log("Save error:", error instanceof Error ? error.message : String(error));
      showMessage("An error occurred while saving.");
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" data-page="VehicleForm" data-id={routeId}>
        <p className="animate-pulse font-bold text-gray-400">Loading Vehicle Data...</p>
      </div>
    );
  }

  const now = Date.now();
  const active = vehicle.isActive === "Y";
  const decimalField = (field: string, label: string, decimals: number) => (
    <NumberField label={label} value={vehicle[field]} rules={{ decimals }} onFocus={(event) => event.target.select()} onChange={(value) => setField(field, value)} />
  );

  return (
    <FieldCheckScope checks={checks}>
      <form
        className="flex h-full min-h-0 flex-col bg-gray-100"
        data-page="VehicleForm"
        data-id={routeId}
        onSubmit={(event) => void save(event)}
        noValidate
      >
        <div className="flex items-center justify-between gap-4 border-b border-gray-200 bg-white px-6 py-4 shadow-sm">
          <div>
            <h1 className="text-2xl font-black text-gray-900 uppercase">{editing ? "Edit Vehicle" : "Add New Vehicle"}</h1>
            <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">Transport Fleet Management</p>
          </div>
          <div className="w-48 text-right">
            <p className="text-[10px] font-black tracking-wider text-gray-400 uppercase">Last Updated</p>
            <p className="text-sm text-gray-700" data-field="lastUpdated">
              {hasDate(vehicle.updateOn) ? formatDateTime(vehicle.updateOn) : "Never"}
            </p>
          </div>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto">
          <div className="mx-auto flex max-w-[900px] flex-col gap-4 p-4">
            <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
              <SectionCard title="Basic Specifications">
                <TextField
                  label="Vehicle Number"
                  placeholder="e.g. MH12-AB-1234"
                  fullWidth
                  autoFocus
                  required
                  className="h-11 text-lg font-bold uppercase"
                  value={textValue(vehicle.vehicleNo)}
                  onChange={(event) => setField("vehicleNo", event.target.value)}
                  onBlur={() => setField("vehicleNo", formatVehicleNo(textValue(vehicle.vehicleNo)))}
                />
                <div className="grid grid-cols-2 gap-3">
                  <TextField
                    label="Vehicle Model"
                    placeholder="e.g. Tata Prima"
                    fullWidth
                    value={textValue(vehicle.vehicleModel)}
                    onChange={(event) => setField("vehicleModel", event.target.value)}
                  />
                  <div className="flex flex-col">
                    <label htmlFor="vehicle-type" className="hv-field-label">
                      Vehicle Type
                    </label>
                    <select
                      id="vehicle-type"
                      className="hv-input"
                      value={textValue(vehicle.vehicleType)}
                      onChange={(event) => setField("vehicleType", event.target.value)}
                    >
                      {/* A stored type outside the list stays selectable, so opening a vehicle never changes it. */}
                      {!vehicleTypes.some((type) => type === vehicle.vehicleType) && (
                        <option value={textValue(vehicle.vehicleType)}>{textValue(vehicle.vehicleType)}</option>
                      )}
                      {vehicleTypes.map((type) => (
                        <option key={type} value={type}>
                          {type}
                        </option>
                      ))}
                    </select>
                  </div>
                </div>
                {decimalField("capacityKg", "Load Capacity (Kg)", 3)}
              </SectionCard>

              <SectionCard title="Dimensions (Meters)">
                <div className="grid grid-cols-3 gap-3">
                  {decimalField("dimLength", "Length", 3)}
                  {decimalField("dimWidth", "Width", 3)}
                  {decimalField("dimHeight", "Height", 3)}
                </div>
                <div className="flex flex-col gap-2 border border-gray-200 bg-gray-50 p-3 text-[10px] text-gray-500 italic">
                  <p className="font-bold tracking-widest text-[#006565] uppercase underline">Ownership Info:</p>
                  <div className="grid grid-cols-2 gap-3">
                    <TextField
                      label="Owner Name"
                      fullWidth
                      className="h-8 text-xs text-gray-900 not-italic"
                      value={textValue(vehicle.ownerName)}
                      onChange={(event) => setField("ownerName", event.target.value)}
                    />
                    <TextField
                      label="Owner Phone"
                      type="tel"
                      fullWidth
                      className="h-8 text-xs text-gray-900 not-italic"
                      value={textValue(vehicle.ownerPhone)}
                      onChange={(event) => setField("ownerPhone", event.target.value)}
                    />
                  </div>
                </div>
              </SectionCard>
            </div>

            <SectionCard title="Document Compliance & Expiries">
              <div className="grid grid-cols-1 gap-4 sm:grid-cols-3 lg:grid-cols-5">
                {vehicleDateFields.map(({ field, label, expiry }) => {
                  const note = expiry ? expiryNote(vehicle[field], now) : {};
                  return (
                    <DateField
                      key={field}
                      label={label}
                      value={vehicle[field]}
                      onChange={(value) => setField(field, value)}
                      error={note.error}
                      note={note.warning && <span className="font-medium text-amber-600">{note.warning}</span>}
                      className={cx(note.warning && "border-amber-500 focus:border-amber-600")}
                      data-expiry-state={expiry ? expiryState(vehicle[field], now) : undefined}
                    />
                  );
                })}
              </div>
              <p className="text-[10px] text-gray-400">
                Expiries are flagged red once past and amber within {EXPIRY_WARNING_DAYS} days.
              </p>
            </SectionCard>

            <div className="flex items-center gap-2 border border-gray-200 bg-white px-4 py-3" data-field="status">
              <span
                className={`size-2 rounded-full ${active ? "bg-[#006565]" : "bg-gray-400"}`}
                data-active={active ? "Y" : "N"}
                aria-hidden="true"
              />
              <span className="text-[10px] font-black tracking-wider text-gray-700 uppercase">
                {active ? "Active in Fleet" : "Status: Deactivated"}
              </span>
              <span className="ml-auto text-[10px] text-gray-400">
                {active ? "A deactivated vehicle is not offered on new trips." : "Not offered on new trips."}
              </span>
              <Button variant="outline" size="sm" onClick={() => setField("isActive", active ? "N" : "Y")}>
                {active ? "Deactivate" : "Activate"}
              </Button>
            </div>
          </div>
        </div>

        <div className="flex justify-end gap-3 border-t border-gray-200 bg-white px-6 py-3 shadow-[0_-2px_6px_rgba(0,0,0,0.04)]">
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(VEHICLE_LIST_PATH)}>
            Cancel
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase shadow-lg shadow-teal-900/20">
            Save Vehicle details
          </Button>
        </div>
      </form>
    </FieldCheckScope>
  );
}

export function VehicleForm() {
  const { id } = useRouteParams();
  // A new page state for every vehicle, also when the route changes under a shown form.
  return <VehicleFormPage key={id ?? ""} routeId={id} />;
}
