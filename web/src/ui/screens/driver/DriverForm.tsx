// The form of one driver: a new one at "/logistic/driver/0/save", a stored one at
// "/logistic/driver/:id/save". Saving writes the driver by the save rule and returns to the list.
// A driver is deactivated (or activated again) here: a deactivated one is not offered on trips.
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormButtons, FormPage, LoadingPage, SectionCard, SelectField, textValue } from "../common/FormParts";
import { DateField } from "../common/TypedFields";
import { useRecordForm } from "../common/useRecordForm";
import {
  DRIVERS_TABLE,
  expiryState,
  bloodGroups,
  driverProblem,
  driverStatuses,
  getDriverById,
  newDriver,
  saveDriver,
} from "../../../book/fleet";

export const DRIVER_LIST_PATH = "/logistic/driver/list";

export function DriverForm() {
  const routeId = useRouteParams().id;
  const { record: driver, setField, editing, loading, saving, save, navigate, checks } = useRecordForm({
    routeId,
    newRecord: newDriver,
    getById: getDriverById,
    problem: driverProblem,
    save: saveDriver,
    table: DRIVERS_TABLE,
    failureMessage: "Failed to save driver. Please try again.",
    listPath: DRIVER_LIST_PATH,
  });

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
  const dateField = (name: string, label: string, note?: { error?: string; note?: string }) => (
    <DateField label={label} value={driver[name]} onChange={(value) => setField(name, value)} {...note} />
  );

  return (
    <FormPage
      page="DriverForm"
      id={routeId}
      title={editing ? "Edit Driver" : "Add New Driver"}
      subtitle="Driver Register"
      onSubmit={(event) => void save(event)}
      checks={checks}
      buttons={
        <FormButtons backLabel="Cancel" onBack={() => void navigate(DRIVER_LIST_PATH)} saveLabel="Save Driver" saving={saving} />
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
            expiry === "expired" ? { error: "Licence expired" } : expiry === "due" ? { note: "Licence expires within 30 days" } : undefined,
          )}
          {dateField("dateOfJoining", "Date of Joining")}
        </SectionCard>
      </div>
      <div className="flex items-center gap-3 border border-gray-200 bg-white px-4 py-3" data-field="status">
        <span className="text-[10px] font-black tracking-wider text-gray-700 uppercase" data-active={driver.isActive === "N" ? "N" : "Y"}>
          {driver.isActive === "N" ? "Status: Deactivated (not offered on trips)" : "Active: offered on trips"}
        </span>
        <Button variant="outline" size="sm" className="ml-auto" onClick={() => setField("isActive", driver.isActive === "N" ? "Y" : "N")}>
          {driver.isActive === "N" ? "Activate" : "Deactivate"}
        </Button>
      </div>
    </FormPage>
  );
}
