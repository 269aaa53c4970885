// The window's text font. The stylesheet's sans-serif list names many families that a Linux PC
// does not have (the Apple and Windows system fonts first). The web view looks every missing
// name up again, a full pass over the PC's fonts, for each new size and weight of text it
// meets, so the first drawing of a page paid some 20 ms per text style before any was drawn.
// Here the first name of the list that the web view accepts is found once, at start, and the
// list is made to begin with it: the same font is drawn as before, and characters it lacks
// still fall back through the same names after it.

import { localStore } from "../../platform/storage";

/** The family names of a CSS font-family list, without their quotes. */
export function familyNames(list: string): string[] {
  return list
    .split(",")
    .map((name) => name.trim().replace(/^(["'])(.*)\1$/, "$2"))
    .filter((name) => name !== "");
}

const quoted = (name: string) => (/^[A-Za-z-]+$/.test(name) ? name : `"${name.replace(/"/g, '\\"')}"`);

/**
 * Index of the first family the web view accepts: text set in "name, monospace" differs in
 * width from text set in monospace alone exactly when the name is accepted. Undefined when
 * nothing is laid out (no layout engine) or no name is accepted.
 */
function firstAcceptedFamily(names: readonly string[], doc: Document): number | undefined {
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
  const candidates = names.map((name) => line(`${quoted(name)}, monospace`));
  doc.body.appendChild(box);
  try {
    const referenceWidth = reference.getBoundingClientRect().width;
    if (!(referenceWidth > 0)) return undefined;
    const index = candidates.findIndex((span) => span.getBoundingClientRect().width !== referenceWidth);
    return index >= 0 ? index : undefined;
  } finally {
    box.remove();
  }
}

/** Where the first accepted family is kept between runs, with the list it was found in. */
export const FONT_FAMILY_KEY = "haulvane.fontfamily";

type KeptChoice = { list: string; first: string };

function keptChoice(list: string): string | undefined {
  try {
    const kept = JSON.parse(localStore().getItem(FONT_FAMILY_KEY) ?? "null") as KeptChoice | null;
    return kept && kept.list === list && typeof kept.first === "string" ? kept.first : undefined;
  } catch {
    return undefined;
  }
}

function useFrom(root: HTMLElement, names: readonly string[], first: number): void {
  if (first === 0) root.style.removeProperty("--font-sans");
  else root.style.setProperty("--font-sans", names.slice(first).map(quoted).join(", "));
}

/** How long after start the kept choice is checked again (fonts installed or removed since). */
const CHECK_AFTER_MS = 5000;

/**
 * Makes the document's sans-serif list begin with the first family the web view accepts.
 * Changes nothing when the list already does, or when that cannot be told. The choice is kept
 * for the next start, which uses it at once (looking the names up takes tens of milliseconds,
 * before the first drawing) and checks it again a few seconds later.
 */
export function settleFontStack(doc: Document = document): void {
  try {
    const root = doc.documentElement;
    const list = getComputedStyle(root).getPropertyValue("--font-sans").trim();
    const names = familyNames(list);
    if (names.length < 2) return;
    const settle = (inUse: number | undefined) => {
      const first = firstAcceptedFamily(names, doc);
      if (first === undefined || first === inUse) return;
      useFrom(root, names, first);
      localStore().setItem(FONT_FAMILY_KEY, JSON.stringify({ list, first: names[first] } satisfies KeptChoice));
    };
    const kept = names.indexOf(keptChoice(list) ?? "");
    if (kept < 0) {
      settle(undefined);
      return;
    }
    useFrom(root, names, kept);
    // The probes name their families themselves, so the shortened list in use does not matter.
    setTimeout(() => {
      try {
        settle(kept);
      } catch (error) {
        console.log({ message: "font list not checked", error: String(error) });
      }
    }, CHECK_AFTER_MS);
  } catch (error) {
    // The full list still works, only more slowly.
    console.log({ message: "font list not shortened", error: String(error) });
  }
}
