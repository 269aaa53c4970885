// Receipts: the list of money received (newest first) and the entry of a receipt. The entry
// takes the party, date, amount, the cash, bank or UPI ledger, the instrument and a narration,
// and settles the amount against the party's open bills, oldest first unless the clerk changes
// the amounts; what is not settled stays on account.
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { errorText } from "../../../db/record";
import { WAITING_SAVE_MESSAGE } from "../../../cloud/saveRule";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormPage, SectionCard, SelectField, showMessage } from "../common/FormParts";
import { RecordListPage } from "../common/RecordListPage";
import { LedgerPicker } from "../ledger/LedgerPicker";
import { getLedgerById } from "../ledger/ledgerData";
import { roundPaise } from "../shipment/money";
import { formatAmount, lrDateFromInput, lrDateInputValue, lrDateText, parseAmount, todayAsLrDate } from "../shipment/shipmentData";
import { useRecordList } from "../common/useRecordList";
import { filterByNumberOrParty, loggingFailure } from "./bookLists";
import { RECEIPT_LIST_PATH, receiptPath, statementPath } from "./bookPaths";
import { allocateOldestFirst, getOpenBills, getReceiptList, receiptModes, saveReceipt, type OpenBill, type ReceiptMode, type ReceiptRow } from "./receiptData";

type Row = ReceiptRow & DbRecord;

const loadReceipts = loggingFailure("Failed to load receipts:", getReceiptList as () => Promise<Row[]>);

export function ReceiptList() {
  const navigate = useNavigate();
  const { search, setSearch, rows: shown, loading } = useRecordList(loadReceipts, filterByNumberOrParty<Row>);
  // One column list for the page's life: a new list makes the grid set its columns up again.
  const columns = useMemo<DataGridColumn<Row>[]>(() => [
    { name: "Receipt No", selector: (row) => row.vchNo, sortable: true, width: "160px", cell: (row) => <span className="font-bold text-blue-700">{row.vchNo}</span> },
    { name: "Date", selector: (row) => lrDateText(row.date), sortable: true, sortFunction: (a, b) => a.date - b.date, width: "110px" },
    { name: "Party", selector: (row) => row.partyName, sortable: true },
    { name: "Into", selector: (row) => `${row.accountName} (${row.mode})` },
    { name: "Against Bills", selector: (row) => row.settledBills },
    { name: "On Account", selector: (row) => formatAmount(row.onAccount), width: "120px", right: true },
    { name: "Amount", selector: (row) => formatAmount(row.amount), width: "130px", right: true },
  ], []);
  return (
    <RecordListPage
      page="ReceiptList"
      title="Receipts"
      subtitle="Money received from parties"
      addLabel="New Receipt"
      onAdd={() => void navigate(receiptPath("0"))}
      cardTitle="Receipts"
      searchLabel="Search receipts"
      searchPlaceholder="Search receipt no. or party..."
      search={search}
      onSearch={setSearch}
      columns={columns}
      rows={shown}
      loading={loading}
    />
  );
}

export function ReceiptForm() {
  const { id = "0" } = useRouteParams();
  const navigate = useNavigate();
  const [party, setParty] = useState<DbRecord | null>(null);
  const [account, setAccount] = useState<DbRecord | null>(null);
  const [date, setDate] = useState(todayAsLrDate());
  const [amountText, setAmountText] = useState("");
  const [mode, setMode] = useState<ReceiptMode>("Cash");
  const [instNo, setInstNo] = useState("");
  const [instDate, setInstDate] = useState(0);
  const [narration, setNarration] = useState("");
  const [bills, setBills] = useState<OpenBill[]>([]);
  const [parts, setParts] = useState<ReadonlyMap<string, string>>(new Map());
  const [saving, setSaving] = useState(false);

  // The route's id names the party when the page is opened from the outstanding list.
  useEffect(() => {
    if (id === "0") return;
    getLedgerById(id)
      .then((ledger) => {
        if (ledger.id) setParty(ledger);
      })
      .catch((error: unknown) => console.log("Failed to load party:", error));
  }, [id]);

  useEffect(() => {
    setBills([]);
    if (!party?.id) return;
    getOpenBills(String(party.id))
      .then(setBills)
      .catch((error: unknown) => console.log("Failed to load open bills:", error));
  }, [party]);

  const amount = roundPaise(parseAmount(amountText));
  // Oldest first whenever the amount or the bills change; the clerk may then change any part.
  useEffect(() => {
    const { allocations } = allocateOldestFirst(amount, bills);
    setParts(new Map(bills.map((bill) => [bill.id, allocations.has(bill.id) ? String(allocations.get(bill.id)) : ""])));
  }, [amount, bills]);

  const allocations = new Map([...parts].map(([billId, text]) => [billId, roundPaise(parseAmount(text))]));
  const settled = roundPaise([...allocations.values()].reduce((sum, part) => sum + part, 0));
  const onAccount = roundPaise(amount - settled);

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!party) return showMessage("Choose the party.");
    if (!account) return showMessage("Choose the cash, bank or UPI ledger.");
    setSaving(true);
    try {
      const saved = await saveReceipt({ party, account, date, amount, mode, instNo, instDate, narration, allocations });
      showMessage(saved.queued ? WAITING_SAVE_MESSAGE : `Receipt ${saved.vchNo} saved.`);
      void navigate(RECEIPT_LIST_PATH);
    } catch (error) {
      showMessage(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <FormPage
      page="ReceiptForm"
      id={id}
      title="New Receipt"
      subtitle="Money received from a party"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(RECEIPT_LIST_PATH)}>
            Back
          </Button>
          <Button type="submit" isLoading={saving} className="font-black uppercase">
            Save Receipt
          </Button>
        </>
      }
    >
      <SectionCard title="Receipt">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <LedgerPicker id="receipt-party" label="Received From" value={String(party?.id ?? "")} selectedName={String(party?.ledgerName ?? "")} placeholder="Search party..." onChange={setParty} />
          <TextField label="Receipt Date" type="date" value={lrDateInputValue(date)} onChange={(event) => setDate(lrDateFromInput(event.target.value))} />
          <TextField label="Amount" type="number" inputMode="decimal" step="any" min="0" value={amountText} placeholder="0.00" onChange={(event) => setAmountText(event.target.value)} />
          <LedgerPicker id="receipt-account" label="Into (Cash / Bank / UPI Ledger)" value={String(account?.id ?? "")} placeholder="Search CASH, BANK, UPI..." onChange={setAccount} />
          <SelectField id="receipt-mode" label="Mode" value={mode} options={receiptModes.map((value) => ({ value, label: value }))} onChange={(value) => setMode(value as ReceiptMode)} />
          <TextField label="Cheque / UTR No." value={instNo} onChange={(event) => setInstNo(event.target.value)} />
          <TextField label="Instrument Date" type="date" value={lrDateInputValue(instDate)} onChange={(event) => setInstDate(lrDateFromInput(event.target.value))} />
          <TextField label="Narration" value={narration} onChange={(event) => setNarration(event.target.value)} containerClassName="md:col-span-2" />
        </div>
      </SectionCard>
      <SectionCard title={`Open bills (${bills.length})`}>
        {bills.length === 0 ? (
          <p className="text-sm text-gray-500 italic">{party ? "No open bills: the whole amount goes on account." : "Choose the party."}</p>
        ) : (
          <table className="w-full text-sm" data-receipt="bills">
            <thead>
              <tr className="border-b bg-gray-50 text-left text-[10px] font-black tracking-wider text-gray-500 uppercase">
                <th className="p-2">Bill No.</th>
                <th className="p-2">Date</th>
                <th className="p-2">Due</th>
                <th className="p-2 text-right">Bill Amount</th>
                <th className="p-2 text-right">Balance</th>
                <th className="p-2 text-right">Settle Now</th>
              </tr>
            </thead>
            <tbody>
              {bills.map((bill) => (
                <tr key={bill.id} className="border-b" data-bill-no={bill.vchNo}>
                  <td className="p-2 font-bold">{bill.vchNo}</td>
                  <td className="p-2">{lrDateText(bill.date)}</td>
                  <td className="p-2">{lrDateText(bill.dueDate)}</td>
                  <td className="p-2 text-right">{formatAmount(bill.total)}</td>
                  <td className="p-2 text-right">{formatAmount(bill.balance)}</td>
                  <td className="p-2 text-right">
                    <input
                      className="hv-input w-32 text-right"
                      type="number"
                      step="any"
                      min="0"
                      aria-label={`Settle bill ${bill.vchNo}`}
                      value={parts.get(bill.id) ?? ""}
                      onChange={(event) => setParts(new Map(parts).set(bill.id, event.target.value))}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="ml-auto w-72 text-sm" data-receipt="summary">
          <p className="flex justify-between">Against bills: <b>{formatAmount(settled)}</b></p>
          <p className="flex justify-between">On account: <b data-receipt="on-account">{formatAmount(onAccount)}</b></p>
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
