// The frame of a list screen (drivers, routes, trips): a heading with its "add" button, a card
// holding the search field and the grid with the count of rows shown, and optional tiles below.
import type { ReactNode } from "react";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { DataGrid, type DataGridColumn } from "../../frame/controls/DataGrid";
import { TextField } from "../../frame/controls/TextField";
import type { DbRecord } from "../../../db/record";

/** The last column of a list: a button that opens the row's record. */
export function openColumn<R extends DbRecord>(label: string, onOpen: (id: string) => void): DataGridColumn<R> {
  return {
    name: "Action",
    width: "100px",
    button: true,
    cell: (row) => (
      <button
        type="button"
        className="h-8 cursor-pointer rounded border border-[#006565] px-3 text-xs font-medium text-[#006565] hover:bg-[#006565]/10"
        onClick={() => onOpen(String(row.id))}
      >
        {label}
      </button>
    ),
  };
}

export type RecordListPageProps<R extends DbRecord> = {
  page: string;
  title: string;
  subtitle: string;
  addLabel: string;
  onAdd(): void;
  cardTitle: string;
  searchLabel: string;
  /** Drawn beside the search box (a "Show deactivated" choice). */
  filters?: ReactNode;
  searchPlaceholder: string;
  search: string;
  onSearch(text: string): void;
  columns: DataGridColumn<R>[];
  rows: R[];
  loading: boolean;
  children?: ReactNode;
};

export function RecordListPage<R extends DbRecord>(props: RecordListPageProps<R>) {
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 bg-gray-100 p-4" data-page={props.page}>
      <div className="flex items-center justify-between gap-4">
        <div>
          <h1 className="text-2xl font-black text-gray-900 uppercase">{props.title}</h1>
          <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">{props.subtitle}</p>
        </div>
        <Button className="font-black uppercase shadow-lg shadow-teal-900/20" onClick={props.onAdd}>
          {props.addLabel}
        </Button>
      </div>

      <Card className="flex min-h-0 flex-1 flex-col">
        <CardHeader className="flex-row items-center justify-between gap-4 border-b border-gray-200 bg-white">
          <div className="flex flex-col gap-1">
            <CardTitle className="text-sm font-black uppercase">{props.cardTitle}</CardTitle>
            <CardDescription className="text-[10px] font-bold tracking-wider text-gray-400 uppercase" data-list="count">
              Total {props.rows.length} records found
            </CardDescription>
          </div>
          {props.filters}
          <TextField
            type="search"
            aria-label={props.searchLabel}
            placeholder={props.searchPlaceholder}
            value={props.search}
            onChange={(event) => props.onSearch(event.target.value)}
            containerClassName="w-64"
            className="h-9 text-sm"
          />
        </CardHeader>
        <CardContent className="flex min-h-0 flex-1 flex-col p-0">
          <DataGrid columns={props.columns} rows={props.rows} pagination progressPending={props.loading} />
        </CardContent>
      </Card>
      {props.children}
    </div>
  );
}
