// Strokes written from the glyph tables, as a pen would: each path
// resampled every few world units, glyphs side by side on one line.
import { GEL, makeStroke, point } from "../../../ink/testdata/strokeFixture";
import { strokeBounds } from "../../../ink/strokeBounds";
import type { Stroke } from "../../../core/stroke";
import { glyphShapes, type GlyphShape } from "../glyphShapes";

export interface WriteOptions {
  readonly x?: number;
  readonly y?: number;
  readonly cap?: number;
  readonly gap?: number;
  readonly idPrefix?: string;
  readonly step?: number;
}

let serial = 0;

export function strokesOfShape(
  shape: GlyphShape,
  at: { x: number; y: number },
  cap: number,
  id: () => string,
  step = 3,
): Stroke[] {
  return shape.map((path) => {
    const pts = [];
    for (let i = 0; i < path.length; i += 1) {
      const [x, y] = path[i]!;
      if (i > 0) {
        const [px, py] = path[i - 1]!;
        const n = Math.max(1, Math.ceil((Math.hypot(x - px, y - py) * cap) / step));
        for (let k = 1; k < n; k += 1)
          pts.push(
            point(at.x + (px + ((x - px) * k) / n) * cap, at.y + (py + ((y - py) * k) / n) * cap),
          );
      }
      pts.push(point(at.x + x * cap, at.y + y * cap));
    }
    const stroke = makeStroke({ id: id(), points: pts, brush: GEL });
    return { ...stroke, bbox: strokeBounds(stroke) };
  });
}

/** The text written left to right; spaces leave a gap. */
export function writeText(text: string, options: WriteOptions = {}): Stroke[] {
  const cap = options.cap ?? 40;
  const gap = options.gap ?? 0.3 * cap;
  const prefix = options.idPrefix ?? "w";
  const id = () => `${prefix}${String(serial++).padStart(5, "0")}`;
  let x = options.x ?? 0;
  const y = options.y ?? 0;
  const out: Stroke[] = [];
  for (const c of text) {
    if (c === " ") {
      x += gap;
      continue;
    }
    const shape = glyphShapes[c];
    if (!shape) throw new Error(`no shape for ${c}`);
    out.push(...strokesOfShape(shape, { x, y }, cap, id, options.step));
    const right = Math.max(...shape.flatMap((p) => p.map(([px]) => px)));
    x += right * cap + gap;
  }
  return out;
}
