// The book settings: GST on freight (reverse or forward charge and its rate), the company's
// GST state code and the bank details printed on bills.
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { FormPage, SectionCard, SelectField, showMessage } from "../common/FormParts";
import { BILL_LIST_PATH } from "./bookPaths";
import { defaultBookSettings, loadBookSettings, saveBookSettings, type BookSettings, type GstMode } from "./bookSettings";

export function BookSettingsPage() {
  const navigate = useNavigate();
  const [settings, setSettings] = useState<BookSettings>(defaultBookSettings);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    loadBookSettings()
      .then(setSettings)
      .catch((error: unknown) => console.log("Failed to load book settings:", error));
  }, []);
  const set = (change: Partial<BookSettings>) => setSettings((previous) => ({ ...previous, ...change }));
  const save = async (event: FormEvent) => {
    event.preventDefault();
    const rate = Number(settings.gstRate);
    if (!Number.isFinite(rate) || rate < 0 || rate > 28) return showMessage("The GST rate must be between 0 and 28.");
    if (settings.companyStateCode !== "" && !/^\d{2}$/.test(settings.companyStateCode)) return showMessage("The state code has two digits, e.g. 27.");
    setSaving(true);
    const ok = await saveBookSettings({ ...settings, gstRate: rate });
    setSaving(false);
    if (ok) void navigate(BILL_LIST_PATH);
    else showMessage("The settings were not saved. Please try again.");
  };
  const field = (key: "companyStateCode" | "bankName" | "bankAccountNo" | "bankIfsc" | "bankBranch", label: string) => (
    <TextField label={label} value={settings[key]} onChange={(event) => set({ [key]: event.target.value })} />
  );
  return (
    <FormPage
      page="BookSettings"
      id="0"
      title="Book Settings"
      subtitle="GST on freight and bank details"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(BILL_LIST_PATH)}>
            Back
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase">
            Save Settings
          </Button>
        </>
      }
    >
      <SectionCard title="GST on freight">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <SelectField
            id="gst-mode"
            label="GST on freight"
            value={settings.gstMode}
            options={[
              { value: "RCM", label: "Payable by the recipient (reverse charge)" },
              { value: "FCM", label: "Forward charge" },
            ]}
            onChange={(value) => set({ gstMode: value as GstMode })}
          />
          <TextField label="Rate (%)" type="number" step="any" min="0" max="28" value={String(settings.gstRate)} disabled={settings.gstMode === "RCM"} onChange={(event) => set({ gstRate: Number(event.target.value) })} />
          {field("companyStateCode", "Company State Code")}
        </div>
      </SectionCard>
      <SectionCard title="Bank details on bills">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {field("bankName", "Bank Name")}
          {field("bankAccountNo", "Account No.")}
          {field("bankIfsc", "IFSC")}
          {field("bankBranch", "Branch")}
        </div>
      </SectionCard>
    </FormPage>
  );
}
