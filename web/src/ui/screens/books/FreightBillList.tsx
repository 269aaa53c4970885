// The freight bills and their credit notes (taken back, so negative): number, date, party,
// LRs, amount and state, newest first; searched by number or party. A credit note opens its bill. Leads to a new bill, to a stored one, and to the book settings.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import type { DbRecord } from "../../../db/record";
import { openColumn, RecordListPage } from "../common/RecordListPage";
import { useRecordList } from "../common/useRecordList";
import { formatAmount, lrDateText } from "../../../book/consignments";
import { getBillList, type BillRow } from "../../../book/billing";
import { filterByNumberOrParty, loggingFailure } from "./bookLists";
import { BOOK_SETTINGS_PATH, billPath } from "./bookPaths";

type Row = BillRow & DbRecord;

const loadBills = loggingFailure("Failed to load freight bills:", getBillList as () => Promise<Row[]>);

export function FreightBillList() {
  const navigate = useNavigate();
  const { search, setSearch, rows: shown, loading } = useRecordList(loadBills, filterByNumberOrParty<Row>);

  // One column list for the page's life: a new list makes the grid set its columns up again.
  const columns = useMemo<DataGridColumn<Row>[]>(() => [
    { name: "Bill No", selector: (row) => row.vchNo, sortable: true, width: "150px", cell: (row) => <span className="font-bold text-blue-700">{row.vchNo}</span> },
    { name: "Date", selector: (row) => lrDateText(row.date), sortable: true, sortFunction: (a, b) => a.date - b.date, width: "110px" },
    { name: "Party", selector: (row) => row.partyName, sortable: true },
    { name: "LRs", selector: (row) => row.lrCount, width: "70px", right: true },
    { name: "Amount", selector: (row) => formatAmount(row.total), width: "130px", right: true },
    {
      name: "Status",
      width: "190px",
      cell: (row) => (
        <span
          className={`rounded border px-2 py-0.5 text-[10px] font-bold uppercase ${
            row.status === "Active"
              ? "border-green-300 bg-green-50 text-green-700"
              : row.kind === "creditNote"
                ? "border-amber-300 bg-amber-50 text-amber-800"
                : "border-red-300 bg-red-50 text-red-700"
          }`}
        >
          {row.status}
        </span>
      ),
    },
    openColumn("Open", (id) => void navigate(billPath(id))),
  ], [navigate]);

  return (
    <RecordListPage
      page="FreightBillList"
      title="Freight Bills"
      subtitle="Bills of TBB consignments"
      addLabel="New Freight Bill"
      onAdd={() => void navigate(billPath("0"))}
      cardTitle="Bills"
      searchLabel="Search bills"
      searchPlaceholder="Search bill no. or party..."
      search={search}
      onSearch={setSearch}
      columns={columns}
      rows={shown}
      loading={loading}
    >
      <div className="text-right">
        <button type="button" className="text-sm font-bold text-[#006565] underline" onClick={() => void navigate(BOOK_SETTINGS_PATH)}>
          Book Settings (GST on freight, bank details)
        </button>
      </div>
    </RecordListPage>
  );
}
