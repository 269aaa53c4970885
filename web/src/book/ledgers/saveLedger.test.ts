import { describe, expect, it } from "vitest";
import type { DbRecord } from "../../db/record";
import { ledgerForSave, ledgerFromStored } from "./saveLedger";

describe("the opening balance of a stored ledger in the form", () => {
  // The list counts with openingBalance; the form edits balance with its side. Ledgers written
  // elsewhere may hold the figure only in openingBalance. Columns: the stored fields, what the
  // form shows (balance, side), and the openingBalance a save without a change writes.
  it.each([
    ["both agree", { balance: 1500, crdr: "Cr", openingBalance: -1500 }, 1500, "Cr", -1500],
    ["only the signed figure, balance empty", { balance: null, crdr: null, openingBalance: -5000 }, 5000, "Cr", -5000],
    ["only the signed figure, balance 0", { balance: 0, crdr: "Dr", openingBalance: 5000 }, 5000, "Dr", 5000],
    ["balance 0 on the other side", { balance: 0, crdr: "Cr", openingBalance: 5000 }, 5000, "Dr", 5000],
    ["balance as text 0", { balance: "0", crdr: "Dr", openingBalance: "-250.5" }, 250.5, "Cr", -250.5],
    ["the two disagree: the list's figure wins", { balance: 300, crdr: "Dr", openingBalance: 5000 }, 5000, "Dr", 5000],
    ["no signed figure yet", { balance: 300, crdr: "Cr", openingBalance: null }, 300, "Cr", -300],
    ["nothing at all", { balance: "", crdr: "Dr", openingBalance: 0 }, "", "Dr", 0],
  ] as [string, DbRecord, number | string, string, number][])("%s", (_, stored, balance, crdr, saved) => {
    const record = ledgerFromStored({ id: "L1", ledgerName: "X", ...stored });
    expect([record.balance, record.crdr]).toEqual([balance, crdr]);
    expect(ledgerForSave(record, "co").openingBalance).toBe(saved);
  });
});
