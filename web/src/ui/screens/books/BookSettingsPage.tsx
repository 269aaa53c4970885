// The book settings: GST on freight (reverse or forward charge and its rate), the company's
// GST state code and the bank details printed on bills. They are the company's settings: a
// save goes to every computer of the company, or waits on this one while offline.
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { WAITING_SAVE_MESSAGE } from "../../../cloud/saveRule";
import { errorText } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { FormPage, LoadingPage, SectionCard, SelectField } from "../common/FormParts";
import { showMessage } from "../../frame/messageBox";
import { BILL_LIST_PATH } from "./bookPaths";
import { defaultBookSettings, loadBookSettings, saveBookSettings, type BookSettings, type GstMode } from "../../../book/billing";

export const SETTINGS_SAVED_MESSAGE = "Book settings saved for every computer of the company.";

type TextKey = "companyStateCode" | "bankName" | "bankAccountNo" | "bankIfsc" | "bankBranch";

export function BookSettingsPage() {
  const navigate = useNavigate();
  const [settings, setSettings] = useState<BookSettings>(defaultBookSettings);
  // The rate as typed, so that "12." or a cleared field stays as it is until the save checks it.
  const [rateText, setRateText] = useState(String(defaultBookSettings.gstRate));
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState("");

  useEffect(() => {
    let current = true;
    loadBookSettings()
      .then((found) => {
        if (!current) return;
        setSettings(found);
        setRateText(String(found.gstRate));
      })
      .catch((error: unknown) => console.log("Failed to load book settings:", error))
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, []);

  const set = (change: Partial<BookSettings>) => {
    setNotice("");
    setSettings((previous) => ({ ...previous, ...change }));
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const rate = rateText.trim() === "" ? Number.NaN : Number(rateText);
    if (!Number.isFinite(rate) || rate < 0 || rate > 28) return showMessage("The GST rate must be between 0 and 28.");
    const stateCode = settings.companyStateCode.trim();
    if (stateCode !== "" && !/^\d{2}$/.test(stateCode)) return showMessage("The state code has two digits, e.g. 27.");
    setSaving(true);
    setNotice("");
    try {
      const { queued } = await saveBookSettings({ ...settings, gstRate: rate, companyStateCode: stateCode });
      setNotice(queued ? WAITING_SAVE_MESSAGE : SETTINGS_SAVED_MESSAGE);
    } catch (error) {
      // Nothing was written: the typed values stay for another try.
      showMessage(`The settings were not saved: ${errorText(error)}`);
    } finally {
      setSaving(false);
    }
  };

  if (loading) return <LoadingPage page="BookSettings" id="0" text="Loading Settings..." />;

  const field = (key: TextKey, label: string) => (
    <TextField label={label} value={settings[key]} onChange={(event) => set({ [key]: event.target.value })} />
  );
  return (
    <FormPage
      page="BookSettings"
      id="0"
      title="Book Settings"
      subtitle="GST on freight and bank details, for every computer of the company"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <span role="status" className="mr-auto text-sm font-medium text-green-700" data-settings="notice">
            {notice}
          </span>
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
          <TextField
            label="Rate (%)"
            type="number"
            inputMode="decimal"
            step="any"
            min="0"
            max="28"
            value={rateText}
            disabled={settings.gstMode === "RCM"}
            onChange={(event) => {
              setNotice("");
              setRateText(event.target.value);
            }}
          />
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
