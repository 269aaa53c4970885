// @vitest-environment jsdom
// Saving shipments through the real haulvane-server (document store) and the real bridge
// (SQLite): what reaches the cloud and the local tables, in which order, and what a failure
// leaves behind.
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { getCloudRecord, initCloudClient } from "../../../cloud/cloudStore";
import { testCloudClient } from "../../../testing/testCloudSession";
import { insertRecord, runStatementWithParams } from "../../../db/database";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import type { DbRecord } from "../../../db/record";
import { runSchemaCheck } from "../../../db/upkeep";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { startTestServer, type TestServer } from "../../../testing/serverFixture";
import {
  CONSIGNMENT_ITEMS,
  CONSIGNMENTS,
  getConsignmentById,
  newConsignment,
  newItemLine,
  saveConsignment,
  withConsignmentId,
} from "../../../book/consignments/shipmentData";
import { addLine, currentPath, lineInput, renderAt, type } from "../../../testing/shipmentTestKit";
import { SAVE_FAILED_MESSAGE } from "./ShipmentEntry";
import { captureConsole } from "../../../testing/consoleCapture";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";

const COMPANY = "shipco";

useBridgeTool();
let server: TestServer;

beforeAll(async () => {
  server = await startTestServer();
  initCloudClient(testCloudClient(server));
  signIn(COMPANY);
  await runSchemaCheck();
  const ledger = (id: string, ledgerName: string): DbRecord => ({ id, ledgerName, cid: COMPANY, isActive: "Y" });
  expect(await insertRecord("APP_LEDGER_MASTER", ledger("acme", "ACME TRADERS"))).toBe(1);
  expect(await insertRecord("APP_LEDGER_MASTER", ledger("bharat", "BHARAT STEELS"))).toBe(1);
});

afterAll(async () => {
  await server?.stop();
});

let messages: WatchedMessages;
beforeEach(() => {
  signIn(COMPANY);
  messages = watchMessages();
  captureConsole();
});

afterEach(() => {
  messages.stop();
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const localRow = (table: string, id: string) => new SelectQueryBuilder().from(table).where("id = ?", [id]).getRow<DbRecord>();
const localRows = (table: string, where: string, params: string[]) =>
  new SelectQueryBuilder().from(table).where(where, params).orderBy("id").getRows<DbRecord>();

async function pickLedger(label: string, search: string, name: string): Promise<void> {
  const field = screen.getByLabelText(label);
  fireEvent.click(field);
  type(field, search);
  fireEvent.click(await screen.findByRole("option", { name: new RegExp(name) }, { timeout: 5000 }));
  await waitFor(() => expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe(name));
}

/**
 * Makes the store refuse (400, not a refusal of the session) every write that names a document
 * of `table`; the other requests reach the real server.
 */
function refuseCommitsTo(table: string) {
  const realFetch = globalThis.fetch;
  return vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    const body = typeof init?.body === "string" ? init.body : "";
    if (body.includes('"update"') && body.includes(`/${table}/`)) {
      return new Response(JSON.stringify({ error: { code: 400, message: "refused", status: "INVALID_ARGUMENT" } }), {
        status: 400,
        headers: { "content-type": "application/json" },
      });
    }
    return realFetch(input, init);
  });
}

async function pressSave(): Promise<void> {
  fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
  await waitFor(() => expect(document.querySelector('[data-shipment="notice"]')?.textContent).toMatch(/^Shipment saved/), { timeout: 10000 });
}

describe("saving from the page", () => {
  it("writes a new consignment and its lines to the cloud and locally, and a further save updates them", async () => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), "LR-101");
    await pickLedger("Consignor", "acme", "ACME TRADERS");
    // A party chosen and cleared again is saved empty, id and name.
    await pickLedger("Consignee", "bharat", "BHARAT STEELS");
    fireEvent.click(screen.getByRole("button", { name: "Clear Consignee" }));
    addLine({ itemName: "Steel pipes", qty: "3", rate: "150", weightKg: "12.5" });
    addLine({ itemName: "Bolts", qty: "2", rate: "10", weightKg: "7.25" });
    type(screen.getByLabelText("Other Charges"), "100");
    const lineIds = [...document.querySelectorAll("[data-line-id]")].map((row) => row.getAttribute("data-line-id")!);

    await pressSave();
    await waitFor(() => expect(currentPath()).not.toBe("/logistic/0/save"));
    const id = /^\/logistic\/([A-Za-z0-9]{20})\/save$/.exec(currentPath())?.[1];
    expect(id, currentPath()).toBeDefined();
    expect(screen.getByRole("heading", { name: "Edit Shipment" })).toBeTruthy();

    const expected = {
      lrNo: "LR-101",
      cid: COMPANY,
      consignorId: "acme",
      consignorName: "ACME TRADERS",
      consigneeId: "",
      consigneeName: "",
      totalQty: 5,
      totalWeightKg: 19.75,
      totalAmount: 570,
      paymentMode: "To Pay",
      deliveryStatus: "Booked",
      isActive: "Y",
    };
    const cloud = await getCloudRecord(CONSIGNMENTS, id!);
    expect(cloud).toMatchObject({ ...expected, id });
    expect(cloud.updateOn).toBeGreaterThan(0);
    expect(cloud.createOn).toBeGreaterThan(0);
    const local = await localRow(CONSIGNMENTS, id!);
    expect(local).toMatchObject({ ...expected, updateOn: 0 });
    // The store notes its own time of the creation; the local copy holds this computer's until
    // the next pull brings the store's.
    expect(Number(local?.createOn)).toBeGreaterThan(0);
    expect(Number(local?.createOn)).toBeLessThanOrEqual(Number(cloud.createOn));

    for (const lineId of lineIds) {
      expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineId)).toMatchObject({ lrId: id, isActive: "Y" });
      expect(await localRow(CONSIGNMENT_ITEMS, lineId)).toMatchObject({ lrId: id, isActive: "Y", updateOn: 0 });
    }

    // Second save: the first line is taken off and the second changed.
    fireEvent.click(screen.getByLabelText("Remove Item, line 1"));
    type(lineInput("Qty", 1), "4");
    await pressSave();
    expect(currentPath()).toBe(`/logistic/${id}/save`);

    const sameNumber = await localRows(CONSIGNMENTS, "lrNo = ?", ["LR-101"]);
    expect(sameNumber.map((row) => row.id)).toEqual([id]);
    expect(sameNumber[0]).toMatchObject({ totalQty: 4, totalAmount: 140, createOn: local?.createOn });
    expect(await getCloudRecord(CONSIGNMENTS, id!)).toMatchObject({ totalQty: 4, createOn: cloud.createOn });
    // The removed line leaves the consignment in the cloud and locally.
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineIds[0]!)).toMatchObject({ lrId: id, isActive: "N" });
    expect(await localRow(CONSIGNMENT_ITEMS, lineIds[0]!)).toMatchObject({ isActive: "N" });
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineIds[1]!)).toMatchObject({ qty: "4", amount: 40, isActive: "Y" });
    const reopened = await getConsignmentById(id!);
    expect(reopened?.items.map((line) => line.id)).toEqual([lineIds[1]]);
  });

  it("a failed save says so; a retry keeps the ids and still writes removed lines inactive", async () => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), "LR-505");
    addLine({ itemName: "Tyres", qty: "4", rate: "100" });
    addLine({ itemName: "Tubes", qty: "4", rate: "10" });
    const lineIds = [...document.querySelectorAll("[data-line-id]")].map((row) => row.getAttribute("data-line-id")!);

    // The store refuses the consignment: nothing is written, and the page says so.
    let refusing = refuseCommitsTo(CONSIGNMENTS);
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await waitFor(() => expect(messages.shown).toContain(SAVE_FAILED_MESSAGE));
    refusing.mockRestore();
    expect(currentPath()).toBe("/logistic/0/save");
    expect(await localRows(CONSIGNMENTS, "lrNo = ?", ["LR-505"])).toEqual([]);

    // Saved again: one consignment, under the id the failed save took, with the same lines.
    await pressSave();
    await waitFor(() => expect(currentPath()).not.toBe("/logistic/0/save"));
    const id = /^\/logistic\/([A-Za-z0-9]{20})\/save$/.exec(currentPath())?.[1];
    expect(id, currentPath()).toBeDefined();
    expect((await localRows(CONSIGNMENTS, "lrNo = ?", ["LR-505"])).map((row) => row.id)).toEqual([id]);
    expect((await localRows(CONSIGNMENT_ITEMS, "lrId = ?", [id!])).map((row) => row.id)).toEqual([...lineIds].sort());

    // A stored line taken off, and the next save refused: the line stays active everywhere ...
    fireEvent.click(screen.getByLabelText("Remove Item, line 1"));
    messages.shown.length = 0;
    refusing = refuseCommitsTo(CONSIGNMENTS);
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await waitFor(() => expect(messages.shown).toContain(SAVE_FAILED_MESSAGE));
    refusing.mockRestore();
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineIds[0]!)).toMatchObject({ isActive: "Y" });

    // ... until the retry, which writes it inactive and keeps the consignment's id.
    await pressSave();
    expect(currentPath()).toBe(`/logistic/${id}/save`);
    expect((await localRows(CONSIGNMENTS, "lrNo = ?", ["LR-505"])).map((row) => row.id)).toEqual([id]);
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineIds[0]!)).toMatchObject({ lrId: id, isActive: "N" });
    expect(await localRow(CONSIGNMENT_ITEMS, lineIds[0]!)).toMatchObject({ isActive: "N" });
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, lineIds[1]!)).toMatchObject({ lrId: id, isActive: "Y" });
    expect((await getConsignmentById(id!))?.items.map((line) => line.id)).toEqual([lineIds[1]]);
  });

  it("gives the lines back in the order they were added, whatever order their rows lie in", async () => {
    const consignment = await withConsignmentId({ ...newConsignment(), lrNo: "LR-303" });
    const id = String(consignment.id);
    expect(await insertRecord(CONSIGNMENTS, { ...consignment, cid: COMPANY })).toBe(1);
    for (const [lineId, itemName] of [["1765800000300", "Third"], ["1765800000100", "First"], ["1765800000200", "Second"]]) {
      expect(await insertRecord(CONSIGNMENT_ITEMS, { id: lineId, lrId: id, itemName, isActive: "Y" })).toBe(1);
    }
    const reopened = await getConsignmentById(id);
    expect(reopened?.items.map((line) => line.itemName)).toEqual(["First", "Second", "Third"]);
    // The other cases count this company's rows.
    await runStatementWithParams(`DELETE FROM ${CONSIGNMENT_ITEMS} WHERE lrId = ?`, [id]);
    await runStatementWithParams(`DELETE FROM ${CONSIGNMENTS} WHERE id = ?`, [id]);
  });

  it("opens a stored consignment with its active lines and stored totals", async () => {
    const consignment = await withConsignmentId({ ...newConsignment(), lrNo: "LR-202", routeName: "Pune to Surat" });
    const kept: DbRecord = { ...newItemLine(), itemName: "Cement", qty: 7, amount: 700 };
    const dropped: DbRecord = { ...newItemLine(), itemName: "Old line" };
    const saved = await saveConsignment({ ...consignment, totalQty: 7, totalAmount: 900 }, [kept], [dropped]);
    expect(saved).not.toBe(0);

    renderAt(`/logistic/${String(consignment.id)}/save`);
    await waitFor(() => expect(lineInput("Description of Goods", 1).value).toBe("Cement"));
    expect(document.querySelectorAll("[data-line-id]")).toHaveLength(1);
    expect((screen.getByLabelText("LR Number") as HTMLInputElement).value).toBe("LR-202");
    expect(document.querySelector('[data-summary="grandTotal"]')?.textContent).toBe("900.00");
  });
});

describe("saveConsignment failures", () => {
  it("a line the cloud refuses fails the whole save: the consignment and its lines go in one commit, so nothing is written", async () => {
    const consignment = await withConsignmentId({ ...newConsignment(), lrNo: "LR-303" });
    const good: DbRecord = { ...newItemLine(), itemName: "Good line" };
    const refused: DbRecord = { ...newItemLine(), itemName: "Refused line" };
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
      if (typeof init?.body === "string" && init.body.includes(`${CONSIGNMENT_ITEMS}/${String(refused.id)}`)) {
        return new Response(JSON.stringify({ error: { code: 403, message: "refused", status: "PERMISSION_DENIED" } }), {
          status: 403,
          headers: { "content-type": "application/json" },
        });
      }
      return realFetch(input, init);
    });

    expect(await saveConsignment(consignment, [good, refused])).toBe(0);
    const id = String(consignment.id);
    expect(await getCloudRecord(CONSIGNMENTS, id)).toEqual({});
    expect(await getCloudRecord(CONSIGNMENT_ITEMS, String(good.id))).toEqual({});
    expect(await localRow(CONSIGNMENT_ITEMS, String(good.id))).toBeUndefined();
    expect(await localRow(CONSIGNMENT_ITEMS, String(refused.id))).toBeUndefined();
    expect(await localRow(CONSIGNMENTS, id)).toBeUndefined();

    // Saved again once the cloud accepts it, the same consignment is completed, not doubled.
    vi.mocked(globalThis.fetch).mockRestore();
    expect(await saveConsignment(consignment, [good, refused])).not.toBe(0);
    expect((await localRows(CONSIGNMENTS, "lrNo = ?", ["LR-303"])).map((row) => row.id)).toEqual([id]);
  });

  it("with nobody signed in the save fails and writes nothing", async () => {
    clearSession();
    expect(await saveConsignment({ ...newConsignment(), id: "nobodyssave000000000", lrNo: "LR-404" }, [newItemLine()])).toBe(0);
    signIn(COMPANY);
    expect(await getCloudRecord(CONSIGNMENTS, "nobodyssave000000000")).toEqual({});
    expect(await localRow(CONSIGNMENTS, "nobodyssave000000000")).toBeUndefined();
  });
});
