// The web document's folders are layers, and imports point one way: platform, session and
// config at the bottom, then db, cloud, account and ui at the top. A file never imports from a
// folder above its own, and test kits (anything built on vitest or Testing Library) live in
// testing/, never among the product's files. Test files may reach anywhere.
import { readdirSync, readFileSync } from "node:fs";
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
  ui: 4,
};

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)["']([^"']+)["']/g;

type SourceFile = { path: string; folder: string; imports: string[] };

/** Every non-test TypeScript file of the document, with its top folder and what it imports. */
function productFiles(): SourceFile[] {
  return readdirSync(SOURCE, { recursive: true, encoding: "utf8" })
    .filter((path) => /\.tsx?$/.test(path) && !/\.test\.tsx?$/.test(path) && !path.split(sep).includes("node_modules"))
    .map((path) => {
      const text = readFileSync(join(SOURCE, path), "utf8");
      return { path, folder: path.split(sep)[0]!, imports: [...text.matchAll(IMPORT)].map((match) => match[1]!) };
    });
}

/** The top folder a relative import lands in. */
function targetFolder(file: SourceFile, specifier: string): string {
  return relative(SOURCE, normalize(join(SOURCE, dirname(file.path), specifier))).split(sep)[0]!;
}

const files = productFiles();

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
});
