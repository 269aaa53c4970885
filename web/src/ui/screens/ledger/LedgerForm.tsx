// The ledger form at "/ledger/:id/save": creates a ledger (id "0") or edits the stored one,
// and saves it by the save rule, returning to the list. Enter in a field never submits; the
// save button does, and Tab walks the fields in the order they are drawn. A name another ledger
// of the company has (case and spaces aside) is refused, naming that ledger; a figure that does
// not read is refused at its field and by the save.
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { changeNotice } from "../../../cloud/saveRule";
import type { DbRecord } from "../../../db/record";
import { accountGroups, stateList } from "../../../db/referenceData";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardHeader, CardTitle } from "../../frame/controls/Card";
import { TextField } from "../../frame/controls/TextField";
import { cx } from "../../frame/controls/classNames";
import { useRouteParams } from "../../frame/routeParams";
import {
  formatBalance,
  getLedgerById,
  getLedgerBalance,
  isValidGstin,
  LEDGER_TABLE,
  ledgerNameKey,
  ledgerNameProblem,
  ledgerFromStored,
  ledgerTemplate,
  normaliseLedgerName,
  saveLedger,
  stateForCode,
  taxIdErrors,
} from "../../../book/ledgers";
import { showMessage } from "../../frame/messageBox";
import { FieldCheckScope, NumberField, useFieldChecks } from "../common/TypedFields";
import { RecordConflict } from "../common/RecordConflict";

const LIST_PATH = "/ledger/0/list";
const text = (value: unknown): string => (value === null || value === undefined ? "" : String(value));

type SelectFieldProps = {
  id: string;
  label: string;
  value: string;
  options: readonly { value: string; text: string }[];
  onChange(value: string): void;
};

/** A labelled select drawn like the shared text field. A stored value the list lacks stays shown. */
function SelectField({ id, label, value, options, onChange }: SelectFieldProps) {
  const known = options.some((option) => option.value === value);
  return (
    <div className="hv-field hv-field-full">
      <label htmlFor={id} className="hv-field-label">
        {label}
      </label>
      <select
        id={id}
        className="hv-input"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      >
        {!known && <option value={value}>{value}</option>}
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
    </div>
  );
}

function CheckRow({ label, checked, onChange }: { label: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="flex cursor-pointer items-center justify-between gap-3 py-1 text-sm text-gray-700">
      <span>{label}</span>
      <input
        type="checkbox"
        className="size-4 accent-[#006565]"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}

function SectionTitle({ children, tone = "teal" }: { children: ReactNode; tone?: "teal" | "grey" }) {
  return (
    <CardTitle
      className={cx(
        "flex items-center gap-2 text-lg",
        tone === "teal" ? "text-[#006565]" : "text-gray-600",
      )}
    >
      {tone === "teal" && <span className="inline-block h-5 w-1 bg-[#006565]" aria-hidden="true" />}
      {children}
    </CardTitle>
  );
}

const groupOptions = accountGroups.map((group) => ({ value: group.groupName, text: group.groupName }));
const stateOptions = [
  { value: "", text: "Select State" },
  ...stateList.map((state) => ({ value: state.stateName, text: state.stateName })),
];

/** "X is not valid" for the fields named, as one sentence. */
function invalidFieldsMessage(fields: string[]): string {
  const named = fields.join(" and ");
  return fields.length > 1
    ? `${named} are not valid. Please correct them or leave them empty.`
    : `${named} is not valid. Please correct it or leave it empty.`;
}

export function LedgerForm() {
  const { id = "0" } = useRouteParams();
  const editing = id !== "0";
  const navigate = useNavigate();
  const [record, setRecord] = useState<DbRecord>(ledgerTemplate);
  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  // A PAN or GSTIN error shows once the field is left, or after a save was refused.
  const [checked, setChecked] = useState<{ ledgerPAN?: boolean; ledgerGstIn?: boolean }>({});
  const nameRef = useRef<HTMLInputElement>(null);
  const checks = useFieldChecks();
  // The name the ledger was stored under: kept, it is not checked again (ledgers stored twice
  // before names were checked can still be edited).
  const [storedName, setStoredName] = useState("");
  // The balance with every bill and receipt posted to the ledger (read only).
  const [postedTotal, setPostedTotal] = useState<number | undefined>(undefined);

  useEffect(() => {
    setPostedTotal(undefined);
    if (!editing) return;
    let current = true;
    getLedgerBalance(id)
      .then((balance) => {
        if (current) setPostedTotal(balance);
      })
      .catch((error: unknown) => console.log("Failed to load ledger balance:", error));
    return () => {
      current = false;
    };
  }, [id, editing]);

  // Moves on when a choice on a conflict of this ledger changed its row: the form loads it again.
  const [loadedAgain, setLoadedAgain] = useState(0);
  useEffect(() => {
    setRecord(ledgerTemplate());
    setStoredName("");
    setChecked({});
    if (!editing) {
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    getLedgerById(id)
      .then((row) => {
        if (current && row.id) {
          setRecord(ledgerFromStored(row));
          setStoredName(text(row.ledgerName));
        }
      })
      .catch((error: unknown) => console.log("Failed to load ledger:", error))
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [id, editing, loadedAgain]);

  // The name field takes the keyboard once the ledger is there, also when the id changes.
  useEffect(() => {
    if (!loading) nameRef.current?.focus();
  }, [loading, id]);

  const set = (change: DbRecord) => setRecord((previous) => ({ ...previous, ...change }));
  const bind = (field: string) => ({
    value: text(record[field]),
    onChange: (event: ChangeEvent<HTMLInputElement>) => set({ [field]: event.target.value }),
  });

  const chooseGroup = (groupName: string) => {
    const group = accountGroups.find((entry) => entry.groupName === groupName);
    set(group ? { groupName, groupId: group.id, parentId: group.parentId, nature: group.nature } : { groupName });
  };
  const chooseState = (stateName: string) => {
    const state = stateList.find((entry) => entry.stateName === stateName);
    set({ ledgerState: stateName, ledgerStateCode: state ? state.id : "" });
  };
  const typeGstin = (value: string) => {
    const gstin = value.toUpperCase();
    const change: DbRecord = { ledgerGstIn: gstin };
    // A valid GSTIN names its state in its first two digits.
    const state = isValidGstin(gstin.trim()) ? stateForCode(gstin.trim().slice(0, 2)) : undefined;
    if (state && text(record.ledgerState).trim() === "") {
      change.ledgerState = state.stateName;
      change.ledgerStateCode = state.id;
    }
    set(change);
  };

  const errors = taxIdErrors(record);
  const shownError = (field: "ledgerPAN" | "ledgerGstIn") => (checked[field] ? errors[field] : undefined);

  const save = async () => {
    if (saving) return;
    const refused = checks.refusal();
    if (refused) {
      void showMessage(refused);
      return;
    }
    if (normaliseLedgerName(text(record.ledgerName)) === "") {
      showMessage("Ledger Name is required");
      nameRef.current?.focus();
      return;
    }
    const invalid = [
      errors.ledgerPAN ? "PAN / IT No." : undefined,
      errors.ledgerGstIn ? "GSTIN / UIN" : undefined,
    ].filter((field): field is string => field !== undefined);
    if (invalid.length > 0) {
      setChecked({ ledgerPAN: true, ledgerGstIn: true });
      showMessage(invalidFieldsMessage(invalid));
      return;
    }
    setSaving(true);
    try {
      const renamed = ledgerNameKey(text(record.ledgerName)) !== ledgerNameKey(storedName);
      const taken = renamed ? await ledgerNameProblem(text(record.ledgerName), text(record.id)) : undefined;
      if (taken) {
        void showMessage(taken);
        nameRef.current?.focus();
        return;
      }
      const result = await saveLedger(record);
      const notice = result === 0 ? "" : await changeNotice(LEDGER_TABLE, result);
      if (notice !== "") showMessage(notice);
      if (result !== 0) {
        console.log("Ledger saved successfully:", result);
        void navigate(LIST_PATH);
      } else {
        showMessage("Failed to save ledger. Please try again.");
      }
    } catch (error) {
      console.log("Save error:", error);
      showMessage("An error occurred while saving.");
    } finally {
      setSaving(false);
    }
  };

  const saveLabel = saving ? "Saving..." : editing ? "Update Ledger" : "Save Ledger";

  return (
    <div className="flex h-full flex-col bg-gray-50" data-page="LedgerForm" data-id={id}>
      <header className="shrink-0 px-6 pt-5 pb-3">
        <h1 className="text-2xl font-bold text-gray-800">{editing ? "Edit Ledger" : "Create New Ledger"}</h1>
        <p className="text-sm text-gray-500">
          {editing ? `Modifying ledger details for ID: ${id}` : "Configure a new account ledger"}
        </p>
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-6">
        {editing && (
          <div className="mx-auto max-w-5xl">
            <RecordConflict table={LEDGER_TABLE} id={id} onSettled={() => setLoadedAgain((count) => count + 1)} />
          </div>
        )}
        <FieldCheckScope checks={checks}>
          <fieldset disabled={loading} className="mx-auto grid max-w-5xl grid-cols-1 gap-5 md:grid-cols-3">
            <Card className="md:col-span-2">
              <CardHeader className="pb-4">
                <SectionTitle>General Information</SectionTitle>
              </CardHeader>
              <CardContent className="grid grid-cols-1 gap-4 sm:grid-cols-2">
                <TextField
                  ref={nameRef}
                  id="ledger-name"
                  label="Ledger Name"
                  placeholder="e.g. Acme Corporation"
                  fullWidth
                  {...bind("ledgerName")}
                />
                <TextField
                  id="ledger-alias"
                  label="Alias / Short Name"
                  placeholder="e.g. ACME"
                  fullWidth
                  {...bind("ledgerAlias")}
                />
                <SelectField
                  id="ledger-group"
                  label="Account Group"
                  value={text(record.groupName)}
                  options={groupOptions}
                  onChange={chooseGroup}
                />
                <div className="grid grid-cols-[1fr_6rem] gap-3">
                  <NumberField id="ledger-balance" label="Opening Balance" zeroAsEmpty placeholder="0.00" value={record.balance} onChange={(balance) => set({ balance })} />
                  <SelectField
                    id="ledger-crdr"
                    label="Type"
                    value={text(record.crdr)}
                    options={[
                      { value: "Dr", text: "Dr" },
                      { value: "Cr", text: "Cr" },
                    ]}
                    onChange={(crdr) => set({ crdr })}
                  />
                </div>
                <NumberField
                  id="ledger-credit-days"
                  label="Credit Days"
                  placeholder="Days allowed for payment"
                  rules={{ decimals: 0 }}
                  value={record.extField1}
                  // Kept as text, as its column holds it.
                  onChange={(days) => set({ extField1: days === null ? "" : String(days) })}
                />
                {postedTotal !== undefined && (
                  <p className="text-sm text-gray-600" data-ledger="current-balance">
                    Current Balance (with bills and receipts):{" "}
                    <span className="font-bold text-gray-900">
                      {formatBalance(Math.abs(postedTotal))} {postedTotal < 0 ? "Cr" : "Dr"}
                    </span>
                  </p>
                )}
              </CardContent>
            </Card>

            <Card className="bg-gray-50">
              <CardHeader className="pb-4">
                <SectionTitle tone="grey">Settings</SectionTitle>
              </CardHeader>
              <CardContent className="flex flex-col gap-2">
                <CheckRow
                  label="Inventory Affected"
                  checked={record.inventoryValue === "Y"}
                  onChange={(on) => set({ inventoryValue: on ? "Y" : "N" })}
                />
                <CheckRow
                  label="Cost Centers Applicable"
                  checked={record.costCenter === "Y"}
                  onChange={(on) => set({ costCenter: on ? "Y" : "N" })}
                />
                <CheckRow
                  label="Is Active"
                  checked={record.isActive === "Y"}
                  onChange={(on) => set({ isActive: on ? "Y" : "N" })}
                />
              </CardContent>
            </Card>

            <Card className="md:col-span-3">
              <CardHeader className="pb-4">
                <SectionTitle>Mailing &amp; Tax Details</SectionTitle>
              </CardHeader>
              <CardContent className="grid grid-cols-1 gap-5 md:grid-cols-3">
                <div className="flex flex-col gap-4 md:col-span-2">
                  <TextField
                    id="ledger-address"
                    label="Address"
                    placeholder="Full mailing address"
                    fullWidth
                    {...bind("ledgerAddress")}
                  />
                  <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
                    <TextField id="ledger-city" label="City" placeholder="City" fullWidth {...bind("ledgerCity")} />
                    <SelectField
                      id="ledger-state"
                      label="State"
                      value={text(record.ledgerState)}
                      options={stateOptions}
                      onChange={chooseState}
                    />
                    <TextField
                      id="ledger-phone"
                      label="Phone Number"
                      placeholder="Contact no."
                      type="tel"
                      fullWidth
                      {...bind("ledgerPhoneNo")}
                    />
                  </div>
                </div>
                <div className="flex flex-col gap-4">
                  <TextField
                    id="ledger-pan"
                    label="PAN / IT No."
                    placeholder="ABCDE1234F"
                    fullWidth
                    maxLength={12}
                    autoCapitalize="characters"
                    error={shownError("ledgerPAN")}
                    value={text(record.ledgerPAN)}
                    onChange={(event) => set({ ledgerPAN: event.target.value.toUpperCase() })}
                    onBlur={() => setChecked((previous) => ({ ...previous, ledgerPAN: true }))}
                  />
                  <TextField
                    id="ledger-gstin"
                    label="GSTIN / UIN"
                    placeholder="27ABCDE1234F1Z5"
                    fullWidth
                    maxLength={17}
                    autoCapitalize="characters"
                    error={shownError("ledgerGstIn")}
                    value={text(record.ledgerGstIn)}
                    onChange={(event) => typeGstin(event.target.value)}
                    onBlur={() => setChecked((previous) => ({ ...previous, ledgerGstIn: true }))}
                  />
                  <TextField
                    id="ledger-email"
                    type="email"
                    label="Email ID"
                    placeholder="accounts@example.com"
                    fullWidth
                    {...bind("ledgerEmail")}
                  />
                </div>
              </CardContent>
            </Card>
          </fieldset>
        </FieldCheckScope>
      </div>

      <footer className="flex shrink-0 justify-end gap-3 border-t border-gray-200 bg-white px-6 py-3 shadow-[0_-2px_6px_rgba(0,0,0,0.05)]">
        <Button variant="outline" onClick={() => void navigate(LIST_PATH)}>
          Cancel
        </Button>
        <Button
          className="rounded-none border-[#006565] bg-[#006565] text-white"
          disabled={saving || loading}
          onClick={() => void save()}
        >
          {saveLabel}
        </Button>
      </footer>
    </div>
  );
}
