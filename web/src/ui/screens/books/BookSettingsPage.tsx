// The book settings: GST on freight (reverse or forward charge and its rate), the company's
// GST state code, the bank details printed on bills and the day the books are locked up to. They are the company's settings: a
// save goes to every computer of the company, or waits on this one while offline.
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { saveNotice } from "../../../cloud/saveRule";
import { errorText } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { FormPage, LoadingPage, SectionCard, SelectField } from "../common/FormParts";
import { DateField, NumberField, useFieldChecks } from "../common/TypedFields";
import { isValidIfsc } from "../../../book/ledgers";
import { showMessage } from "../../frame/messageBox";
import { BILL_LIST_PATH } from "./bookPaths";
import { defaultBookSettings, loadBookSettings, saveBookSettings, type BookSettings, type GstMode } from "../../../book/billing";

export const SETTINGS_SAVED_MESSAGE = "Book settings saved for every computer of the company.";

type TextKey = "companyStateCode" | "bankName" | "bankAccountNo" | "bankIfsc" | "bankBranch";

/** Why a filled-in IFSC is not one; none for an empty field. */
const ifscProblem = (ifsc: string) =>
  ifsc !== "" && !isValidIfsc(ifsc) ? "Not a valid IFSC: four letters, a zero, six letters or digits, e.g. SBIN0001234" : undefined;

export function BookSettingsPage() {
  const navigate = useNavigate();
  const [settings, setSettings] = useState<BookSettings>(defaultBookSettings);
  // The settings as loaded (then as last saved): a save writes only what differs from them.
  const [loaded, setLoaded] = useState<BookSettings>(defaultBookSettings);
  // The rate as read from its field (none when cleared), checked against its range by the save.
  const [rate, setRate] = useState<number | null>(defaultBookSettings.gstRate);
  const [ifscLeft, setIfscLeft] = useState(false);
  const checks = useFieldChecks();
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState("");

  useEffect(() => {
    let current = true;
    loadBookSettings()
      .then((found) => {
        if (!current) return;
        setSettings(found);
        setLoaded(found);
        setRate(found.gstRate);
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
    const refused = checks.refusal();
    if (refused) return void showMessage(refused);
    if (rate === null || rate < 0 || rate > 28) return void showMessage("The GST rate must be between 0 and 28.");
    const stateCode = settings.companyStateCode.trim();
    if (stateCode !== "" && !/^\d{2}$/.test(stateCode)) return void showMessage("The state code has two digits, e.g. 27.");
    const ifsc = settings.bankIfsc.trim();
    if (ifscProblem(ifsc)) {
      setIfscLeft(true);
      return void showMessage(`IFSC: ${ifscProblem(ifsc)}`);
    }
    setSaving(true);
    setNotice("");
    try {
      const chosen = { ...settings, gstRate: rate, companyStateCode: stateCode, bankIfsc: ifsc };
      const saved = await saveBookSettings(chosen, loaded);
      setLoaded(chosen);
      setNotice(saveNotice(saved) || SETTINGS_SAVED_MESSAGE);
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
      subtitle="GST on freight, bank details and the locked period, for every computer of the company"
      onSubmit={(event) => void save(event)}
      checks={checks}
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
          <NumberField
            label="Rate (%)"
            fullWidth={false}
            rules={{ decimals: 2, negative: true }}
            value={rate}
            disabled={settings.gstMode === "RCM"}
            onChange={(value) => {
              setNotice("");
              setRate(value);
            }}
          />
          {field("companyStateCode", "Company State Code")}
        </div>
      </SectionCard>
      <SectionCard title="Bank details on bills">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {field("bankName", "Bank Name")}
          {field("bankAccountNo", "Account No.")}
          <TextField
            label="IFSC"
            value={settings.bankIfsc}
            maxLength={11}
            autoCapitalize="characters"
            placeholder="SBIN0001234"
            error={ifscLeft ? ifscProblem(settings.bankIfsc.trim()) : undefined}
            onChange={(event) => set({ bankIfsc: event.target.value.toUpperCase() })}
            onBlur={() => setIfscLeft(true)}
          />
          {field("bankBranch", "Branch")}
        </div>
      </SectionCard>
      <SectionCard title="Locked period">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <DateField
            label="Books locked up to"
            fullWidth={false}
            value={settings.booksLockedUpTo}
            note="Empty: not locked. A bill dated on or before this day is not undone: cancelling it makes a credit note."
            onChange={(day) => set({ booksLockedUpTo: day ?? 0 })}
          />
        </div>
      </SectionCard>
    </FormPage>
  );
}
