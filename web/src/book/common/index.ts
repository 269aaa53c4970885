// The common face: rounding to paise, amounts in words, Indian number and time format.
export { amountInWords } from "./amountInWords";
export { formatDateTime, formatMoney } from "./indianFormat";
export { roundPaise } from "./money";
export { todayAsLrDate } from "./values";
export { dayFieldText, readDay, readNumber, type NumberRules, type TypedValue } from "./typedValues";
export {
  LARGEST_AMOUNT,
  LARGEST_AMOUNT_TEXT,
  amountProblem,
  ask,
  daysBetween,
  firstRefusal,
  questionsOf,
  refuse,
  type Finding,
} from "./checks";
