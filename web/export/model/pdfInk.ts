// Ink as PDF content operators written straight from the recorded path
// commands: coordinates as whole steps of a fixed physical size, outline curves
// as the fewest lines within a tolerance, and each page's ink one compressed
// form, so thousands of strokes stay quick to write and small.
import {
  PDFDict,
  PDFName,
  PDFNumber,
  PDFOperator,
  type PDFOperatorNames,
  type PDFPage,
  type PDFRef,
} from "pdf-lib";
import { deflate } from "pako";
import type { PathCommand } from "../../render/strokeVector";

/** Coordinate step, points on paper: a tenth of a 600 dpi printer dot would be 0.012. */
export const INK_STEP_PT = 0.05;
/** How far a written outline may stray from the painted one, points on paper. */
export const INK_TOLERANCE_PT = 0.05;

// A wider curve stays a curve: fewer numbers than its lines.
const MAX_FLAT_PARTS = 8;
// The tolerance's share spent on cutting curves into lines; thinning the lines
// takes the rest, and fine cuts let it drop the most points.
const FLATTEN_SHARE = 0.15;

/** Path construction operators of recorded commands in whole `step`s (y as recorded; the caller flips). */
export function pdfPathOperators(
  commands: readonly PathCommand[],
  step: number,
  tolerance = 0,
): string {
  const k = 1 / step;
  const I = (n: number) => {
    const r = Math.round(n * k);
    return r === 0 || !Number.isFinite(r) ? "0" : String(r);
  };
  const out: string[] = [];
  let cx = 0;
  let cy = 0;
  let sx = 0;
  let sy = 0;
  let open = false;
  // Points of flattened curve runs, from (rx, ry), still to be thinned.
  const run: number[] = [];
  let rx = 0;
  let ry = 0;
  const flush = () => {
    const n = run.length / 2;
    if (n === 0) return;
    const keep = new Uint8Array(n);
    keep[n - 1] = 1;
    // Douglas–Peucker over the run, anchored at its start point (index -1).
    const stack = [-1, n - 1];
    const limit = tolerance * (1 - FLATTEN_SHARE);
    while (stack.length > 0) {
      const b = stack.pop()!;
      const a = stack.pop()!;
      if (b - a < 2) continue;
      const ax = a < 0 ? rx : run[2 * a]!;
      const ay = a < 0 ? ry : run[2 * a + 1]!;
      const dx = run[2 * b]! - ax;
      const dy = run[2 * b + 1]! - ay;
      const len = Math.hypot(dx, dy);
      const scale = len > 0 ? 1 / len : 0;
      let worst = -1;
      let at = -1;
      for (let i = a + 1; i < b; i++) {
        const px = run[2 * i]! - ax;
        const py = run[2 * i + 1]! - ay;
        const d = scale > 0 ? Math.abs(px * dy - py * dx) * scale : Math.hypot(px, py);
        if (d > worst) {
          worst = d;
          at = i;
        }
      }
      if (worst > limit) {
        keep[at] = 1;
        stack.push(a, at, at, b);
      }
    }
    for (let i = 0; i < n; i++) if (keep[i]) out.push(`${I(run[2 * i]!)} ${I(run[2 * i + 1]!)} l`);
    run.length = 0;
  };
  for (const c of commands) {
    if (c.op !== "Q" || !open) flush();
    switch (c.op) {
      case "M":
        out.push(`${I(c.x)} ${I(c.y)} m`);
        [cx, cy, sx, sy, open] = [c.x, c.y, c.x, c.y, true];
        break;
      case "L":
        out.push(`${I(c.x)} ${I(c.y)} ${open ? "l" : "m"}`);
        if (!open) [sx, sy, open] = [c.x, c.y, true];
        [cx, cy] = [c.x, c.y];
        break;
      case "Q": {
        if (!open) {
          out.push(`${I(cx)} ${I(cy)} m`);
          open = true;
        }
        // The curve lies within half the control point's distance from the chord's
        // middle, and n equal parts of it within a 1/n² share of that.
        const bend = Math.hypot(c.cx - (cx + c.x) / 2, c.cy - (cy + c.y) / 2) / 2;
        const parts =
          tolerance > 0 ? Math.max(1, Math.ceil(Math.sqrt(bend / (tolerance * FLATTEN_SHARE)))) : 0;
        if (parts > 0 && parts <= MAX_FLAT_PARTS) {
          if (run.length === 0) [rx, ry] = [cx, cy];
          for (let i = 1; i < parts; i++) {
            const t = i / parts;
            const u = 1 - t;
            run.push(
              u * u * cx + 2 * u * t * c.cx + t * t * c.x,
              u * u * cy + 2 * u * t * c.cy + t * t * c.y,
            );
          }
          run.push(c.x, c.y);
        } else {
          flush();
          // A quadratic segment as the cubic with the same curve.
          const c1x = cx + (2 / 3) * (c.cx - cx);
          const c1y = cy + (2 / 3) * (c.cy - cy);
          const c2x = c.x + (2 / 3) * (c.cx - c.x);
          const c2y = c.y + (2 / 3) * (c.cy - c.y);
          out.push(`${I(c1x)} ${I(c1y)} ${I(c2x)} ${I(c2y)} ${I(c.x)} ${I(c.y)} c`);
        }
        [cx, cy] = [c.x, c.y];
        break;
      }
      case "C":
        if (!open) out.push(`${I(cx)} ${I(cy)} m`);
        out.push(`${I(c.c1x)} ${I(c.c1y)} ${I(c.c2x)} ${I(c.c2y)} ${I(c.x)} ${I(c.y)} c`);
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
        out.push(`${I(start[0])} ${I(start[1])} m`);
        [sx, sy] = start;
        const parts = Math.max(1, Math.ceil(Math.abs(sweep) / (Math.PI / 2) - 1e-9));
        const arc = sweep / parts;
        const kappa = (4 / 3) * Math.tan(arc / 4);
        let t = c.start;
        for (let i = 0; i < parts; i++) {
          const t2 = t + arc;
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
            `${I(p0[0] + kappa * r0[0])} ${I(p0[1] + kappa * r0[1])} ${I(p3[0] - kappa * r3[0])} ${I(p3[1] - kappa * r3[1])} ${I(p3[0])} ${I(p3[1])} c`,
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
  flush();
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

/** Physical points per unit of PDF user space on `page`. */
export function userUnitOf(page: PDFPage): number {
  const value = page.node.get(PDFName.of("UserUnit"));
  return value instanceof PDFNumber && value.asNumber() > 0 ? value.asNumber() : 1;
}

/**
 * Ink drawn through one form: its own graphics states, its operators
 * compressed once. A form without a group paints as if written inline, so
 * blending and opacity match drawing straight into the page.
 */
export class InkForm {
  private readonly states = new Map<string, string>();
  private readonly resources = new Map<string, PDFRef>();

  constructor(private readonly page: PDFPage) {}

  state(opacity: number, blend?: "Multiply" | "Screen"): string {
    const o = Math.round(Math.min(1, Math.max(0, opacity)) * 1000) / 1000;
    const key = `${o}|${blend ?? ""}`;
    let name = this.states.get(key);
    if (!name) {
      name = `G${this.states.size}`;
      const dict = this.page.doc.context.obj({
        Type: "ExtGState",
        ca: o,
        CA: o,
        ...(blend ? { BM: PDFName.of(blend) } : {}),
      });
      this.resources.set(name, this.page.doc.context.register(dict));
      this.states.set(key, name);
    }
    return name;
  }

  /** Adds the form to the page's resources and draws it there. */
  finish(text: string): void {
    if (!text) return;
    const { context } = this.page.doc;
    const media = this.page.getMediaBox();
    const gs = PDFDict.withContext(context);
    for (const [name, ref] of this.resources) gs.set(PDFName.of(name), ref);
    const dict = {
      Type: "XObject",
      Subtype: "Form",
      BBox: [media.x, media.y, media.x + media.width, media.y + media.height],
      Resources: { ExtGState: gs },
    };
    // Level 5 finds the same matches in this text as the default, a quarter quicker.
    const packed = deflate(new TextEncoder().encode(text), { level: 5 });
    const ref = context.register(context.stream(packed, { ...dict, Filter: "FlateDecode" }));
    const name = this.page.node.newXObject("VI", ref).decodeText();
    pushRawOperators(this.page, `/${name} Do`);
  }
}
