// A searchable ledger picker: a text field whose typing searches every active ledger of the
// company in the database (name, group or city) and offers the matches in a drop-down list.
// Arrow keys move through the list, Enter chooses, Escape closes, the clear button empties
// the choice. The field shows the chosen ledger's name.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { DbRecord } from "../../../db/record";
import { TextField } from "../../frame/controls/TextField";
import { getLedgerById, searchLedgers } from "../../../book/ledgers";

export type LedgerPickerProps = {
  id?: string;
  label: string;
  /** The chosen ledger's id, or "" for none. */
  value: string;
  placeholder?: string;
  /** Shown when the chosen ledger cannot be read from the database (e.g. a stored party name). */
  selectedName?: string;
  disabled?: boolean;
  onChange(ledger: DbRecord | null): void;
};

/** How many matches the list offers; more typing narrows the rest. */
export const PICKER_LIMIT = 50;
/** Pause after the last key before the database is asked. */
const SEARCH_DELAY_MS = 120;

type Found = { state: "idle" | "loading" | "done" | "failed"; rows: DbRecord[] };

const nameOf = (ledger: DbRecord | null): string =>
  ledger && ledger.ledgerName !== null && ledger.ledgerName !== undefined ? String(ledger.ledgerName) : "";

export function LedgerPicker({
  id,
  label,
  value,
  placeholder,
  selectedName,
  disabled = false,
  onChange,
}: LedgerPickerProps) {
  const ownId = useId();
  const inputId = id ?? `ledger-picker-${ownId}`;
  const listId = `${inputId}-list`;

  const [selected, setSelected] = useState<DbRecord | null>(null);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Found>({ state: "idle", rows: [] });
  const [active, setActive] = useState(0);
  const searchSeq = useRef(0);
  const listRef = useRef<HTMLUListElement>(null);

  // The chosen ledger follows `value`: read it when the id is not the one already held.
  useEffect(() => {
    if (value === "") {
      setSelected(null);
      return;
    }
    if (selected && String(selected.id) === value) return;
    let current = true;
    getLedgerById(value)
      .then((row) => {
        if (current) setSelected(row.id ? row : { id: value, ledgerName: selectedName || value });
      })
      .catch((error: unknown) => {
        console.log("Failed to load ledger:", error);
        if (current) setSelected({ id: value, ledgerName: selectedName || value });
      });
    return () => {
      current = false;
    };
    // `selected` is left out on purpose: choosing sets it together with `value`.
  }, [value, selectedName]);

  // Search while the list is open, a moment after the last key; stale answers are dropped.
  useEffect(() => {
    if (!open) return;
    const seq = ++searchSeq.current;
    setFound((previous) => ({ state: "loading", rows: previous.rows }));
    const timer = setTimeout(() => {
      searchLedgers(query.trim(), PICKER_LIMIT, 0)
        .then((rows) => {
          if (seq !== searchSeq.current) return;
          setFound({ state: "done", rows });
          setActive(0);
        })
        .catch((error: unknown) => {
          if (seq !== searchSeq.current) return;
          console.log("Failed to load ledgers:", error);
          setFound({ state: "failed", rows: [] });
        });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, query]);

  // Keep the highlighted option in view while moving with the arrow keys.
  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView?.({
      block: "nearest",
    });
  }, [active]);

  const openList = (text: string) => {
    setQuery(text);
    setOpen(true);
  };
  const close = () => {
    searchSeq.current++;
    setOpen(false);
    setQuery("");
  };
  const choose = (ledger: DbRecord | null) => {
    setSelected(ledger);
    close();
    onChange(ledger);
  };

  const rows = found.rows;
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        if (!open) openList("");
        else setActive((index) => Math.min(index + 1, Math.max(rows.length - 1, 0)));
        break;
      case "ArrowUp":
        event.preventDefault();
        if (open) setActive((index) => Math.max(index - 1, 0));
        break;
      case "Enter":
        // Enter never submits the surrounding form from here.
        event.preventDefault();
        if (open && found.state === "done" && rows[active]) choose(rows[active]);
        else if (!open) openList("");
        break;
      case "Escape":
        if (open) {
          event.preventDefault();
          event.stopPropagation();
          close();
        }
        break;
      case "Tab":
        if (open) close();
        break;
    }
  };

  const shownText = open ? query : nameOf(selected) || (value !== "" ? selectedName || "" : "");
  const activeId = open && rows[active] ? `${listId}-${active}` : undefined;

  return (
    <div className="relative w-full" data-ledger-picker="">
      <TextField
        id={inputId}
        label={label}
        fullWidth
        placeholder={placeholder ?? "Search ledger..."}
        value={shownText}
        disabled={disabled}
        autoComplete="off"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={activeId}
        className={value !== "" ? "pr-8" : undefined}
        onChange={(event) => openList(event.target.value)}
        onClick={() => {
          if (!open && !disabled) openList("");
        }}
        onKeyDown={onKeyDown}
        onBlur={() => {
          if (open) close();
        }}
      />
      {value !== "" && !disabled && (
        <button
          type="button"
          aria-label={`Clear ${label}`}
          title="Clear"
          className="absolute right-0 bottom-0 flex h-9 w-8 cursor-pointer items-center justify-center text-gray-400 hover:text-gray-700"
          // Keep the focus in the field.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => choose(null)}
        >
          ×
        </button>
      )}
      {open && (
        <ul
          id={listId}
          ref={listRef}
          role="listbox"
          aria-label={label}
          className="absolute top-full right-0 left-0 z-30 mt-0.5 max-h-64 overflow-auto border border-gray-300 bg-white py-1 text-sm shadow-lg"
        >
          {rows.map((ledger, index) => (
            <li
              key={String(ledger.id)}
              id={`${listId}-${index}`}
              data-index={index}
              role="option"
              aria-selected={index === active}
              className={`flex cursor-pointer items-baseline justify-between gap-3 px-3 py-1.5 ${
                index === active ? "bg-[#006565]/10" : ""
              }`}
              // Choose before the field loses the focus.
              onMouseDown={(event) => event.preventDefault()}
              onMouseEnter={() => setActive(index)}
              onClick={() => choose(ledger)}
            >
              <span className="truncate font-medium text-gray-900">{nameOf(ledger)}</span>
              <span className="shrink-0 text-xs text-gray-500">
                {[ledger.groupName, ledger.ledgerCity].filter((part) => part).join(" · ")}
              </span>
            </li>
          ))}
          {found.state === "loading" && rows.length === 0 && (
            <li className="px-3 py-1.5 text-gray-500">Searching...</li>
          )}
          {found.state === "done" && rows.length === 0 && (
            <li className="px-3 py-1.5 text-gray-500">No matching ledgers</li>
          )}
          {found.state === "failed" && (
            <li className="px-3 py-1.5 text-red-700">Ledgers could not be loaded</li>
          )}
          {found.state === "done" && rows.length >= PICKER_LIMIT && (
            <li className="px-3 py-1.5 text-xs text-gray-500">Type more to narrow the list</li>
          )}
        </ul>
      )}
    </div>
  );
}
