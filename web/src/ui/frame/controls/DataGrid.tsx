// The shared table: react-data-table-component with the application's look. It sorts on the
// client with the plain < and > comparison (on a copy; equal values keep their order) and pages
// on the client. Options the grid does not set itself are passed on to the table.
import { useMemo, useState } from "react";
import type { TableColumn, TableProps, TableStyles } from "react-data-table-component";
// The package's "browser" entry is its CommonJS build, whose default export a bundler in ES
// module mode hands over as the whole exports object; its ES build exports the table itself.
import DataTable from "react-data-table-component/dist/index.es.js";
import { cx } from "./classNames";

export type DataGridColumn<T> = TableColumn<T>;

export type DataGridProps<T> = Omit<TableProps<T>, "data" | "columns"> & {
  columns: DataGridColumn<T>[];
  /** The rows to show. */
  rows?: T[];
  /** Taken as the rows when `rows` is not given. */
  data?: T[];
};

const headBorder = "1px solid #d1d5db";
const cellBorder = "1px solid #e5e7eb";

const gridStyles: TableStyles = {
  responsiveWrapper: { style: { flex: "1 1 auto" } },
  headRow: {
    style: {
      minHeight: "40px",
      borderTop: headBorder,
      borderLeft: headBorder,
      borderBottomStyle: "none",
      backgroundColor: "#f9fafb",
    },
    denseStyle: { minHeight: "40px" },
  },
  headCells: {
    style: {
      fontWeight: 600,
      fontSize: "12px",
      color: "#374151",
      borderRight: headBorder,
      borderBottom: headBorder,
      paddingLeft: "8px",
      paddingRight: "8px",
    },
  },
  rows: {
    style: {
      minHeight: "32px",
      borderLeft: cellBorder,
      // Cells draw the lines between rows.
      "&:not(:last-of-type)": { borderBottomStyle: "none" },
    },
    denseStyle: { minHeight: "32px" },
    highlightOnHoverStyle: {
      backgroundColor: "#f3f4f6",
      borderBottomColor: "transparent",
      outlineStyle: "none",
    },
  },
  cells: {
    style: {
      fontSize: "13px",
      borderRight: cellBorder,
      borderBottom: cellBorder,
      paddingLeft: "8px",
      paddingRight: "8px",
    },
  },
};

/** The grid's own styles with the caller's laid over them, section by section. */
function mergeGridStyles(own: TableStyles, extra: TableStyles | undefined): TableStyles {
  if (!extra) return own;
  const merged: Record<string, unknown> = { ...own };
  for (const [section, value] of Object.entries(extra)) {
    const base = (own as Record<string, Record<string, unknown> | undefined>)[section];
    if (!base || !value) {
      merged[section] = value;
      continue;
    }
    const combined: Record<string, unknown> = { ...base };
    for (const [key, style] of Object.entries(value as Record<string, unknown>)) {
      const baseStyle = base[key];
      combined[key] =
        typeof baseStyle === "object" && baseStyle !== null && typeof style === "object" && style !== null
          ? { ...baseStyle, ...style }
          : style;
    }
    merged[section] = combined;
  }
  return merged as TableStyles;
}

const noRows: never[] = [];

export function DataGrid<T>({
  columns,
  rows,
  data,
  pagination = false,
  progressPending = false,
  className,
  customStyles,
  onSort,
  ...options
}: DataGridProps<T>) {
  const shown = rows ?? data ?? noRows;
  console.log("DataGrid rows received:", shown.length);

  // The table draws a header again only when that header's own column is sorted, so a header
  // would keep the direction it last saw and sort in that one. Handing the table a fresh
  // column list whenever the direction changes brings every header up to date.
  const [sortDirection, setSortDirection] = useState<string>();
  const tableColumns = useMemo(() => [...columns], [columns, sortDirection]);
  // The table builds its theme anew whenever it is handed another styles object, and a new
  // theme draws every header, row and cell again; the same styles keep the drawing to what
  // changed.
  const styles = useMemo(() => mergeGridStyles(gridStyles, customStyles), [customStyles]);
  const handleSort: NonNullable<TableProps<T>["onSort"]> = (column, direction, sortedRows) => {
    setSortDirection(direction);
    onSort?.(column, direction, sortedRows);
  };

  return (
    <div className={cx("hv-grid", className)}>
      <DataTable<T>
        dense
        fixedHeader
        fixedHeaderScrollHeight="100%"
        highlightOnHover
        // The table's own page-size change counts the rows of the current page only; with
        // the total given it keeps the current page unless that page no longer exists.
        paginationTotalRows={shown.length}
        {...options}
        columns={tableColumns}
        onSort={handleSort}
        data={shown}
        pagination={pagination}
        progressPending={progressPending}
        customStyles={styles}
      />
    </div>
  );
}
