import { describe, expect, it } from "vitest";
import { familyNames, listInUse, type FamilyFindings } from "./fontStack";

describe("familyNames", () => {
  it.each([
    ["-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto", ["-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto"]],
    ['"Noto Sans", Arial,sans-serif , "Noto Color Emoji"', ["Noto Sans", "Arial", "sans-serif", "Noto Color Emoji"]],
    ["  ", []],
  ])("%s", (list, names) => {
    expect(familyNames(list)).toEqual(names);
  });
});

const STYLESHEET = familyNames(
  '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", "Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"',
);

/**
 * A PC as the web view sees it: the fonts it finds by their own name, and the font each name's
 * text comes out in (a name it does not find, nor its other name, comes out in the fallback).
 */
function pc(installed: Record<string, string>, overrides: Partial<FamilyFindings> = {}): FamilyFindings {
  const other: Record<string, string> = { Arial: "Helvetica", Helvetica: "Arial", Times: "Times New Roman", "Times New Roman": "Times" };
  const fontOf = (name: string) => installed[name] ?? (other[name] ? installed[other[name]] : undefined) ?? "fallback";
  return {
    first: STYLESHEET.findIndex((name) => fontOf(name) !== "fallback"),
    drawn: (name) => fontOf(name) !== "fallback",
    foundByName: (name) => name in installed,
    sameText: (a, b) => fontOf(a) === fontOf(b),
    ...overrides,
  };
}

type Case = { what: string; installed: Record<string, string>; use: string[] };

describe("listInUse", () => {
  it.each<Case>([
    {
      what: "Arial only through Helvetica: Helvetica takes its place; emoji names the PC lacks are left out",
      installed: { Helvetica: "Nimbus Sans", "Noto Color Emoji": "Noto Color Emoji" },
      use: ["Helvetica", "sans-serif", "Noto Color Emoji"],
    },
    {
      what: "Arial itself installed: kept as it is",
      installed: { Arial: "Liberation Sans", Helvetica: "Nimbus Sans", "Noto Color Emoji": "Noto Color Emoji" },
      use: ["Arial", "sans-serif", "Noto Color Emoji"],
    },
    {
      what: "a Windows PC: the list begins at Segoe UI and keeps every emoji font it has",
      installed: { "Segoe UI": "Segoe UI", Arial: "Arial", "Segoe UI Emoji": "Segoe UI Emoji", "Segoe UI Symbol": "Segoe UI Symbol" },
      use: ["Segoe UI", "Arial", "sans-serif", "Segoe UI Emoji", "Segoe UI Symbol"],
    },
    {
      what: "Noto Sans only: the names after it that the PC lacks are left out",
      installed: { "Noto Sans": "Noto Sans" },
      use: ["Noto Sans", "sans-serif"],
    },
  ])("$what", ({ installed, use }) => {
    expect(listInUse(STYLESHEET, pc(installed))).toEqual(use);
  });

  it("keeps a name whenever the two measures disagree or the lookup by name is not known", () => {
    const installed = { Helvetica: "Nimbus Sans" };
    // Text in "Segoe UI Emoji" came out in a font of its own, though the lookup by name failed.
    const drawnAnyway = pc(installed, { drawn: (name) => name !== "Apple Color Emoji" && name !== "Segoe UI Symbol" });
    expect(listInUse(STYLESHEET, { ...drawnAnyway, first: 6 })).toEqual(["Helvetica", "sans-serif", "Segoe UI Emoji", "Noto Color Emoji"]);
    // Nothing known by name: the list from the first drawn name, unchanged.
    expect(listInUse(STYLESHEET, pc(installed, { foundByName: () => undefined }))).toEqual(STYLESHEET.slice(6));
    // Arial and Helvetica come out differently: Arial stays.
    expect(listInUse(STYLESHEET, pc(installed, { sameText: () => false }))).toEqual(["Arial", "sans-serif"]);
  });

  it("does not name a family twice when a replacement is already in the list", () => {
    const names = ["Arial", "Helvetica", "sans-serif"];
    expect(listInUse(names, { ...pc({ Helvetica: "Nimbus Sans" }), first: 0 })).toEqual(["Helvetica", "sans-serif"]);
  });
});
