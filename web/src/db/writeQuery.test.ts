import { describe, expect, it } from "vitest";
import type { DbRecord } from "./record";
import { WriteQueryBuilder } from "./writeQuery";

const consignments = new WriteQueryBuilder("LOGISTICS_CONSIGNMENTS");
const notARecord = (value: unknown) => value as DbRecord;

describe("WriteQueryBuilder", () => {
  it("builds INSERT text with columns and values in field order", () => {
    expect(consignments.getIQuery({ id: "c1", lrNo: "LR-7", isActive: "Y" })).toEqual({
      query: "INSERT INTO LOGISTICS_CONSIGNMENTS (id, lrNo, isActive) VALUES (?, ?, ?)",
      params: ["c1", "LR-7", "Y"],
    });
  });

  it("keeps null as a value to write and never puts values into the text", () => {
    const built = consignments.getIQuery({ lrNo: "x'); DROP TABLE T; --", remark: null });
    expect(built.query).toBe("INSERT INTO LOGISTICS_CONSIGNMENTS (lrNo, remark) VALUES (?, ?)");
    expect(built.params).toEqual(["x'); DROP TABLE T; --", null]);
  });

  it("builds UPDATE text with data values followed by filter values", () => {
    expect(
      consignments.getUQuery({ lrNo: "LR-8", updateOn: 0 }, { id: "c1", cid: "A" }),
    ).toEqual({
      query: "UPDATE LOGISTICS_CONSIGNMENTS SET lrNo = ?, updateOn = ? WHERE id = ? AND cid = ?",
      params: ["LR-8", 0, "c1", "A"],
    });
  });

  it.each([
    ["missing", undefined],
    ["null", null],
    ["a list", ["id"]],
    ["a text", "id"],
    ["empty", {}],
  ])("refuses INSERT data that is %s", (_, record) => {
    expect(() => consignments.getIQuery(notARecord(record))).toThrow(
      "Invalid data for INSERT query",
    );
  });

  it.each([
    ["data missing", undefined, { id: "c1" }, "Invalid data for UPDATE query"],
    ["data empty", {}, { id: "c1" }, "Invalid data for UPDATE query"],
    ["data a list", [1], { id: "c1" }, "Invalid data for UPDATE query"],
    ["data and filter both empty", {}, {}, "Invalid data for UPDATE query"],
    ["filter missing", { lrNo: "x" }, undefined, "Invalid filter for UPDATE query"],
    ["filter null", { lrNo: "x" }, null, "Invalid filter for UPDATE query"],
    ["filter empty", { lrNo: "x" }, {}, "Invalid filter for UPDATE query"],
  ])("refuses UPDATE with %s", (_, data, filter, message) => {
    expect(() => consignments.getUQuery(notARecord(data), notARecord(filter))).toThrow(message);
  });
});
