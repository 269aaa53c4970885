// The routes' list: active routes by name, searched by name or places.
import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { RecordListPage } from "../common/RecordListPage";
import { formatAmount } from "../shipment/shipmentData";
import { filterRoutes, getRouteList } from "./routeData";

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
    {
      name: "Action",
      width: "100px",
      button: true,
      cell: (row) => (
        <button
          type="button"
          className="h-8 cursor-pointer rounded border border-[#006565] px-3 text-xs font-medium text-[#006565] hover:bg-[#006565]/10"
          onClick={() => onEdit(String(row.id))}
        >
          Edit
        </button>
      ),
    },
  ];
}

export function RouteList() {
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [routes, setRoutes] = useState<DbRecord[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let shown = true;
    void getRouteList().then((rows) => {
      if (!shown) return;
      setRoutes(rows);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, []);

  const filtered = useMemo(() => filterRoutes(routes, search), [routes, search]);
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
