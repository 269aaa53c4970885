import { describe, expect, it } from "vitest";
import { formatDateTime, formatMoney } from "./indianFormat";

describe("money in Indian digit grouping, whatever the machine's locale", () => {
  it.each([
    [1500000, 2, 2, "15,00,000.00"],
    [1500000, 0, 6, "15,00,000"],
    [123456789.5, 0, 6, "12,34,56,789.5"],
    [-1500, 0, 6, "-1,500"],
    [999.999, 2, 2, "1,000.00"],
    [0.1 + 0.2, 0, 6, "0.3"],
    [0.1 + 0.2 - 0.3, 2, 2, "0.00"],
    [-0, 0, 6, "0"],
    [-0.0000001, 0, 6, "0"],
    [Number.NaN, 2, 2, "0.00"],
    [45300, 0, 0, "45,300"],
  ])("%d with %d to %d decimals → %s", (value, min, max, shown) => {
    expect(formatMoney(value, min, max)).toBe(shown);
  });
});

describe("times day first", () => {
  it("writes the local day, month and year, then the time", () => {
    const zone = process.env.TZ;
    process.env.TZ = "Asia/Kolkata";
    try {
      // 2024-06-10 06:13:20 UTC is 11:43:20 in India.
      expect(formatDateTime(Date.UTC(2024, 5, 10, 6, 13, 20))).toMatch(/^10\/06\/2024, 11:43:20\s?am$/i);
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});
