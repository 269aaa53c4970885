// The form of one driver: a new one at "/logistic/driver/0/save", a stored one at
// "/logistic/driver/:id/save". Saving writes the driver by the save rule and returns to the list.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import type { DbRecord, SqlValue } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormPage, LoadingPage, SectionCard, SelectField, showMessage, textValue } from "../common/FormParts";
import { dateFromInput, dateInputValue, expiryState } from "../vehicle/vehicleData";
import { bloodGroups, driverProblem, driverStatuses, getDriverById, newDriver, saveDriver } from "./driverData";

export const DRIVER_LIST_PATH = "/logistic/driver/list";

export function DriverForm() {
  const routeId = useRouteParams().id;
  const navigate = useNavigate();
  const editing = routeId !== undefined && routeId !== "" && routeId !== "0";
  const [driver, setDriver] = useState<DbRecord>(newDriver);
  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);

  // The id whose record the page holds: a new record to begin with, so the first drawing of a
  // new form is not reset under the typist's fingers.
  const shownId = useRef(editing ? undefined : routeId);

  useEffect(() => {
    if (!editing || routeId === undefined) {
      if (shownId.current !== routeId) setDriver(newDriver());
      shownId.current = routeId;
      setLoading(false);
      return;
    }
    shownId.current = routeId;
    let shown = true;
    setLoading(true);
    void getDriverById(routeId).then((row) => {
      if (!shown) return;
      if (row) setDriver(row);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [editing, routeId]);

  const setField = (field: string, value: SqlValue) => setDriver((current) => ({ ...current, [field]: value }));

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (savingNow.current) return;
    const problem = driverProblem(driver);
    if (problem) {
      showMessage(problem);
      return;
    }
    savingNow.current = true;
    setSaving(true);
    try {
      const id = await saveDriver(driver);
      if (id === 0) {
        showMessage("Failed to save driver. Please try again.");
        return;
      }
      void navigate(DRIVER_LIST_PATH);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  if (loading) return <LoadingPage page="DriverForm" id={routeId} text="Loading Driver..." />;

  const expiry = expiryState(driver.licenseExpiry, Date.now());
  const field = (name: string, label: string, extra: Record<string, unknown> = {}) => (
    <TextField
      label={label}
      fullWidth
      value={textValue(driver[name])}
      onChange={(event) => setField(name, event.target.value)}
      {...extra}
    />
  );
  const dateField = (name: string, label: string, note?: { error?: string; helperText?: string }) => (
    <TextField
      label={label}
      type="date"
      fullWidth
      value={dateInputValue(driver[name])}
      onChange={(event) => setField(name, dateFromInput(event.target.value))}
      {...note}
    />
  );

  return (
    <FormPage
      page="DriverForm"
      id={routeId}
      title={editing ? "Edit Driver" : "Add New Driver"}
      subtitle="Driver Register"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(DRIVER_LIST_PATH)}>
            Cancel
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase">
            Save Driver
          </Button>
        </>
      }
    >
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <SectionCard title="Driver">
          {field("driverName", "Driver Name", { autoFocus: true, placeholder: "e.g. Ramesh Yadav" })}
          {field("phoneNo", "Phone", { type: "tel", placeholder: "e.g. 9822012345" })}
          {field("address", "Address")}
          {field("emergencyContact", "Emergency Contact")}
          <div className="grid grid-cols-2 gap-3">
            <SelectField
              id="driver-blood-group"
              label="Blood Group"
              value={textValue(driver.bloodGroup)}
              options={bloodGroups.map((group) => ({ value: group, label: group === "" ? "—" : group }))}
              onChange={(value) => setField("bloodGroup", value)}
            />
            <SelectField
              id="driver-status"
              label="Status"
              value={textValue(driver.status)}
              options={[
                ...(driverStatuses.some((status) => status === driver.status) || textValue(driver.status) === ""
                  ? []
                  : [{ value: textValue(driver.status), label: textValue(driver.status) }]),
                ...driverStatuses.map((status) => ({ value: status, label: status })),
              ]}
              onChange={(value) => setField("status", value)}
            />
          </div>
        </SectionCard>
        <SectionCard title="Licence">
          {field("licenseNo", "Licence Number", { className: "uppercase", placeholder: "e.g. MH31 20190012345" })}
          {dateField(
            "licenseExpiry",
            "Licence Expiry",
            expiry === "expired" ? { error: "Licence expired" } : expiry === "due" ? { helperText: "Licence expires within 30 days" } : undefined,
          )}
          {dateField("dateOfJoining", "Date of Joining")}
        </SectionCard>
      </div>
    </FormPage>
  );
}
