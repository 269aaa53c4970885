// The home page is what a signed-in start opens first, and the cloud client waits until it has
// been drawn. A static import that reaches the cloud client's code from the home page's modules
// would load and run the whole client (the largest part of the document's code) before the
// page can be drawn, with nothing to show for it: this follows the page's imports through the
// source and names the path to any such module.
import { existsSync, readFileSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

/** Modules that hold or load the cloud client. */
const cloudCode = (file: string) =>
  /^cloud\/(cloudStore|cloudSession|pullLoop|outbox|saveRule|syncNudge)\.ts$/.test(file) || file.startsWith("firebase");

/** The modules `file` imports when it is loaded: static imports and re-exports, not types. */
function staticImports(file: string): string[] {
  const text = readFileSync(resolve(source, file), "utf8");
  const found: string[] = [];
  const statement = /^\s*(?:import|export)\s+(type\s+)?(?:[^"';]*?\s+from\s+)?["']([^"']+)["']/gm;
  for (const [, typeOnly, target] of text.matchAll(statement)) {
    if (typeOnly) continue;
    if (!target.startsWith(".")) {
      found.push(target);
      continue;
    }
    const base = resolve(dirname(resolve(source, file)), target);
    const path = ["", ".ts", ".tsx", "/index.ts"].map((end) => base + end).find((candidate) => existsSync(candidate) && !candidate.endsWith("/"));
    if (path) found.push(relative(source, path));
  }
  return found;
}

/** Every path of imports from `start` to a module that `unwanted` names. */
function pathsTo(start: string, unwanted: (file: string) => boolean): string[][] {
  const paths: string[][] = [];
  const seen = new Set<string>();
  const walk = (file: string, path: string[]) => {
    if (unwanted(file)) {
      paths.push([...path, file]);
      return;
    }
    if (seen.has(file) || !/\.tsx?$/.test(file)) return;
    seen.add(file);
    for (const next of staticImports(file)) walk(next, [...path, file]);
  };
  walk(start, []);
  return paths;
}

describe("the home page's modules", () => {
  it("reach no cloud client code", () => {
    expect(pathsTo("ui/frame/dashboard/Dashboard.tsx", cloudCode).map((path) => path.join(" -> "))).toEqual([]);
  });

  it("are followed far enough to find it (a data module that saves does reach it)", () => {
    expect(pathsTo("book/billing/billData.ts", cloudCode).length).toBeGreaterThan(0);
  });
});
