// The home page: the company's key figures, its newest consignments, the fleet's documents and
// the state of the cloud sync, all read from the company database and the pull loop. It is
// read again whenever the pull loop finishes a cycle, so figures follow what other computers
// saved. An empty company shows zeros and an empty table.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { catchUpText, useSyncStatus, waitingChangesText, type SyncStatus } from "../../../cloud/syncStatus";
import { Button } from "../controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../controls/Card";
import { DataGrid, type DataGridColumn } from "../controls/DataGrid";
import {
  emptyFigures,
  loadDashboardFigures,
  figuresReadAhead,
  forgetReadAhead,
  outstandingReadAhead,
  type DashboardFigures,
  type Comparison,
  type KeyFigure,
  type RecentShipment,
  getOutstanding,
  outstandingTotals,
} from "../../../book/reports";
import { formatCount, formatRupees, percentOf, tileLines, type TileLine } from "./dashboardFormat";
import { OUTSTANDING_PATH } from "../../screens/books/bookPaths";

/** Money due from parties (their outstanding, less what is on account), and the part of it over 90 days past the item's date. */
function ReceivablesCard({ refresh }: { refresh: number }) {
  const navigate = useNavigate();
  const [ahead] = useState(() => outstandingReadAhead(refresh));
  const [due, setDue] = useState<{ total: number; over90: number } | undefined>(() => {
    if (!ahead) return undefined;
    const totals = outstandingTotals(ahead.value);
    return { total: totals.total, over90: totals.buckets["90+"] };
  });
  // Bills read ahead by the start-up stand for the first reading when nothing was pulled since.
  const firstRun = useRef(true);
  useEffect(() => {
    const first = firstRun.current;
    firstRun.current = false;
    if (first && ahead) {
      forgetReadAhead("outstanding");
      if (ahead.current) return;
    }
    let shown = true;
    getOutstanding()
      .then((rows) => {
        const totals = outstandingTotals(rows);
        if (shown) setDue({ total: totals.total, over90: totals.buckets["90+"] });
      })
      .catch((error: unknown) => console.log({ message: "receivables could not be read", error: String(error) }));
    return () => {
      shown = false;
    };
  }, [refresh]);
  return (
    <Card className="border-gray-100 shadow-sm" data-card="receivables">
      <CardHeader>
        <CardTitle className="text-lg">Receivables</CardTitle>
        <CardDescription>Opening balances, bills and LRs due from parties, less what they paid on account.</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-2">
        <p className="flex justify-between text-sm">
          Outstanding <b data-receivables="total">{due ? formatRupees(due.total) : "…"}</b>
        </p>
        <p className="flex justify-between text-sm text-red-700">
          Over 90 days <b data-receivables="over90">{due ? formatRupees(due.over90) : "…"}</b>
        </p>
        <Button variant="outline" size="sm" onClick={() => void navigate(OUTSTANDING_PATH)}>
          Outstanding
        </Button>
      </CardContent>
    </Card>
  );
}

type Tile = {
  title: string;
  icon: string;
  strip: string;
  figure: (figures: DashboardFigures) => KeyFigure;
  format: (value: number) => string;
  /** The line under the figure, from its comparison. */
  line: (change: Comparison) => TileLine;
  /** What the line compares, for its tooltip. */
  lineMeaning: string;
};

const tiles: Tile[] = [
  {
    title: "Total Consignments",
    icon: "📦",
    strip: "from-blue-600 to-blue-400",
    figure: (f) => f.totalConsignments,
    format: formatCount,
    line: tileLines.totalConsignments,
    lineMeaning: "Consignments booked and not cancelled; the line: how many of them are dated this month",
  },
  {
    title: "Active Trips",
    icon: "🚛",
    strip: "from-teal-600 to-teal-400",
    figure: (f) => f.activeTrips,
    format: formatCount,
    line: tileLines.activeTrips,
    lineMeaning: "Trips planned or on the road; the line: trips started this month, finished or not",
  },
  {
    title: "Pending Deliveries",
    icon: "🕒",
    strip: "from-orange-500 to-orange-300",
    figure: (f) => f.pendingDeliveries,
    format: formatCount,
    line: tileLines.pendingDeliveries,
    lineMeaning: "Consignments neither delivered nor cancelled, against those undelivered when this month began",
  },
  {
    title: "Revenue (MTD)",
    icon: "💰",
    strip: "from-purple-600 to-purple-400",
    figure: (f) => f.revenueMonthToDate,
    format: formatRupees,
    line: tileLines.revenueMonthToDate,
    lineMeaning: "Totals of consignments dated this month, cancelled ones aside, against the same days of last month",
  },
];

const toneClass = { up: "text-green-600", down: "text-red-600", none: "text-gray-500" } as const;

function KeyFigureTile({ tile, figures, loaded }: { tile: Tile; figures: DashboardFigures; loaded: boolean }) {
  const figure = tile.figure(figures);
  const line = tile.line(figure.change);
  return (
    <Card
      className="overflow-hidden border-0 shadow-sm transition-transform duration-300 hover:scale-[1.02]"
      data-tile={tile.title}
    >
      <div className={`h-1 w-full bg-linear-to-r ${tile.strip}`} />
      <CardHeader className="flex-row items-center justify-between pb-2">
        <CardTitle className="text-sm font-medium text-gray-500">{tile.title}</CardTitle>
        <span className="text-xl" aria-hidden="true">
          {tile.icon}
        </span>
      </CardHeader>
      <CardContent>
        <div className="text-2xl font-bold text-gray-900" data-tile-value="">
          {loaded ? tile.format(figure.value) : "…"}
        </div>
        <p className="mt-1 flex gap-1 text-xs" title={tile.lineMeaning}>
          <span className={toneClass[line.tone]} data-tile-change="">
            {loaded ? line.text : ""}
          </span>
          <span className="text-gray-400" data-tile-after="">
            {loaded ? line.after : ""}
          </span>
        </p>
      </CardContent>
    </Card>
  );
}

function StatusBadge({ status }: { status: string }) {
  const colours =
    status === "Delivered"
      ? "bg-green-100 text-green-800"
      : status === "Pending"
        ? "bg-yellow-100 text-yellow-800"
        : "bg-blue-100 text-blue-800";
  if (status === "") return <span className="text-gray-400">—</span>;
  return (
    <span className={`rounded-full px-2 py-1 text-[10px] font-bold uppercase ${colours}`} data-status-badge="">
      {status}
    </span>
  );
}

const orDash = (text: string) => (text === "" ? "—" : text);

const shipmentColumns: DataGridColumn<RecentShipment>[] = [
  { name: "LR No", selector: (row) => row.lrNo, sortable: true, width: "120px" },
  { name: "Customer", selector: (row) => row.customer, sortable: true, format: (row) => orDash(row.customer) },
  { name: "Origin", selector: (row) => row.origin, sortable: true, format: (row) => orDash(row.origin) },
  {
    name: "Destination",
    selector: (row) => row.destination,
    sortable: true,
    format: (row) => orDash(row.destination),
  },
  { name: "Status", cell: (row) => <StatusBadge status={row.status} /> },
];

function Bar({ label, percent, colour, detail }: { label: string; percent: number; colour: string; detail: string }) {
  return (
    <div data-bar={label} title={detail}>
      <div className="flex items-center justify-between text-sm">
        <span className="text-gray-500">{label}</span>
        <span className="font-semibold" data-bar-percent="">
          {percent}%
        </span>
      </div>
      <div className="mt-1 h-1.5 w-full overflow-hidden rounded-full bg-gray-100">
        <div
          className={`h-full rounded-full transition-[width] duration-1000 ${colour}`}
          style={{ width: `${percent}%` }}
        />
      </div>
    </div>
  );
}

function formatTime(ms: number): string {
  return new Date(ms).toLocaleString("en-IN", { dateStyle: "medium", timeStyle: "short" });
}

/** The health card's sentence about the cloud sync. */
export function syncSummary(status: SyncStatus): string {
  const lastPull = status.lastPullAt > 0 ? `Last successful sync: ${formatTime(status.lastPullAt)}.` : "No successful sync yet.";
  const waiting = waitingChangesText(status);
  const lastSend = status.lastSentAt > 0 ? ` Last successful send: ${formatTime(status.lastSentAt)}.` : "";
  const outbox = waiting === "" ? lastSend : ` ${waiting}.${lastSend}`;
  if (status.serverReachable === false) return `The sync server cannot be reached. ${lastPull}${outbox}`;
  if (status.serverReachable === true) return `The sync server is reachable. ${lastPull}${outbox}`;
  if (!status.running) return `Cloud sync is not running.${outbox}`;
  return `Waiting for the first answer of the sync server. ${lastPull}${outbox}`;
}

function ServiceStatus({ status }: { status: SyncStatus }) {
  const rows: Array<[string, ReactNode]> = [
    ["Sync loop", status.running ? "Running" : "Stopped"],
    [
      "Sync server",
      status.serverReachable === null ? "Not contacted yet" : status.serverReachable ? "Reachable" : "Not reachable",
    ],
    ["Last successful sync", status.lastPullAt > 0 ? formatTime(status.lastPullAt) : "Never"],
    ["Waiting changes", status.waiting + status.refused === 0 ? "None" : waitingChangesText(status)],
    ["Last successful send", status.lastSentAt > 0 ? formatTime(status.lastSentAt) : "Never"],
    ["Last error", status.lastError === "" ? "None" : status.lastError],
  ];
  return (
    <dl className="grid w-full grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-left text-xs" data-frame="service-status">
      {rows.map(([term, value]) => (
        <div key={term} className="contents">
          <dt className="text-gray-400">{term}</dt>
          <dd className="break-words text-gray-100">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function HealthCard() {
  const status = useSyncStatus();
  const [showDetails, setShowDetails] = useState(false);
  return (
    <Card className="border-0 bg-linear-to-br from-gray-900 to-gray-700 text-white shadow-sm" data-card="health">
      <CardContent className="flex flex-col items-center gap-4 pt-6 text-center">
        <span className="text-4xl text-indigo-300" aria-hidden="true">
          🚀
        </span>
        <h3 className="text-lg font-bold">System Health</h3>
        <p className="text-sm text-gray-300" data-health-summary="">
          {syncSummary(status)}
        </p>
        {catchUpText(status) !== "" && (
          <p className="text-sm font-medium text-blue-200" data-health-receiving="">
            {catchUpText(status)}
          </p>
        )}
        {status.agreementCheckedAt > 0 && (
          <p className="text-xs text-gray-300" data-health-agreement="">
            {status.lastAgreedAt > 0
              ? `Matched the store's records at ${formatTime(status.lastAgreedAt)}.`
              : "Not yet found matching the store's records."}
          </p>
        )}
        {showDetails && <ServiceStatus status={status} />}
        <Button
          fullWidth
          className="border-white bg-white py-1 text-xs text-gray-900 hover:bg-gray-100 active:bg-gray-200"
          aria-expanded={showDetails}
          onClick={() => setShowDetails((shown) => !shown)}
        >
          View Service Status
        </Button>
      </CardContent>
    </Card>
  );
}

export function Dashboard() {
  const navigate = useNavigate();
  const { lastPullAt } = useSyncStatus();
  const [ahead] = useState(() => figuresReadAhead(lastPullAt));
  const [figures, setFigures] = useState<DashboardFigures>(ahead?.value ?? emptyFigures);
  const [loading, setLoading] = useState(ahead === undefined);
  // Figures read ahead by the start-up stand for the first reading when nothing was pulled since.
  const firstRun = useRef(true);

  useEffect(() => {
    const first = firstRun.current;
    firstRun.current = false;
    if (first && ahead) {
      forgetReadAhead("figures");
      if (ahead.current) return;
    }
    let shown = true;
    loadDashboardFigures()
      .then(
        (loaded) => shown && setFigures(loaded),
        (error) => {
          console.log({ message: "dashboard figures could not be read", error: String(error) });
          if (shown) setFigures(emptyFigures);
        },
      )
      .finally(() => shown && setLoading(false));
    return () => {
      shown = false;
    };
  }, [lastPullAt]);

  const { fleet } = figures;
  const fleetDetail = (valid: number) => `${valid} of ${fleet.vehicles} active vehicles`;

  return (
    <div className="flex flex-col gap-8 p-6" data-page="Dashboard">
      <div className="flex flex-col gap-4 md:flex-row md:items-center md:justify-between">
        <div>
          <h1 className="text-3xl font-bold tracking-tight text-gray-900">Logistics Dashboard</h1>
          <p className="mt-1 text-gray-500">Real-time overview of your fleet and shipments.</p>
        </div>
        <div className="flex gap-3">
          <Button variant="outline" className="border-gray-300 text-sm" onClick={() => void navigate("/logistic/0/home")}>
            Export Report
          </Button>
          <Button
            className="border-blue-700 bg-blue-600 text-sm shadow-md hover:bg-blue-700 focus:ring-blue-600 active:bg-blue-800"
            onClick={() => void navigate("/logistic/0/save")}
          >
            Create Consignment
          </Button>
        </div>
      </div>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-2 lg:grid-cols-4" data-frame="tiles">
        {tiles.map((tile) => (
          <KeyFigureTile key={tile.title} tile={tile} figures={figures} loaded={!loading} />
        ))}
      </div>

      <div className="grid grid-cols-1 gap-8 lg:grid-cols-3">
        <Card className="border-gray-100 shadow-sm lg:col-span-2" data-card="shipments">
          <CardHeader>
            <CardTitle className="text-lg">Recent Shipments</CardTitle>
            <CardDescription>Latest consignment activity across all routes.</CardDescription>
          </CardHeader>
          <CardContent>
            <DataGrid columns={shipmentColumns} rows={figures.recentShipments} progressPending={loading} />
          </CardContent>
        </Card>
        <div className="flex flex-col gap-8">
          <ReceivablesCard refresh={lastPullAt} />
          <Card className="border-gray-100 shadow-sm" data-card="fleet">
            <CardHeader>
              <CardTitle className="text-lg">Fleet Performance</CardTitle>
              <CardDescription>Active vehicles with their documents in date.</CardDescription>
            </CardHeader>
            <CardContent className="flex flex-col gap-4">
              <Bar
                label="Insurance"
                percent={percentOf(fleet.insuranceValid, fleet.vehicles)}
                colour="bg-green-500"
                detail={fleetDetail(fleet.insuranceValid)}
              />
              <Bar
                label="Permit"
                percent={percentOf(fleet.permitValid, fleet.vehicles)}
                colour="bg-orange-500"
                detail={fleetDetail(fleet.permitValid)}
              />
              <Bar
                label="Fitness & PUC"
                percent={percentOf(fleet.fitnessAndPucValid, fleet.vehicles)}
                colour="bg-blue-500"
                detail={fleetDetail(fleet.fitnessAndPucValid)}
              />
            </CardContent>
          </Card>
          <HealthCard />
        </div>
      </div>
    </div>
  );
}
