import { describe, expect, it } from "vitest";
import { dayFieldText, readDay, readNumber, type NumberRules } from "./typedValues";

describe("a typed number is read as written or refused", () => {
  const read: [string, NumberRules, number | null][] = [
    ["12,500.50", {}, 12500.5],
    ["1,25,000.50", {}, 125000.5],
    ["12,34,56,789", {}, 123456789],
    ["1,000", {}, 1000],
    ["125000.5", {}, 125000.5],
    ["  25,000 ", {}, 25000],
    ["0.05", {}, 0.05],
    [".5", {}, 0.5],
    ["12.", {}, 12],
    ["007", {}, 7],
    ["", {}, null],
    ["   ", {}, null],
    ["30", { decimals: 0 }, 30],
    ["2.125", { decimals: 3 }, 2.125],
    ["-1,500.25", { negative: true }, -1500.25],
    ["-0", { negative: true }, 0],
  ];
  it.each(read)("%j with %j → %j", (text, rules, value) => {
    expect(readNumber(text, rules)).toEqual({ ok: true, value });
  });

  const refused: [string, NumberRules, RegExp][] = [
    ["30 days", { decimals: 0 }, /^Not a number/],
    ["abc", {}, /^Not a number/],
    ["ten", { decimals: 3 }, /^Not a number/],
    ["1e5", {}, /^Not a number/],
    ["0x10", {}, /^Not a number/],
    ["Infinity", {}, /^Not a number/],
    ["₹500", {}, /^Not a number/],
    ["+5", {}, /^Not a number/],
    ["12.500.50", {}, /^Not a number/],
    [".", {}, /^Not a number/],
    ["-", { negative: true }, /^Not a number/],
    ["12 500", {}, /^Not a number/],
    // Western grouping, stray and doubled commas: which figure was meant is not sure.
    ["125,000", {}, /^Commas go in the Indian places/],
    ["1,000,000", {}, /^Commas go in the Indian places/],
    ["1,2500", {}, /^Commas go in the Indian places/],
    ["12,,500", {}, /^Commas go in the Indian places/],
    [",500", {}, /^Commas go in the Indian places/],
    ["-5", {}, /^Cannot be below zero/],
    ["10.555", {}, /^At most 2 decimals/],
    ["30.5", { decimals: 0 }, /^Whole numbers only/],
    ["1234567890123456", {}, /^Too many digits/],
  ];
  it.each(refused)("%j with %j is refused: %s", (text, rules, problem) => {
    const result = readNumber(text, rules);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.problem).toMatch(problem);
  });
});

describe("a typed date is the day typed, day first, or refused", () => {
  const day = (year: number, month: number, date: number) => Date.UTC(year, month - 1, date);
  const read: [string, number | null][] = [
    ["31/03/2027", day(2027, 3, 31)],
    ["31-03-2027", day(2027, 3, 31)],
    ["31.03.2027", day(2027, 3, 31)],
    ["1/3/2027", day(2027, 3, 1)],
    ["01032027", day(2027, 3, 1)],
    ["28022027", day(2027, 2, 28)],
    ["310327", day(2027, 3, 31)],
    ["31/03/27", day(2027, 3, 31)],
    ["29/02/2028", day(2028, 2, 29)],
    ["2027-03-31", day(2027, 3, 31)],
    [" 05/11/2026 ", day(2026, 11, 5)],
    ["", null],
  ];
  it.each(read)("%j → %s", (text, value) => {
    expect(readDay(text)).toEqual({ ok: true, value });
  });

  const refused: [string, RegExp][] = [
    // Typed without separators, once taken for 27/12/2026.
    ["31022027", /^Not a valid date: February 2027 has 28 days$/],
    ["31/02/2027", /^Not a valid date: February 2027 has 28 days$/],
    ["29/02/2027", /^Not a valid date: February 2027 has 28 days$/],
    ["31/04/2027", /^Not a valid date: April 2027 has 30 days$/],
    ["00/03/2027", /^Not a valid date: there is no day 0$/],
    ["12/13/2027", /^Not a valid date: there is no month 13$/],
    ["01/01/1850", /^Not a valid date: the year must be between/],
    ["tomorrow", /^Not a date: type day\/month\/year/],
    ["3103", /^Not a date/],
    ["31/03/202", /^Not a date/],
    ["2027/03/31", /^Not a date/],
  ];
  it.each(refused)("%j is refused: %s", (text, problem) => {
    const result = readDay(text);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.problem).toMatch(problem);
  });

  it("shows a stored day as DD/MM/YYYY, and nothing for no day", () => {
    expect(dayFieldText(day(2027, 3, 1))).toBe("01/03/2027");
    expect(dayFieldText(String(day(2026, 12, 27)))).toBe("27/12/2026");
    expect([0, null, undefined, "", "x"].map(dayFieldText)).toEqual(["", "", "", "", ""]);
    expect(readDay(dayFieldText(day(2031, 1, 9)))).toEqual({ ok: true, value: day(2031, 1, 9) });
  });
});
