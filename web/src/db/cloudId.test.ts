import { describe, expect, it } from "vitest";
import { randomCloudId } from "./cloudId";

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

describe("randomCloudId", () => {
  it("gives 20 letters and digits, every character about equally often", () => {
    const ids = Array.from({ length: 5000 }, randomCloudId);
    expect(ids.filter((id) => !/^[A-Za-z0-9]{20}$/.test(id))).toEqual([]);
    expect(new Set(ids).size).toBe(ids.length);

    const counts = new Map<string, number>();
    for (const char of ids.join("")) counts.set(char, (counts.get(char) ?? 0) + 1);
    expect(counts.size).toBe(62);
    // Taking bytes modulo 62 without rejection would make the first eight characters
    // (bytes 248-255 wrap onto them) a quarter more frequent than the rest.
    const mean = (chars: string) => [...chars].reduce((sum, c) => sum + counts.get(c)!, 0) / chars.length;
    expect(mean(ALPHABET.slice(0, 8)) / mean(ALPHABET.slice(8))).toBeLessThan(1.08);
  });
});
