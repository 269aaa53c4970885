// The trips' list: the company's trips, newest first, with vehicle, driver, route, state, the
// number of LRs carried and their freight; searched by number, vehicle, driver or route.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { RecordListPage, openColumn } from "../common/RecordListPage";
import { useRecordList } from "../common/useRecordList";
import { formatAmount, lrDateText } from "../../../book/consignments";
import { TripStatusBadge } from "../common/TripStatusBadge";
import { getTripList, type TripRow } from "../../../book/trips";

export const tripFormPath = (id: string) => `/logistic/trip/${encodeURIComponent(id)}/save`;

const text = (value: unknown) => (value == null ? "" : String(value));

function columns(onEdit: (id: string) => void): DataGridColumn<TripRow>[] {
  return [
    {
      name: "Trip No",
      selector: (row) => text(row.tripNo),
      sortable: true,
      width: "130px",
      cell: (row) => <span className="font-bold text-blue-700">{text(row.tripNo)}</span>,
    },
    {
      name: "Date",
      selector: (row) => lrDateText(row.tripDate),
      sortable: true,
      sortFunction: (a, b) => Number(a.tripDate ?? 0) - Number(b.tripDate ?? 0),
      width: "110px",
    },
    { name: "Vehicle", selector: (row) => text(row.vehicleNo), sortable: true, width: "130px" },
    { name: "Driver", selector: (row) => text(row.driverName), sortable: true },
    { name: "Route", selector: (row) => text(row.routeName), sortable: true },
    { name: "Status", width: "120px", cell: (row) => <TripStatusBadge status={text(row.tripStatus)} /> },
    { name: "LRs", selector: (row) => row.lrCount, width: "70px", right: true },
    { name: "Freight", selector: (row) => formatAmount(row.freight), width: "120px", right: true },
    openColumn("Open", onEdit),
  ];
}

export function filterTrips(rows: readonly TripRow[], search: string): TripRow[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...rows];
  return rows.filter((row) =>
    [row.tripNo, row.vehicleNo, row.driverName, row.routeName, row.tripStatus].some((value) =>
      text(value).toLowerCase().includes(needle),
    ),
  );
}

export function TripList() {
  const navigate = useNavigate();
  const { search, setSearch, rows: filtered, loading } = useRecordList(getTripList, filterTrips);
  const gridColumns = useMemo(() => columns((id) => void navigate(tripFormPath(id))), [navigate]);

  return (
    <RecordListPage
      page="TripList"
      title="Trips"
      subtitle="Dispatch and delivery"
      addLabel="New Trip"
      onAdd={() => void navigate(tripFormPath("0"))}
      cardTitle="Trip Register"
      searchLabel="Search trips"
      searchPlaceholder="Search trip, vehicle, driver, route..."
      search={search}
      onSearch={setSearch}
      columns={gridColumns}
      rows={filtered}
      loading={loading}
    />
  );
}
