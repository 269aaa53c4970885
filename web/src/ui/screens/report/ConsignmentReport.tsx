// The consignment report: the company's active consignments, newest first, narrowed by a
// search over number, customer, places, vehicle and route, with counts by delivery state. The
// database sorts, searches and pages the rows and counts the whole set, so a firm with tens of
// thousands of LRs reads only the page on screen.
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardHeader, CardTitle } from "../../frame/controls/Card";
import { DataGrid, type DataGridColumn } from "../../frame/controls/DataGrid";
import { TextField } from "../../frame/controls/TextField";
import { showMessage } from "../../frame/messageBox";
import { saveTextFile } from "../../../platform/files";
import { errorText } from "../../../db/record";
import { formatAmount, formatCount, lrDateInputValue } from "../../../book/consignments";
import { DateField } from "../common/TypedFields";
import {
  emptySummary,
  getConsignmentExport,
  loadReportPage,
  loadReportSummary,
  rangeOfDays,
  reportCsv,
  statusGroup,
  thisMonth,
  type ConsignmentRow,
  type ReportSort,
  type ReportSortColumn,
  type ReportSummary,
} from "../../../book/reports";

const badgeLook = {
  delivered: "border-green-300 bg-green-50 text-green-700",
  pending: "border-yellow-300 bg-yellow-50 text-yellow-700",
  inTransit: "border-blue-300 bg-blue-50 text-blue-700",
  booked: "border-blue-300 bg-blue-50 text-blue-700",
  cancelled: "border-gray-300 bg-gray-100 text-gray-500",
} as const;

function StatusBadge({ status }: { status: string | null }) {
  return (
    <span
      className={`rounded-full border px-2 py-0.5 text-[10px] font-bold uppercase ${badgeLook[statusGroup(status)]}`}
      data-status-badge={statusGroup(status)}
    >
      {status ?? ""}
    </span>
  );
}

function columns(open: (id: string) => void): DataGridColumn<ConsignmentRow>[] {
  return [
    { name: "CN No", selector: (row) => row.cnNo ?? "", sortable: true, sortField: "cnNo", width: "130px" },
    // Shown day first, sorted (in the database) by the day itself: as text, 05-01-2026 would
    // come before 31-12-2025.
    { name: "Date", selector: (row) => row.date, sortable: true, sortField: "date", width: "110px" },
    { name: "Customer", selector: (row) => row.customer ?? "", sortable: true, sortField: "customer" },
    { name: "Origin", selector: (row) => row.origin ?? "", sortable: true, sortField: "origin" },
    { name: "Destination", selector: (row) => row.destination ?? "", sortable: true, sortField: "destination" },
    { name: "Vehicle", selector: (row) => row.vehicle ?? "", width: "130px" },
    { name: "Status", cell: (row) => <StatusBadge status={row.status} />, width: "110px" },
    {
      name: "Action",
      button: true,
      width: "120px",
      cell: (row) => (
        <Button variant="outline" size="sm" onClick={() => open(row.id)}>
          Edit / View
        </Button>
      ),
    },
  ];
}

type SummaryProps = { tint: string; labelColour: string; icon: string; label: string; figure: number; title: string };

function SummaryCard({ tint, labelColour, icon, label, figure, title }: SummaryProps) {
  return (
    <Card className="flex items-center gap-4 p-4" title={title} data-summary-card={label}>
      <div className={`flex size-12 items-center justify-center rounded-full text-xl ${tint}`} aria-hidden="true">
        {icon}
      </div>
      <div>
        <div className={`text-[10px] font-bold tracking-wider uppercase ${labelColour}`}>{label}</div>
        <div className="text-2xl font-bold text-gray-900" data-summary-figure="">
          {formatCount(figure)}
        </div>
      </div>
    </Card>
  );
}

const FIRST_PAGE_SIZE = 25;

type View = { search: string; page: number; perPage: number; sort?: ReportSort };

export function ConsignmentReport() {
  const navigate = useNavigate();
  const [rows, setRows] = useState<ConsignmentRow[]>([]);
  const [summary, setSummary] = useState<ReportSummary | undefined>();
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState<View>({ search: "", page: 1, perPage: FIRST_PAGE_SIZE });
  // Flipped to send the grid back to its first page when the search or the dates change.
  const [resetPage, setResetPage] = useState(false);
  // The LR dates shown, both days included; this month to begin with.
  const [firstDay, setFirstDay] = useState(() => thisMonth().from);
  const [lastDay, setLastDay] = useState(() => thisMonth().to - 86_400_000);
  const range = useMemo(() => rangeOfDays(firstDay, lastDay), [firstDay, lastDay]);
  const pageSeq = useRef(0);
  const summarySeq = useRef(0);

  // Only the page on screen is read, sorted and searched in the database, so the first page of
  // tens of thousands of LRs draws at once; the counts follow in a statement of their own.
  useEffect(() => {
    const seq = ++pageSeq.current;
    void loadReportPage({ range, search: view.search, sort: view.sort, limit: view.perPage, offset: (view.page - 1) * view.perPage }).then(
      (loaded) => {
        if (seq !== pageSeq.current) return;
        setRows(loaded);
        setLoading(false);
      },
    );
  }, [range, view]);

  useEffect(() => {
    const seq = ++summarySeq.current;
    void loadReportSummary(range, view.search).then((loaded) => {
      if (seq === summarySeq.current) setSummary(loaded);
    });
  }, [range, view.search]);

  const changeSearch = (search: string) => {
    setView((previous) => ({ ...previous, search, page: 1 }));
    setResetPage((flag) => !flag);
  };
  const changeDays = (change: () => void) => {
    change();
    setView((previous) => ({ ...previous, page: 1 }));
    setResetPage((flag) => !flag);
  };

  const counts = summary?.counts ?? emptySummary.counts;
  // Until the count has come, the grid counts what it has.
  const total = summary?.total ?? rows.length;
  const gridColumns = useMemo(() => columns((id) => void navigate(`/logistic/${id}/save`)), [navigate]);

  const exportCsv = async () => {
    try {
      const all = await getConsignmentExport(range, view.search);
      const saved = await saveTextFile(`consignments-${lrDateInputValue(firstDay)}-to-${lrDateInputValue(lastDay)}.csv`, reportCsv(all));
      if (saved) console.log("Report exported:", saved);
    } catch (error) {
      console.log("Report export failed:", errorText(error));
      void showMessage("The report could not be exported.");
    }
  };

  return (
    <div className="flex flex-col gap-4 p-6" data-page="ConsignmentReport">
      <div className="flex flex-col gap-3 md:flex-row md:items-end md:justify-between">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">Consignment Report</h1>
          <p className="text-sm text-gray-500">View and manage all your logistics consignments.</p>
        </div>
        <div className="flex flex-wrap items-end gap-3">
          <DateField label="From" containerClassName="w-40" value={firstDay} onChange={(day) => changeDays(() => setFirstDay(day ?? 0))} />
          <DateField label="To" containerClassName="w-40" value={lastDay} onChange={(day) => changeDays(() => setLastDay(day ?? 0))} />
          <TextField
            aria-label="Search consignments"
            placeholder="Search CN, Customer, Route..."
            containerClassName="w-64"
            fullWidth
            value={view.search}
            onChange={(event) => changeSearch(event.target.value)}
          />
          <Button variant="outline" className="h-10" disabled={total === 0} onClick={() => void exportCsv()}>
            Export
          </Button>
          <Button className="h-10" onClick={() => void navigate("/logistic/0/save")}>
            New Consignment
          </Button>
        </div>
      </div>

      <Card>
        <CardHeader className="flex-row items-center justify-between border-b border-gray-200 bg-gray-50 px-4 py-3">
          <CardTitle className="text-base">Detailed Statement</CardTitle>
          <span className="flex gap-4 text-xs text-gray-400">
            <span data-report="freight" title="Cancelled LRs are listed, but their freight is not counted">
              Freight <b className="text-gray-700">₹{formatAmount(summary?.freight ?? 0)}</b>
            </span>
            <span data-report="count">Showing {total} records</span>
          </span>
        </CardHeader>
        <CardContent className="p-0">
          <DataGrid
            columns={gridColumns}
            rows={rows}
            progressPending={loading}
            pagination
            paginationServer
            paginationTotalRows={total}
            paginationPerPage={view.perPage}
            paginationRowsPerPageOptions={[10, 25, 50, 100]}
            paginationResetDefaultPage={resetPage}
            onChangePage={(page) => setView((previous) => ({ ...previous, page }))}
            onChangeRowsPerPage={(perPage, page) => setView((previous) => ({ ...previous, perPage, page }))}
            sortServer
            onSort={(column, direction) =>
              setView((previous) => ({
                ...previous,
                page: 1,
                sort: { column: column.sortField as ReportSortColumn, direction },
              }))
            }
            keyField="id"
          />
        </CardContent>
      </Card>

      <div className="grid grid-cols-1 gap-4 md:grid-cols-4">
        <SummaryCard
          tint="bg-gray-100 text-gray-700"
          labelColour="text-gray-600"
          icon="📝"
          label="Booked"
          figure={counts.booked}
          title="Consignments booked and not yet loaded on a trip"
        />
        <SummaryCard
          tint="bg-blue-100 text-blue-700"
          labelColour="text-blue-700"
          icon="📦"
          label="In Transit"
          figure={counts.inTransit}
          title="Consignments on a started trip, not yet delivered"
        />
        <SummaryCard
          tint="bg-green-100 text-green-700"
          labelColour="text-green-700"
          icon="✅"
          label="Total Delivered"
          figure={counts.delivered}
          title="Consignments whose delivery status is Delivered"
        />
        <SummaryCard
          tint="bg-yellow-100 text-yellow-700"
          labelColour="text-yellow-700"
          icon="🛑"
          label="Delayed"
          figure={counts.pending}
          title="Consignments whose delivery status is Pending: held up on the way and not yet delivered"
        />
      </div>
    </div>
  );
}
