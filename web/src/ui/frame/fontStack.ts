// The window's text font. The stylesheet's sans-serif list names many families that a Linux PC
// does not have (the Apple and Windows system fonts first). The web view looks every missing
// name up again, a full pass over the PC's fonts, for each new size and weight of text it
// meets, so the first drawing of a page paid some 20 ms per text style before any was drawn.
// Here the list is measured once and the web view is given only what it would use of it:
// - it begins at the first name the web view accepts;
// - names after that one which the web view cannot find are left out (characters the first
//   font lacks, such as the emoji, were looked for under each of them, at every new size);
// - a name the web view finds only through its fixed other name ("Arial" is looked up as
//   "Helvetica" when the PC has no Arial) is replaced by that other name, which it finds at
//   the first lookup instead of the second.
// The same font is drawn as before, and characters it lacks fall back to the same fonts.

import { localStore } from "../../platform/storage";

/** The family names of a CSS font-family list, without their quotes. */
export function familyNames(list: string): string[] {
  return list
    .split(",")
    .map((name) => name.trim().replace(/^(["'])(.*)\1$/, "$2"))
    .filter((name) => name !== "");
}

const quoted = (name: string) => (/^[A-Za-z-]+$/.test(name) ? name : `"${name.replace(/"/g, '\\"')}"`);

/** CSS's generic families: never looked up by name, so always kept. */
const GENERIC_FAMILIES = new Set([
  "serif",
  "sans-serif",
  "monospace",
  "cursive",
  "fantasy",
  "system-ui",
  "ui-serif",
  "ui-sans-serif",
  "ui-monospace",
  "ui-rounded",
  "emoji",
  "math",
  "fangsong",
]);

/**
 * The web view's fixed pairs of family names: a name it cannot find is looked up once more
 * under the other of its pair.
 */
const OTHER_NAME: Readonly<Record<string, string>> = {
  Arial: "Helvetica",
  Helvetica: "Arial",
  Courier: "Courier New",
  "Courier New": "Courier",
  Times: "Times New Roman",
  "Times New Roman": "Times",
};

/** What was measured of the names of a list. */
export type FamilyFindings = {
  /** Index of the first name text is drawn in (its width differs from the fallback's). */
  first: number;
  /** Whether text set in the name is drawn in another font than the fallback alone. */
  drawn(name: string): boolean;
  /** Whether the web view finds the name itself, without its other name; undefined: not known. */
  foundByName(name: string): boolean | undefined;
  /** Whether text set in the two names comes out the same. */
  sameText(name: string, other: string): boolean;
};

/**
 * The list the web view is given: from the first name drawn on, without the names it finds
 * nothing under, and with a name it finds only as its other name replaced by that name. A name
 * is left out only when both measures say the web view does not find it; when they disagree
 * it stays, costing time but never a different font.
 */
export function listInUse(names: readonly string[], findings: FamilyFindings): string[] {
  const result: string[] = [];
  for (const name of names.slice(findings.first)) {
    let use: string | undefined = name;
    if (!GENERIC_FAMILIES.has(name)) {
      const other = OTHER_NAME[name];
      const byName = findings.foundByName(name);
      const otherByName = other === undefined ? false : findings.foundByName(other);
      if (byName === false && otherByName === false && !findings.drawn(name)) use = undefined;
      else if (byName === false && otherByName === true && findings.drawn(name) && findings.sameText(name, other!))
        use = other;
    }
    if (use !== undefined && !result.includes(use)) result.push(use);
  }
  return result;
}

/**
 * Widths of a sample set in each of `families` (each followed by the fallback `monospace`), and
 * of the fallback alone. Undefined when nothing is laid out (no layout engine).
 */
function sampleWidths(families: readonly string[], doc: Document): { fallback: number; widths: Map<string, number> } | undefined {
  const sample = "mmmmmmmmmmlllllliiiiiWWQQ@@1234567890";
  const box = doc.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText = "position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;font-size:40px";
  const line = (family: string) => {
    const span = doc.createElement("span");
    span.style.fontFamily = family;
    span.textContent = sample;
    box.appendChild(doc.createElement("div")).appendChild(span);
    return span;
  };
  const reference = line("monospace");
  const spans = families.map((name) => [name, line(`${quoted(name)}, monospace`)] as const);
  doc.body.appendChild(box);
  try {
    const fallback = reference.getBoundingClientRect().width;
    if (!(fallback > 0)) return undefined;
    return { fallback, widths: new Map(spans.map(([name, span]) => [name, span.getBoundingClientRect().width])) };
  } finally {
    box.remove();
  }
}

/** Index of the first name whose text is drawn in its own font; undefined when none is or that cannot be told. */
function firstDrawn(names: readonly string[], doc: Document): number | undefined {
  const measured = sampleWidths(names, doc);
  if (!measured) return undefined;
  const index = names.findIndex((name) => measured.widths.get(name) !== measured.fallback);
  return index >= 0 ? index : undefined;
}

/** How long a lookup by name may take before it counts as not known. */
const LOOKUP_LIMIT_MS = 2000;

/**
 * Whether the web view finds a family by its own name: a font face whose only source is the
 * installed font of that name loads exactly when it is found (the web view tries no other name
 * for such a source). Undefined when that cannot be told.
 */
async function foundByName(name: string): Promise<boolean | undefined> {
  if (typeof FontFace !== "function") return undefined;
  try {
    const face = new FontFace("haulvane-font-probe", `local(${JSON.stringify(name)})`);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<undefined>((resolve) => (timer = setTimeout(() => resolve(undefined), LOOKUP_LIMIT_MS)));
    const found = await Promise.race([face.load().then(() => true, () => false), limit]);
    clearTimeout(timer);
    return found;
  } catch {
    return undefined;
  }
}

/** Measures the names of a list; undefined when nothing is laid out or no name is drawn. */
async function measureFamilies(
  names: readonly string[],
  doc: Document,
  first = firstDrawn(names, doc),
): Promise<FamilyFindings | undefined> {
  if (first === undefined) return undefined;
  const named = names.slice(first).filter((name) => !GENERIC_FAMILIES.has(name));
  const looked = [...new Set(named.flatMap((name) => (OTHER_NAME[name] ? [name, OTHER_NAME[name]] : [name])))];
  const measured = sampleWidths(looked, doc);
  if (!measured) return undefined;
  const found = new Map(await Promise.all(looked.map(async (name) => [name, await foundByName(name)] as const)));
  const width = (name: string) => measured.widths.get(name);
  return {
    first,
    drawn: (name) => width(name) === undefined || width(name) !== measured.fallback,
    foundByName: (name) => found.get(name),
    sameText: (name, other) => width(name) !== undefined && width(name) === width(other),
  };
}

/** Where the list in use is kept between runs, with the stylesheet's list it was made from. */
export const FONT_FAMILY_KEY = "haulvane.fontfamily";

type KeptChoice = { list: string; use: string };

function keptChoice(list: string): string | undefined {
  try {
    const kept = JSON.parse(localStore().getItem(FONT_FAMILY_KEY) ?? "null") as KeptChoice | null;
    return kept && kept.list === list && typeof kept.use === "string" && kept.use.trim() !== "" ? kept.use : undefined;
  } catch {
    return undefined;
  }
}

function use(root: HTMLElement, list: string, inUse: string): void {
  if (inUse === list) root.style.removeProperty("--font-sans");
  else root.style.setProperty("--font-sans", inUse);
}

/** How long after start the kept choice is checked again (fonts installed or removed since). */
const CHECK_AFTER_MS = 5000;

/**
 * Gives the document's sans-serif list as the web view would use it. Changes nothing when that
 * cannot be told. The list is kept for the next start, which uses it at once (measuring takes
 * tens of milliseconds, before the first drawing) and checks it again a few seconds later. A
 * start with nothing kept begins the list at the first name drawn at once and settles the rest
 * when the lookups by name have answered.
 */
export function settleFontStack(doc: Document = document): void {
  try {
    const root = doc.documentElement;
    const list = getComputedStyle(root).getPropertyValue("--font-sans").trim();
    const names = familyNames(list);
    if (names.length < 2) return;
    // `kept`: the list in use is the one kept, so an unchanged list need not be written again.
    const settle = async (inUse: string, kept: boolean, first?: number) => {
      const findings = await measureFamilies(names, doc, first);
      if (!findings) return;
      const settled = listInUse(names, findings).map(quoted).join(", ");
      if (settled === "" || (kept && settled === inUse)) return;
      if (settled !== inUse) use(root, list, settled);
      localStore().setItem(FONT_FAMILY_KEY, JSON.stringify({ list, use: settled } satisfies KeptChoice));
    };
    const failed = (error: unknown) => console.log({ message: "font list not checked", error: String(error) });
    const kept = keptChoice(list);
    if (kept !== undefined) {
      use(root, list, kept);
      // The probes name their families themselves, so the list in use does not matter.
      setTimeout(() => void settle(kept, true).catch(failed), CHECK_AFTER_MS);
      return;
    }
    const first = firstDrawn(names, doc);
    if (first === undefined) return;
    const begun = names.slice(first).map(quoted).join(", ");
    use(root, list, begun);
    void settle(begun, false, first).catch(failed);
  } catch (error) {
    // The full list still works, only more slowly.
    console.log({ message: "font list not shortened", error: String(error) });
  }
}
