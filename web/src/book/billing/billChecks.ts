// A freight bill's dates against its LRs: a bill is made for freight already booked, so it is
// never dated before an LR it carries. (A bill in a period whose books are locked is a rule of
// the book's lock, not of this check.)
import { dayFieldText } from "../common/typedValues";

/** The refusal of a bill dated before one of its LRs, naming the latest such LR; undefined when none is. */
export function billDateProblem(billDate: number, lrs: readonly { lrNo: string; lrDate: number }[]): string | undefined {
  const later = lrs.filter((lr) => lr.lrDate > billDate).sort((a, b) => b.lrDate - a.lrDate || a.lrNo.localeCompare(b.lrNo));
  if (later.length === 0) return undefined;
  const [latest] = later;
  const others = later.length > 1 ? ` and ${later.length - 1} more` : "";
  return `The bill date ${dayFieldText(billDate)} is before LR ${latest.lrNo}${others} dated ${dayFieldText(latest.lrDate)}: a bill cannot be dated before its LRs.`;
}
