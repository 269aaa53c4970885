// A freight bill. New ("0"): choose the billing party and a period, tick the party's unbilled
// TBB LRs, set the dates and save; the bill takes the next number of this PC's series. Stored:
// the bill as saved, with "Print" (A4) and "Cancel Bill" (reversed on the bill's own day, or a
// credit note where the bill's period is locked, then shown here and printed from here).
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { useRouteParams } from "../../frame/routeParams";
import { FormPage, LoadingPage, SectionCard } from "../common/FormParts";
import { DateField, useFieldChecks } from "../common/TypedFields";
import { askToConfirm, showMessage } from "../../frame/messageBox";
import { LedgerPicker } from "../common/LedgerPicker";
import { formatAmount, lrDateText, todayAsLrDate } from "../../../book/consignments";
import { saveNotice } from "../../../cloud/saveRule";
import { useSyncStatus } from "../../../cloud/syncStatus";
import { errorText } from "../../../db/record";
import {
  billTax,
  cancelBill,
  creditDays,
  dueDateFor,
  financialYearStart,
  getBill,
  getBillableLrs,
  partyStateCode,
  saveBill,
  type BillableLr,
  type StoredBill,
  currentBillSettings,
  defaultBookSettings,
  isInLockedBooks,
  type BookSettings,
} from "../../../book/billing";
import { BILL_LIST_PATH, billPath } from "./bookPaths";
import { CreditNotePrint, FreightBillPrint, useCompanyDetail } from "./BookPrint";

export function FreightBillForm() {
  const { id = "0" } = useRouteParams();
  const navigate = useNavigate();
  const creating = id === "0";
  const [settings, setSettings] = useState<BookSettings>(defaultBookSettings);
  const [stateCode, setStateCode] = useState("");
  const [stored, setStored] = useState<StoredBill | undefined>(undefined);
  const [loading, setLoading] = useState(!creating);
  const [busy, setBusy] = useState(false);
  const checks = useFieldChecks();
  const [party, setParty] = useState<DbRecord | null>(null);
  const today = todayAsLrDate();
  const [fromDate, setFromDate] = useState(Date.UTC(financialYearStart(today), 3, 1));
  const [toDate, setToDate] = useState(today);
  const [billDate, setBillDate] = useState(today);
  const [dueDate, setDueDate] = useState(today);
  const [narration, setNarration] = useState("");
  const [lrs, setLrs] = useState<BillableLr[]>([]);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [printing, setPrinting] = useState(0);
  // What "Print" puts on paper: the bill, or its credit note.
  const [printed, setPrinted] = useState<"bill" | "creditNote">("bill");
  const { company, companyRead } = useCompanyDetail();
  // The bank details printed on the bill come from the settings: Print waits for their first read.
  const [settingsRead, setSettingsRead] = useState(false);
  const { lastPullAt } = useSyncStatus();

  // Read again after each pull, so that a setting changed on another computer shows here too.
  useEffect(() => {
    let current = true;
    currentBillSettings()
      .then((found) => {
        if (!current) return;
        setSettings(found.settings);
        setStateCode(found.companyStateCode);
        setSettingsRead(true);
      })
      .catch((error: unknown) => {
        console.log("Failed to load book settings:", error);
        if (current) setSettingsRead(true);
      });
    return () => {
      current = false;
    };
  }, [lastPullAt]);

  useEffect(() => {
    if (creating) {
      setStored(undefined);
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    getBill(id)
      .then((bill) => {
        if (current) setStored(bill);
      })
      .catch((error: unknown) => console.log("Failed to load freight bill:", error))
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [id, creating]);

  // The party's billable LRs for the period; all ticked at first.
  useEffect(() => {
    if (!creating || !party?.id) {
      setLrs([]);
      setTicked(new Set());
      return;
    }
    let current = true;
    getBillableLrs(String(party.id), fromDate, toDate)
      .then((found) => {
        if (!current) return;
        setLrs(found);
        setTicked(new Set(found.map((lr) => lr.id)));
      })
      .catch((error: unknown) => console.log("Failed to load billable LRs:", error));
    return () => {
      current = false;
    };
  }, [creating, party, fromDate, toDate]);

  useEffect(() => {
    if (printing === 0) return;
    const frame = requestAnimationFrame(() => window.print());
    return () => cancelAnimationFrame(frame);
  }, [printing]);

  const chosen = useMemo(() => lrs.filter((lr) => ticked.has(lr.id)), [lrs, ticked]);
  const tax = billTax(chosen.map((lr) => lr.amount), settings, stateCode, party ? partyStateCode(party) : "");

  const chooseParty = (ledger: DbRecord | null) => {
    setParty(ledger);
    if (ledger) setDueDate(dueDateFor(billDate, creditDays(ledger)));
  };
  const changeBillDate = (day: number) => {
    setBillDate(day);
    setDueDate(dueDateFor(day, party ? creditDays(party) : 0));
  };
  const toggle = (lrId: string) =>
    setTicked((previous) => {
      const next = new Set(previous);
      if (next.has(lrId)) next.delete(lrId);
      else next.add(lrId);
      return next;
    });

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    const refused = checks.refusal();
    if (refused) return void showMessage(refused);
    if (!party) return showMessage("Choose the billing party.");
    setBusy(true);
    try {
      // The bill is made with the settings as they stand now, not as they stood when the form opened.
      const current = await currentBillSettings();
      setSettings(current.settings);
      setStateCode(current.companyStateCode);
      const saved = await saveBill({ party, lrs: chosen, billDate, dueDate, fromDate, toDate, narration, ...current });
      if (saveNotice(saved) !== "") showMessage(saveNotice(saved));
      void navigate(billPath(saved.id));
    } catch (error) {
      showMessage(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const cancel = async () => {
    if (!stored) return;
    const billNo = String(stored.header.vchNo);
    // Read now: a lock set on another computer since the page opened counts.
    const current = await currentBillSettings().catch(() => undefined);
    const lockedUpTo = (current?.settings ?? settings).booksLockedUpTo;
    const credit = isInLockedBooks(Number(stored.header.longDate ?? 0), { booksLockedUpTo: lockedUpTo });
    const question = credit
      ? `The books are locked up to ${lrDateText(lockedUpTo)}, so bill ${billNo} stays in its period and a credit note dated today undoes it. Make the credit note? Its LRs can be billed again.`
      : `Cancel bill ${billNo}? It is undone on its own date (${lrDateText(stored.header.longDate as number)}) and its LRs can be billed again.`;
    if (!(await askToConfirm(question))) return;
    setBusy(true);
    try {
      const done = await cancelBill(String(stored.header.id), todayAsLrDate());
      const notice = saveNotice(done);
      if (notice !== "") showMessage(notice);
      else if (done.creditNote) showMessage(`Credit note ${done.creditNote.vchNo} made for bill ${billNo}.`);
      setStored(await getBill(String(stored.header.id)));
    } catch (error) {
      showMessage(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  if (loading) return <LoadingPage page="FreightBillForm" id={id} text="Loading Bill..." />;

  if (!creating) {
    if (!stored) {
      return (
        <div className="p-6" data-page="FreightBillForm" data-id={id}>
          <p className="font-bold text-gray-600">This bill is not on this computer.</p>
        </div>
      );
    }
    const header = stored.header;
    const active = header.isActive === "Y";
    const creditNote = stored.creditNote;
    const print = (what: "bill" | "creditNote") => {
      setPrinted(what);
      setPrinting((count) => count + 1);
    };
    return (
      <>
        <FormPage
          page="FreightBillForm"
          id={id}
          title={`Freight Bill ${String(header.vchNo ?? "")}`}
          subtitle={active ? "Active" : creditNote ? `Undone by credit note ${String(creditNote.vchNo ?? "")}` : "Cancelled"}
          onSubmit={(event) => event.preventDefault()}
          buttons={
            <>
              <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(BILL_LIST_PATH)}>
                Back
              </Button>
              {active && (
                <Button variant="danger" isLoading={busy} onClick={() => void cancel()}>
                  Cancel Bill
                </Button>
              )}
              {creditNote && (
                <Button variant="secondary" className="font-black uppercase" disabled={!companyRead} onClick={() => print("creditNote")}>
                  Print Credit Note
                </Button>
              )}
              <Button className="font-black uppercase" disabled={!companyRead || !settingsRead} onClick={() => print("bill")}>
                Print
              </Button>
            </>
          }
        >
          <SectionCard title="Bill">
            <div className="grid grid-cols-2 gap-2 text-sm md:grid-cols-4">
              <p>Party: <b>{String(stored.party?.ledgerName ?? header.buyerName ?? "")}</b></p>
              <p>Bill Date: <b>{lrDateText(header.longDate as number)}</b></p>
              <p>Due Date: <b>{lrDateText(header.dueDate as number)}</b></p>
              <p>GST: <b>{header.isGstRcm === "Y" ? "Reverse charge" : header.isInterState === "Y" ? "IGST" : "CGST + SGST"}</b></p>
            </div>
          </SectionCard>
          {creditNote && (
            <SectionCard title="Credit Note">
              <div className="grid grid-cols-2 gap-2 text-sm md:grid-cols-4" data-bill="credit-note">
                <p>Number: <b data-credit-note="number">{String(creditNote.vchNo ?? "")}</b></p>
                <p>Date: <b>{lrDateText(creditNote.longDate as number)}</b></p>
                <p>Freight: <b>{formatAmount(creditNote.taxableValue)}</b> GST: <b>{formatAmount(creditNote.taxAmount)}</b></p>
                <p>Total credited: <b data-credit-note="total">{formatAmount(creditNote.grandTotal)}</b></p>
              </div>
            </SectionCard>
          )}
          <SectionCard title={`LRs (${stored.lines.length})`}>
            <LrTable lrs={stored.lines} />
            <Totals taxable={Number(header.taxableValue ?? 0)} tax={Number(header.taxAmount ?? 0)} total={Number(header.grandTotal ?? 0)} />
          </SectionCard>
        </FormPage>
        {printed === "creditNote" && creditNote ? (
          <CreditNotePrint bill={stored} creditNote={creditNote} company={company} />
        ) : (
          <FreightBillPrint bill={stored} company={company} settings={settings} />
        )}
      </>
    );
  }

  return (
    <FormPage
      page="FreightBillForm"
      id={id}
      title="New Freight Bill"
      checks={checks}
      subtitle="Bill the party's TBB LRs"
      onSubmit={(event) => void save(event)}
      buttons={
        <>
          <Button variant="outline" className="font-bold uppercase" onClick={() => void navigate(BILL_LIST_PATH)}>
            Back
          </Button>
          <Button type="submit" isLoading={busy} className="font-black uppercase">
            Save Bill
          </Button>
        </>
      }
    >
      <SectionCard title="Party and period">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <LedgerPicker id="bill-party" label="Billing Party" value={String(party?.id ?? "")} placeholder="Search party..." onChange={chooseParty} />
          <DateField label="From" fullWidth={false} value={fromDate} onChange={(day) => setFromDate(day ?? 0)} />
          <DateField label="To" fullWidth={false} value={toDate} onChange={(day) => setToDate(day ?? 0)} />
          <DateField label="Bill Date" fullWidth={false} value={billDate} onChange={(day) => changeBillDate(day ?? 0)} />
          <DateField label="Due Date" fullWidth={false} value={dueDate} onChange={(day) => setDueDate(day ?? 0)} />
          <TextField label="Narration" value={narration} onChange={(event) => setNarration(event.target.value)} />
        </div>
      </SectionCard>
      <SectionCard title={`Unbilled TBB LRs (${chosen.length} of ${lrs.length} ticked)`}>
        {lrs.length === 0 ? (
          <p className="text-sm text-gray-500 italic" data-bill="no-lrs">
            {party ? "No unbilled TBB LRs of this party in the period." : "Choose the billing party."}
          </p>
        ) : (
          <LrTable lrs={lrs} ticked={ticked} onToggle={toggle} />
        )}
        <Totals taxable={tax.taxable} tax={tax.tax} total={tax.total} note={tax.reverseCharge ? "GST payable by the recipient (reverse charge)" : tax.interState ? `IGST @ ${tax.rate}%` : `CGST + SGST @ ${tax.rate}%`} />
      </SectionCard>
    </FormPage>
  );
}

function LrTable({ lrs, ticked, onToggle }: { lrs: readonly BillableLr[]; ticked?: ReadonlySet<string>; onToggle?(id: string): void }) {
  return (
    <table className="w-full text-sm" data-bill="lrs">
      <thead>
        <tr className="border-b bg-gray-50 text-left text-[10px] font-black tracking-wider text-gray-500 uppercase">
          {onToggle && <th className="p-2">Bill</th>}
          <th className="p-2">LR No.</th>
          <th className="p-2">Date</th>
          <th className="p-2">Route</th>
          <th className="p-2">Status</th>
          <th className="p-2 text-right">Pkgs</th>
          <th className="p-2 text-right">Weight (Kg)</th>
          <th className="p-2 text-right">Amount</th>
        </tr>
      </thead>
      <tbody>
        {lrs.map((lr) => (
          <tr key={lr.id} className="border-b" data-lr={lr.lrNo}>
            {onToggle && (
              <td className="p-2">
                <input type="checkbox" aria-label={`Bill LR ${lr.lrNo}`} checked={ticked?.has(lr.id) ?? false} onChange={() => onToggle(lr.id)} />
              </td>
            )}
            <td className="p-2 font-bold">{lr.lrNo}</td>
            <td className="p-2">{lrDateText(lr.lrDate)}</td>
            <td className="p-2">{lr.routeName}</td>
            <td className="p-2">{lr.status}</td>
            <td className="p-2 text-right">{lr.packages}</td>
            <td className="p-2 text-right">{formatAmount(lr.weightKg)}</td>
            <td className="p-2 text-right font-bold">{formatAmount(lr.amount)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Totals({ taxable, tax, total, note }: { taxable: number; tax: number; total: number; note?: string }) {
  return (
    <div className="ml-auto w-72 text-sm" data-bill="totals">
      <p className="flex justify-between">Freight: <b>{formatAmount(taxable)}</b></p>
      <p className="flex justify-between">GST{note ? ` (${note})` : ""}: <b>{formatAmount(tax)}</b></p>
      <p className="flex justify-between border-t pt-1 text-lg">Total: <b data-bill="total">{formatAmount(total)}</b></p>
    </div>
  );
}
