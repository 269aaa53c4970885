// The routes' list: active routes by name, searched by name or places.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { RecordListPage, openColumn } from "../common/RecordListPage";
import { useRecordList } from "../common/useRecordList";
import { formatAmount } from "../../../book/consignments";
import { filterRoutes, getRouteList } from "../../../book/routes";

export const routeFormPath = (id: string) => `/logistic/route/${encodeURIComponent(id)}/save`;

const text = (value: DbRecord[string] | undefined) => (value == null ? "" : String(value));
const figure = (value: DbRecord[string] | undefined) => (value == null || value === "" ? "" : String(value));

function columns(onEdit: (id: string) => void): DataGridColumn<DbRecord>[] {
  return [
    {
      name: "Route",
      selector: (row) => text(row.routeName),
      sortable: true,
      cell: (row) => <span className="font-bold text-blue-700">{text(row.routeName)}</span>,
    },
    { name: "From", selector: (row) => text(row.sourcePlace), sortable: true },
    { name: "To", selector: (row) => text(row.destinationPlace), sortable: true },
    { name: "Distance (Km)", selector: (row) => figure(row.distanceKm), width: "130px", right: true },
    { name: "Est. Hours", selector: (row) => figure(row.estimatedHours), width: "110px", right: true },
    {
      name: "Base Rate",
      selector: (row) => (row.baseRate == null || row.baseRate === "" ? "" : formatAmount(row.baseRate)),
      width: "120px",
      right: true,
    },
    openColumn("Edit", onEdit),
  ];
}

export function RouteList() {
  const navigate = useNavigate();
  const { search, setSearch, rows: filtered, loading } = useRecordList(getRouteList, filterRoutes);
  const gridColumns = useMemo(() => columns((id) => void navigate(routeFormPath(id))), [navigate]);

  return (
    <RecordListPage
      page="RouteList"
      title="Routes"
      subtitle="Lanes your trucks run"
      addLabel="Add New Route"
      onAdd={() => void navigate(routeFormPath("0"))}
      cardTitle="Route Master"
      searchLabel="Search routes"
      searchPlaceholder="Search route or place..."
      search={search}
      onSearch={setSearch}
      columns={gridColumns}
      rows={filtered}
      loading={loading}
    />
  );
}
