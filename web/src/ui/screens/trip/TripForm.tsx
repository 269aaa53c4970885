// The form of one trip: a new one at "/logistic/trip/0/save", a stored one at
// "/logistic/trip/:id/save". It picks the vehicle, the driver and the route, records the
// running and the expenses, chooses the LRs the trip carries, and moves the trip (and with it
// its LRs) from "Planned" to "In Transit" to "Completed", or cancels it. The page stays open
// after each save, on the saved trip.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { errorText, type DbRecord, type SqlValue } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormButtons, FormPage, LoadingPage, SectionCard, SelectField, textValue } from "../common/FormParts";
import { DateField, DayDialog, NumberField, useFieldChecks } from "../common/TypedFields";
import { askToConfirm, showMessage } from "../../frame/messageBox";
import { getDriverList, isAvailableDriver, getVehicleList } from "../../../book/fleet";
import { getRouteList } from "../../../book/routes";
import { isClaimRefusal } from "../../../book/claims";
import {
  TRIP_CANCELLED,
  TRIP_COMPLETED,
  TRIP_IN_TRANSIT,
  TRIP_PLANNED,
  isOpenTrip,
  TRIP_SERIES,
  proposeNumber,
  tripNumberProblem,
  formatAmount,
  lrDateText,
} from "../../../book/consignments";
import { TripStatusBadge } from "../common/TripStatusBadge";
import {
  getAssignableLrs,
  getTripById,
  getTripLrs,
  lrFreight,
  newTrip,
  saveTrip,
  tripExpenses,
  tripProblem,
  tripResult,
  tripSaveNotice,
  tripChecks,
} from "../../../book/trips";
import { clearedToSave } from "../common/checkFindings";

export const TRIP_LIST_PATH = "/logistic/trip/list";

type Choices = { vehicles: DbRecord[]; drivers: DbRecord[]; routes: DbRecord[] };

/** The options of a picker: the offered records, and the chosen one when it is not among them. */
function options(rows: readonly DbRecord[], chosen: string, label: (row: DbRecord) => string, placeholder: string) {
  const list = rows.map((row) => ({ value: String(row.id), label: label(row) }));
  if (chosen !== "" && !list.some((option) => option.value === chosen)) list.unshift({ value: chosen, label: `(${chosen})` });
  return [{ value: "", label: placeholder }, ...list];
}

function SummaryLine({ label, value, strong }: { label: string; value: number; strong?: boolean }) {
  return (
    <div className={`flex justify-between py-1 text-sm ${strong ? "border-t border-gray-300 pt-2 font-black text-gray-900" : "text-gray-600"}`}>
      <span>{label}</span>
      <span data-trip-summary={label}>{formatAmount(value)}</span>
    </div>
  );
}

export function TripForm() {
  const routeId = useRouteParams().id ?? "0";
  const navigate = useNavigate();
  const editing = routeId !== "" && routeId !== "0";
  const [trip, setTrip] = useState<DbRecord>(() => newTrip());
  const [loading, setLoading] = useState(true);
  const [candidates, setCandidates] = useState<DbRecord[]>([]);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
  const [stored, setStored] = useState<readonly string[]>([]);
  const [choices, setChoices] = useState<Choices>({ vehicles: [], drivers: [], routes: [] });
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState<"complete" | undefined>();
  const [notice, setNotice] = useState("");
  const savingNow = useRef(false);
  const checks = useFieldChecks();
  // The id this form just saved a new trip under: the move to its address keeps the notice.
  const justSaved = useRef<string | undefined>(undefined);

  const load = useCallback(async (id: string) => {
    setLoading(true);
    // Deactivated vehicles and drivers too, so a trip that has one shows it by name; only active
    // ones are offered.
    const [vehicles, drivers, routes] = await Promise.all([
      getVehicleList({ includeInactive: true }),
      getDriverList({ includeInactive: true }),
      getRouteList(),
    ]);
    let record = newTrip();
    let carried: DbRecord[] = [];
    if (id !== "0") {
      const row = await getTripById(id);
      if (row) record = row;
      carried = await getTripLrs(id);
    } else {
      try {
        record = { ...record, tripNo: await proposeNumber(TRIP_SERIES) };
      } catch (error) {
        console.log("No trip number proposed:", error);
      }
    }
    const offered = await getAssignableLrs(id === "0" ? "" : id);
    const byId = new Map([...offered, ...carried].map((lr) => [String(lr.id), lr]));
    setChoices({ vehicles, drivers, routes });
    setTrip(record);
    setCandidates([...byId.values()]);
    setChosen(new Set(carried.map((lr) => String(lr.id))));
    setStored(carried.map((lr) => String(lr.id)));
    setLoading(false);
  }, []);

  useEffect(() => {
    if (justSaved.current !== routeId) setNotice("");
    justSaved.current = undefined;
    void load(routeId);
  }, [routeId, load]);

  const setField = (field: string, value: SqlValue) => {
    setNotice("");
    setTrip((current) => ({ ...current, [field]: value }));
  };

  const carried = useMemo(() => candidates.filter((lr) => chosen.has(String(lr.id))), [candidates, chosen]);
  const status = textValue(trip.tripStatus) || TRIP_PLANNED;
  const open = isOpenTrip(status);
  const saved = textValue(trip.id) !== "";

  async function run(nextStatus: string, deliveryDate?: number) {
    if (savingNow.current) return;
    const next: DbRecord = { ...trip, tripStatus: nextStatus };
    const problem = checks.refusal() ?? tripProblem(next);
    if (problem) {
      showMessage(problem);
      return;
    }
    if (nextStatus === TRIP_IN_TRANSIT && carried.length === 0) {
      showMessage("Put at least one LR on the trip before starting it");
      return;
    }
    savingNow.current = true;
    setSaving(true);
    try {
      const findings = tripChecks(next, nextStatus, {
        vehicle: choices.vehicles.find((row) => String(row.id) === textValue(next.vehicleId)),
        driver: choices.drivers.find((row) => String(row.id) === textValue(next.driverId)),
        lrs: carried,
        deliveryDate,
      });
      if (!(await clearedToSave(findings))) return;
      const taken = await tripNumberProblem(textValue(next.tripNo), textValue(next.id));
      if (taken) {
        showMessage(taken);
        return;
      }
      const result = await saveTrip(next, [...chosen], stored, deliveryDate);
      if (result === 0) {
        showMessage("Failed to save trip. Please try again.");
        return;
      }
      if (result.lrsNotSaved.length > 0) {
        showMessage(`The trip is saved, but these LRs could not be updated: ${result.lrsNotSaved.join(", ")}. Save the trip again.`);
      }
      const waiting = await tripSaveNotice(result.id, [...new Set([...chosen, ...stored])]);
      if (waiting !== "") showMessage(waiting);
      setNotice(
        nextStatus === status ? "Trip saved." : nextStatus === TRIP_IN_TRANSIT ? "Trip started." : nextStatus === TRIP_COMPLETED ? "Trip completed." : `Trip ${nextStatus.toLowerCase()}.`,
      );
      if (result.id !== routeId) {
        justSaved.current = result.id;
        void navigate(`/logistic/trip/${result.id}/save`, { replace: true });
      }
      else await load(result.id);
    } catch (error) {
      // Another open trip holds one of the LRs in the store: the message names it.
      showMessage(isClaimRefusal(error) ? errorText(error) : "Failed to save trip. Please try again.");
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  const save = (event?: FormEvent) => {
    event?.preventDefault();
    void run(status);
  };

  if (loading) return <LoadingPage page="TripForm" id={routeId} text="Loading Trip..." />;

  const drivers = choices.drivers.filter((driver) => isAvailableDriver(driver) || String(driver.id) === textValue(trip.driverId));
  const vehicles = choices.vehicles.filter((vehicle) => vehicle.isActive !== "N" || String(vehicle.id) === textValue(trip.vehicleId));
  const deactivated = (row: DbRecord) => (row.isActive === "N" ? " (deactivated)" : "");
  const numberField = (name: string, label: string, decimals = 2) => (
    <NumberField label={label} value={trip[name]} zeroAsEmpty rules={{ decimals }} placeholder="0" onChange={(value) => setField(name, value)} />
  );
  const distance =
    trip.endOdometer != null && trip.startOdometer != null && Number(trip.endOdometer) > Number(trip.startOdometer)
      ? Number(trip.endOdometer) - Number(trip.startOdometer)
      : undefined;

  return (
    <>
      <FormPage
        page="TripForm"
        id={routeId}
        title={editing ? `Trip ${textValue(trip.tripNo)}` : "New Trip"}
        subtitle="Dispatch and delivery"
        aside={
          <div className="text-right">
            <p className="text-[10px] font-black tracking-wider text-gray-400 uppercase">Status</p>
            <TripStatusBadge status={status} />
          </div>
        }
        onSubmit={save}
        checks={checks}
        buttons={
          <FormButtons
            lead={
              <span role="status" className="mr-auto text-sm font-medium text-green-700" data-trip="notice">
                {notice}
              </span>
            }
            backLabel="Back"
            onBack={() => void navigate(TRIP_LIST_PATH)}
            saveLabel="Save Trip"
            saving={saving}
          >
            {saved && open && (
              <Button
                variant="danger"
                isLoading={saving}
                onClick={() => {
                  void askToConfirm("Cancel this trip? Its LRs go back to Booked.").then((yes) => {
                    if (yes) void run(TRIP_CANCELLED);
                  });
                }}
              >
                Cancel Trip
              </Button>
            )}
            {status === TRIP_PLANNED && (
              <Button variant="secondary" isLoading={saving} onClick={() => void run(TRIP_IN_TRANSIT)}>
                Start Trip
              </Button>
            )}
            {status === TRIP_IN_TRANSIT && (
              <Button
                variant="secondary"
                isLoading={saving}
                onClick={() => setAsking("complete")}
              >
                Complete Trip
              </Button>
            )}
          </FormButtons>
        }
      >
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <SectionCard title="Trip">
            <div className="grid grid-cols-2 gap-3">
              <TextField
                label="Trip Number"
                fullWidth
                className="font-bold"
                value={textValue(trip.tripNo)}
                onChange={(event) => setField("tripNo", event.target.value)}
              />
              <DateField label="Trip Date" value={trip.tripDate} onChange={(value) => setField("tripDate", value ?? 0)} />
            </div>
            <SelectField
              id="trip-vehicle"
              label="Vehicle"
              value={textValue(trip.vehicleId)}
              options={options(vehicles, textValue(trip.vehicleId), (row) => `${textValue(row.vehicleNo)}  ${textValue(row.vehicleModel)}`.trim() + deactivated(row), "Select Vehicle...")}
              onChange={(value) => setField("vehicleId", value)}
            />
            <SelectField
              id="trip-driver"
              label="Driver"
              value={textValue(trip.driverId)}
              options={options(drivers, textValue(trip.driverId), (row) => `${textValue(row.driverName)} (${textValue(row.licenseNo)})${deactivated(row)}`, "Select Driver...")}
              onChange={(value) => setField("driverId", value)}
            />
            <SelectField
              id="trip-route"
              label="Route"
              value={textValue(trip.routeId)}
              options={options(choices.routes, textValue(trip.routeId), (row) => textValue(row.routeName), "Select Route...")}
              onChange={(value) => setField("routeId", value)}
            />
          </SectionCard>
          <SectionCard title="Running & Expenses">
            <div className="grid grid-cols-2 gap-3">
              {numberField("startOdometer", "Odometer Start", 1)}
              {numberField("endOdometer", "Odometer End", 1)}
            </div>
            <div className="grid grid-cols-3 gap-3">
              {numberField("fuelExpenses", "Fuel")}
              {numberField("tollExpenses", "Toll")}
              {numberField("driverAllowance", "Driver Allowance")}
            </div>
            <div className="bg-gray-50 p-3" data-trip="result">
              <SummaryLine label="Freight of LRs" value={carried.reduce((sum, lr) => sum + lrFreight(lr), 0)} />
              <SummaryLine label="Less: Expenses" value={tripExpenses(trip)} />
              <SummaryLine label="Trip Result" value={tripResult(trip, carried)} strong />
              {distance !== undefined && <p className="pt-1 text-xs text-gray-500">Distance run: {distance} Km</p>}
            </div>
          </SectionCard>
        </div>

        <SectionCard title={`LRs on this trip (${carried.length})`}>
          {candidates.length === 0 ? (
            <p className="text-sm text-gray-400 italic">No LRs waiting for a trip.</p>
          ) : (
            <table className="w-full border-collapse text-sm" data-trip="lrs">
              <thead>
                <tr className="border-b border-gray-200 text-left text-[10px] font-bold tracking-wider text-gray-500 uppercase">
                  <th className="w-10 py-2" />
                  <th className="py-2">LR No</th>
                  <th className="py-2">Date</th>
                  <th className="py-2">Consignor → Consignee</th>
                  <th className="py-2">Route</th>
                  <th className="py-2">Status</th>
                  <th className="py-2 text-right">Freight</th>
                </tr>
              </thead>
              <tbody>
                {candidates.map((lr) => {
                  const id = String(lr.id);
                  return (
                    <tr key={id} className="border-b border-gray-100" data-lr={textValue(lr.lrNo)}>
                      <td className="py-1.5">
                        <input
                          type="checkbox"
                          aria-label={`Carry LR ${textValue(lr.lrNo)}`}
                          checked={chosen.has(id)}
                          disabled={!open || saving}
                          onChange={(event) => {
                            setNotice("");
                            setChosen((current) => {
                              const next = new Set(current);
                              if (event.target.checked) next.add(id);
                              else next.delete(id);
                              return next;
                            });
                          }}
                        />
                      </td>
                      <td className="py-1.5 font-bold">{textValue(lr.lrNo)}</td>
                      <td className="py-1.5">{lrDateText(lr.lrDate)}</td>
                      <td className="py-1.5">{`${textValue(lr.consignorName)} → ${textValue(lr.consigneeName)}`}</td>
                      <td className="py-1.5">{textValue(lr.routeName)}</td>
                      <td className="py-1.5">
                        <TripStatusBadge status={textValue(lr.deliveryStatus)} />
                      </td>
                      <td className="py-1.5 text-right">{formatAmount(lrFreight(lr))}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </SectionCard>
      </FormPage>
      {asking === "complete" && (
        <DayDialog
          title="Complete Trip"
          confirmLabel="Complete"
          label="Delivery Date"
          onCancel={() => setAsking(undefined)}
          onConfirm={(day) => {
            setAsking(undefined);
            void run(TRIP_COMPLETED, day);
          }}
        >
          <p className="text-sm text-gray-600">The trip's LRs are marked delivered on this day.</p>
        </DayDialog>
      )}
    </>
  );
}
