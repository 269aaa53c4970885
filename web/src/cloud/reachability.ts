// Telling "the store could not be reached" from "the store said no". Only the first lets a save
// wait on this computer and be sent later; a refusal (a bad request, a refused token, a write
// outside the company) must reach the clerk at once and write nothing.

/** The time a cloud write may take before the save treats the store as unreachable. */
export const CLOUD_WRITE_TIMEOUT_MS = 15_000;

const UNREACHABLE_CODES = new Set([
  "unknown", // no connection (fetch failed), or a 500 without a readable answer
  "unavailable", // 503
  "deadline-exceeded", // 504, or our own time limit
  "internal", // other 5xx
  "resource-exhausted", // 429: busy, try later
  "cancelled",
  "aborted", // the store asks for the request to be made again later (its records kept moving on)
  "auth/network-request-failed", // the cloud sign-in could not reach the server
  "auth/timeout",
]);

/** Whether `error` of a cloud request means the store was not reached (or not able to answer). */
export function isUnreachable(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  // Errors without a code are this program's own (nobody signed in, an invalid id): refusals.
  return typeof code === "string" && UNREACHABLE_CODES.has(code);
}

/** `work`, or a "deadline-exceeded" failure when it takes longer than `ms`. */
export function withTimeLimit<T>(work: Promise<T>, ms = CLOUD_WRITE_TIMEOUT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(Object.assign(new Error(`the cloud store did not answer within ${ms / 1000} s`), { code: "deadline-exceeded" })),
      ms,
    );
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}
