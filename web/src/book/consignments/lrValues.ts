// Reading the stored values of an LR: its amounts and its day. No saving and no cloud code, so
// the pages that only read LRs load nothing more with them.
import type { SqlValue } from "../../db/record";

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
