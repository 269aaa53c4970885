// "Set up a new company": the first start on a server that holds no company yet. The owner
// enters the company's block (as the consignment note prints it) and their own account;
// "Create" makes both on the server and signs the owner in.
import { useEffect, useState, type FormEvent } from "react";
import { Link } from "react-router";
import { fetchSetupState, setUpCompany, type SetupState } from "../../../account/companySetup";
import { reloadDocumentAt } from "../../../account/documentReload";
import { stateList } from "../../../db/referenceData";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { TextField } from "../../frame/controls/TextField";
import { emptySetupFields, setupErrors, setupRequest, type SetupErrors, type SetupFields } from "./setupForm";

export const SETUP_PATH = "/usr/setup";

export function SetupPage() {
  const [fields, setFields] = useState<SetupFields>(emptySetupFields);
  const [errors, setErrors] = useState<SetupErrors>({});
  const [state, setState] = useState<SetupState | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  useEffect(() => {
    let current = true;
    void fetchSetupState().then((found) => {
      if (current) setState(found);
    });
    return () => {
      current = false;
    };
  }, []);

  const needsCode = state?.needsCode === true;

  function field(name: keyof SetupFields, label: string, extra: Partial<Parameters<typeof TextField>[0]> = {}) {
    return (
      <TextField
        id={`setup-${name}`}
        name={name}
        label={label}
        fullWidth
        value={fields[name]}
        error={errors[name]}
        onChange={(event) => setFields({ ...fields, [name]: event.target.value })}
        {...extra}
      />
    );
  }

  async function create(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    const found = setupErrors(fields, needsCode);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    setMessage("");
    const problem = await setUpCompany(setupRequest(fields, needsCode));
    if (problem !== undefined) {
      setMessage(problem);
      setBusy(false);
      return;
    }
    reloadDocumentAt("/");
  }

  return (
    <div className="flex min-h-full items-center justify-center bg-gray-100 p-4" data-page="SetupPage">
      <Card className="w-full max-w-2xl shadow-lg">
        <CardHeader>
          <CardTitle className="text-2xl">Set up a new company</CardTitle>
          <CardDescription>
            Your company as its consignment notes print it, and your own account as its owner.
          </CardDescription>
        </CardHeader>
        <CardContent>
          {state !== undefined && !state.open ? (
            <div className="flex flex-col gap-4" data-setup="closed">
              <p className="text-sm text-gray-700">This server already has a company. Sign in with your account.</p>
              <Link to="/usr/sign/in" className="text-sm font-medium text-blue-600 hover:underline">
                Back to sign in
              </Link>
            </div>
          ) : (
            <form className="flex flex-col gap-4" onSubmit={create} noValidate>
              <fieldset className="grid grid-cols-1 gap-3 md:grid-cols-2">
                <legend className="mb-2 text-xs font-bold uppercase tracking-wider text-gray-400">Company</legend>
                <div className="md:col-span-2">{field("companyName", "Company Name", { autoFocus: true })}</div>
                <div className="md:col-span-2">{field("address1", "Address")}</div>
                {field("city", "City")}
                <div className="hv-field hv-field-full">
                  <label htmlFor="setup-state" className="hv-field-label">
                    State
                  </label>
                  <select
                    id="setup-state"
                    name="state"
                    className={`hv-input${errors.state ? " hv-input-error" : ""}`}
                    value={fields.state}
                    onChange={(event) => setFields({ ...fields, state: event.target.value })}
                  >
                    <option value="">Select State</option>
                    {stateList.map((entry) => (
                      <option key={entry.id} value={entry.stateName}>
                        {entry.stateName}
                      </option>
                    ))}
                  </select>
                  {errors.state && <p className="hv-field-error">{errors.state}</p>}
                </div>
                {field("pincode", "Pincode", { inputMode: "numeric" })}
                {field("gstin", "GSTIN")}
                {field("companyPhone", "Phone", { type: "tel" })}
              </fieldset>
              <fieldset className="grid grid-cols-1 gap-3 md:grid-cols-2">
                <legend className="mb-2 text-xs font-bold uppercase tracking-wider text-gray-400">Owner</legend>
                {field("fullName", "Full Name")}
                {field("userName", "User Name")}
                {field("mobile", "Mobile Number", { type: "tel", inputMode: "numeric" })}
                <div />
                {field("password", "Password", { type: "password", autoComplete: "new-password" })}
                {field("passwordAgain", "Password Again", { type: "password", autoComplete: "new-password" })}
                {needsCode && (
                  <div className="md:col-span-2">
                    {field("setupCode", "Set-up Code", {
                      helperText: "Printed in the server's log when it started without a company",
                    })}
                  </div>
                )}
              </fieldset>
              {message !== "" && (
                <div role="alert" data-setup="error" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
                  {message}
                </div>
              )}
              <div className="flex items-center justify-between gap-3">
                <Link to="/usr/sign/in" className="text-sm text-gray-600 hover:underline">
                  Back to sign in
                </Link>
                <Button type="submit" isLoading={busy} data-setup="create">
                  {busy ? "Please Wait..." : "Create"}
                </Button>
              </div>
            </form>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
