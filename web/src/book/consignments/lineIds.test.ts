// Item-line ids: unique across computers (a random part), still in the order lines were added
// (a fixed-width time first, ended by a letter so the number it starts with is only the time).
import { afterEach, describe, expect, it, vi } from "vitest";
import { newLineId } from "./shipmentData";

afterEach(() => vi.restoreAllMocks());

describe("item-line ids", () => {
  it("made in the same millisecond are all different and keep their order", () => {
    vi.spyOn(Date, "now").mockReturnValue(1_765_800_000_000);
    const ids = Array.from({ length: 50 }, () => newLineId());
    for (const id of ids) expect(id).toMatch(/^\d{13}L[A-Za-z0-9]{8}$/);
    expect(new Set(ids).size).toBe(ids.length);
    // The order the consignment's lines are read back in: the leading number, then the id.
    const leading = ids.map((id) => Number(/^\d+/.exec(id)![0]));
    expect(leading).toEqual([...leading].sort((a, b) => a - b));
  });

  it("two computers that share a clock reading get different ids for their first lines", () => {
    // The random part alone tells them apart: compare the parts after the time.
    const suffixes = new Set(Array.from({ length: 200 }, () => newLineId().slice(14)));
    expect(suffixes.size).toBe(200);
  });
});
