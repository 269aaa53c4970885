// Tests: the console quieted and recorded. The document logs as it works (start-up, sync, local
// writes that fail); a test keeps that out of its output and can still read what was logged.
import { vi, type MockInstance } from "vitest";

export type ConsoleMethod = "log" | "error" | "warn" | "info" | "debug";

/** Every console method the document might write with. */
export const EVERY_CONSOLE_METHOD: readonly ConsoleMethod[] = ["log", "error", "warn", "info", "debug"];

export type CapturedConsole = {
  /** The spy standing in for console.log. */
  log: MockInstance<typeof console.log>;
  /** The arguments of every call of the captured methods, in the order they came. */
  calls: unknown[][];
};

/**
 * Replaces console.log, and each method of `also`, with a spy that prints nothing and records
 * its calls. Call it where the test begins (beforeEach, beforeAll or the test itself);
 * vi.restoreAllMocks() puts the console back.
 */
export function captureConsole(also: readonly ConsoleMethod[] = []): CapturedConsole {
  const calls: unknown[][] = [];
  const record = (...args: unknown[]) => void calls.push(args);
  const log = vi.spyOn(console, "log").mockImplementation(record);
  for (const method of also) {
    if (method !== "log") vi.spyOn(console, method).mockImplementation(record);
  }
  return { log, calls };
}
