// Test helpers for the shipment screens: the page drawn by the real route table inside a memory
// router, with the current path beside it, and small actions a clerk performs on it.
import { fireEvent, screen } from "@testing-library/react";

export { renderPageAreaAt as renderAt } from "./frameTestKit";

export const currentPath = () => screen.getByTestId("path").textContent ?? "";

/** The input of `field` ("Qty", "Rate", ...) on line `line` (counting from 1). */
export const lineInput = (field: string, line: number) =>
  screen.getByLabelText(`${field}, line ${line}`) as HTMLInputElement;

export function type(element: HTMLElement, value: string): void {
  fireEvent.change(element, { target: { value } });
}

const lineLabels = { itemName: "Description of Goods", qty: "Qty", weightKg: "Weight (Kg)", rate: "Rate" } as const;

/** Adds a line and fills the given fields of it; returns its number. */
export function addLine(fields: { [field in keyof typeof lineLabels]?: string } = {}): number {
  fireEvent.click(screen.getByRole("button", { name: "+ Add Item" }));
  const line = document.querySelectorAll("[data-line-id]").length;
  for (const [field, value] of Object.entries(fields)) {
    type(lineInput(lineLabels[field as keyof typeof lineLabels], line), value);
  }
  return line;
}

/** The figure shown for a "Financial Summary" entry. */
export const summary = (name: "itemTotal" | "otherCharges" | "grandTotal" | "totalQty" | "totalWeight") =>
  document.querySelector(`[data-summary="${name}"]`)?.textContent ?? "";
