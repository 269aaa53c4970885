// The three-way merge of one write with the store's copy of its document, field by field.
import { describe, expect, it } from "vitest";
import type { DbRecord } from "../db/record";
import type { CloudWrite } from "./cloudStore";
import { mergeWrite } from "./merge";

const base: DbRecord = { id: "L1", ledgerName: "GUPTA", ledgerCity: "NAGPUR", ledgerPhoneNo: "0712", modifyOn: 100 };
const write = (changes: DbRecord, fields: string[]): CloudWrite => ({
  table: "APP_LEDGER_MASTER",
  id: "L1",
  record: { ...base, ...changes },
  base: 10,
  fields,
  baseValues: base,
});
const stored = (changes: DbRecord) => ({ record: { ...base, ...changes, updateOn: 20, createOn: 5 }, version: 20 });

describe("merging a write with the store's copy", () => {
  it.each([
    ["only this computer changed the field: it is sent", { ledgerCity: "PUNE" }, {}, ["ledgerCity"], []],
    ["the same value on both sides: nothing is left to send", { ledgerCity: "PUNE" }, { ledgerCity: "PUNE" }, [], []],
    ["another field changed in the store: both stand", { ledgerCity: "PUNE" }, { ledgerPhoneNo: "0999" }, ["ledgerCity"], []],
    ["both changed the field differently: a clash", { ledgerCity: "PUNE" }, { ledgerCity: "WARDHA" }, ["ledgerCity"], ["ledgerCity"]],
    ["the time of the last change on both sides: this change's stands", { ledgerCity: "PUNE", modifyOn: 300 }, { modifyOn: 200 }, ["ledgerCity", "modifyOn"], []],
    ["an empty text and a missing value are the same", { ledgerCity: "" }, { ledgerCity: null }, [], []],
  ] as const)("%s", (_case, ours, theirs, left, clashing) => {
    const merged = mergeWrite(write(ours, Object.keys(ours)), stored(theirs));
    expect(merged.write?.fields ?? []).toEqual(left);
    expect(merged.clash?.fields.map((field) => field.field) ?? []).toEqual(clashing);
    // This computer's copy: its own values, the store's for every field it did not change.
    expect(merged.local).toMatchObject({ ...base, ...theirs, ...ours, createOn: 5 });
    if (merged.write) expect(merged.write).toMatchObject({ base: 20, baseValues: stored(theirs).record });
    else expect(merged.version).toBe(20);
  });

  it("without a known base copy every field the two sides hold differently is a clash, never guessed", () => {
    const unknown = { ...write({ ledgerCity: "PUNE", ledgerPhoneNo: "0712" }, ["ledgerCity", "ledgerPhoneNo"]), baseValues: undefined };
    const merged = mergeWrite(unknown, stored({ ledgerPhoneNo: "0999" }));
    expect(merged.clash?.fields).toEqual([
      { field: "ledgerCity", mine: "PUNE", theirs: "NAGPUR" },
      { field: "ledgerPhoneNo", mine: "0712", theirs: "0999" },
    ]);
  });

  it("a store copy that is this computer's own earlier write is the base: nothing in it clashes", () => {
    const merged = mergeWrite(write({ ledgerCity: "WARDHA" }, ["ledgerCity"]), stored({ ledgerCity: "PUNE" }), true);
    expect(merged.clash).toBeUndefined();
    expect(merged.write).toMatchObject({ base: 20, fields: ["ledgerCity"], record: { ledgerCity: "WARDHA" } });
  });

  it("a document the store does not hold is written whole, as new", () => {
    expect(mergeWrite(write({ ledgerCity: "PUNE" }, ["ledgerCity"]), undefined).write).toMatchObject({ base: 0, fields: undefined });
  });
});
