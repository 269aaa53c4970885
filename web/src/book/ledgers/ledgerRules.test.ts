import { describe, expect, it } from "vitest";
import { gstinStateProblem, isValidGstin, isValidIfsc, isValidPan, ledgerNameKey, normaliseLedgerName, taxIdErrors } from "./ledgerRules";

describe("ledger name as stored", () => {
  it.each([
    ["  acme traders  ", "ACME TRADERS"],
    // The characters legal and trade names are written with are kept as typed.
    ["SHAH & SONS", "SHAH & SONS"],
    ["Acme & Co. (India)", "ACME & CO. (INDIA)"],
    ["D'Souza Bros.", "D'SOUZA BROS."],
    ["M/s. Khan, Patel & Co.", "M/S. KHAN, PATEL & CO."],
    ["DEBIT/CREDIT CARD", "DEBIT/CREDIT CARD"],
    ["WALK-IN-CUSTOMER", "WALK-IN-CUSTOMER"],
    ["Shree  Balaji   Roadways", "SHREE  BALAJI   ROADWAYS"],
    // Others are dropped; a name of punctuation alone is no name.
    ["SHAH\\SONS; <LTD>", "SHAHSONS LTD"],
    ["(& -- /.)", ""],
    ["   ", ""],
    ["\tTabbed\n", "TABBED"],
    ["Café 24×7", "CAFÉ 247"],
  ])("%j → %j", (typed, stored) => {
    expect(normaliseLedgerName(typed)).toBe(stored);
  });
});

describe("ledger names compared for duplicates", () => {
  it.each([
    ["SHAH & SONS", "shah &  sons"],
    ["SHAH & SONS", " Shah&Sons "],
    ["KAVERI TRANSPORT", "kaveri\ttransport"],
  ])("%j and %j are the same name", (stored, typed) => {
    expect(ledgerNameKey(typed)).toBe(ledgerNameKey(stored));
  });
  it.each([
    ["SHAH & SONS", "SHAH AND SONS"],
    ["SHAH & SONS", "SHAH & SON"],
  ])("%j and %j are different names", (stored, typed) => {
    expect(ledgerNameKey(typed)).not.toBe(ledgerNameKey(stored));
  });
});

describe("IFSC", () => {
  it.each([
    ["SBIN0001234", true],
    ["HDFC0CAGSBK", true],
    ["sbin0001234", false],
    ["SBIN1001234", false],
    ["SBI00001234", false],
    ["SBIN000123", false],
    ["SBIN00012345", false],
    ["SBIN 0001234", false],
  ])("%j valid: %s", (ifsc, valid) => {
    expect(isValidIfsc(ifsc)).toBe(valid);
  });
});

describe("PAN", () => {
  it.each([
    ["ABCDE1234F", true],
    ["AAPFU0939F", true],
    ["ABCDE1234", false],
    ["ABCDE12345", false],
    ["ABCD1234EF", false],
    ["abcde1234f", false],
    ["ABCDE 1234F", false],
    ["ABCDE1234FG", false],
  ])("%j valid: %s", (pan, valid) => {
    expect(isValidPan(pan)).toBe(valid);
  });
});

describe("GSTIN / UIN", () => {
  it.each([
    ["27AAPFU0939F1ZV", true],
    ["29AAGCB7383J1Z4", true],
    ["24AAACC1206D1ZM", true],
    ["07AAACR5055K1Z9", true],
    ["97AAPFU0939F1ZO", true],
    ["27AAPFU0939F2ZU", true],
    // One fault each:
    ["27AAPFU0939F1ZW", false], // check character
    ["27ABCDE1234F1Z5", false], // the form's sample: check character
    ["25AAPFU0939F1ZZ", true], // former Daman and Diu: not in the form's states, still valid
    ["39AAPFU0939F1ZQ", false], // no state has code 39
    ["00AAPFU0939F1ZB", false], // state code 00
    ["27AAPFU0939F0ZW", false], // registration number 0
    ["27AAPF00939F1ZP", true], // a TAN (four letters, five digits) where a PAN would stand
    ["27AAP100939F1ZH", false], // neither a PAN nor a TAN inside
    ["27AAPFU0939F1Z", false], // 14 characters
    ["27AAPFU0939F1ZVX", false], // 16 characters
    ["27aapfu0939f1zv", false], // lower case
    // The other registered forms, each with its right check character:
    ["0717UNO00157UNO", true], // UIN of a UN body
    ["29BLRD01234E1ZB", true], // government department under its TAN
    ["07DELS02479G1DT", true], // TDS deductor under its TAN
    ["27AAPFU0939F1D4", true], // TDS deductor under its PAN
    ["27AAPFU0939F1C6", true], // TCS collector (e-commerce operator)
    ["2720USA00012NRI", true], // non-resident taxable person
    ["9917SGP29001OST", true], // non-resident online services (OIDAR), under the centre
    // ... and malformed ones:
    ["0717UNO00157UNP", false], // UIN: check character
    ["0717UNO00157UX4", false], // UIN: neither UN nor another known kind
    ["3917UNO00157UNH", false], // UIN: no state has code 39
    ["0717UNO00157UN", false], // UIN: 14 characters
    ["0717SGP29001OS6", false], // OIDAR outside the centre's code 99
    ["07DELS02479G1DE", false], // TDS: check character
    ["27AAPFU0939F1XZ", false], // unknown kind "X" in the 14th place
    ["07DEL002479G1DE", false], // TAN with a digit among its letters
  ])("%j valid: %s", (gstin, valid) => {
    expect(isValidGstin(gstin)).toBe(valid);
  });

  it.each([
    ["27AAPFU0939F1ZV", "MAHARASHTRA", undefined],
    ["27AAPFU0939F1ZV", "", undefined],
    ["27AAPFU0939F1ZV", "GUJARAT", "This GSTIN is of MAHARASHTRA (27), not of GUJARAT (24)"],
    ["24AAPFU0939F1Z1", "MAHARASHTRA", "This GSTIN is of GUJARAT (24), not of MAHARASHTRA (27)"],
  ])("a GSTIN %j against the chosen state %j: %s", (gstin, state, problem) => {
    expect(gstinStateProblem(gstin, state)).toBe(problem);
    expect(taxIdErrors({ ledgerGstIn: gstin, ledgerState: state }).ledgerGstIn).toBe(isValidGstin(gstin) ? problem : expect.anything());
  });

  it("field errors only for filled-in, invalid numbers; spaces around are ignored", () => {
    expect(taxIdErrors({ ledgerPAN: "", ledgerGstIn: "" })).toEqual({});
    expect(taxIdErrors({ ledgerPAN: null, ledgerGstIn: undefined })).toEqual({});
    expect(taxIdErrors({ ledgerPAN: " AAPFU0939F ", ledgerGstIn: "27AAPFU0939F1ZV " })).toEqual({});
    const errors = taxIdErrors({ ledgerPAN: "AAPFU0939", ledgerGstIn: "27AAPFU0939F1Z" });
    expect(errors.ledgerPAN).toMatch(/PAN/);
    expect(errors.ledgerGstIn).toMatch(/15 characters/);
    expect(taxIdErrors({ ledgerGstIn: "27AAPFU0939F1ZW" }).ledgerGstIn).toMatch(/not a valid GSTIN \/ UIN/i);
  });
});
