// The ledger list at "/ledger/0/list". The search and the pages run in the database, over
// every ledger of the company, so the list stays quick with thousands of parties: only the
// page on screen is read, and typing waits a moment before asking again.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import type { DbRecord } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { DataGrid, type DataGridColumn } from "../../frame/controls/DataGrid";
import { TextField } from "../../frame/controls/TextField";
import {
  countLedgers,
  currentBalance,
  formatBalance,
  loadLedgerRows,
  type LedgerPageQuery,
  type LedgerSort,
  type LedgerSortColumn,
} from "../../../book/ledgers";

/** Pause after the last key before the search runs. */
export const SEARCH_DELAY_MS = 200;
const FIRST_PAGE_SIZE = 10;

type View = { search: string; page: number; perPage: number; sort?: LedgerSort };

const pageQuery = (view: View): LedgerPageQuery => ({
  search: view.search,
  limit: view.perPage,
  offset: (view.page - 1) * view.perPage,
  sort: view.sort,
});

const pageKey = (view: View) => JSON.stringify([view.search, view.page, view.perPage, view.sort?.column, view.sort?.direction]);

/**
 * The count a page gives by itself: a page that is not full is its search's last, so the
 * matches are its offset plus its rows. An empty page past the first gives none (the rows may
 * have gone since the page before was read).
 */
const countFromPage = (rows: readonly DbRecord[], perPage: number, offset: number) =>
  rows.length < perPage && (rows.length > 0 || offset === 0) ? offset + rows.length : undefined;

/** The number of ledgers a search matches, with the search it was counted for. */
type Count = { search: string; total: number };

/**
 * The search box. It keeps what is typed itself, so a key draws only the box, not the list and
 * its grid; the list hears of every change through `onSearch`.
 */
function SearchBox({ onSearch }: { onSearch: (text: string) => void }) {
  const [text, setText] = useState("");
  return (
    <TextField
      id="ledger-search"
      type="search"
      aria-label="Search ledgers"
      placeholder="Search by name, group or city..."
      fullWidth
      autoFocus
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        onSearch(event.target.value);
      }}
    />
  );
}

export function LedgerList() {
  const navigate = useNavigate();
  const [view, setView] = useState<View>({ search: "", page: 1, perPage: FIRST_PAGE_SIZE });
  const [rows, setRows] = useState<DbRecord[]>([]);
  // The offset in the list of each page of rows read, for their S.No.
  const rowOffsets = useRef(new WeakMap<DbRecord[], number>());
  // The last count of the search; the grid keeps showing it while a new count is on its way.
  const [count, setCount] = useState<Count>();
  const [loading, setLoading] = useState(true);
  // Flipped to send the grid back to its first page when the search changes.
  const [resetPage, setResetPage] = useState(false);
  // The page the grid shows, as it last reported it.
  const gridPage = useRef(1);
  const pageSeq = useRef(0);
  // The view last drawn, and a new search's first page when the search read it before drawing.
  const drawnView = useRef(view);
  const readAhead = useRef<{ key: string; rows: DbRecord[] }>(undefined);
  // Search reads not yet answered.
  const readsGoing = useRef(0);
  // The search waiting for the pause after the last key, or for its first page.
  const pendingSearch = useRef<{ timer: ReturnType<typeof setTimeout>; cancelled: boolean }>(undefined);

  const stopPendingSearch = useCallback(() => {
    const pending = pendingSearch.current;
    if (!pending) return;
    pending.cancelled = true;
    clearTimeout(pending.timer);
    pendingSearch.current = undefined;
  }, []);
  useEffect(() => stopPendingSearch, [stopPendingSearch]);

  // The search runs a moment after the last key and starts again at page 1. Its first page is
  // read while that pause runs (unless an earlier search's read is still going: then after it,
  // so that fast typing on a large table does not queue reads), and the new search, its rows and
  // (from a page that is not full, the search's last) its count are drawn together in one
  // drawing once the pause is over. A key pressed meanwhile drops it.
  const searchFor = useCallback(
    (text: string) => {
      stopPendingSearch();
      if (text === drawnView.current.search) return;
      const next = { ...drawnView.current, search: text, page: 1 };
      const query = pageQuery(next);
      const read = () => {
        const rows = loadLedgerRows(query);
        readsGoing.current += 1;
        const done = () => void (readsGoing.current -= 1);
        rows.then(done, done);
        return rows;
      };
      const early = readsGoing.current === 0 ? read() : undefined;
      early?.catch(() => {}); // a failed read is taken when the pause is over
      const show = (loaded?: DbRecord[]) => {
        if (pending.cancelled) return;
        pendingSearch.current = undefined;
        // A sort or page size chosen meanwhile: the search reads its page again.
        const unchanged = pageKey({ ...drawnView.current, search: text, page: 1 }) === pageKey(next);
        if (loaded && unchanged) {
          readAhead.current = { key: pageKey(next), rows: loaded };
          rowOffsets.current.set(loaded, query.offset);
          setRows(loaded);
          setLoading(false);
          const total = countFromPage(loaded, query.limit, query.offset);
          if (total !== undefined) setCount({ search: text, total });
        }
        setView((previous) => ({ ...previous, search: text, page: 1 }));
        // A grid already on its first page would only draw itself once more.
        if (gridPage.current !== 1) setResetPage((flag) => !flag);
      };
      const pending = {
        cancelled: false,
        // A failed read is read again, and reported, by the drawing of the new search.
        timer: setTimeout(() => void (early ?? read()).then(show, () => show()), SEARCH_DELAY_MS),
      };
      pendingSearch.current = pending;
    },
    [stopPendingSearch],
  );

  // The page is drawn as soon as it comes, without waiting for the count. Every ledger is
  // counted beside the page: SQLite counts a table without reading its rows. A search's count
  // reads every row, as the page may, so it waits for the page: a page that is not full is the
  // search's last, and its matches are its offset plus its rows, with no second scan. The page is
  // asked for in a layout effect, which runs as soon as the page is in the document: a plain
  // effect would wait until the browser has painted the loading text, which in the
  // software-drawn window takes longer than the read itself. A new search drawn with the page it
  // read ahead only counts, when that page was full.
  useLayoutEffect(() => {
    const seq = ++pageSeq.current;
    drawnView.current = view;
    const ahead = readAhead.current;
    readAhead.current = undefined;
    const query = pageQuery(view);
    const { search, limit: perPage, offset } = query;
    const showCount = (total: number) =>
      // The same count again (another page of the same search) draws nothing anew.
      setCount((previous) => (previous?.search === search && previous.total === total ? previous : { search, total }));
    const countMatches = () =>
      countLedgers(search).then(
        (total) => {
          if (seq === pageSeq.current) showCount(total);
        },
        (error: unknown) => {
          if (seq !== pageSeq.current) return;
          console.log("Failed to load ledgers:", error);
          setCount({ search, total: 0 });
        },
      );
    if (ahead?.key === pageKey(view)) {
      // Drawn with its rows, and with its count when the page gave one.
      if (countFromPage(ahead.rows, perPage, offset) === undefined) void countMatches();
      return;
    }
    const countedBeside = search === "";
    if (countedBeside) void countMatches();
    loadLedgerRows(query).then(
      (loaded) => {
        if (seq !== pageSeq.current) return;
        rowOffsets.current.set(loaded, offset);
        setRows(loaded);
        setLoading(false);
        if (countedBeside) return;
        const total = countFromPage(loaded, perPage, offset);
        if (total !== undefined) showCount(total);
        else void countMatches();
      },
      (error: unknown) => {
        if (seq !== pageSeq.current) return;
        console.log("Failed to load ledgers:", error);
        setRows([]);
        setLoading(false);
        if (!countedBeside) void countMatches();
      },
    );
  }, [view]);

  // Until the search's count has come, the grid counts the rows it has.
  const total = count?.search === view.search ? count.total : (view.page - 1) * view.perPage + rows.length;

  const openLedger = useCallback(
    (id: unknown) => void navigate(`/ledger/${encodeURIComponent(String(id))}/save`),
    [navigate],
  );

  // The grid's handlers stay the same from one drawing to the next, so that typing in the
  // search box does not draw the grid's rows again.
  const openRow = useCallback((row: DbRecord) => openLedger(row.id), [openLedger]);
  // The grid also reports the page a new search sends it back to, which is already drawn.
  const changePage = useCallback((page: number) => {
    gridPage.current = page;
    setView((previous) => (previous.page === page ? previous : { ...previous, page }));
  }, []);
  const changeRowsPerPage = useCallback((perPage: number, page: number) => {
    gridPage.current = page;
    setView((previous) =>
      previous.page === page && previous.perPage === perPage ? previous : { ...previous, perPage, page },
    );
  }, []);
  const sortBy = useCallback(
    (column: DataGridColumn<DbRecord>, direction: "asc" | "desc") =>
      setView((previous) => ({
        ...previous,
        page: 1,
        sort: { column: column.sortField as LedgerSortColumn, direction },
      })),
    [],
  );

  // The S.No is the row's place in the list (the search's matches in the chosen order), not a
  // stored number: ledgers made on this computer or another carry none.
  const firstNumber = (rowOffsets.current.get(rows) ?? 0) + 1;
  const columns = useMemo<DataGridColumn<DbRecord>[]>(
    () => [
      { name: "S.No", selector: (_row, index = 0) => firstNumber + index, width: "70px" },
      {
        name: "Ledger Name",
        selector: (row) => row.ledgerName ?? "",
        sortable: true,
        sortField: "ledgerName",
        grow: 2,
      },
      { name: "Group", selector: (row) => row.groupName ?? "", sortable: true, sortField: "groupName" },
      { name: "City", selector: (row) => row.ledgerCity ?? "", sortable: true, sortField: "ledgerCity" },
      { name: "Phone", selector: (row) => row.ledgerPhoneNo ?? "" },
      {
        name: "Current Bal",
        selector: (row) => currentBalance(row),
        cell: (row) => <span className="font-bold">{formatBalance(currentBalance(row))}</span>,
        right: true,
      },
      {
        name: "Actions",
        width: "120px",
        button: true,
        cell: (row) => (
          <Button variant="outline" size="sm" onClick={() => openLedger(row.id)}>
            Edit
          </Button>
        ),
      },
    ],
    [openLedger, firstNumber],
  );

  return (
    <div className="p-4" data-page="LedgerList">
      <Card className="shadow-md">
        <CardHeader className="flex-row items-center justify-between">
          <div>
            <CardTitle className="text-2xl font-bold text-gray-800">Ledger List</CardTitle>
            <CardDescription>Manage all your account ledgers</CardDescription>
          </div>
          <Button onClick={() => void navigate("/ledger/0/save")}>New Ledger</Button>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <SearchBox onSearch={searchFor} />
          <div className="flex min-h-[400px] flex-col border border-gray-200">
            {loading ? (
              <div className="flex flex-1 items-center justify-center text-gray-500">Loading Ledgers...</div>
            ) : (
              <DataGrid<DbRecord>
                columns={columns}
                rows={rows}
                pagination
                paginationServer
                paginationTotalRows={total}
                paginationPerPage={view.perPage}
                paginationResetDefaultPage={resetPage}
                onChangePage={changePage}
                onChangeRowsPerPage={changeRowsPerPage}
                sortServer
                onSort={sortBy}
                onRowDoubleClicked={openRow}
              />
            )}
          </div>
        </CardContent>
      </Card>
    </div>
  );
}
