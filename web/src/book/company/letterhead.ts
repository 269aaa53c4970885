// What the printed LR and bill say of the company and a party beyond their stored fields: the
// address as lines without empty parts, the PAN (a GSTIN carries it in its 3rd to 12th
// characters), and the jurisdiction clause naming the company's city.
import type { DbRecord, SqlValue } from "../../db/record";

const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value).trim());

/** The parts given, without the empty ones, joined by ", ": no comma before or after a missing part. */
export function joinedParts(...parts: (SqlValue | undefined)[]): string {
  return parts.map(text).filter((part) => part !== "").join(", ");
}

/** The company's address as printed: street lines, then "City, State - Pincode"; empty lines left out. */
export function companyAddressLines(detail: DbRecord): string[] {
  const street = joinedParts(detail.address1, detail.address2);
  const place = joinedParts(detail.city, detail.state);
  const pincode = text(detail.pincode);
  const placeLine = place !== "" && pincode !== "" ? `${place} - ${pincode}` : place || pincode;
  return [street, placeLine].filter((line) => line !== "");
}

const PAN = /^[A-Z]{5}\d{4}[A-Z]$/;
const GSTIN_WITH_PAN = /^\d{2}([A-Z]{5}\d{4}[A-Z])[1-9A-Z]Z[0-9A-Z]$/;

/** The PAN a GSTIN carries; "" when the text is not a GSTIN. */
export function panOfGstin(gstin: SqlValue | undefined): string {
  return GSTIN_WITH_PAN.exec(text(gstin).toUpperCase())?.[1] ?? "";
}

/** The company's PAN: from its GSTIN; "" when it has none. */
export function companyPan(detail: DbRecord): string {
  return panOfGstin(detail.gstin);
}

/** A party's PAN: the one entered in its ledger, else the one its GSTIN carries; "" when neither is known. */
export function partyPan(ledger: DbRecord): string {
  const entered = text(ledger.ledgerPAN).toUpperCase();
  return PAN.test(entered) ? entered : panOfGstin(ledger.ledgerGstIn);
}

/** "Subject to Nagpur jurisdiction." for a company in Nagpur; without a city, the courts of its place. */
export function jurisdictionClause(detail: DbRecord | undefined): string {
  const city = text(detail?.city);
  return city === "" ? "Subject to the jurisdiction of the courts at the company's place of business." : `Subject to ${city} jurisdiction.`;
}
