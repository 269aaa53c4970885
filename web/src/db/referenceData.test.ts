import { describe, expect, it } from "vitest";
import { AccountGroupId, accountGroups, defaultLedgers, stateList } from "./referenceData";

describe("reference data", () => {
  it("account groups form one tree under PRIMARY, at most two levels below it", () => {
    const byId = new Map(accountGroups.map((group) => [group.id, group]));
    expect(accountGroups.map((group) => group.id)).toEqual(Array.from({ length: 31 }, (_, i) => i + 1));
    expect([accountGroups[0]!.groupName, accountGroups.at(-1)!.groupName]).toEqual(["PRIMARY", "FIXED ASSET"]);
    for (const group of accountGroups.slice(1)) {
      const parent = byId.get(group.parentId);
      expect(parent, group.groupName).toBeDefined();
      expect(parent!.id === 1 || parent!.parentId === 1, group.groupName).toBe(true);
    }
    // A group's nature is its own, not its parent's.
    expect(byId.get(28)).toEqual({ id: 28, parentId: 7, groupName: "BANK OCC A/C", nature: "LIABILITY" });
    for (const id of Object.values(AccountGroupId)) expect(byId.has(id)).toBe(true);
  });

  it("default ledgers: serial numbers 1 to 19, each name once", () => {
    expect(defaultLedgers.map((ledger) => ledger.slNo)).toEqual(Array.from({ length: 19 }, (_, i) => i + 1));
    expect(new Set(defaultLedgers.map((ledger) => ledger.name)).size).toBe(19);
  });

  it("states: 38 two-digit codes in order, none for 24 and 25", () => {
    const codes = stateList.map((state) => state.id);
    expect(codes).toHaveLength(38);
    expect(codes.every((code) => /^\d\d$/.test(code))).toBe(true);
    expect([...codes].sort()).toEqual(codes);
    expect(codes).not.toContain("24");
    expect(codes).not.toContain("25");
    expect([stateList[0]!.stateName, stateList.at(-1)!.stateName]).toEqual(["JAMMU AND KASHMIR", "CENTRE JURISDICTION"]);
  });
});
