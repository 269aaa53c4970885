// Reading what a clerk types into a number or date field. A value is either read exactly as
// typed or refused with the reason, never guessed: "12,500.50" is 12500.5, "30 days" is refused
// (not 30, not 0), "31/02/2027" is refused (not 3 March). Numbers are read in Indian digit
// grouping ("1,25,000.50") or plain ("125000.5"); dates day first ("31/03/2027", "31-03-2027",
// "31.03.2027", "31032027", "31/03/27"), or year first as "2027-03-31".

/** A typed value: read (null for an empty field), or refused with the reason the field shows. */
export type TypedValue<T> = { ok: true; value: T | null } | { ok: false; problem: string };

export type NumberRules = {
  /** The most decimals the figure may have: 2 for money, 3 for weights and counts, 0 for days. */
  decimals?: number;
  /** Whether a figure below zero may be typed. */
  negative?: boolean;
};

// Digits in Indian grouping: the last three together, the ones before in twos ("12,34,567").
const INDIAN_GROUPED = /^\d{1,2}(?:,\d{2})*,\d{3}$/;
const NUMBER_TEXT = /^(-)?([\d,]*)(?:\.(\d*))?$/;
// Past 15 digits a binary number no longer holds every figure, so what is stored would differ.
const MOST_DIGITS = 15;

function numberExample(decimals: number): string {
  return decimals === 0 ? "1,250" : "1,25,000.50";
}

/** The figure a number field holds; `rules.decimals` defaults to 2 and figures below zero are refused. */
export function readNumber(text: string, rules: NumberRules = {}): TypedValue<number> {
  const decimals = rules.decimals ?? 2;
  const typed = text.trim();
  if (typed === "") return { ok: true, value: null };
  const parts = NUMBER_TEXT.exec(typed);
  const whole = parts?.[2] ?? "";
  const fraction = parts?.[3] ?? "";
  if (!parts || (whole === "" && fraction === "")) {
    return { ok: false, problem: `Not a number: type digits only, e.g. ${numberExample(decimals)}` };
  }
  if (whole.includes(",") && !INDIAN_GROUPED.test(whole)) {
    return { ok: false, problem: `Commas go in the Indian places, e.g. ${numberExample(decimals)}` };
  }
  if (parts[1] === "-" && rules.negative !== true) return { ok: false, problem: "Cannot be below zero" };
  if (fraction.length > decimals) {
    return {
      ok: false,
      problem: decimals === 0 ? "Whole numbers only, e.g. 30" : `At most ${decimals} decimals, e.g. ${numberExample(decimals)}`,
    };
  }
  const digits = whole.replace(/,/g, "");
  if ((digits.replace(/^0+/, "") + fraction).length > MOST_DIGITS) return { ok: false, problem: "Too many digits" };
  const value = Number(`${parts[1] ?? ""}${digits === "" ? "0" : digits}.${fraction === "" ? "0" : fraction}`);
  return { ok: true, value: value === 0 ? 0 : value };
}

// ---- dates ----------------------------------------------------------------------------------

const MONTH_NAMES = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];
const FIRST_YEAR = 1900;
const LAST_YEAR = 2099;
const DATE_EXAMPLE = "31/03/2027";

const SEPARATED = /^(\d{1,2})[/.\- ]+(\d{1,2})[/.\- ]+(\d{2}|\d{4})$/;
const YEAR_FIRST = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const RUN_TOGETHER = /^(\d{2})(\d{2})(\d{2}|\d{4})$/;

function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/**
 * The day a date field holds, as midnight UTC of that calendar day (how the book stores days),
 * null for an empty field. Day first; a two-digit year is of this century.
 */
export function readDay(text: string): TypedValue<number> {
  const typed = text.trim();
  if (typed === "") return { ok: true, value: null };
  let day: number, month: number, year: number;
  const yearFirst = YEAR_FIRST.exec(typed);
  const dayFirst = SEPARATED.exec(typed) ?? RUN_TOGETHER.exec(typed);
  if (yearFirst) {
    [year, month, day] = [Number(yearFirst[1]), Number(yearFirst[2]), Number(yearFirst[3])];
  } else if (dayFirst) {
    [day, month, year] = [Number(dayFirst[1]), Number(dayFirst[2]), Number(dayFirst[3])];
    if (dayFirst[3].length === 2) year += 2000;
  } else {
    return { ok: false, problem: `Not a date: type day/month/year, e.g. ${DATE_EXAMPLE}` };
  }
  if (month < 1 || month > 12) return { ok: false, problem: `Not a valid date: there is no month ${month}` };
  if (year < FIRST_YEAR || year > LAST_YEAR) {
    return { ok: false, problem: `Not a valid date: the year must be between ${FIRST_YEAR} and ${LAST_YEAR}` };
  }
  const last = daysInMonth(year, month);
  if (day < 1) return { ok: false, problem: "Not a valid date: there is no day 0" };
  if (day > last) {
    return { ok: false, problem: `Not a valid date: ${MONTH_NAMES[month - 1]} ${year} has ${last} days` };
  }
  return { ok: true, value: Date.UTC(year, month - 1, day) };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "DD/MM/YYYY" of a stored day, as a date field shows it; empty text for none (null, 0, unreadable). */
export function dayFieldText(value: unknown): string {
  const ms = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(ms) || ms === 0) return "";
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return "";
  return `${pad2(date.getUTCDate())}/${pad2(date.getUTCMonth() + 1)}/${String(date.getUTCFullYear()).padStart(4, "0")}`;
}
