import { describe, expect, it } from "vitest";
import { familyNames } from "./fontStack";

describe("familyNames", () => {
  it.each([
    ["-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto", ["-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto"]],
    ['"Noto Sans", Arial,sans-serif , "Noto Color Emoji"', ["Noto Sans", "Arial", "sans-serif", "Noto Color Emoji"]],
    ["  ", []],
  ])("%s", (list, names) => {
    expect(familyNames(list)).toEqual(names);
  });
});

