// What a careful accountant says of a record about to be saved, beyond its required fields:
// a finding either refuses the save with its message, or asks the clerk ("… Save anyway?").
// Each area lists its own findings (an LR's, a bill's, a trip's, a receipt's) as plain
// functions; the page shows the first refusal, or asks every question at once.
import { formatMoney } from "./indianFormat";

export type Finding = { kind: "refuse" | "ask"; message: string };

export const refuse = (message: string): Finding => ({ kind: "refuse", message });
export const ask = (message: string): Finding => ({ kind: "ask", message });

/** The first refusal among `findings`, or undefined when none refuses. */
export function firstRefusal(findings: readonly Finding[]): string | undefined {
  return findings.find((finding) => finding.kind === "refuse")?.message;
}

/** The questions among `findings`, in order. */
export function questionsOf(findings: readonly Finding[]): string[] {
  return findings.filter((finding) => finding.kind === "ask").map((finding) => finding.message);
}

/**
 * The largest amount the book takes in one figure: ₹99,99,99,999.99, just under a hundred
 * crore. A figure above it is a slip of the keyboard in a transport office's books (a rate of
 * ₹99,999,999,999), and it keeps every sum of such figures exact to the paisa.
 */
export const LARGEST_AMOUNT = 99_99_99_999.99;

/** "₹99,99,99,999.99": the largest amount as the messages name it. */
export const LARGEST_AMOUNT_TEXT = `₹${formatMoney(LARGEST_AMOUNT, 2)}`;

/**
 * The refusal of an amount below zero or above the largest the book takes, naming the field
 * ("Freight cannot be below zero"); undefined for a figure within bounds (or none).
 */
export function amountProblem(label: string, value: number | null | undefined): string | undefined {
  if (value === null || value === undefined || !Number.isFinite(value)) return undefined;
  if (value < 0) return `${label} cannot be below zero`;
  if (value > LARGEST_AMOUNT) return `${label} is more than ${LARGEST_AMOUNT_TEXT}, the largest amount the book takes`;
  return undefined;
}

const DAY_MS = 86_400_000;

/** Whole days from `today` to `day`, both stored days (midnight UTC): negative for a day before. */
export function daysBetween(today: number, day: number): number {
  return Math.round((day - today) / DAY_MS);
}
