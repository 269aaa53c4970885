// The length the invoice rules allow a bill's and a credit note's number.
import { describe, expect, it } from "vitest";
import { billNumberProblem } from "./billRules";

describe("a bill's or a credit note's number", () => {
  it.each([
    { number: "NGP/26-27/1", what: "bill", refused: false },
    { number: "ABCDE/26-27/1234", what: "bill", refused: false },
    { number: "ABCDE/26-27/12345", what: "bill", refused: true },
    { number: "ABCDE/CN/26-27/1", what: "credit note", refused: false },
    { number: "ABCDE/CN/26-27/12", what: "credit note", refused: true },
  ] as const)("$number as a $what: refused $refused", ({ number, what, refused }) => {
    const problem = billNumberProblem(number, what);
    if (!refused) return expect(problem).toBeUndefined();
    expect(problem).toMatch(new RegExp(`^The ${what} number ${number} would have ${number.length} characters; a GST .* number has at most 16\\.`));
  });
});
