// A searchable route picker for the shipment page. Typing searches the company's routes by
// name or places and offers the matches; choosing one takes its id and name. A name that is no
// route is kept as typed (without an id): the shipment's save makes it a route. The routes are
// read again each time the field takes the focus, so a route the last LR's save made (the page
// stays open from one LR to the next) is offered at once.
import { useEffect, useId, useMemo, useState, type KeyboardEvent } from "react";
import type { DbRecord } from "../../../db/record";
import { TextField } from "../../frame/controls/TextField";
import { filterRoutes, getRouteList } from "../../../book/routes";

export type RoutePickerProps = {
  label: string;
  routeId: string;
  routeName: string;
  placeholder?: string;
  onChange(route: { routeId: string; routeName: string }): void;
};

const text = (value: DbRecord[string] | undefined) => (value == null ? "" : String(value));

export function RoutePicker({ label, routeId, routeName, placeholder, onChange }: RoutePickerProps) {
  const inputId = `route-picker-${useId()}`;
  const listId = `${inputId}-list`;
  const [routes, setRoutes] = useState<DbRecord[]>([]);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);

  // Counts the reads asked for: the routes from the last one asked are kept.
  const [reads, setReads] = useState(0);
  useEffect(() => {
    let shown = true;
    void getRouteList().then((rows) => {
      if (shown) setRoutes(rows);
    });
    return () => {
      shown = false;
    };
  }, [reads]);

  const matches = useMemo(() => filterRoutes(routes, routeId !== "" ? "" : routeName).slice(0, 30), [routes, routeId, routeName]);
  const exact = routes.find((route) => text(route.routeName).trim().toLowerCase() === routeName.trim().toLowerCase());

  const choose = (route: DbRecord) => {
    onChange({ routeId: String(route.id), routeName: text(route.routeName) });
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setOpen(true);
      setActive((index) => Math.min(index + 1, Math.max(matches.length - 1, 0)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setActive((index) => Math.max(index - 1, 0));
    } else if (event.key === "Enter" && open && matches[active]) {
      event.preventDefault();
      choose(matches[active]);
    } else if (event.key === "Escape" && open) {
      event.stopPropagation();
      setOpen(false);
    }
  };

  const isNew = routeId === "" && routeName.trim() !== "" && !exact;

  return (
    <div className="relative w-full" data-route-picker="">
      <TextField
        id={inputId}
        label={label}
        fullWidth
        placeholder={placeholder}
        autoComplete="off"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        value={routeName}
        helperText={isNew ? "New route: saved with the shipment" : undefined}
        onChange={(event) => {
          // A typed name is a route only once chosen (or once the save finds or makes it).
          onChange({ routeId: "", routeName: event.target.value });
          setOpen(true);
          setActive(0);
        }}
        onClick={() => setOpen(true)}
        onFocus={() => setReads((count) => count + 1)}
        onKeyDown={onKeyDown}
        onBlur={() => setOpen(false)}
      />
      {open && matches.length > 0 && (
        <ul
          id={listId}
          role="listbox"
          aria-label={label}
          className="absolute top-[62px] right-0 left-0 z-30 max-h-56 overflow-auto border border-gray-300 bg-white py-1 text-sm shadow-lg"
        >
          {matches.map((route, index) => (
            <li
              key={String(route.id)}
              role="option"
              aria-selected={index === active}
              className={`flex cursor-pointer justify-between gap-3 px-3 py-1.5 ${index === active ? "bg-[#006565]/10" : ""}`}
              onMouseDown={(event) => event.preventDefault()}
              onMouseEnter={() => setActive(index)}
              onClick={() => choose(route)}
            >
              <span className="truncate font-medium text-gray-900">{text(route.routeName)}</span>
              <span className="shrink-0 text-xs text-gray-500">
                {[route.sourcePlace, route.destinationPlace].filter((part) => text(part) !== "").join(" → ")}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
