// Money in words the way Indian invoices write it: crore, lakh and thousand groups,
// "Rupees Twelve Thousand Three Hundred Fifty Only", paise as "and Fifty Paise".
import { roundPaise } from "./money";

const ones = [
  "Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten",
  "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen",
];
const tens = ["", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"];

function belowHundred(n: number): string {
  if (n < 20) return ones[n]!;
  const unit = n % 10;
  return unit === 0 ? tens[Math.floor(n / 10)]! : `${tens[Math.floor(n / 10)]} ${ones[unit]}`;
}

function belowThousand(n: number): string {
  const hundreds = Math.floor(n / 100);
  const rest = n % 100;
  const parts: string[] = [];
  if (hundreds > 0) parts.push(`${ones[hundreds]} Hundred`);
  if (rest > 0) parts.push(belowHundred(rest));
  return parts.join(" ");
}

/** A whole number in Indian-style words ("One Crore Twenty Three Lakh ..."); 0 is "Zero". */
export function wholeInWords(value: number): string {
  let n = Math.floor(Math.abs(value));
  if (n === 0) return "Zero";
  const parts: string[] = [];
  // Above 99 crore the crore count itself is read out in words ("One Hundred Crore").
  const crores = Math.floor(n / 10_000_000);
  n %= 10_000_000;
  if (crores > 0) parts.push(`${wholeInWords(crores)} Crore`);
  const lakhs = Math.floor(n / 100_000);
  n %= 100_000;
  if (lakhs > 0) parts.push(`${belowHundred(lakhs)} Lakh`);
  const thousands = Math.floor(n / 1000);
  n %= 1000;
  if (thousands > 0) parts.push(`${belowHundred(thousands)} Thousand`);
  if (n > 0) parts.push(belowThousand(n));
  return parts.join(" ");
}

/** An amount in words: "Rupees ... Only", paise as "and ... Paise"; a negative amount is read as its size. */
export function amountInWords(amount: number): string {
  const paiseTotal = Math.round(Math.abs(roundPaise(amount)) * 100);
  const rupees = Math.floor(paiseTotal / 100);
  const paise = paiseTotal % 100;
  if (rupees === 0 && paise > 0) return `${belowHundred(paise)} Paise Only`;
  const words = `Rupees ${wholeInWords(rupees)}`;
  return paise > 0 ? `${words} and ${belowHundred(paise)} Paise Only` : `${words} Only`;
}
