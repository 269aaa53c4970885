// The drivers' list: active drivers by name (the deactivated ones too, marked, when asked),
// searched by name, licence or phone, with each licence's expiry flagged (red once past, amber
// within a month).
import { useCallback, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import type { DataGridColumn } from "../../frame/controls/DataGrid";
import { RecordListPage, openColumn } from "../common/RecordListPage";
import { useRecordList } from "../common/useRecordList";
import { EXPIRY_WARNING_DAYS, expiryState, formatDayMonthYear, filterDrivers, getDriverList } from "../../../book/fleet";

export const driverFormPath = (id: string) => `/logistic/driver/${encodeURIComponent(id)}/save`;

const text = (value: DbRecord[string] | undefined) => (value == null ? "" : String(value));

export function LicenceExpiry({ value }: { value: DbRecord[string] | undefined }) {
  const state = expiryState(value, Date.now());
  const look =
    state === "expired"
      ? "font-medium text-red-600"
      : state === "due"
        ? "font-medium text-amber-600"
        : "font-medium text-gray-500";
  const title =
    state === "expired" ? "Licence expired" : state === "due" ? `Licence expires within ${EXPIRY_WARNING_DAYS} days` : undefined;
  return (
    <span className={look} data-expiry={state} title={title}>
      {formatDayMonthYear(value)}
    </span>
  );
}

function columns(onEdit: (id: string) => void): DataGridColumn<DbRecord>[] {
  return [
    {
      name: "Driver",
      selector: (row) => text(row.driverName),
      sortable: true,
      cell: (row) =>
        row.isActive === "N" ? (
          <span className="flex flex-col text-gray-400" data-inactive="">
            <span className="font-bold line-through">{text(row.driverName)}</span>
            <span className="text-[10px] font-bold uppercase">Deactivated</span>
          </span>
        ) : (
          <span className="font-bold text-blue-700">{text(row.driverName)}</span>
        ),
    },
    { name: "Licence No", selector: (row) => text(row.licenseNo), sortable: true, width: "170px" },
    { name: "Licence Expiry", width: "130px", cell: (row) => <LicenceExpiry value={row.licenseExpiry} /> },
    { name: "Phone", selector: (row) => text(row.phoneNo), width: "140px" },
    { name: "Status", selector: (row) => text(row.status), sortable: true, width: "110px" },
    openColumn("Edit", onEdit),
  ];
}

export function DriverList() {
  const navigate = useNavigate();
  const [showDeactivated, setShowDeactivated] = useState(false);
  const load = useCallback(() => getDriverList({ includeInactive: showDeactivated }), [showDeactivated]);
  const { search, setSearch, rows: filtered, loading } = useRecordList(load, filterDrivers);
  const gridColumns = useMemo(() => columns((id) => void navigate(driverFormPath(id))), [navigate]);

  return (
    <RecordListPage
      page="DriverList"
      title="Drivers"
      subtitle="Licences and contacts of your drivers"
      addLabel="Add New Driver"
      onAdd={() => void navigate(driverFormPath("0"))}
      cardTitle="Driver Register"
      searchLabel="Search drivers"
      filters={
        <label className="ml-auto flex items-center gap-2 text-xs text-gray-600">
          <input type="checkbox" checked={showDeactivated} onChange={(event) => setShowDeactivated(event.target.checked)} />
          Show deactivated
        </label>
      }
      searchPlaceholder="Search name, licence or phone..."
      search={search}
      onSearch={setSearch}
      columns={gridColumns}
      rows={filtered}
      loading={loading}
    />
  );
}
