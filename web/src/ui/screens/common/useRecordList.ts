// The state of a list screen: its rows loaded once when the page opens, the search text, and
// the rows the search lets through.
import { useLayoutEffect, useMemo, useState } from "react";

export function useRecordList<R>(load: () => Promise<R[]>, filter: (rows: readonly R[], search: string) => R[]) {
  const [search, setSearch] = useState("");
  const [rows, setRows] = useState<R[]>([]);
  const [loading, setLoading] = useState(true);

  // Asked for as soon as the page is in the document (a layout effect): a plain effect would
  // wait until the browser has painted the loading state.
  useLayoutEffect(() => {
    // A page left before its rows arrive does not take them.
    let shown = true;
    void load().then((loaded) => {
      if (!shown) return;
      setRows(loaded);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [load]);

  const filtered = useMemo(() => filter(rows, search), [filter, rows, search]);
  return { search, setSearch, rows: filtered, loading };
}
