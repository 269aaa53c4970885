// Reading and showing the stored values of the book: typed or stored amounts, and the calendar
// days LRs, bills and vouchers are dated by. No saving and no cloud code, so the pages that only
// read load nothing more with them.
import type { SqlValue } from "../../db/record";
import { formatMoney } from "./indianFormat";

/** Reads a typed or stored value as a decimal number; empty or unreadable values count as 0. */
export function parseAmount(value: SqlValue | undefined): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value !== "string") return 0;
  const text = value.trim();
  if (text === "") return 0;
  const number = Number(text);
  return Number.isFinite(number) ? number : 0;
}

// An LR date is a calendar day, stored as that day's midnight UTC; it is shown by its UTC
// calendar day everywhere, so a day entered in India reads the same on every screen and paper.

/** Today's local calendar day as midnight UTC in milliseconds. */
export function todayAsLrDate(now: Date = new Date()): number {
  return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
}

/** A figure with two decimals in Indian digit grouping, without currency sign; unreadable values as 0.00. */
export function formatAmount(value: SqlValue | undefined): string {
  return formatMoney(parseAmount(value), 2);
}

/** The count figures of the pages (quantities, records), Indian digit grouping. */
export function formatCount(value: number): string {
  return new Intl.NumberFormat("en-IN", { maximumFractionDigits: 3 }).format(value);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function validDate(value: SqlValue | undefined): Date | undefined {
  const ms = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(ms) || ms === 0) return undefined;
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** "DD-MM-YYYY" of the stored day; empty text for a date that is not set. */
export function lrDateText(value: SqlValue | undefined): string {
  const date = validDate(value);
  if (!date) return "";
  return `${pad2(date.getUTCDate())}-${pad2(date.getUTCMonth() + 1)}-${String(date.getUTCFullYear()).padStart(4, "0")}`;
}

/** The date input's "YYYY-MM-DD" text of the stored day; empty text for a date that is not set. */
export function lrDateInputValue(value: SqlValue | undefined): string {
  const date = validDate(value);
  if (!date) return "";
  return `${String(date.getUTCFullYear()).padStart(4, "0")}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

/** The stored form of a day chosen in the date input; 0 (not set) for a cleared or invalid field. */
export function lrDateFromInput(text: string): number {
  const match = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return 0;
  // setUTCFullYear takes the year as it stands; Date.UTC would read 0-99 as 1900-1999, and the
  // field, which reports "0002", "0020", ... while a year is typed, would be rewritten mid-way.
  const ms = new Date(0).setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isFinite(ms) ? ms : 0;
}
