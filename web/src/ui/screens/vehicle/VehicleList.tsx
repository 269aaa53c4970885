// The fleet list: the signed-in company's active vehicles (the deactivated ones too, marked, when
// asked: one is opened to activate it again), narrowed by a search, with the insurance of each
// flagged and the active fleet summed up in three tiles.
import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { DataGrid, type DataGridColumn } from "../../frame/controls/DataGrid";
import { TextField } from "../../frame/controls/TextField";
import { countExpiredInsurance, countHeavyVehicles, expiryState, filterVehicles, formatDayMonthYear, getVehicleList } from "../../../book/fleet";

export const vehicleFormPath = (id: string) => `/logistic/vehicle/${encodeURIComponent(id)}/save`;

const text = (value: DbRecord[string] | undefined) => (value == null ? "" : value);

function InsuranceCell({ value }: { value: DbRecord[string] | undefined }) {
  // A missing date counts as long past: a vehicle without insurance on record is a risk too.
  const state = expiryState(value, Date.now());
  const late = state === "expired" || state === "missing";
  return (
    <span className={late ? "font-medium text-red-600" : "font-medium text-gray-500"} data-expired={late || undefined}>
      {formatDayMonthYear(value)}
    </span>
  );
}

function vehicleColumns(onEdit: (id: string) => void): DataGridColumn<DbRecord>[] {
  return [
    {
      name: "Vehicle No",
      selector: (row) => text(row.vehicleNo),
      sortable: true,
      width: "140px",
      cell: (row) =>
        row.isActive === "N" ? (
          <span className="flex flex-col text-gray-400" data-inactive="">
            <span className="font-bold line-through">{text(row.vehicleNo)}</span>
            <span className="text-[10px] font-bold uppercase">Deactivated</span>
          </span>
        ) : (
          <span className="font-bold text-blue-700">{text(row.vehicleNo)}</span>
        ),
    },
    { name: "Model", selector: (row) => text(row.vehicleModel), sortable: true },
    { name: "Type", selector: (row) => text(row.vehicleType), sortable: true, width: "120px" },
    {
      name: "Capacity (Kg)",
      selector: (row) => text(row.capacityKg),
      sortable: true,
      width: "120px",
      right: true,
    },
    {
      name: "Insu. Expiry",
      width: "120px",
      cell: (row) => <InsuranceCell value={row.insuranceExpiry} />,
    },
    { name: "Owner", selector: (row) => text(row.ownerName), sortable: true },
    {
      name: "Action",
      width: "100px",
      button: true,
      cell: (row) => (
        <Button variant="outline" size="sm" onClick={() => onEdit(String(row.id))}>
          Edit
        </Button>
      ),
    },
  ];
}

type TileProps = { tint: string; value: number; label: string; labelClass?: string; line: string };

function Tile({ tint, value, label, labelClass = "text-gray-500", line }: TileProps) {
  return (
    <div className="flex items-center gap-4 border border-gray-200 bg-white p-4" data-tile={label}>
      <div className={`flex size-12 shrink-0 items-center justify-center text-2xl font-black ${tint}`}>
        <span data-tile-value="">{value}</span>
      </div>
      <div>
        <p className={`text-[10px] font-black tracking-wider uppercase ${labelClass}`}>{label}</p>
        <p className="text-sm font-bold text-gray-800">{line}</p>
      </div>
    </div>
  );
}

export function VehicleList() {
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [vehicles, setVehicles] = useState<DbRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [showDeactivated, setShowDeactivated] = useState(false);

  useEffect(() => {
    let shown = true;
    setLoading(true);
    void getVehicleList({ includeInactive: showDeactivated }).then((rows) => {
      if (!shown) return;
      setVehicles(rows);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [showDeactivated]);

  const filtered = useMemo(() => filterVehicles(vehicles, search), [vehicles, search]);
  const active = useMemo(() => vehicles.filter((row) => row.isActive !== "N"), [vehicles]);
  const columns = useMemo(() => vehicleColumns((id) => void navigate(vehicleFormPath(id))), [navigate]);
  const now = Date.now();

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 bg-gray-100 p-4" data-page="VehicleList">
      <div className="flex items-center justify-between gap-4">
        <div>
          <h1 className="text-2xl font-black text-gray-900 uppercase">Vehicle Fleet</h1>
          <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">
            Manage your transport operations
          </p>
        </div>
        <Button
          className="font-black uppercase shadow-lg shadow-teal-900/20"
          onClick={() => void navigate("/logistic/vehicle/0/save")}
        >
          Add New Vehicle
        </Button>
      </div>

      <Card className="flex min-h-0 flex-1 flex-col">
        <CardHeader className="flex-row items-center justify-between gap-4 border-b border-gray-200 bg-white">
          <div className="flex flex-col gap-1">
            <CardTitle className="text-sm font-black uppercase">Fleet Database</CardTitle>
            <CardDescription className="text-[10px] font-bold tracking-wider text-gray-400 uppercase">
              Total {filtered.length} records found
            </CardDescription>
          </div>
          <label className="ml-auto flex items-center gap-2 text-xs text-gray-600">
            <input type="checkbox" checked={showDeactivated} onChange={(event) => setShowDeactivated(event.target.checked)} />
            Show deactivated
          </label>
          <TextField
            type="search"
            aria-label="Search vehicles"
            placeholder="Search vehicle or owner..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            containerClassName="w-64"
            className="h-9 text-sm"
          />
        </CardHeader>
        <CardContent className="flex min-h-0 flex-1 flex-col p-0">
          <DataGrid columns={columns} rows={filtered} pagination progressPending={loading} />
        </CardContent>
      </Card>

      <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
        <Tile tint="bg-teal-50 text-teal-700" value={active.length} label="Active Fleet" line="Total Registered" />
        <Tile
          tint="bg-red-50 text-red-600"
          value={countExpiredInsurance(active, now)}
          label="Compliance Alert"
          labelClass="text-red-400"
          line="Expired Insurance"
        />
        <Tile
          tint="bg-blue-50 text-blue-700"
          value={countHeavyVehicles(active)}
          label="Heavy Vehicles"
          line="Commercial Units"
        />
      </div>
    </div>
  );
}
