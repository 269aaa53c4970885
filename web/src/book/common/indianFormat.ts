// How the screens write money and times: Indian digit grouping (12,34,567.00), as the firms'
// own books and invoices do, whatever locale the machine runs under; times day first.

const moneyFormats = new Map<string, Intl.NumberFormat>();

function moneyFormat(minimumFractionDigits: number, maximumFractionDigits: number): Intl.NumberFormat {
  const key = `${minimumFractionDigits}-${maximumFractionDigits}`;
  let format = moneyFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat("en-IN", { useGrouping: true, minimumFractionDigits, maximumFractionDigits });
    moneyFormats.set(key, format);
  }
  return format;
}

/**
 * An amount in Indian digit grouping without currency sign, with at least `minimumFractionDigits`
 * and at most `maximumFractionDigits` decimals (each page keeps its own). A value that rounds to
 * zero is written without a minus sign.
 */
export function formatMoney(value: number, minimumFractionDigits: number, maximumFractionDigits = minimumFractionDigits): string {
  if (!Number.isFinite(value)) return moneyFormat(minimumFractionDigits, maximumFractionDigits).format(0);
  // Rounded first, so a tiny negative remainder (0.1 + 0.2 - 0.3) does not print as "-0.00".
  const rounded = Number(value.toFixed(maximumFractionDigits));
  return moneyFormat(minimumFractionDigits, maximumFractionDigits).format(rounded === 0 ? 0 : rounded);
}

/** A moment as the user's local date and time, day first: "15/12/2026, 6:30:05 pm". */
export function formatDateTime(ms: number): string {
  // Made at each call, so it follows the machine's time zone as it is now.
  return new Intl.DateTimeFormat("en-IN", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
    second: "2-digit",
  }).format(new Date(ms));
}
