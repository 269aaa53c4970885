// The web document's folders are layers, and imports point one way: platform, session and
// config at the bottom, then db, cloud, account, book (the business's rules, reads and saves)
// and ui at the top. A file never imports from a folder above its own; the book draws nothing
// (no React, no page, no DOM) and its areas lean on each other without a circle, as do all the
// modules (a lower module's news for a higher one goes through a listener line); a screen's
// folder takes nothing from another screen's folder but the shared parts in ui/screens/common/;
// the pages reach the book through each area's face (book/<area>/index.ts), and each table is
// written by one area's saves, which every other area calls; and test kits (anything built on
// vitest or Testing Library) live in testing/, never among the product's files. Test files may reach anywhere.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SOURCE = dirname(dirname(fileURLToPath(import.meta.url)));

const LAYER: { readonly [folder: string]: number } = {
  platform: 0,
  session: 0,
  config: 0,
  db: 1,
  cloud: 2,
  account: 3,
  book: 4,
  ui: 5,
};

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)["']([^"']+)["']/g;

type SourceFile = { path: string; folder: string; imports: string[]; code: string };

/** Every non-test TypeScript file of the document, with its top folder and what it imports. */
function productFiles(): SourceFile[] {
  return readdirSync(SOURCE, { recursive: true, encoding: "utf8" })
    .filter((path) => /\.tsx?$/.test(path) && !/\.test\.tsx?$/.test(path) && !path.split(sep).includes("node_modules"))
    .map((path) => {
      const text = readFileSync(join(SOURCE, path), "utf8");
      const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/\/\/.*$/gm, "");
      return { path, folder: path.split(sep)[0]!, imports: [...text.matchAll(IMPORT)].map((match) => match[1]!), code };
    });
}

/** The top folder a relative import lands in. */
function targetFolder(file: SourceFile, specifier: string): string {
  return relative(SOURCE, normalize(join(SOURCE, dirname(file.path), specifier))).split(sep)[0]!;
}

/** The source file a relative import names, as a path under the source folder. */
function targetFile(file: SourceFile, specifier: string): string | undefined {
  const base = relative(SOURCE, normalize(join(SOURCE, dirname(file.path), specifier)));
  return ["", ".ts", ".tsx", `${sep}index.ts`, `${sep}index.tsx`]
    .map((end) => base + end)
    .find((candidate) => /\.tsx?$/.test(candidate) && existsSync(join(SOURCE, candidate)));
}

/** The relative imports of `file`, each with the path it lands on. */
function relativeImports(file: SourceFile): { specifier: string; target: string }[] {
  return file.imports
    .filter((specifier) => specifier.startsWith("."))
    .map((specifier) => ({ specifier, target: relative(SOURCE, normalize(join(SOURCE, dirname(file.path), specifier))) }));
}

/** One circle of `graph` written as "a -> b -> a", or none. */
function findCircle(graph: ReadonlyMap<string, ReadonlySet<string>>): string | undefined {
  const done = new Set<string>();
  const walk = (node: string, path: string[]): string | undefined => {
    const start = path.indexOf(node);
    if (start >= 0) return [...path.slice(start), node].join(" -> ");
    if (done.has(node)) return undefined;
    for (const next of graph.get(node) ?? []) {
      const circle = walk(next, [...path, node]);
      if (circle) return circle;
    }
    done.add(node);
    return undefined;
  };
  for (const node of graph.keys()) {
    const circle = walk(node, []);
    if (circle) return circle;
  }
  return undefined;
}

const files = productFiles();
const bookFiles = files.filter((file) => file.folder === "book");
/** The book's area of a path under the source folder ("billing" for book/billing/billData.ts). */
const bookArea = (path: string) => (path.split(sep)[0] === "book" ? path.split(sep)[1] : undefined);
/** The screen folder of a path under the source folder ("ledger" for ui/screens/ledger/LedgerForm.tsx). */
const screenFolder = (path: string) => {
  const [top, middle, folder] = path.split(sep);
  return top === "ui" && middle === "screens" ? folder : undefined;
};

describe("the document's layers", () => {
  it("finds the files it checks", () => {
    expect(files.map((file) => file.folder)).toEqual(expect.arrayContaining(Object.keys(LAYER)));
  });

  it("has no import that points up", () => {
    const upward = files.flatMap((file) => {
      const own = LAYER[file.folder];
      if (own === undefined) return [];
      return file.imports
        .filter((specifier) => specifier.startsWith("."))
        .map((specifier) => ({ specifier, folder: targetFolder(file, specifier) }))
        .filter(({ folder }) => (LAYER[folder] ?? -1) > own)
        .map(({ specifier }) => `${file.path} imports ${specifier}`);
    });
    expect(upward).toEqual([]);
  });

  it("keeps test kits out of the product's folders", () => {
    const kits = files
      .filter((file) => file.folder !== "testing")
      .filter((file) => file.imports.some((specifier) => specifier === "vitest" || specifier.startsWith("@testing-library/")))
      .map((file) => file.path);
    expect(kits).toEqual([]);
  });

  it("keeps React, the pages and the DOM out of the book", () => {
    const drawing = bookFiles.flatMap((file) => [
      ...file.imports
        .filter((specifier) => /^react(?:$|[-/])/.test(specifier) || targetFolder(file, specifier) === "ui")
        .map((specifier) => `${file.path} imports ${specifier}`),
      ...[...file.code.matchAll(/\b(?:window|document|navigator)\.\w+/g)].map((match) => `${file.path} uses ${match[0]}`),
    ]);
    expect(drawing).toEqual([]);
  });

  it("has no circle between the book's areas, nor between its modules", () => {
    const areas = new Map<string, Set<string>>();
    const modules = new Map<string, Set<string>>();
    for (const file of bookFiles) {
      const area = bookArea(file.path)!;
      for (const { specifier } of relativeImports(file)) {
        const target = targetFile(file, specifier);
        if (!target) continue;
        const targetArea = bookArea(target);
        if (targetArea && targetArea !== area) areas.set(area, (areas.get(area) ?? new Set()).add(targetArea));
        if (targetArea) modules.set(file.path, (modules.get(file.path) ?? new Set()).add(target));
      }
    }
    expect(areas.size).toBeGreaterThan(0);
    expect(findCircle(areas)).toBeUndefined();
    expect(findCircle(modules)).toBeUndefined();
  });

  it("has no circle of imports anywhere", () => {
    const modules = new Map<string, Set<string>>();
    for (const file of files) {
      const targets = relativeImports(file)
        .map(({ specifier }) => targetFile(file, specifier))
        .filter((target): target is string => target !== undefined);
      modules.set(file.path, new Set(targets));
    }
    expect([...modules.values()].some((targets) => targets.size > 0)).toBe(true);
    expect(findCircle(modules)).toBeUndefined();
  });

  it("finds circles where there are some", () => {
    const graph = new Map([
      ["trips", new Set(["consignments", "fleet"])],
      ["consignments", new Set(["common", "trips"])],
    ]);
    expect(findCircle(graph)).toBe("trips -> consignments -> trips");
    expect(findCircle(new Map([["trips", new Set(["consignments"])], ["consignments", new Set(["common"])]]))).toBeUndefined();
  });

  it("keeps each screen's folder to itself, sharing only ui/screens/common/", () => {
    const across = files.flatMap((file) => {
      const own = screenFolder(file.path);
      if (own === undefined) return [];
      return relativeImports(file)
        .filter(({ target }) => {
          const other = screenFolder(target);
          return other !== undefined && other !== own && other !== "common";
        })
        .map(({ specifier }) => `${file.path} imports ${specifier}`);
    });
    expect(across).toEqual([]);
  });
  it("lets the pages reach the book only through each area's face", () => {
    const deep = files
      .filter((file) => file.folder === "ui")
      .flatMap((file) =>
        relativeImports(file)
          .filter(({ target }) => target.split(sep)[0] === "book" && target.split(sep).length !== 2)
          .map(({ specifier }) => `${file.path} imports ${specifier}`),
      );
    expect(deep).toEqual([]);
  });

  it("writes each table from one area of the book", () => {
    const tableOf = new Map<string, string>();
    for (const file of bookFiles) {
      for (const [, name, table] of file.code.matchAll(/\bconst\s+([A-Z_]+)\s*=\s*"([A-Z_]+)"/g)) tableOf.set(name!, table!);
    }
    const writers = new Map<string, Set<string>>();
    for (const file of bookFiles) {
      for (const [, argument] of file.code.matchAll(/\b(?:prepareWrite|saveByRule)\(\s*([A-Z_]+|"[A-Z_]+")/g)) {
        const table = argument!.startsWith('"') ? argument!.slice(1, -1) : (tableOf.get(argument!) ?? argument!);
        writers.set(table, (writers.get(table) ?? new Set()).add(bookArea(file.path)!));
      }
    }
    expect(writers.get("LOGISTICS_CONSIGNMENTS")).toEqual(new Set(["consignments"]));
    const shared = [...writers].filter(([, areas]) => areas.size > 1).map(([table, areas]) => `${table}: ${[...areas].join(", ")}`);
    expect(shared).toEqual([]);
  });
});
