// The fleet's data rules, the list and row loaders against the real bridge, and saveVehicle
// through the real haulvane-server document store and the real bridge.
import { refuseCommits } from "../../testing/syncTestKit";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../../session/session";
import { getCloudRecord } from "../../cloud/cloudStore";
import { runStatement, updateRecords, type DbRecord } from "../../db/database";
import { useBridgeTool } from "../../testing/bridgeFixture";
import {
  VEHICLES_TABLE,
  dateFromInput,
  dateInputValue,
  decimalFromInput,
  expiryState,
  formatDayMonthYear,
  formatVehicleNo,
  getVehicleById,
  getVehicleList,
  newVehicle,
  saveVehicle,
  vehicleNoKey,
  vehicleNoProblem,
} from "./vehicleData";
import { openCompany, storeVehicles, storedDay } from "../../testing/vehicleTestKit";
import { captureConsole } from "../../testing/consoleCapture";
import { useTestStore } from "../../testing/storeFixture";

let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole().log;
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});
const logged = () => JSON.stringify(log.mock.calls);

/** Runs `body` with the process in another time zone. */
function inZone(zone: string, body: () => void): void {
  const previous = process.env.TZ;
  process.env.TZ = zone;
  try {
    body();
  } finally {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  }
}

// India, a zone west of UTC (where a local reading of midnight UTC falls on the day before)
// and the furthest zone east.
const zones = ["Asia/Kolkata", "America/Los_Angeles", "Pacific/Kiritimati"];

describe("dates are calendar days kept as midnight UTC", () => {
  it.each(zones)("a picked day reads back as the same day in %s", (zone) => {
    inZone(zone, () => {
      const stored = dateFromInput("2024-03-09");
      expect(stored).toBe(Date.UTC(2024, 2, 9));
      expect(dateInputValue(stored)).toBe("2024-03-09");
      expect(formatDayMonthYear(stored)).toBe("09-03-2024");
      expect(formatDayMonthYear(Date.UTC(2031, 11, 31))).toBe("31-12-2031");
    });
  });

  it.each(["0002-01-05", "0020-01-05", "0202-01-05", "1999-12-31", "2027-01-05"])(
    "%s, as the input reports a year while it is typed, reads back unchanged",
    (text) => {
      expect(dateInputValue(dateFromInput(text))).toBe(text);
    },
  );

  it.each([
    ["cleared", "", null],
    ["half typed", "2024-03", null],
    ["not a date", "abc", null],
  ])("a %s date input stores an empty value", (_case, text, stored) => {
    expect(dateFromInput(text)).toBe(stored);
  });

  it.each([0, null, "", undefined])("%s is no date: an empty input and '-'", (value) => {
    expect(dateInputValue(value)).toBe("");
    expect(formatDayMonthYear(value)).toBe("-");
  });

  it.each(zones)("an expiry lapses the day after its date, on the user's calendar in %s", (zone) => {
    inZone(zone, () => {
      // Late in the evening: in zones west of UTC the UTC day has already moved on.
      const evening = new Date();
      evening.setHours(23, 30, 0, 0);
      const now = evening.getTime();
      expect(expiryState(storedDay(-1, now), now)).toBe("expired");
      expect(expiryState(storedDay(0, now), now)).toBe("due");
      expect(expiryState(storedDay(30, now), now)).toBe("due");
      expect(expiryState(storedDay(31, now), now)).toBe("valid");
      for (const none of [0, null, ""]) expect(expiryState(none, now)).toBe("missing");
    });
  });
});

describe("decimal fields", () => {
  it.each([
    ["12.5", 12.5],
    ["0", 0],
    ["", null],
    ["   ", null],
    ["1e3", 1000],
    ["abc", null],
  ])("%j is stored as %j", (text, stored) => {
    expect(decimalFromInput(text)).toBe(stored);
  });
});

const vehicle = (id: string, fields: DbRecord = {}): DbRecord => ({
  id,
  vehicleNo: id,
  cid: "fleet-co",
  isActive: "Y",
  ...fields,
});

describe("vehicle numbers", () => {
  it.each([
    ["MH14GU7788", "MH 14 GU 7788"],
    ["mh14 gu 7788", "MH 14 GU 7788"],
    ["MH-14-GU-7788", "MH 14 GU 7788"],
    [" mh 14 gu7788 ", "MH 14 GU 7788"],
    ["KA01AB1234", "KA 01 AB 1234"],
    ["DL1C1234", "DL 1 C 1234"],
    ["MH04X1", "MH 04 X 1"],
    ["TN09 0042", "TN 09 0042"],
    ["22BH1234AA", "22 BH 1234 AA"],
    ["22 bh 1234 a", "22 BH 1234 A"],
    // Neither form (a trailer's own mark): upper case, spaces tidied, kept otherwise.
    ["trailer  no. 7", "TRAILER NO. 7"],
  ])("%j is shown and stored as %j", (typed, shown) => {
    expect(formatVehicleNo(typed)).toBe(shown);
    expect(vehicleNoKey(shown)).toBe(vehicleNoKey(typed));
  });
});

describe("loading vehicles through the bridge", () => {
  const bridge = useBridgeTool();

  it("lists only the company's active vehicles, by vehicle number", async () => {
    await openCompany("fleet-co");
    await storeVehicles([
      vehicle("v1", { vehicleNo: "MH12-ZZ-0001" }),
      vehicle("v2", { vehicleNo: "KA01-AB-1234" }),
      vehicle("v3", { vehicleNo: "GJ05-XY-9999", isActive: "N" }),
      vehicle("v4", { vehicleNo: "DL01-CC-0001", cid: "other-co" }),
      // Written without the flag: new rows are active.
      { id: "v5", vehicleNo: "TN09-AA-0042", cid: "fleet-co" },
    ]);
    const rows = await getVehicleList();
    expect(rows.map((row) => row.id)).toEqual(["v2", "v1", "v5"]);
    expect(Object.keys(rows[0])).toHaveLength(22);
  });

  it("reads nothing when nobody is signed in", async () => {
    bridge.requests.length = 0;
    expect(await getVehicleList()).toEqual([]);
    expect(bridge.requests).toEqual([]);
  });

  it("logs a failing read and gives no rows", async () => {
    await openCompany("fleet-broken");
    await runStatement(`DROP TABLE ${VEHICLES_TABLE}`);
    expect(await getVehicleList()).toEqual([]);
    expect(logged()).toContain("Failed to load vehicles from SQLite:");
    expect(await getVehicleById("v1")).toBeUndefined();
    expect(logged()).toContain("Failed to load vehicle v1:");
  });

  let duplicateCase = 0;
  it("lists the deactivated vehicles too when asked", async () => {
    await openCompany("fleet-all");
    await storeVehicles([vehicle("a1", { vehicleNo: "MH 12 ZZ 0001", cid: "fleet-all" }), vehicle("a2", { vehicleNo: "GJ 05 XY 9999", cid: "fleet-all", isActive: "N" })]);
    expect((await getVehicleList()).map((row) => row.id)).toEqual(["a1"]);
    expect((await getVehicleList({ includeInactive: true })).map((row) => row.id)).toEqual(["a2", "a1"]);
  });

  it.each([
    ["the same number without spaces", "MH14GU7788", "", "Vehicle MH 14 GU 7788 is already in the fleet"],
    ["the same number in lower case with odd spaces", "mh14 gu 7788", "", "Vehicle MH 14 GU 7788 is already in the fleet"],
    ["the same number with hyphens", "MH-14-GU-7788", "", "Vehicle MH 14 GU 7788 is already in the fleet"],
    ["a deactivated vehicle's number", "ka01ab1234", "", "Vehicle KA-01-AB-1234 is already in the fleet, deactivated: open it from the list (Show deactivated) and activate it"],
    ["its own number, saved again", "MH14GU7788", "d1", undefined],
    ["another company's number", "DL01CC0001", "", undefined],
    ["a new number", "MH14GU7789", "", undefined],
    ["no number", "  - ", "", "Vehicle Number is required"],
  ])("%s: %j", async (_case, typed, ownId, problem) => {
    const company = `fleet-dup-${(duplicateCase += 1)}`;
    await openCompany(company);
    await storeVehicles([
      vehicle("d1", { vehicleNo: "MH 14 GU 7788", cid: company }),
      vehicle("d2", { vehicleNo: "KA-01-AB-1234", cid: company, isActive: "N" }),
      vehicle("d3", { vehicleNo: "DL01CC0001", cid: "other-co" }),
    ]);
    expect(await vehicleNoProblem(typed, ownId)).toBe(problem);
  });

  it("reads one vehicle by id, whatever its company or flag", async () => {
    await openCompany("fleet-one");
    await storeVehicles([vehicle("x1", { isActive: "N", capacityKg: 9000 })]);
    expect(await getVehicleById("x1")).toMatchObject({ id: "x1", isActive: "N", capacityKg: 9000 });
    expect(await getVehicleById("nope")).toBeUndefined();
  });
});

describe("saveVehicle through the document store and the bridge", () => {
  useBridgeTool();
  useTestStore();

  const localRow = (id: string) => getVehicleById(id);

  it("stores a new vehicle in the cloud and locally, as typed, with an empty capacity", async () => {
    await openCompany("save-new");
    const before = Date.now();
    const id = await saveVehicle({
      ...newVehicle(),
      vehicleNo: "mh12ab1234",
      capacityKg: null,
      insuranceExpiry: dateFromInput("2025-01-31"),
      permitExpiry: dateFromInput(""),
    });
    expect(id).toMatch(/^[A-Za-z0-9]{20}$/);
    const cloud = await getCloudRecord(VEHICLES_TABLE, id as string);
    expect(cloud).toMatchObject({
      id,
      vehicleNo: "mh12ab1234",
      vehicleType: "Heavy",
      capacityKg: null,
      insuranceExpiry: Date.UTC(2025, 0, 31),
      permitExpiry: null,
      cid: "save-new",
      isActive: "Y",
    });
    expect(cloud.createOn).toBeGreaterThanOrEqual(before);
    expect(cloud.updateOn).toBeGreaterThanOrEqual(before);
    expect(await localRow(id as string)).toMatchObject({
      id,
      vehicleNo: "mh12ab1234",
      capacityKg: null,
      insuranceExpiry: Date.UTC(2025, 0, 31),
      permitExpiry: null,
      cid: "save-new",
      updateOn: 0,
      isActive: "Y",
    });
    // The store notes its own time of the creation; the local copy holds this computer's until
    // the next pull brings the store's.
    const localCreateOn = Number((await localRow(id as string))?.createOn);
    expect(localCreateOn).toBeGreaterThanOrEqual(before);
    expect(localCreateOn).toBeLessThanOrEqual(Number(cloud.createOn));
    expect((await getVehicleList()).map((row) => row.id)).toEqual([id]);
  });

  it("keeps createOn on a later save, and a deactivated vehicle deactivated until the record says active", async () => {
    await openCompany("save-again");
    const id = (await saveVehicle({ ...newVehicle(), vehicleNo: "KA01-AB-1234" })) as string;
    const first = await localRow(id);
    const firstInCloud = await getCloudRecord(VEHICLES_TABLE, id);
    expect(await updateRecords(VEHICLES_TABLE, { isActive: "N" }, { id })).toBe(1);
    expect(await getVehicleList()).toEqual([]);

    // The form edits the stored row as it was read: a save of other fields keeps it deactivated ...
    const opened = (await localRow(id)) as DbRecord;
    expect(await saveVehicle({ ...opened, vehicleModel: "Tata Prima" })).toBe(id);
    expect(await getCloudRecord(VEHICLES_TABLE, id)).toMatchObject({ vehicleModel: "Tata Prima", isActive: "N" });
    expect(await getVehicleList()).toEqual([]);
    // ... and the form's "Activate" makes it active again.
    expect(await saveVehicle({ ...opened, vehicleModel: "Tata Prima", isActive: "Y" })).toBe(id);

    const cloud = await getCloudRecord(VEHICLES_TABLE, id);
    expect(cloud).toMatchObject({ vehicleModel: "Tata Prima", createOn: firstInCloud.createOn, isActive: "Y" });
    expect(await localRow(id)).toMatchObject({ vehicleModel: "Tata Prima", createOn: first?.createOn, isActive: "Y" });
    expect((await getVehicleList()).map((row) => row.id)).toEqual([id]);
  });

  it("writes nothing anywhere when nobody is signed in", async () => {
    clearSession();
    expect(await saveVehicle({ ...newVehicle(), id: "NoCompany00000000001", vehicleNo: "X" })).toBe(0);
    expect(logged()).toContain("Error saving vehicle:");
    await openCompany("save-nobody");
    expect(await localRow("NoCompany00000000001")).toBeUndefined();
  });

  it("writes nothing locally when the store refuses the write", async () => {
    await openCompany("save-refused");
    refuseCommits(400);
    try {
      expect(await saveVehicle({ ...newVehicle(), id: "Refused0000000000001", vehicleNo: "MH04-X-1" })).toBe(0);
    } finally {
      vi.mocked(globalThis.fetch).mockRestore();
    }
    expect(logged()).toContain("Error saving vehicle:");
    expect(await localRow("Refused0000000000001")).toBeUndefined();
    expect(await getCloudRecord(VEHICLES_TABLE, "Refused0000000000001")).toEqual({});
  });
});
