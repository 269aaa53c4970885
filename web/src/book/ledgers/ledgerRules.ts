// The ledger's own rules: the stored form of its name, and the formats of the PAN, the
// GSTIN / UIN (with the state code and check character, and its state against the chosen one)
// and a bank's IFSC.
import { stateList } from "../../db/referenceData";

// What legal and trade names are written with: letters, digits, spaces and & . , ( ) - / '.
const NAME_CHARACTERS = /[^\p{L}\p{N} &.,()\-/']/gu;

/**
 * The name as stored: upper case, the characters legal names use kept ("SHAH & SONS",
 * "D'SOUZA BROS.", "M/S. PATEL (INDIA)"), others dropped, other white space as spaces, trimmed
 * at both ends. Spaces inside the name stay as typed. A name without a letter or digit is "".
 */
export function normaliseLedgerName(name: string): string {
  const stored = name
    .toUpperCase()
    .replace(/\s/g, " ")
    .replace(NAME_CHARACTERS, "")
    .replace(/^ +| +$/g, "");
  return /[\p{L}\p{N}]/u.test(stored) ? stored : "";
}

/** A ledger name as compared for duplicates: its stored form without spaces ("Shah &  Sons" is "SHAH&SONS"). */
export function ledgerNameKey(name: string): string {
  return normaliseLedgerName(name).replace(/ /g, "");
}

const PAN_FORMAT = /^[A-Z]{5}[0-9]{4}[A-Z]$/;
const SYMBOLS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The registered forms of a 15-character GST number (GSTIN or UIN). Each opens with a GST
// state code and ends with a check character over the first 14 (`gstinCheckCharacter`).
const REGISTRATION_FORMS: readonly RegExp[] = [
  // A taxpayer: the holder's PAN, the registration's number for that PAN (1-9, then A-Z), "Z".
  /^[0-9]{2}[A-Z]{5}[0-9]{4}[A-Z][1-9A-Z]Z[0-9A-Z]$/,
  // A government department registered under its TAN (four letters, five digits, a letter).
  /^[0-9]{2}[A-Z]{4}[0-9]{5}[A-Z][1-9A-Z]Z[0-9A-Z]$/,
  // A tax deductor (TDS), under its TAN or its PAN: "D".
  /^[0-9]{2}(?:[A-Z]{4}[0-9]{5}[A-Z]|[A-Z]{5}[0-9]{4}[A-Z])[1-9A-Z]D[0-9A-Z]$/,
  // A tax collector (TCS, an e-commerce operator), under its PAN: "C".
  /^[0-9]{2}[A-Z]{5}[0-9]{4}[A-Z][1-9A-Z]C[0-9A-Z]$/,
  // A UIN (UN bodies, embassies, consulates): year, country code, serial number, "UN".
  /^[0-9]{4}[A-Z]{3}[0-9]{5}UN[0-9A-Z]$/,
  // A non-resident taxable person: year, country code, serial number, "NR".
  /^[0-9]{4}[A-Z]{3}[0-9]{5}NR[0-9A-Z]$/,
  // A non-resident online service provider (OIDAR), always under the centre's code 99: "OS".
  /^99[0-9]{2}[A-Z]{3}[0-9]{5}OS[0-9A-Z]$/,
];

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
 * 99 (centre jurisdiction). Wider than the states the form offers: registrations of the former
 * Daman and Diu (25) are valid numbers too.
 */
export function isGstStateCode(code: string): boolean {
  if (!/^[0-9]{2}$/.test(code)) return false;
  const number = Number(code);
  return (number >= 1 && number <= 38) || number === 97 || number === 99;
}

/**
 * GSTIN or UIN: 15 characters in one of the registered forms (a taxpayer's PAN or a
 * department's TAN, a TDS or TCS registration, a UIN, a non-resident's number), a GST state
 * code and the right check character.
 */
export function isValidGstin(gstin: string): boolean {
  if (!REGISTRATION_FORMS.some((form) => form.test(gstin))) return false;
  if (!isGstStateCode(gstin.slice(0, 2))) return false;
  return gstinCheckCharacter(gstin.slice(0, 14)) === gstin[14];
}

/**
 * Why a valid GSTIN does not fit the chosen state: its first two digits name another state.
 * Undefined when no state is chosen, or the number's code is no state's (97, 99).
 */
export function gstinStateProblem(gstin: string, stateName: string): string | undefined {
  const chosen = stateList.find((state) => state.stateName === stateName.trim());
  const own = stateForCode(gstin.trim().slice(0, 2));
  if (!chosen || !own || own.id === chosen.id) return undefined;
  return `This GSTIN is of ${own.stateName} (${own.id}), not of ${chosen.stateName} (${chosen.id})`;
}

export type TaxIdErrors = { ledgerPAN?: string; ledgerGstIn?: string };

/**
 * Field errors for a filled-in PAN or GSTIN that is not valid, or a GSTIN of another state than
 * the chosen `ledgerState`; empty ones are not checked.
 */
export function taxIdErrors(record: { ledgerPAN?: unknown; ledgerGstIn?: unknown; ledgerState?: unknown }): TaxIdErrors {
  const errors: TaxIdErrors = {};
  const pan = String(record.ledgerPAN ?? "").trim();
  const gstin = String(record.ledgerGstIn ?? "").trim();
  if (pan !== "" && !isValidPan(pan)) errors.ledgerPAN = "Enter a PAN like ABCDE1234F";
  if (gstin !== "" && !isValidGstin(gstin)) {
    errors.ledgerGstIn =
      gstin.length !== 15
        ? "A GSTIN has 15 characters"
        : "Not a valid GSTIN / UIN: check the state code, the number and the last character";
  } else if (gstin !== "") {
    const otherState = gstinStateProblem(gstin, String(record.ledgerState ?? ""));
    if (otherState) errors.ledgerGstIn = otherState;
  }
  return errors;
}

const IFSC_FORMAT = /^[A-Z]{4}0[A-Z0-9]{6}$/;

/** IFSC: four letters (the bank), a zero, six letters or digits (the branch). */
export function isValidIfsc(ifsc: string): boolean {
  return IFSC_FORMAT.test(ifsc);
}
