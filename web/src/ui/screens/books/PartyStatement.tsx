// A party's statement for a period: opening balance, every bill and receipt with its number
// and narration, the running balance with Dr/Cr, the closing balance; printed on A4.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { useRouteParams } from "../../frame/routeParams";
import { SectionCard } from "../common/FormParts";
import { DateField } from "../common/TypedFields";
import { LedgerPicker } from "../common/LedgerPicker";
import { getLedgerById } from "../../../book/ledgers";
import { todayAsLrDate } from "../../../book/consignments";
import { financialYearStart } from "../../../book/billing";
import { statementPath } from "./bookPaths";
import { StatementPrint, StatementTable, useCompanyDetail } from "./BookPrint";
import { getStatement, type Statement } from "../../../book/reports";

export function PartyStatement() {
  const { id = "0" } = useRouteParams();
  const navigate = useNavigate();
  const today = todayAsLrDate();
  const [ledger, setLedger] = useState<DbRecord | null>(null);
  const [fromDate, setFromDate] = useState(Date.UTC(financialYearStart(today), 3, 1));
  const [toDate, setToDate] = useState(today);
  const [statement, setStatement] = useState<Statement | undefined>(undefined);
  const [printing, setPrinting] = useState(0);
  const { company, companyRead } = useCompanyDetail();

  useEffect(() => {
    if (id === "0") {
      setLedger(null);
      return;
    }
    getLedgerById(id)
      .then((found) => setLedger(found.id ? found : null))
      .catch((error: unknown) => console.log("Failed to load ledger:", error));
  }, [id]);

  useEffect(() => {
    setStatement(undefined);
    if (id === "0" || !fromDate || !toDate) return;
    let current = true;
    getStatement(id, fromDate, toDate)
      .then((found) => {
        if (current) setStatement(found);
      })
      .catch((error: unknown) => console.log("Failed to load statement:", error));
    return () => {
      current = false;
    };
  }, [id, fromDate, toDate]);

  useEffect(() => {
    if (printing === 0) return;
    const frame = requestAnimationFrame(() => window.print());
    return () => cancelAnimationFrame(frame);
  }, [printing]);

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto bg-gray-100 p-4" data-page="PartyStatement" data-id={id}>
      <div className="flex items-center justify-between gap-4">
        <div>
          <h1 className="text-2xl font-black text-gray-900 uppercase">Party Statement</h1>
          <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">Bills, receipts and running balance</p>
        </div>
        <Button className="font-black uppercase" disabled={!statement || !companyRead} onClick={() => setPrinting((count) => count + 1)}>
          Print / PDF
        </Button>
      </div>
      <SectionCard title="Ledger and period">
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <LedgerPicker
            id="statement-ledger"
            label="Ledger"
            value={ledger ? String(ledger.id) : ""}
            selectedName={String(ledger?.ledgerName ?? "")}
            placeholder="Search party..."
            onChange={(chosen) => void navigate(statementPath(chosen ? String(chosen.id) : "0"))}
          />
          <DateField label="From" fullWidth={false} value={fromDate} onChange={(day) => setFromDate(day ?? 0)} />
          <DateField label="To" fullWidth={false} value={toDate} onChange={(day) => setToDate(day ?? 0)} />
        </div>
      </SectionCard>
      {statement ? (
        <SectionCard title={String(statement.ledger.ledgerName ?? "")}>
          <div className="hv-book-print text-sm">
            <StatementTable statement={statement} />
          </div>
        </SectionCard>
      ) : (
        <p className="text-sm text-gray-500 italic">Choose a ledger.</p>
      )}
      {statement && <StatementPrint statement={statement} company={company} fromDate={fromDate} toDate={toDate} />}
    </div>
  );
}
