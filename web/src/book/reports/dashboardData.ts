// The dashboard's figures, read from the signed-in company's database: consignments, trips and
// vehicles of the company that are active ("Y"). A cancelled LR is in no figure: it was booked,
// but nothing is carried or earned by it. Every figure comes with the figure it is compared
// with, like with like (see `DashboardFigures`), so the page can say what changed. Reads raise;
// the page catches and shows zeros.
import { getCompanyId } from "../../session/session";
import { requireCompanyDatabase } from "../../db/companyDatabase";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { SqlValue } from "../../db/record";
import { getOutstanding, type PartyOutstanding } from "./outstandingData";

export type Comparison = { current: number; previous: number };

export type RecentShipment = {
  id: string;
  lrNo: string;
  customer: string;
  origin: string;
  destination: string;
  status: string;
};

export type FleetCompliance = {
  vehicles: number;
  insuranceValid: number;
  permitValid: number;
  fitnessAndPucValid: number;
};

/** A key figure and the comparison its change is worked out from. */
export type KeyFigure = { value: number; change: Comparison };

export type DashboardFigures = {
  /**
   * Consignments not cancelled; change: that total now against the total before this month
   * began (their difference is what was booked since).
   */
  totalConsignments: KeyFigure;
  /**
   * Trips not finished. A trip keeps no day it finished on, so there is no count of the trips
   * running a month ago; change: trips started this month against the same days of last month.
   */
  activeTrips: KeyFigure;
  /** Consignments neither delivered nor cancelled; change: against those undelivered when this month began. */
  pendingDeliveries: KeyFigure;
  /** Sum of `totalAmount` of consignments dated this month, cancelled ones aside; change: against the same days of last month. */
  revenueMonthToDate: KeyFigure;
  recentShipments: RecentShipment[];
  fleet: FleetCompliance;
};

export const emptyFigures: DashboardFigures = {
  totalConsignments: { value: 0, change: { current: 0, previous: 0 } },
  activeTrips: { value: 0, change: { current: 0, previous: 0 } },
  pendingDeliveries: { value: 0, change: { current: 0, previous: 0 } },
  revenueMonthToDate: { value: 0, change: { current: 0, previous: 0 } },
  recentShipments: [],
  fleet: { vehicles: 0, insuranceValid: 0, permitValid: 0, fitnessAndPucValid: 0 },
};

/** Trip states that mean the trip is over; compared without regard to letter case. */
const FINISHED_TRIP_STATES = ["completed", "closed", "cancelled", "canceled"];

export type MonthSpans = {
  /** Start of the current month (local time), ms. */
  monthStart: number;
  /** Start of the next month, ms. */
  nextMonthStart: number;
  /** Start of the previous month, ms. */
  previousMonthStart: number;
  /** The point in the previous month as far into it as `now` is into this one (at most its end). */
  previousMonthSameTime: number;
  /** Start of today, ms: documents expiring today are still in date. */
  todayStart: number;
};

export function monthSpans(now: number): MonthSpans {
  const date = new Date(now);
  const monthStart = new Date(date.getFullYear(), date.getMonth(), 1).getTime();
  const nextMonthStart = new Date(date.getFullYear(), date.getMonth() + 1, 1).getTime();
  const previousMonthStart = new Date(date.getFullYear(), date.getMonth() - 1, 1).getTime();
  const previousMonthSameTime = Math.min(previousMonthStart + (now - monthStart), monthStart);
  const todayStart = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  return { monthStart, nextMonthStart, previousMonthStart, previousMonthSameTime, todayStart };
}

const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
const TRIPS = "LOGISTICS_TRIPS";
const VEHICLES = "LOGISTICS_VEHICLES";

const toNumber = (value: unknown): number => {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
};

const toText = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

/** An aggregate over the company's active rows of `table`, narrowed by `condition`. */
type Aggregate = { table: string; expression: string; condition?: string; params?: readonly SqlValue[] };

/**
 * Reads `list`, in order, in one statement (one scalar subquery each): every request is a round
 * trip to the host and an answer for the page to take, and these are many small ones.
 */
async function aggregates(list: readonly Aggregate[], companyId: string): Promise<number[]> {
  const columns: string[] = [];
  const values: SqlValue[] = [];
  list.forEach(({ table, expression, condition, params = [] }, index) => {
    const where = `cid = ? AND isActive = 'Y'${condition ? ` AND (${condition})` : ""}`;
    columns.push(`(SELECT ${expression} FROM ${table} WHERE ${where}) AS value${index}`);
    values.push(companyId, ...params);
  });
  const db = await requireCompanyDatabase();
  const [row] = await db.select<Record<string, unknown>>(`SELECT ${columns.join(", ")}`, values);
  return list.map((_, index) => toNumber(row?.[`value${index}`]));
}

// The stored state compared without regard to letter case or spaces ("CANCELLED" from an older copy).
const LR_STATE = "LOWER(TRIM(IFNULL(deliveryStatus, '')))";
/** An LR that counts: a cancelled one is kept and listed, but counted in no figure. */
const NOT_CANCELLED = `${LR_STATE} <> 'cancelled'`;
// Pending: booked or on the road; a delivered or cancelled LR is not awaited any more.
const NOT_DELIVERED = `${LR_STATE} NOT IN ('delivered', 'cancelled')`;
const TRIP_NOT_FINISHED = `LOWER(IFNULL(tripStatus, '')) NOT IN (${FINISHED_TRIP_STATES.map((s) => `'${s}'`).join(", ")})`;

async function recentShipments(companyId: string): Promise<RecentShipment[]> {
  const rows = await new SelectQueryBuilder()
    .select([
      "lc.id AS id",
      "lc.lrNo AS lrNo",
      "COALESCE(NULLIF(lm.ledgerName, ''), lc.consignorName) AS customer",
      "lr.sourcePlace AS origin",
      "lr.destinationPlace AS destination",
      "lc.deliveryStatus AS status",
    ])
    .from(`${CONSIGNMENTS} as lc`)
    .leftJoin("APP_LEDGER_MASTER as lm", "lm.id = lc.consignorId")
    .leftJoin("LOGISTICS_ROUTES as lr", "lr.id = lc.routeId")
    .where("lc.cid = ? AND lc.isActive = 'Y'", [companyId])
    .orderBy(["lc.lrDate desc", "lc.createOn desc", "lc.lrNo desc"])
    .limit(5)
    .getRows<Record<string, unknown>>();
  return rows.map((row) => ({
    id: toText(row.id),
    lrNo: toText(row.lrNo),
    customer: toText(row.customer),
    origin: toText(row.origin),
    destination: toText(row.destination),
    status: toText(row.status),
  }));
}

/** Reads every figure of the dashboard as of `now`. Raises when nobody is signed in or a read fails. */
export async function loadDashboardFigures(now: number = Date.now()): Promise<DashboardFigures> {
  const companyId = getCompanyId();
  if (!companyId) throw new Error("no signed-in company");
  const { monthStart, nextMonthStart, previousMonthStart, previousMonthSameTime, todayStart } = monthSpans(now);
  const count = (table: string, condition?: string, params: readonly SqlValue[] = []): Aggregate => ({
    table,
    expression: "COUNT(*)",
    condition,
    params,
  });
  const revenue = (from: number, to: number): Aggregate => ({
    table: CONSIGNMENTS,
    expression: "TOTAL(totalAmount)",
    condition: `lrDate >= ? AND lrDate < ? AND ${NOT_CANCELLED}`,
    params: [from, to],
  });

  // The figures in one statement, and the newest LRs beside it.
  const [figures, recent] = await Promise.all([
    aggregates(
      [
        count(CONSIGNMENTS, NOT_CANCELLED),
        count(CONSIGNMENTS, `lrDate < ? AND ${NOT_CANCELLED}`, [monthStart]),
        count(CONSIGNMENTS, NOT_DELIVERED),
        // Undelivered when the month began: booked before it, and not delivered before it.
        count(CONSIGNMENTS, `lrDate < ? AND ${NOT_CANCELLED} AND (${NOT_DELIVERED} OR IFNULL(deliveryDate, 0) >= ?)`, [monthStart, monthStart]),
        revenue(monthStart, nextMonthStart),
        revenue(previousMonthStart, previousMonthSameTime),
        count(TRIPS, TRIP_NOT_FINISHED),
        count(TRIPS, "tripDate >= ? AND tripDate < ?", [monthStart, nextMonthStart]),
        count(TRIPS, "tripDate >= ? AND tripDate < ?", [previousMonthStart, previousMonthSameTime]),
        count(VEHICLES),
        count(VEHICLES, "insuranceExpiry >= ?", [todayStart]),
        count(VEHICLES, "permitExpiry >= ?", [todayStart]),
        count(VEHICLES, "fitnessExpiry >= ? AND pucExpiry >= ?", [todayStart, todayStart]),
      ],
      companyId,
    ),
    recentShipments(companyId),
  ]);
  const [
    totalNow,
    totalBefore,
    pendingNow,
    pendingBefore,
    revenueNow,
    revenueBefore,
    tripsActive,
    tripsStarted,
    tripsStartedBefore,
    vehicles,
    insuranceValid,
    permitValid,
    fitnessAndPucValid,
  ] = figures;

  return {
    totalConsignments: { value: totalNow, change: { current: totalNow, previous: totalBefore } },
    activeTrips: { value: tripsActive, change: { current: tripsStarted, previous: tripsStartedBefore } },
    pendingDeliveries: { value: pendingNow, change: { current: pendingNow, previous: pendingBefore } },
    revenueMonthToDate: { value: revenueNow, change: { current: revenueNow, previous: revenueBefore } },
    recentShipments: recent,
    fleet: { vehicles, insuranceValid, permitValid, fitnessAndPucValid },
  };
}

// ---- Read ahead by the start-up ---------------------------------------------------------
//
// The start-up reads the home page's figures just before it opens the page, so that the page's
// first drawing already shows them instead of drawing the page twice (drawing the page costs
// far more than its reads). What was read serves the next home page shown within a few seconds,
// once, and stands for that page's first reading only while the pull loop has finished no
// cycle since; otherwise the page reads afresh as always.

type ReadAhead<T> = { value: T; lastPullAt: number; at: number };

/** What was read ahead, and whether it is as current as a reading now would be. */
export type TakenReading<T> = { value: T; current: boolean };

const READ_AHEAD_KEPT_MS = 5_000;

let figuresAhead: ReadAhead<DashboardFigures> | undefined;
let outstandingAhead: ReadAhead<PartyOutstanding[]> | undefined;

/** Reads the figures and the open bills for the home page about to open. Never raises. */
export async function readHomePageAhead(lastPullAt: number, now: number = Date.now()): Promise<void> {
  figuresAhead = outstandingAhead = undefined;
  const [figures, outstanding] = await Promise.all([
    loadDashboardFigures(now).catch(() => undefined),
    getOutstanding().catch(() => undefined),
  ]);
  // A failed read is not kept: the page reads again and reports it.
  if (figures) figuresAhead = { value: figures, lastPullAt, at: now };
  if (outstanding) outstandingAhead = { value: outstanding, lastPullAt, at: now };
}

function current<T>(ahead: ReadAhead<T> | undefined, lastPullAt: number, now: number): TakenReading<T> | undefined {
  if (!ahead || now - ahead.at > READ_AHEAD_KEPT_MS || now < ahead.at) return undefined;
  return { value: ahead.value, current: ahead.lastPullAt === lastPullAt };
}

// A page may be drawn more than once before it is shown (React can set a drawing aside), so
// reading what was read ahead does not use it up: the shown page forgets it (`forgetReadAhead`).

/** The figures read ahead within the last few seconds, if any. */
export function figuresReadAhead(lastPullAt: number, now: number = Date.now()): TakenReading<DashboardFigures> | undefined {
  return current(figuresAhead, lastPullAt, now);
}

/** The open bills read ahead within the last few seconds, if any. */
export function outstandingReadAhead(
  lastPullAt: number,
  now: number = Date.now(),
): TakenReading<PartyOutstanding[]> | undefined {
  return current(outstandingAhead, lastPullAt, now);
}

/** Forgets a reading once a shown page has used it, so the next page reads afresh. */
export function forgetReadAhead(what: "figures" | "outstanding"): void {
  if (what === "figures") figuresAhead = undefined;
  else outstandingAhead = undefined;
}
