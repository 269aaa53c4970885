// How the dashboard writes its figures: Indian digit grouping (12,34,567), rupee amounts in
// lakh and crore once they are that large, and the line under each figure saying what changed.
import { formatMoney } from "../../../book/common";
import type { Comparison } from "../../../book/reports";

const grouping = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 0 });
const LAKH = 1_00_000;
const CRORE = 1_00_00_000;

/** A count in Indian grouping: 1,284 and 1,23,456. */
export function formatCount(value: number): string {
  return grouping.format(Math.round(value));
}

/** A rupee amount: "₹45,300" below a lakh, "₹4.20 L" in lakhs, "₹1.25 Cr" in crores. */
export function formatRupees(value: number): string {
  const sign = value < 0 ? "-" : "";
  const size = Math.abs(value);
  if (size >= CRORE) return `${sign}₹${(size / CRORE).toFixed(2)} Cr`;
  if (size >= LAKH) return `${sign}₹${(size / LAKH).toFixed(2)} L`;
  return `${sign}₹${formatMoney(Math.round(size), 0)}`;
}

export type ChangeTone = "up" | "down" | "none";
export type FormattedChange = { text: string; tone: ChangeTone };

/**
 * The change of a figure against last month: a rounded percentage ("+12%", "-3%", "0%"), or,
 * when last month had nothing to compare with, the difference itself ("+3", "+₹45,300").
 */
export function formatChange(change: Comparison, format: (value: number) => string = formatCount): FormattedChange {
  const { current, previous } = change;
  if (previous === 0) {
    if (current === 0) return { text: "0%", tone: "none" };
    return current > 0 ? { text: `+${format(current)}`, tone: "up" } : { text: format(current), tone: "down" };
  }
  const percent = Math.round(((current - previous) / Math.abs(previous)) * 100);
  if (percent === 0) return { text: "0%", tone: "none" };
  return percent > 0 ? { text: `+${percent}%`, tone: "up" } : { text: `${percent}%`, tone: "down" };
}

/**
 * The difference of two counts of one thing at two times, signed ("+4", "-2"), or `none` when
 * they are equal. `higherIsBetter` colours it: more pending deliveries is no good news.
 */
export function countDifference(change: Comparison, none: string, higherIsBetter = true): FormattedChange {
  const difference = Math.round(change.current - change.previous);
  if (difference === 0) return { text: none, tone: "none" };
  const up = difference > 0;
  return { text: `${up ? "+" : "-"}${formatCount(Math.abs(difference))}`, tone: up === higherIsBetter ? "up" : "down" };
}

/** What the line under a key figure says: the change, and the words after it. */
export type TileLine = FormattedChange & { after: string };

/**
 * The line under each key figure, comparing like with like: how many consignments were added
 * to the total this month; how many trips started this month (a trip keeps no day it finished
 * on, so there is no count of those running a month ago to compare with); how many more or
 * fewer deliveries wait than when the month began; the revenue against the same days of last month.
 */
export const tileLines = {
  totalConsignments: (change: Comparison): TileLine => ({ ...countDifference(change, "None"), after: "this month" }),
  activeTrips: (change: Comparison): TileLine => ({ text: formatCount(change.current), tone: "none", after: "started this month" }),
  pendingDeliveries: (change: Comparison): TileLine => ({ ...countDifference(change, "No change", false), after: "since the month began" }),
  revenueMonthToDate: (change: Comparison): TileLine => ({ ...formatChange(change, formatRupees), after: "against the same days of last month" }),
} as const;

/** A share as a whole percentage, 0 when there is nothing to share. */
export function percentOf(part: number, whole: number): number {
  return whole > 0 ? Math.round((part / whole) * 100) : 0;
}
