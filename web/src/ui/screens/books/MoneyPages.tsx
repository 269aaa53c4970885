// The pages receipts and payments share. The list: the vouchers newest first with their
// party, cash or bank ledger, what they settled and their state, each active one with
// "Cancel". The entry: the party, date, amount, the cash, bank or UPI ledger, the instrument
// and a narration, and the party's open items with the amount settled against them, oldest
// first unless the clerk changes the amounts; what is not settled stays on account.
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { errorText } from "../../../db/record";
import { saveNotice } from "../../../cloud/saveRule";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormPage, SectionCard, SelectField } from "../common/FormParts";
import { DateField, NumberCell, NumberField, useFieldChecks } from "../common/TypedFields";
import { askToConfirm, showMessage } from "../../frame/messageBox";
import { RecordListPage } from "../common/RecordListPage";
import { useRecordList } from "../common/useRecordList";
import { LedgerPicker } from "../common/LedgerPicker";
import { getLedgerById } from "../../../book/ledgers";
import { roundPaise } from "../../../book/common";
import { formatAmount, lrDateText, parseAmount, todayAsLrDate } from "../../../book/consignments";
import { filterByNumberOrParty, loggingFailure } from "./bookLists";
import { statementPath } from "./bookPaths";
import {
  allocateOldestFirst,
  cancelMoney,
  getMoneyList,
  moneyModes,
  saveMoney,
  type MoneyKind,
  type MoneyMode,
  type MoneyRow,
  type OpenItem,
} from "../../../book/money";

/** The words and places of one side (receipts or payments). */
export type MoneyPageSetup = {
  kind: MoneyKind;
  /** The data attribute the page's parts carry: "receipt" gives data-receipt="on-account". */
  tag: string;
  listPage: string;
  formPage: string;
  listPath: string;
  formPath(partyId: string): string;
  listTitle: string;
  listSubtitle: string;
  numberColumn: string;
  accountColumn: string;
  formTitle: string;
  formSubtitle: string;
  partyLabel: string;
  partyPlaceholder: string;
  accountLabel: string;
  itemsTitle: string;
  /** What happens to a cancelled voucher's items, for the confirmation. */
  reopened: string;
};

type Row = MoneyRow & DbRecord;

const tagged = (setup: MoneyPageSetup, value: string) => ({ [`data-${setup.tag}`]: value });

export function MoneyList({ setup }: { setup: MoneyPageSetup }) {
  const navigate = useNavigate();
  const { kind } = setup;
  const [version, setVersion] = useState(0);
  const [busy, setBusy] = useState("");
  // A new loader after a cancellation makes the list read its rows again.
  const load = useMemo(
    () => loggingFailure(`Failed to load ${setup.listTitle.toLowerCase()}:`, () => getMoneyList(kind) as Promise<Row[]>),
    [kind, setup.listTitle, version],
  );
  const { search, setSearch, rows: shown, loading } = useRecordList(load, filterByNumberOrParty<Row>);

  const cancel = async (row: Row) => {
    if (!(await askToConfirm(`Cancel ${kind.name.toLowerCase()} ${row.vchNo} of ${formatAmount(row.amount)}? ${setup.reopened}`))) return;
    setBusy(row.id);
    try {
      const cancelled = await cancelMoney(kind, row.id, todayAsLrDate());
      showMessage(saveNotice(cancelled) || `${kind.name} ${row.vchNo} cancelled.`);
      setVersion((previous) => previous + 1);
    } catch (error) {
      showMessage(errorText(error));
    } finally {
      setBusy("");
    }
  };

  const columns: DataGridColumn<Row>[] = [
    { name: setup.numberColumn, selector: (row) => row.vchNo, sortable: true, width: "160px", cell: (row) => <span className="font-bold text-blue-700">{row.vchNo}</span> },
    { name: "Date", selector: (row) => lrDateText(row.date), sortable: true, sortFunction: (a, b) => a.date - b.date, width: "110px" },
    { name: "Party", selector: (row) => row.partyName, sortable: true },
    { name: setup.accountColumn, selector: (row) => `${row.accountName} (${row.mode})` },
    { name: "Against", selector: (row) => row.settledBills },
    { name: "On Account", selector: (row) => formatAmount(row.onAccount), width: "120px", right: true },
    { name: "Amount", selector: (row) => formatAmount(row.amount), width: "130px", right: true },
    {
      name: "Status",
      width: "110px",
      cell: (row) => (
        <span
          data-status={row.status}
          className={`rounded border px-2 py-0.5 text-[10px] font-bold uppercase ${row.status === "Active" ? "border-green-300 bg-green-50 text-green-700" : "border-red-300 bg-red-50 text-red-700"}`}
        >
          {row.status}
        </span>
      ),
    },
    {
      name: "Action",
      width: "100px",
      button: true,
      cell: (row) =>
        row.status === "Active" ? (
          <button
            type="button"
            disabled={busy !== ""}
            aria-label={`Cancel ${kind.name.toLowerCase()} ${row.vchNo}`}
            className="h-8 cursor-pointer rounded border border-red-600 px-3 text-xs font-medium text-red-600 hover:bg-red-50 disabled:opacity-50"
            onClick={() => void cancel(row)}
          >
            Cancel
          </button>
        ) : null,
    },
  ];
  return (
    <RecordListPage
      page={setup.listPage}
      title={setup.listTitle}
      subtitle={setup.listSubtitle}
      addLabel={`New ${kind.name}`}
      onAdd={() => void navigate(setup.formPath("0"))}
      cardTitle={setup.listTitle}
      searchLabel={`Search ${setup.listTitle.toLowerCase()}`}
      searchPlaceholder={`Search ${kind.name.toLowerCase()} no. or party...`}
      search={search}
      onSearch={setSearch}
      columns={columns}
      rows={shown}
      loading={loading}
    />
  );
}

/** The item as its settle field names it: "bill NGP/26-27/4", "LR NGP-1001", "opening balance". */
function itemLabel(item: OpenItem): string {
  if (item.kind === "Opening") return "opening balance";
  if (item.kind === "Bill") return `bill ${item.vchNo}`;
  return `${item.kind} ${item.vchNo}`;
}

export function MoneyForm({ setup }: { setup: MoneyPageSetup }) {
  const { kind } = setup;
  const { id = "0" } = useRouteParams();
  const navigate = useNavigate();
  const [party, setParty] = useState<DbRecord | null>(null);
  const [account, setAccount] = useState<DbRecord | null>(null);
  const [date, setDate] = useState(todayAsLrDate());
  const [typedAmount, setTypedAmount] = useState<number | null>(null);
  const [mode, setMode] = useState<MoneyMode>("Cash");
  const [instNo, setInstNo] = useState("");
  const [instDate, setInstDate] = useState(0);
  const [narration, setNarration] = useState("");
  const [items, setItems] = useState<OpenItem[]>([]);
  const [parts, setParts] = useState<ReadonlyMap<string, string>>(new Map());
  const [saving, setSaving] = useState(false);
  const checks = useFieldChecks();

  // The route's id names the party when the page is opened from another (the outstanding list).
  useEffect(() => {
    if (id === "0") return;
    getLedgerById(id)
      .then((ledger) => {
        if (ledger.id) setParty(ledger);
      })
      .catch((error: unknown) => console.log("Failed to load party:", error));
  }, [id]);

  useEffect(() => {
    setItems([]);
    if (!party?.id) return;
    let current = true;
    kind
      .openItems(String(party.id))
      .then((loaded) => {
        if (current) setItems(loaded);
      })
      .catch((error: unknown) => console.log("Failed to load open items:", error));
    return () => {
      current = false;
    };
  }, [kind, party]);

  const amount = roundPaise(typedAmount ?? 0);
  // Oldest first whenever the amount or the items change; the clerk may then change any part.
  useEffect(() => {
    const { allocations } = allocateOldestFirst(amount, items);
    setParts(new Map(items.map((item) => [item.id, allocations.has(item.id) ? String(allocations.get(item.id)) : ""])));
  }, [amount, items]);

  const allocations = new Map([...parts].map(([itemId, text]) => [itemId, roundPaise(parseAmount(text))]));
  const settled = roundPaise([...allocations.values()].reduce((sum, part) => sum + part, 0));
  const onAccount = roundPaise(amount - settled);

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    const refused = checks.refusal();
    if (refused) return void showMessage(refused);
    if (!party) return showMessage(kind.partyMissing);
    if (!account) return showMessage("Choose the cash, bank or UPI ledger.");
    setSaving(true);
    try {
      const saved = await saveMoney(kind, { party, account, date, amount, mode, instNo, instDate, narration, allocations });
      showMessage(saveNotice(saved) || `${kind.name} ${saved.vchNo} saved.`);
      void navigate(setup.listPath);
    } catch (error) {
      // Nothing was written: the page keeps every field as entered.
      showMessage(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const prefix = kind.name.toLowerCase();
  return (
    <FormPage
      page={setup.formPage}
      id={id}
      checks={checks}
      title={setup.formTitle}
      subtitle={setup.formSubtitle}
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(setup.listPath)}>
            Back
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase">
            Save {kind.name}
          </Button>
        </>
      }
    >
      <SectionCard title={kind.name}>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <LedgerPicker id={`${prefix}-party`} label={setup.partyLabel} value={String(party?.id ?? "")} selectedName={String(party?.ledgerName ?? "")} placeholder={setup.partyPlaceholder} onChange={setParty} />
          <DateField label={`${kind.name} Date`} fullWidth={false} value={date} onChange={(value) => setDate(value ?? 0)} />
          <NumberField label="Amount" fullWidth={false} value={typedAmount} placeholder="0.00" onChange={setTypedAmount} />
          <LedgerPicker id={`${prefix}-account`} label={setup.accountLabel} value={String(account?.id ?? "")} placeholder="Search CASH, BANK, UPI..." onChange={setAccount} />
          <SelectField id={`${prefix}-mode`} label="Mode" value={mode} options={moneyModes.map((value) => ({ value, label: value }))} onChange={(value) => setMode(value as MoneyMode)} />
          <TextField label="Cheque / UTR No." value={instNo} onChange={(event) => setInstNo(event.target.value)} />
          <DateField label="Instrument Date" fullWidth={false} value={instDate} onChange={(value) => setInstDate(value ?? 0)} />
          <TextField label="Narration" value={narration} onChange={(event) => setNarration(event.target.value)} containerClassName="md:col-span-2" />
        </div>
      </SectionCard>
      <SectionCard title={`${setup.itemsTitle} (${items.length})`}>
        {items.length === 0 ? (
          <p className="text-sm text-gray-500 italic">{party ? "Nothing open: the whole amount goes on account." : kind.partyMissing}</p>
        ) : (
          <table className="w-full text-sm" {...tagged(setup, "bills")}>
            <thead>
              <tr className="border-b bg-gray-50 text-left text-[10px] font-black tracking-wider text-gray-500 uppercase">
                <th className="p-2">Type</th>
                <th className="p-2">No.</th>
                <th className="p-2">Date</th>
                <th className="p-2">Due</th>
                <th className="p-2 text-right">Amount</th>
                <th className="p-2 text-right">Balance</th>
                <th className="p-2 text-right">Settle Now</th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={item.id} className="border-b" data-bill-no={item.vchNo} data-item-kind={item.kind}>
                  <td className="p-2 text-xs font-bold text-gray-500 uppercase">{item.kind}</td>
                  <td className="p-2 font-bold">{item.vchNo}</td>
                  <td className="p-2">{lrDateText(item.date)}</td>
                  <td className="p-2">{lrDateText(item.dueDate)}</td>
                  <td className="p-2 text-right">{formatAmount(item.total)}</td>
                  <td className="p-2 text-right">{formatAmount(item.balance)}</td>
                  <td className="p-2 text-right">
                    <NumberCell
                      className="hv-input w-32 text-right"
                      label={`Settle ${itemLabel(item)}`}
                      value={parts.get(item.id) ?? ""}
                      onChange={(value) => setParts(new Map(parts).set(item.id, value === null ? "" : String(value)))}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="ml-auto w-72 text-sm" {...tagged(setup, "summary")}>
          <p className="flex justify-between">Against open items: <b {...tagged(setup, "settled")}>{formatAmount(settled)}</b></p>
          <p className="flex justify-between">On account: <b {...tagged(setup, "on-account")}>{formatAmount(onAccount)}</b></p>
          {party?.id && (
            <button type="button" className="mt-2 text-xs font-bold text-[#006565] underline" onClick={() => void navigate(statementPath(String(party.id)))}>
              Party statement
            </button>
          )}
        </div>
      </SectionCard>
    </FormPage>
  );
}
