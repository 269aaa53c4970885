// The states of a consignment and of a trip, as stored in `deliveryStatus` and `tripStatus`.
// The stored texts are the labels themselves ("Booked" is what every LR booked so far holds);
// the badges show them in capitals.

export const LR_BOOKED = "Booked";
export const LR_IN_TRANSIT = "In Transit";
export const LR_DELIVERED = "Delivered";
export const LR_CANCELLED = "Cancelled";
export const lrStatuses = [LR_BOOKED, LR_IN_TRANSIT, LR_DELIVERED, LR_CANCELLED] as const;

export const TRIP_PLANNED = "Planned";
export const TRIP_IN_TRANSIT = "In Transit";
export const TRIP_COMPLETED = "Completed";
export const TRIP_CANCELLED = "Cancelled";
export const tripStatuses = [TRIP_PLANNED, TRIP_IN_TRANSIT, TRIP_COMPLETED, TRIP_CANCELLED] as const;

const same = (a: unknown, b: string) => String(a ?? "").trim().toLowerCase() === b.toLowerCase();

/** A trip that still carries its LRs: planned or on the road (an empty state counts as planned). */
export function isOpenTrip(status: unknown): boolean {
  return !same(status, TRIP_COMPLETED) && !same(status, TRIP_CANCELLED);
}

/** An LR whose journey is over: delivered or cancelled. */
export function isClosedLr(status: unknown): boolean {
  return same(status, LR_DELIVERED) || same(status, LR_CANCELLED);
}

/** The stored state read without regard to letter case ("BOOKED" from an older copy is "Booked"). */
export function lrStatusOf(status: unknown): string {
  const found = lrStatuses.find((known) => same(status, known));
  return found ?? (String(status ?? "").trim() || LR_BOOKED);
}
