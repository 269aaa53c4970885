// Test helpers for the vehicle screens: a signed-in company whose database the start-up
// upkeep has prepared, stored vehicles, and dates relative to the user's own calendar day.
import { screen } from "@testing-library/react";
import { expect } from "vitest";
import { insertRecord, type DbRecord } from "../db/database";
import { runSchemaCheck } from "../db/upkeep";
import { signIn } from "./bridgeFixture";
import { VEHICLES_TABLE } from "../book/fleet/vehicleData";

/** Signs in under `companyId` and brings its database up to date, as the start-up check does. */
export async function openCompany(companyId: string): Promise<void> {
  signIn(companyId);
  await runSchemaCheck();
}

export async function storeVehicles(rows: DbRecord[]): Promise<void> {
  for (const row of rows) expect(await insertRecord(VEHICLES_TABLE, row)).toBe(1);
}

const DAY_MS = 86_400_000;

/** How a date picked `days` from the user's today is stored: midnight UTC of that day. */
export function storedDay(days: number, now = Date.now()): number {
  const local = new Date(now);
  return Date.UTC(local.getFullYear(), local.getMonth(), local.getDate()) + days * DAY_MS;
}

/** The date input's text (YYYY-MM-DD) of a day `days` from the user's today. */
export function inputDay(days: number): string {
  return new Date(storedDay(days)).toISOString().slice(0, 10);
}

/** The page area of the application at `path`, with the current path shown beside it. */
export { renderPageAreaAt as renderPageAt } from "./frameTestKit";

export const shownPath = () => screen.getByTestId("path").textContent;
