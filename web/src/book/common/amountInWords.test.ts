import { describe, expect, it } from "vitest";
import { amountInWords } from "./amountInWords";

describe("amounts in words, Indian style", () => {
  it.each([
    [0.5, "Fifty Paise Only"],
    [1, "Rupees One Only"],
    [0, "Rupees Zero Only"],
    [12350, "Rupees Twelve Thousand Three Hundred Fifty Only"],
    [12350.5, "Rupees Twelve Thousand Three Hundred Fifty and Fifty Paise Only"],
    [100000, "Rupees One Lakh Only"],
    [1000000, "Rupees Ten Lakh Only"],
    [12345678.9, "Rupees One Crore Twenty Three Lakh Forty Five Thousand Six Hundred Seventy Eight and Ninety Paise Only"],
    [1234567890.01, "Rupees One Hundred Twenty Three Crore Forty Five Lakh Sixty Seven Thousand Eight Hundred Ninety and One Paise Only"],
    // 0.1 + 0.2 must not read as twenty nine paise.
    [0.1 + 0.2, "Thirty Paise Only"],
    [1.005, "Rupees One and One Paise Only"],
  ])("%s", (amount, words) => {
    expect(amountInWords(amount)).toBe(words);
  });
});
