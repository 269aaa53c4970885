// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DataGrid, type DataGridColumn } from "./DataGrid";
import { captureConsole } from "../../../testing/consoleCapture";

type Row = { id: number; name: string };

const columns: DataGridColumn<Row>[] = [
  { name: "No", selector: (r) => r.id, sortable: true },
  { name: "Name", selector: (r) => r.name, sortable: true },
];

function numbered(count: number): Row[] {
  return Array.from({ length: count }, (_, i) => ({ id: i + 1, name: `Row ${i + 1}` }));
}

/** The ids of the rows shown, top to bottom. */
function shownIds(): number[] {
  const body = document.querySelector(".rdt_TableBody");
  if (!body) return [];
  return within(body as HTMLElement)
    .getAllByRole("row")
    .map((row) => Number(within(row).getAllByRole("cell")[0].textContent));
}

function pageButton(label: string): HTMLButtonElement {
  return screen.getByRole("button", { name: label }) as HTMLButtonElement;
}

function chooseRowsPerPage(size: number) {
  fireEvent.change(screen.getByRole("combobox"), { target: { value: String(size) } });
}

let originalWidth: number;
beforeEach(() => {
  originalWidth = window.innerWidth;
  captureConsole();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  window.innerWidth = originalWidth;
});

describe("DataGrid paging", () => {
  it("walks 57 rows page by page and keeps the page when the page size changes", () => {
    render(<DataGrid columns={columns} rows={numbered(57)} pagination />);

    expect(screen.getByText("Rows per page:")).toBeTruthy();
    const options = within(screen.getByRole("combobox")).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["10", "15", "20", "25", "30"]);
    expect(screen.getByText("1-10 of 57")).toBeTruthy();
    expect(shownIds()).toEqual(numbered(10).map((r) => r.id));
    expect(pageButton("First Page").disabled).toBe(true);
    expect(pageButton("Previous Page").disabled).toBe(true);
    expect(pageButton("Next Page").disabled).toBe(false);

    fireEvent.click(pageButton("Next Page"));
    expect(screen.getByText("11-20 of 57")).toBeTruthy();
    expect(shownIds()[0]).toBe(11);

    fireEvent.click(pageButton("Last Page"));
    expect(screen.getByText("51-57 of 57")).toBeTruthy();
    expect(shownIds()).toEqual([51, 52, 53, 54, 55, 56, 57]);
    expect(pageButton("Next Page").disabled).toBe(true);
    expect(pageButton("Last Page").disabled).toBe(true);
    expect(pageButton("First Page").disabled).toBe(false);

    // Page 6 does not exist at 30 rows per page: the grid shows the last page, the second.
    chooseRowsPerPage(30);
    expect(screen.getByText("31-57 of 57")).toBeTruthy();
    expect(shownIds()).toHaveLength(27);

    // Page 2 exists at 10 rows per page: it stays.
    chooseRowsPerPage(10);
    expect(screen.getByText("11-20 of 57")).toBeTruthy();

    fireEvent.click(pageButton("First Page"));
    expect(screen.getByText("1-10 of 57")).toBeTruthy();
  });

  it("moves to the last page that has rows when the rows shrink", () => {
    const { rerender } = render(<DataGrid columns={columns} rows={numbered(57)} pagination />);
    fireEvent.click(pageButton("Last Page"));
    expect(screen.getByText("51-57 of 57")).toBeTruthy();

    rerender(<DataGrid columns={columns} rows={numbered(15)} pagination />);
    expect(screen.getByText("11-15 of 15")).toBeTruthy();
    expect(shownIds()).toEqual([11, 12, 13, 14, 15]);
  });

  it("in a narrow window leaves out the label and range and puts the chooser between the arrows", () => {
    window.innerWidth = 500;
    render(<DataGrid columns={columns} rows={numbered(57)} pagination />);

    expect(screen.queryByText("Rows per page:")).toBeNull();
    expect(screen.queryByText("1-10 of 57")).toBeNull();
    const nav = document.querySelector(".rdt_Pagination") as HTMLElement;
    const order = Array.from(nav.querySelectorAll("button, select")).map(
      (el) => el.getAttribute("aria-label") ?? el.tagName,
    );
    expect(order).toEqual(["First Page", "Previous Page", "Rows per page:", "Next Page", "Last Page"]);
  });

  it("shows all rows without a page bar when paging is off", () => {
    render(<DataGrid columns={columns} rows={numbered(12)} />);
    expect(shownIds()).toHaveLength(12);
    expect(document.querySelector(".rdt_Pagination")).toBeNull();
  });
});

describe("DataGrid sorting", () => {
  const mixed: Row[] = [
    { id: 1, name: "b" },
    { id: 2, name: "Zed" },
    { id: 3, name: "a" },
    { id: 4, name: "Apple" },
    { id: 5, name: "a" },
  ];

  function header(name: string): HTMLElement {
    // The name is followed by the sort arrow.
    return screen.getByRole("columnheader", { name: new RegExp(`^${name}`) });
  }

  it("orders texts by character codes, keeps equal values in order and leaves the input alone", () => {
    const rows = [...mixed];
    render(<DataGrid columns={columns} rows={rows} />);

    fireEvent.click(header("Name"));
    expect(shownIds()).toEqual([4, 2, 3, 5, 1]); // Apple, Zed, a, a, b

    fireEvent.click(header("Name"));
    expect(shownIds()).toEqual([1, 3, 5, 2, 4]); // b, a, a, Zed, Apple

    expect(rows).toEqual(mixed);
  });

  it("orders numbers by value", () => {
    const rows = [10, 9, 100, 2].map((id) => ({ id, name: "" }));
    render(<DataGrid columns={columns} rows={rows} />);
    fireEvent.click(header("No"));
    expect(shownIds()).toEqual([2, 9, 10, 100]);
  });

  it("sorts another column in the current direction, by click or Enter, and returns to page 1", () => {
    render(<DataGrid columns={columns} rows={numbered(57)} pagination />);
    fireEvent.click(header("No")); // ascending by number
    fireEvent.click(header("No")); // descending
    expect(shownIds()[0]).toBe(57);

    fireEvent.click(pageButton("Next Page"));
    fireEvent.click(pageButton("Next Page"));
    expect(screen.getByText("21-30 of 57")).toBeTruthy();

    // Still descending: "Row 9" is the greatest text.
    fireEvent.keyPress(header("Name"), { key: "Enter", code: "Enter", charCode: 13 });
    expect(screen.getByText("1-10 of 57")).toBeTruthy();
    expect(shownIds().slice(0, 3)).toEqual([9, 8, 7]);
  });

  it("ignores presses on a column that is not sortable", () => {
    const plain: DataGridColumn<Row>[] = [{ name: "No", selector: (r) => r.id }];
    render(<DataGrid columns={plain} rows={[{ id: 2, name: "" }, { id: 1, name: "" }]} />);
    fireEvent.click(screen.getByText("No"));
    expect(shownIds()).toEqual([2, 1]);
  });
});

describe("DataGrid states and options", () => {
  it.each([
    ["no rows given", {}],
    ["empty rows", { rows: [] as Row[] }],
    ["rows empty although data is not", { rows: [] as Row[], data: numbered(3) }],
  ])("shows only the no-records text with %s", (_, input) => {
    render(<DataGrid columns={columns} pagination {...input} />);
    expect(screen.getByText("There are no records to display")).toBeTruthy();
    expect(screen.queryAllByRole("columnheader")).toHaveLength(0);
    expect(document.querySelector(".rdt_Pagination")).toBeNull();
  });

  it("shows data when rows are not given", () => {
    render(<DataGrid columns={columns} data={numbered(3)} />);
    expect(shownIds()).toEqual([1, 2, 3]);
  });

  it("shows only the loading text while loading", () => {
    render(<DataGrid columns={columns} rows={numbered(57)} pagination progressPending />);
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.queryAllByRole("columnheader")).toHaveLength(0);
    expect(shownIds()).toEqual([]);
    expect(document.querySelector(".rdt_Pagination")).toBeNull();
    expect(screen.queryByText("There are no records to display")).toBeNull();
  });

  it("logs the number of rows each time it is drawn", () => {
    render(<DataGrid columns={columns} rows={numbered(4)} />);
    expect(console.log).toHaveBeenCalledWith("DataGrid rows received:", 4);
  });

  it("passes the caller's class and table options on", () => {
    const onRowClicked = vi.fn();
    const { container } = render(
      <DataGrid columns={columns} rows={numbered(2)} className="mt-4" onRowClicked={onRowClicked} />,
    );
    expect((container.firstElementChild as HTMLElement).className).toBe("hv-grid mt-4");
    fireEvent.click(screen.getByText("Row 2"));
    expect(onRowClicked).toHaveBeenCalledWith({ id: 2, name: "Row 2" }, expect.anything());
  });
});
