// The `updateOn` a client writes. haulvane-server replaces it with a stamp of its own; a store
// that keeps the client's value (Firestore) then at least orders this computer's writes after
// what it has seen, and the pull re-reads a window below its cursor for what slower clocks
// stamped lower.

let highestSeen = 0;

/** Tells the stamp clock the highest `updateOn` the pull has seen. */
export function noteSeenStamp(updateOn: number): void {
  if (Number.isFinite(updateOn) && updateOn > highestSeen) highestSeen = updateOn;
}

/** This computer's clock, but never at or below a stamp it has already pulled or written. */
export function nextStamp(): number {
  highestSeen = Math.max(Date.now(), highestSeen + 1);
  return highestSeen;
}
