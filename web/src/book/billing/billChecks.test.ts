// A bill's date against its LRs' dates, as a table of cases.
import { describe, expect, it } from "vitest";
import { billDateProblem } from "./billChecks";

const D = (month: number, day: number) => Date.UTC(2026, month - 1, day);
const lr = (lrNo: string, lrDate: number) => ({ lrNo, lrDate });

describe("a bill's date against its LRs", () => {
  it.each([
    ["after every LR", D(12, 10), [lr("NGP-1", D(12, 1)), lr("NGP-2", D(12, 5))], undefined],
    ["on the day of its latest LR", D(12, 5), [lr("NGP-1", D(12, 1)), lr("NGP-2", D(12, 5))], undefined],
    [
      "before one LR",
      D(12, 4),
      [lr("NGP-1", D(12, 1)), lr("NGP-2", D(12, 5))],
      "The bill date 04/12/2026 is before LR NGP-2 dated 05/12/2026: a bill cannot be dated before its LRs.",
    ],
    [
      "before two LRs: the latest is named",
      D(11, 30),
      [lr("NGP-1", D(12, 1)), lr("NGP-3", D(12, 7)), lr("NGP-2", D(12, 5))],
      "The bill date 30/11/2026 is before LR NGP-3 and 2 more dated 07/12/2026: a bill cannot be dated before its LRs.",
    ],
  ])("a bill dated %s", (_case, billDate, lrs, problem) => {
    expect(billDateProblem(billDate, lrs)).toBe(problem);
  });
});
