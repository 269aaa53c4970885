import { afterEach, describe, expect, it } from "vitest";
import { localStore } from "../../platform/storage";
import { cleanPrefix, getNumberPrefix, NUMBER_PREFIX_KEY, nextInSeries, setNumberPrefix } from "./numberSeries";

describe("this PC's number prefix", () => {
  afterEach(() => localStore().removeItem(NUMBER_PREFIX_KEY));

  it("is made once for a PC where none was set, and kept from then on", () => {
    const made = getNumberPrefix();
    expect(made).toMatch(/^LR[A-HJKMNP-Z]{2}$/);
    expect(getNumberPrefix()).toBe(made);
    expect(localStore().getItem(NUMBER_PREFIX_KEY)).toBe(made);
  });

  it("is what the user set, and refuses what is not a prefix", () => {
    expect(setNumberPrefix(" ngp ")).toBe(true);
    expect(getNumberPrefix()).toBe("NGP");
    for (const bad of ["", "N-P", "TOOLONGPREFIX", "NG P"]) {
      expect(cleanPrefix(bad)).toBeUndefined();
      expect(setNumberPrefix(bad)).toBe(false);
    }
    expect(getNumberPrefix()).toBe("NGP");
  });

  it("is set with at most 5 letters or digits, so a bill number fits 16 characters; a longer one kept from before is still read", () => {
    expect(setNumberPrefix("nagpr")).toBe(true);
    expect(getNumberPrefix()).toBe("NAGPR");
    expect(setNumberPrefix("NAGPUR")).toBe(false);
    expect(getNumberPrefix()).toBe("NAGPR");
    localStore().setItem(NUMBER_PREFIX_KEY, "NAGPUR01");
    expect(getNumberPrefix()).toBe("NAGPUR01");
  });

  it("numbers one above the highest of the series, ignoring other series and other text", () => {
    expect(nextInSeries("NGP-", [])).toBe("NGP-1001");
    expect(nextInSeries("NGP-", ["NGP-1001", "ngp-1007", "NGP-1003", "PUN-5000", "NGP-12A", null])).toBe("NGP-1008");
  });
});
