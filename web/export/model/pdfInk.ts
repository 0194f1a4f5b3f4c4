// Ink as PDF content operators written straight from the recorded path
// commands: one text per page, opacity and blending through shared graphics
// states, so thousands of strokes stay quick to write and small.
import { PDFName, PDFOperator, type PDFOperatorNames, type PDFPage } from "pdf-lib";
import type { PathCommand } from "../../render/strokeVector";

// Hundredths of a unit: far below a printer's dot, and half the digits of thousandths.
const f = (n: number) => {
  if (!Number.isFinite(n)) return "0";
  const r = Math.round(n * 100) / 100;
  return Object.is(r, -0) ? "0" : String(r);
};

/** Path construction operators of recorded commands (y as recorded; the caller flips). */
export function pdfPathOperators(commands: readonly PathCommand[]): string {
  const out: string[] = [];
  let cx = 0;
  let cy = 0;
  let sx = 0;
  let sy = 0;
  let open = false;
  for (const c of commands) {
    switch (c.op) {
      case "M":
        out.push(`${f(c.x)} ${f(c.y)} m`);
        [cx, cy, sx, sy, open] = [c.x, c.y, c.x, c.y, true];
        break;
      case "L":
        out.push(`${f(c.x)} ${f(c.y)} ${open ? "l" : "m"}`);
        if (!open) [sx, sy, open] = [c.x, c.y, true];
        [cx, cy] = [c.x, c.y];
        break;
      case "Q": {
        // A quadratic segment as the cubic with the same curve.
        const c1x = cx + (2 / 3) * (c.cx - cx);
        const c1y = cy + (2 / 3) * (c.cy - cy);
        const c2x = c.x + (2 / 3) * (c.cx - c.x);
        const c2y = c.y + (2 / 3) * (c.cy - c.y);
        if (!open) out.push(`${f(cx)} ${f(cy)} m`);
        out.push(`${f(c1x)} ${f(c1y)} ${f(c2x)} ${f(c2y)} ${f(c.x)} ${f(c.y)} c`);
        [cx, cy, open] = [c.x, c.y, true];
        break;
      }
      case "C":
        if (!open) out.push(`${f(cx)} ${f(cy)} m`);
        out.push(`${f(c.c1x)} ${f(c.c1y)} ${f(c.c2x)} ${f(c.c2y)} ${f(c.x)} ${f(c.y)} c`);
        [cx, cy, open] = [c.x, c.y, true];
        break;
      case "E": {
        // As the SVG form reads it: the turn's length, in the arc's direction.
        const sweep = (c.ccw ? -1 : 1) * Math.min(Math.abs(c.end - c.start), Math.PI * 2);
        const cos = Math.cos(c.rotation);
        const sin = Math.sin(c.rotation);
        const at = (t: number, rx: number, ry: number) => {
          const ex = rx * Math.cos(t);
          const ey = ry * Math.sin(t);
          return [c.x + ex * cos - ey * sin, c.y + ex * sin + ey * cos] as const;
        };
        const start = at(c.start, c.rx, c.ry);
        out.push(`${f(start[0])} ${f(start[1])} m`);
        [sx, sy] = start;
        const parts = Math.max(1, Math.ceil(Math.abs(sweep) / (Math.PI / 2) - 1e-9));
        const step = sweep / parts;
        const k = (4 / 3) * Math.tan(step / 4);
        let t = c.start;
        for (let i = 0; i < parts; i++) {
          const t2 = t + step;
          const p0 = at(t, c.rx, c.ry);
          const p3 = at(t2, c.rx, c.ry);
          // Tangents of the ellipse at both ends, scaled for the segment.
          const d0 = [-c.rx * Math.sin(t), c.ry * Math.cos(t)] as const;
          const d3 = [-c.rx * Math.sin(t2), c.ry * Math.cos(t2)] as const;
          const rot = (v: readonly [number, number]) =>
            [v[0] * cos - v[1] * sin, v[0] * sin + v[1] * cos] as const;
          const r0 = rot(d0);
          const r3 = rot(d3);
          out.push(
            `${f(p0[0] + k * r0[0])} ${f(p0[1] + k * r0[1])} ${f(p3[0] - k * r3[0])} ${f(p3[1] - k * r3[1])} ${f(p3[0])} ${f(p3[1])} c`,
          );
          t = t2;
        }
        const end = at(t, c.rx, c.ry);
        [cx, cy, open] = [end[0], end[1], true];
        if (Math.abs(sweep) >= Math.PI * 2 - 1e-9) out.push("h");
        break;
      }
      case "Z":
        if (open) out.push("h");
        [cx, cy] = [sx, sy];
        break;
    }
  }
  return out.join("\n");
}

/** Writes ready operator text into the page's own content, in drawing order. */
export function pushRawOperators(page: PDFPage, text: string): void {
  if (text) page.pushOperators(PDFOperator.of(text as PDFOperatorNames));
}

/** Graphics states by opacity and blend mode, one per combination on a page. */
export function graphicsStates(page: PDFPage) {
  const made = new Map<string, string>();
  return (opacity: number, blend?: "Multiply" | "Screen"): string => {
    const o = Math.round(Math.min(1, Math.max(0, opacity)) * 1000) / 1000;
    const key = `${o}|${blend ?? ""}`;
    let name = made.get(key);
    if (!name) {
      const dict = page.doc.context.obj({
        Type: "ExtGState",
        ca: o,
        CA: o,
        ...(blend ? { BM: PDFName.of(blend) } : {}),
      });
      // The resource's key, without the slash a name is written with.
      name = page.node.newExtGState("VI", page.doc.context.register(dict)).decodeText();
      made.set(key, name);
    }
    return name;
  };
}
