// The check that a computer holds what the store holds, against the real haulvane-server and
// a real bridge per computer: a computer that pulled everything agrees; one whose copy went
// stale, lost a row or holds a row the store never had is told so, and the stale and missing
// rows are repaired from the store's copies.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runStatementWithParams, insertRecord } from "../db/database";
import { SelectQueryBuilder } from "../db/queryBuilder";
import type { DbRecord } from "../db/record";
import { signIn } from "../testing/bridgeFixture";
import { captureConsole } from "../testing/consoleCapture";
import { createTestTables, useCloudAndComputers } from "../testing/syncTestKit";
import { checkAgreement, checkTable, rowsDigest, sha256Hex } from "./agreement";
import { pullTable } from "./pullLoop";
import { saveByRule } from "./saveRule";
import { getSyncStatus } from "./syncStatus";

const TABLE = "APP_LEDGER_MASTER";
const computers = useCloudAndComputers(["nagpur", "pune"]);

beforeEach(() => captureConsole());
afterEach(() => vi.restoreAllMocks());

describe("the digest", () => {
  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
    ["a".repeat(1000), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"],
  ])("of %j is SHA-256", (text, hex) => {
    expect(sha256Hex(new TextEncoder().encode(text))).toBe(hex);
  });

  it("sums up a range as the store does: length, id and version in µs per row", () => {
    expect(rowsDigest([])).toBe(sha256Hex(new Uint8Array()));
    expect(rowsDigest([{ id: "ab", updateOn: 5 }])).toBe(sha256Hex(new TextEncoder().encode("2:ab:5000\n")));
  });
});

describe("a computer compared with the store", () => {
  it("agrees after a pull, and is repaired where its copy went stale or lost a row", async () => {
    const company = "agreeco";
    computers.use("nagpur");
    signIn(company);
    await createTestTables();
    const ids: string[] = [];
    // More ledgers than one request's ranges, so the check narrows ranges down.
    for (let n = 1; n <= 40; n++) {
      ids.push(await saveByRule(TABLE, { cid: company, ledgerName: `PARTY ${n}`, ledgerCity: "Nagpur", isActive: "Y" }));
    }
    computers.use("pune");
    signIn(company);
    await createTestTables();
    await pullTable(TABLE);
    const agreed = await checkTable(TABLE);
    expect(agreed).toEqual({ table: TABLE, agrees: true, repaired: 0, onlyHere: 0, waiting: 0 });

    // Three faults of a local copy: a stale version of a row, a row gone, a row the store never had.
    const stale = ids[7]!;
    const lost = ids[23]!;
    const storeCopy = await new SelectQueryBuilder().from(TABLE).where("id = ?", [stale]).getRow<DbRecord>();
    await runStatementWithParams(`UPDATE ${TABLE} SET ledgerCity = 'Wardha', updateOn = updateOn - 1 WHERE id = ?`, [stale]);
    await runStatementWithParams(`DELETE FROM ${TABLE} WHERE id = ?`, [lost]);
    await insertRecord(TABLE, { id: "ONLYONTHISCOMPUTER01", cid: company, ledgerName: "STRAY", isActive: "Y", updateOn: 1 });

    const checked = await checkAgreement([TABLE]);
    expect(checked.tables).toEqual([{ table: TABLE, agrees: false, repaired: 2, onlyHere: 1, waiting: 0 }]);
    expect(await new SelectQueryBuilder().from(TABLE).where("id = ?", [stale]).getRow<DbRecord>()).toMatchObject({
      ledgerCity: "Nagpur",
      updateOn: storeCopy!.updateOn,
    });
    expect(await new SelectQueryBuilder().from(TABLE).where("id = ?", [lost]).getRow<DbRecord>()).toMatchObject({ ledgerName: "PARTY 24" });
    expect(getSyncStatus()).toMatchObject({ agreementCheckedAt: checked.checkedAt, agreementDifferences: 3 });

    // The stray row is the one difference left; once it is gone the computer agrees.
    await runStatementWithParams(`DELETE FROM ${TABLE} WHERE id = ?`, ["ONLYONTHISCOMPUTER01"]);
    const again = await checkAgreement([TABLE]);
    expect(again.tables[0]).toMatchObject({ agrees: true, repaired: 0, onlyHere: 0 });
    expect(getSyncStatus().lastAgreedAt).toBe(again.checkedAt);
  }, 60_000);
});
