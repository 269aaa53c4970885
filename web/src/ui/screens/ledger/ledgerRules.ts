// The ledger's own rules: the stored form of its name, and the formats of the PAN and the
// GSTIN (with the GSTIN's state code and check character).
import { stateList } from "../../../db/referenceData";

/**
 * The name as stored: upper case, only A-Z, 0-9 and spaces kept, trimmed at both ends.
 * Spaces inside the name stay as typed.
 */
export function normaliseLedgerName(name: string): string {
  return name
    .toUpperCase()
    .replace(/[^A-Z0-9 ]/g, "")
    .replace(/^ +| +$/g, "");
}

const PAN_FORMAT = /^[A-Z]{5}[0-9]{4}[A-Z]$/;
// State code, the holder's PAN, the registration's number for that PAN, one more symbol
// (usually "Z") and the check character.
const GSTIN_FORMAT = /^([0-9]{2})([A-Z]{5}[0-9]{4}[A-Z])([1-9A-Z])([0-9A-Z])([0-9A-Z])$/;
const SYMBOLS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

/** PAN: five letters, four digits, one letter (upper case). */
export function isValidPan(pan: string): boolean {
  return PAN_FORMAT.test(pan);
}

/** The check character of the first 14 characters of a GSTIN (a base-36 Luhn sum). */
export function gstinCheckCharacter(first14: string): string {
  let sum = 0;
  for (let index = 0; index < 14; index++) {
    const product = SYMBOLS.indexOf(first14[index]) * (index % 2 === 0 ? 1 : 2);
    sum += Math.floor(product / 36) + (product % 36);
  }
  return SYMBOLS[(36 - (sum % 36)) % 36];
}

/** The state of a two-digit GST state code, or undefined for a code no state has. */
export function stateForCode(code: string): { id: string; stateName: string } | undefined {
  return stateList.find((state) => state.id === code);
}

/**
 * Whether a GSTIN may open with `code`: the GST state codes 01 to 38, 97 (other territory) and
 * 99 (centre jurisdiction). Wider than the states the form offers: registrations of Gujarat
 * (24) and of the former Daman and Diu (25) are valid numbers too.
 */
export function isGstStateCode(code: string): boolean {
  if (!/^[0-9]{2}$/.test(code)) return false;
  const number = Number(code);
  return (number >= 1 && number <= 38) || number === 97 || number === 99;
}

/** GSTIN: 15 characters, a GST state code, a valid PAN inside and the right check character. */
export function isValidGstin(gstin: string): boolean {
  const parts = GSTIN_FORMAT.exec(gstin);
  if (!parts) return false;
  if (!isGstStateCode(parts[1])) return false;
  return gstinCheckCharacter(gstin.slice(0, 14)) === gstin[14];
}

export type TaxIdErrors = { ledgerPAN?: string; ledgerGstIn?: string };

/** Field errors for a filled-in PAN or GSTIN that is not valid; empty ones are not checked. */
export function taxIdErrors(record: { ledgerPAN?: unknown; ledgerGstIn?: unknown }): TaxIdErrors {
  const errors: TaxIdErrors = {};
  const pan = String(record.ledgerPAN ?? "").trim();
  const gstin = String(record.ledgerGstIn ?? "").trim();
  if (pan !== "" && !isValidPan(pan)) errors.ledgerPAN = "Enter a PAN like ABCDE1234F";
  if (gstin !== "" && !isValidGstin(gstin)) {
    errors.ledgerGstIn =
      gstin.length !== 15
        ? "A GSTIN has 15 characters"
        : "Not a valid GSTIN: check the state code, PAN and last character";
  }
  return errors;
}
