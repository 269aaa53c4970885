// The item lines of a shipment: one editable row per line, with its amount. The table owns no
// lines itself: every change hands the whole new list to the page.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../../frame/controls/Button";
import type { DbRecord, SqlValue } from "../../../db/record";
import { changeLine, formatAmount, newItemLine, packagingTypes } from "../../../book/consignments";
import { NumberCell } from "../common/TypedFields";

export type ShipmentItemsTableProps = {
  items: DbRecord[];
  onItemsChange(items: DbRecord[]): void;
};

const cellInput = "w-full bg-transparent px-2 py-1.5 text-sm outline-none focus:bg-teal-50";
const headCell = "border-b border-gray-200 px-2 py-2 text-[10px] font-bold tracking-wider text-gray-500 uppercase";

export function ShipmentItemsTable({ items, onItemsChange }: ShipmentItemsTableProps) {
  // The line whose description takes the focus once it is drawn (a line just added).
  const [focusLineId, setFocusLineId] = useState<string>();
  const descriptionInputs = useRef(new Map<string, HTMLInputElement>());

  useEffect(() => {
    if (focusLineId === undefined) return;
    descriptionInputs.current.get(focusLineId)?.focus();
    setFocusLineId(undefined);
  }, [focusLineId, items]);

  const addItem = () => {
    const line = newItemLine(items);
    onItemsChange([...items, line]);
    setFocusLineId(String(line.id));
  };

  const removeItem = (id: SqlValue) => onItemsChange(items.filter((line) => line.id !== id));

  const setField = (id: SqlValue, field: string, value: string) =>
    onItemsChange(items.map((line) => (line.id === id ? changeLine(line, field, value) : line)));
  // A figure is kept as its plain text ("1,000" typed is "1000"), as the lines store them.
  const setFigure = (id: SqlValue, field: string, value: number | null) => setField(id, field, value === null ? "" : String(value));

  // Enter in the last line starts the next one, so a clerk can key in lines without the mouse.
  const onLineKeyDown = (index: number) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && index === items.length - 1) {
      event.preventDefault();
      addItem();
    }
  };

  return (
    <div data-shipment="items">
      <div className="mb-3 flex items-center justify-between">
        <span className="text-xs font-bold tracking-wider text-gray-500 uppercase">Shipment Items</span>
        <Button variant="outline" size="sm" className="border-dashed" onClick={addItem}>
          + Add Item
        </Button>
      </div>
      <div className="overflow-x-auto border border-gray-200">
        <table className="w-full border-collapse text-sm">
          <thead className="bg-gray-50">
            <tr>
              <th className={`${headCell} w-10 text-center`}>#</th>
              <th className={`${headCell} text-left`}>Description of Goods</th>
              <th className={`${headCell} w-32 text-left`}>Pkg Type</th>
              <th className={`${headCell} w-24 text-center`}>Qty</th>
              <th className={`${headCell} w-28 text-center`}>Weight (Kg)</th>
              <th className={`${headCell} w-28 text-right`}>Rate</th>
              <th className={`${headCell} w-32 text-right`}>Amount</th>
              <th className={`${headCell} w-10`} aria-label="Remove" />
            </tr>
          </thead>
          <tbody>
            {items.length === 0 ? (
              <tr>
                <td colSpan={8} className="px-4 py-8 text-center text-sm text-gray-400 italic">
                  No items added. Click "+ Add Item" to begin.
                </td>
              </tr>
            ) : (
              items.map((line, index) => {
                const id = String(line.id);
                const label = (what: string) => `${what}, line ${index + 1}`;
                return (
                  <tr key={id} data-line-id={id} className="border-b border-gray-100 last:border-b-0">
                    <td className="px-2 text-center font-mono text-xs text-gray-400">{index + 1}</td>
                    <td className="border-l border-gray-100">
                      <input
                        ref={(element) => {
                          if (element) descriptionInputs.current.set(id, element);
                          else descriptionInputs.current.delete(id);
                        }}
                        aria-label={label("Description of Goods")}
                        className={cellInput}
                        placeholder="Enter item name..."
                        value={String(line.itemName ?? "")}
                        onChange={(event) => setField(line.id, "itemName", event.target.value)}
                        onKeyDown={onLineKeyDown(index)}
                      />
                    </td>
                    <td className="border-l border-gray-100">
                      <select
                        aria-label={label("Pkg Type")}
                        className={cellInput}
                        value={String(line.packagingType ?? "")}
                        onChange={(event) => setField(line.id, "packagingType", event.target.value)}
                      >
                        {packagingTypes.map((type) => (
                          <option key={type} value={type}>
                            {type}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td className="border-l border-gray-100">
                      <NumberCell
                        label={label("Qty")}
                        rules={{ decimals: 3 }}
                        className={`${cellInput} text-center`}
                        placeholder="0"
                        value={line.qty}
                        onChange={(value) => setFigure(line.id, "qty", value)}
                        onKeyDown={onLineKeyDown(index)}
                      />
                    </td>
                    <td className="border-l border-gray-100">
                      <NumberCell
                        label={label("Weight (Kg)")}
                        rules={{ decimals: 3 }}
                        className={`${cellInput} text-center`}
                        placeholder="0.00"
                        value={line.weightKg}
                        onChange={(value) => setFigure(line.id, "weightKg", value)}
                        onKeyDown={onLineKeyDown(index)}
                      />
                    </td>
                    <td className="border-l border-gray-100">
                      <NumberCell
                        label={label("Rate")}
                        rules={{ decimals: 2 }}
                        className={`${cellInput} text-right`}
                        placeholder="0.00"
                        value={line.rate}
                        onChange={(value) => setFigure(line.id, "rate", value)}
                        onKeyDown={onLineKeyDown(index)}
                      />
                    </td>
                    <td
                      className="border-l border-gray-100 px-2 text-right font-bold text-gray-800"
                      data-line-amount=""
                    >
                      {formatAmount(line.amount)}
                    </td>
                    <td className="border-l border-gray-100 text-center">
                      <button
                        type="button"
                        title="Remove Item"
                        aria-label={label("Remove Item")}
                        className="cursor-pointer px-2 text-lg leading-none text-gray-400 hover:text-red-600"
                        onClick={() => removeItem(line.id)}
                      >
                        ×
                      </button>
                    </td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
