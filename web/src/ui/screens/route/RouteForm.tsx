// The form of one route: a new one at "/logistic/route/0/save", a stored one at
// "/logistic/route/:id/save". Saving writes the route by the save rule and returns to the list.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import type { DbRecord, SqlValue } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormPage, LoadingPage, SectionCard, numberFromInput, showMessage, textValue } from "../common/FormParts";
import { getRouteById, newRoute, routeProblem, saveRoute } from "./routeData";

export const ROUTE_LIST_PATH = "/logistic/route/list";

export function RouteForm() {
  const routeId = useRouteParams().id;
  const navigate = useNavigate();
  const editing = routeId !== undefined && routeId !== "" && routeId !== "0";
  const [route, setRoute] = useState<DbRecord>(newRoute);
  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);

  // The id whose record the page holds: a new record to begin with, so the first drawing of a
  // new form is not reset under the typist's fingers.
  const shownId = useRef(editing ? undefined : routeId);

  useEffect(() => {
    if (!editing || routeId === undefined) {
      if (shownId.current !== routeId) setRoute(newRoute());
      shownId.current = routeId;
      setLoading(false);
      return;
    }
    shownId.current = routeId;
    let shown = true;
    setLoading(true);
    void getRouteById(routeId).then((row) => {
      if (!shown) return;
      if (row) setRoute(row);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [editing, routeId]);

  const setField = (field: string, value: SqlValue) => setRoute((current) => ({ ...current, [field]: value }));

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (savingNow.current) return;
    const problem = routeProblem(route);
    if (problem) {
      showMessage(problem);
      return;
    }
    savingNow.current = true;
    setSaving(true);
    try {
      const id = await saveRoute(route);
      if (id === 0) {
        showMessage("Failed to save route. Please try again.");
        return;
      }
      void navigate(ROUTE_LIST_PATH);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  if (loading) return <LoadingPage page="RouteForm" id={routeId} text="Loading Route..." />;

  const textField = (name: string, label: string, extra: Record<string, unknown> = {}) => (
    <TextField label={label} fullWidth value={textValue(route[name])} onChange={(event) => setField(name, event.target.value)} {...extra} />
  );
  const numberField = (name: string, label: string) => (
    <TextField
      label={label}
      type="number"
      inputMode="decimal"
      step="any"
      min="0"
      fullWidth
      value={textValue(route[name])}
      onChange={(event) => setField(name, numberFromInput(event.target.value))}
    />
  );

  return (
    <FormPage
      page="RouteForm"
      id={routeId}
      title={editing ? "Edit Route" : "Add New Route"}
      subtitle="Route Master"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(ROUTE_LIST_PATH)}>
            Cancel
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase">
            Save Route
          </Button>
        </>
      }
    >
      <SectionCard title="Route">
        {textField("routeName", "Route Name", { autoFocus: true, placeholder: "e.g. Nagpur to Pune" })}
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {textField("sourcePlace", "From", { placeholder: "e.g. Nagpur" })}
          {textField("destinationPlace", "To", { placeholder: "e.g. Pune" })}
        </div>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          {numberField("distanceKm", "Distance (Km)")}
          {numberField("estimatedHours", "Estimated Hours")}
          {numberField("baseRate", "Base Rate")}
        </div>
      </SectionCard>
    </FormPage>
  );
}
