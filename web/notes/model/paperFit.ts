// Laying rendered note blocks onto the lines of ruled paper: tall blocks are
// padded to whole line steps, the others get the margin that lands the next
// block on a line.

export type FitKind = "h1" | "heading" | "tall";

export interface LineFit {
  readonly top: number;
  readonly bottom: number;
  readonly height: number;
}

export function fitToLines(h: number, spacing: number, kind: FitKind): LineFit {
  if (kind === "tall") {
    const n = Math.max(1, Math.ceil((h + 2) / spacing)) * spacing;
    const top = Math.floor((n - h) / 2);
    return { top, bottom: n - h - top, height: n };
  }
  const n = Math.max(1, Math.ceil(h / spacing)) * spacing;
  return { top: n - h, bottom: 0, height: n };
}

export function lineGap(h: number, spacing: number): number {
  const gap = Math.max(1, Math.round(h / spacing)) * spacing - h;
  return Math.abs(gap) > 0.5 ? gap : 0;
}

export function lineStep(fontSize: number, spacing: number): number {
  return Math.max(1, Math.ceil((fontSize * 1.15) / spacing)) * spacing;
}

const TALL_INSIDE = ".katex-display, svg, pre, table, img";

/** Re-lays the direct children of a rendered note onto lines `spacing` apart. */
export function layoutOnLines(root: HTMLElement, spacing: number, fontSize: number): void {
  if (!(spacing > 0)) return;
  const step = lineStep(fontSize, spacing);
  for (const child of Array.from(root.children)) {
    const el = child as HTMLElement | SVGElement;
    const style = el.style;
    for (const p of ["padding-top", "padding-bottom", "margin-bottom", "min-height", "line-height"])
      style.removeProperty(p);
    el.removeAttribute("data-paper-tall");
    el.removeAttribute("data-paper-wrapped-heading");
    let height = el.getBoundingClientRect().height;
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || height;
    const tag = el.tagName.toLowerCase();
    const heading = /^h[1-6]$/.test(tag);
    if (heading && height <= spacing && height <= lineHeight + 3.5) {
      const fit = fitToLines(height, spacing, tag === "h1" ? "h1" : "heading");
      style.paddingTop = `${fit.top}px`;
      style.minHeight = `${fit.height}px`;
      continue;
    }
    if (heading) {
      el.setAttribute("data-paper-wrapped-heading", "");
      height = el.getBoundingClientRect().height;
    }
    const katex = Array.from(el.querySelectorAll<HTMLElement>(".katex"));
    const katexOff = katex.some((k) => {
      const h = k.getBoundingClientRect().height;
      const struts = Array.from(k.querySelectorAll<HTMLElement>(".strut"));
      return (
        Math.abs(h / step - Math.round(h / step)) > 0.01 ||
        struts.some((s) => s.getBoundingClientRect().height > spacing - 4)
      );
    });
    const tall = el.matches(TALL_INSIDE) || el.querySelector(TALL_INSIDE) !== null || katexOff;
    if (tall) {
      const mathLine = tag === "p" || el.classList.contains("vel-math-result");
      if (
        mathLine &&
        katex.length > 0 &&
        katex.every((k) => k.getBoundingClientRect().height <= step)
      ) {
        style.lineHeight = "1.15";
        height = el.getBoundingClientRect().height;
      }
      el.setAttribute("data-paper-tall", "");
      const fit = fitToLines(height, spacing, heading ? "heading" : "tall");
      style.paddingTop = `${fit.top}px`;
      style.paddingBottom = `${fit.bottom}px`;
      style.minHeight = `${fit.height}px`;
      continue;
    }
    const gap = lineGap(height, spacing);
    if (gap !== 0) style.marginBottom = `${gap}px`;
  }
}
