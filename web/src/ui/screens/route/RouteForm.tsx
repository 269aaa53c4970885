// The form of one route: a new one at "/logistic/route/0/save", a stored one at
// "/logistic/route/:id/save". Saving writes the route by the save rule and returns to the list.
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormButtons, FormPage, LoadingPage, SectionCard, textValue } from "../common/FormParts";
import { NumberField } from "../common/TypedFields";
import { useRecordForm } from "../common/useRecordForm";
import { ROUTES_TABLE, getRouteById, newRoute, routeProblem, saveRoute } from "../../../book/routes";

export const ROUTE_LIST_PATH = "/logistic/route/list";

export function RouteForm() {
  const routeId = useRouteParams().id;
  const { record: route, setField, editing, loading, saving, save, navigate, checks } = useRecordForm({
    routeId,
    newRecord: newRoute,
    getById: getRouteById,
    problem: routeProblem,
    save: saveRoute,
    table: ROUTES_TABLE,
    failureMessage: "Failed to save route. Please try again.",
    listPath: ROUTE_LIST_PATH,
  });

  if (loading) return <LoadingPage page="RouteForm" id={routeId} text="Loading Route..." />;

  const textField = (name: string, label: string, extra: Record<string, unknown> = {}) => (
    <TextField label={label} fullWidth value={textValue(route[name])} onChange={(event) => setField(name, event.target.value)} {...extra} />
  );
  const numberField = (name: string, label: string, decimals: number) => (
    <NumberField label={label} value={route[name]} rules={{ decimals }} onChange={(value) => setField(name, value)} />
  );

  return (
    <FormPage
      page="RouteForm"
      id={routeId}
      title={editing ? "Edit Route" : "Add New Route"}
      subtitle="Route Master"
      onSubmit={(event) => void save(event)}
      checks={checks}
      buttons={
        <FormButtons backLabel="Cancel" onBack={() => void navigate(ROUTE_LIST_PATH)} saveLabel="Save Route" saving={saving} />
      }
    >
      <SectionCard title="Route">
        {textField("routeName", "Route Name", { autoFocus: true, placeholder: "e.g. Nagpur to Pune" })}
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {textField("sourcePlace", "From", { placeholder: "e.g. Nagpur" })}
          {textField("destinationPlace", "To", { placeholder: "e.g. Pune" })}
        </div>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          {numberField("distanceKm", "Distance (Km)", 1)}
          {numberField("estimatedHours", "Estimated Hours", 1)}
          {numberField("baseRate", "Base Rate", 2)}
        </div>
      </SectionCard>
    </FormPage>
  );
}
