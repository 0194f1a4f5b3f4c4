// A fixed set of wavy, pressure-varying strokes of every brush kind, a filled
// shape and a snapped circle on plain, rotated and UserUnit pages: the input of
// the raster check of how ink is written.
import { PDFDocument, PDFName, PDFNumber, StandardFonts, degrees } from "pdf-lib";
import { DRAWING_BRUSH_KINDS } from "../../../core/brushPreset";
import type { Stroke } from "../../../core/stroke";
import { makeStroke, point } from "../../../ink/testdata/strokeFixture";

const COLORS = ["#1a4fd8", "#d81a4f", "#202124", "#2e9d45", "#f2c200", "#8a2be2"];

/** Pages 300 × 400: 1 plain, 2 rotated 90, 3 rotated 270, 4 with UserUnit 2. */
export async function inkFixtureSource(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 4; i++) {
    const page = doc.addPage([300, 400]);
    page.drawText(`Page ${i}`, { x: 20, y: 20, size: 10, font });
    if (i === 2) page.setRotation(degrees(90));
    if (i === 3) page.setRotation(degrees(270));
    if (i === 4) page.node.set(PDFName.of("UserUnit"), PDFNumber.of(2));
  }
  return doc.save();
}

/** The strokes of one page. */
export function inkFixtureStrokes(page: number): Stroke[] {
  const strokes: Stroke[] = DRAWING_BRUSH_KINDS.map((kind, i) => {
    const y0 = 30 + i * 32;
    const points = Array.from({ length: 24 }, (_, k) =>
      point(30 + k * 9, y0 + Math.sin(k / 2.5 + page) * 9, {
        pressure: 0.3 + ((k * 7) % 10) / 14,
        timestamp: k * 9,
      }),
    );
    return makeStroke({
      id: `p${page}-${kind}`,
      layerId: `tool:${kind}`,
      points,
      brush: {
        id: kind,
        name: kind,
        kind,
        color: COLORS[i % COLORS.length]!,
        size: kind === "highlighter" ? 14 : 4,
        opacity: 1,
        smoothing: 0.3,
      },
      bbox: { minX: 10, minY: y0 - 30, maxX: 270, maxY: y0 + 30 },
    });
  });
  const ring = Array.from({ length: 20 }, (_, k) =>
    point(220 + 30 * Math.cos(k / 3), 340 + 25 * Math.sin(k / 3), { timestamp: k * 9 }),
  );
  strokes.push(
    makeStroke({
      id: `p${page}-circle`,
      points: ring,
      snappedShape: {
        kind: "ellipse",
        points: [],
        center: { x: 220, y: 340 },
        rx: 30,
        ry: 25,
        angle: 0.3,
      },
      bbox: { minX: 180, minY: 300, maxX: 260, maxY: 380 },
    }),
  );
  return strokes;
}
