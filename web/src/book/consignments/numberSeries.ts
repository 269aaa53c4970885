// Numbers of LRs and trips. Each PC numbers in a series of its own prefix ("NGP-1001",
// "NGP-1002", ...), set once on that PC and kept in its local storage, so two PCs booking at
// the same time never propose the same number. The next number of a series is one above the
// highest of the company's records in that series, whichever PC made them (pulled rows count).
// A proposal stays editable; a save is refused when another active record of the company
// already carries the number.
import { getCompanyId } from "../../session/session";
import { localStore } from "../../platform/storage";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { SqlValue } from "../../db/record";
import { lrDateText } from "./shipmentData";

export const NUMBER_PREFIX_KEY = "haulvane.numberprefix";
export const DEFAULT_NUMBER_PREFIX = "LR";
// Letters that cannot be misread for digits or for each other on a printed LR.
const PC_CODE_LETTERS = "ABCDEFGHJKMNPQRSTUVWXYZ";
export const SERIES_START = 1001;

/** A prefix: 1 to 8 capital letters and digits. Anything else is not taken. */
export function cleanPrefix(text: string): string | undefined {
  const prefix = text.trim().toUpperCase();
  return /^[A-Z0-9]{1,8}$/.test(prefix) ? prefix : undefined;
}

/**
 * This PC's prefix. A PC where nobody has set one gets "LR" and two letters of its own, made
 * once and kept, so two PCs left unset do not propose the same numbers as each other.
 */
export function getNumberPrefix(): string {
  const kept = cleanPrefix(localStore().getItem(NUMBER_PREFIX_KEY) ?? "");
  if (kept) return kept;
  const random = crypto.getRandomValues(new Uint8Array(2));
  const made = DEFAULT_NUMBER_PREFIX + [...random].map((byte) => PC_CODE_LETTERS[byte % PC_CODE_LETTERS.length]).join("");
  localStore().setItem(NUMBER_PREFIX_KEY, made);
  return made;
}

/**
 * The most letters of a prefix set from now on. This PC's bill numbers are its prefix, "/26-27/"
 * and a serial, and a GST invoice number has at most 16 characters: a prefix of 5 leaves 4
 * digits of serial. A longer prefix kept from before is still read (its LR numbers go on), but
 * a bill cannot be numbered with it.
 */
export const PREFIX_MOST_LETTERS = 5;

/** Sets this PC's prefix; false (and nothing kept) when the text is not a prefix of at most 5 letters or digits. */
export function setNumberPrefix(text: string): boolean {
  const prefix = cleanPrefix(text);
  if (!prefix || prefix.length > PREFIX_MOST_LETTERS) return false;
  localStore().setItem(NUMBER_PREFIX_KEY, prefix);
  return true;
}

type Series = { table: string; column: string; dateColumn: string; lead: (prefix: string) => string };

export const LR_SERIES: Series = {
  table: "LOGISTICS_CONSIGNMENTS",
  column: "lrNo",
  dateColumn: "lrDate",
  lead: (prefix) => `${prefix}-`,
};
export const TRIP_SERIES: Series = {
  table: "LOGISTICS_TRIPS",
  column: "tripNo",
  dateColumn: "tripDate",
  lead: (prefix) => `${prefix}-T`,
};

/** The number after the highest of `taken` in the series that starts with `lead`. */
export function nextInSeries(lead: string, taken: readonly SqlValue[]): string {
  let highest = SERIES_START - 1;
  for (const value of taken) {
    const text = String(value ?? "").trim().toUpperCase();
    if (!text.startsWith(lead)) continue;
    const digits = text.slice(lead.length);
    if (!/^\d{1,15}$/.test(digits)) continue;
    highest = Math.max(highest, Number(digits));
  }
  return `${lead}${highest + 1}`;
}

/** The number this PC proposes for a new record of the series. Raises when the read fails. */
export async function proposeNumber(series: Series, prefix: string = getNumberPrefix()): Promise<string> {
  const lead = series.lead(prefix);
  const companyId = getCompanyId();
  if (!companyId) return `${lead}${SERIES_START}`;
  // The prefix holds only letters and digits, so it is safe inside the LIKE pattern.
  const rows = await new SelectQueryBuilder()
    .select(`${series.column} AS number`)
    .from(series.table)
    .where(`cid = ? AND UPPER(${series.column}) LIKE ?`, [companyId, `${lead}%`])
    .getRows<{ number: SqlValue }>();
  return nextInSeries(lead, rows.map((row) => row.number));
}

/** Another active record of the company with the same number (ignoring case and spaces around it). */
export async function findNumberHolder(
  series: Series,
  number: string,
  exceptId: string,
): Promise<{ id: string; date: SqlValue } | undefined> {
  const companyId = getCompanyId();
  if (!companyId) return undefined;
  const row = await new SelectQueryBuilder()
    .select(["id", `${series.dateColumn} AS date`])
    .from(series.table)
    .where(`cid = ? AND isActive = 'Y' AND id <> ? AND UPPER(TRIM(${series.column})) = UPPER(TRIM(?))`, [
      companyId,
      exceptId,
      number,
    ])
    .getRow<{ id: SqlValue; date: SqlValue }>();
  return row ? { id: String(row.id), date: row.date } : undefined;
}

/** The refusal of a save whose LR number another LR already has; undefined when it is free. */
export async function lrNumberProblem(lrNo: string, consignmentId: string): Promise<string | undefined> {
  const holder = await findNumberHolder(LR_SERIES, lrNo, consignmentId);
  if (!holder) return undefined;
  return `LR number ${lrNo.trim()} is already used (LR of ${lrDateText(holder.date)}).`;
}

/** The refusal of a save whose trip number another trip already has; undefined when it is free. */
export async function tripNumberProblem(tripNo: string, tripId: string): Promise<string | undefined> {
  const holder = await findNumberHolder(TRIP_SERIES, tripNo, tripId);
  if (!holder) return undefined;
  return `Trip number ${tripNo.trim()} is already used (trip of ${lrDateText(holder.date)}).`;
}
