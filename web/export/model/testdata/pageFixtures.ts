// A small source PDF and a straight red stroke for the annotated-PDF tests.
import { PDFDocument, StandardFonts } from "pdf-lib";
import { makeStroke, point } from "../../../ink/testdata/strokeFixture";
import type { Stroke } from "../../../core/stroke";

/** Four 200 × 300 pages reading "Source 1" .. "Source 4". */
export async function fourPages(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 4; i++)
    doc.addPage([200, 300]).drawText(`Source ${i}`, { x: 20, y: 20, size: 10, font });
  return doc.save();
}

/** A red ballpoint line of width 8 from (x0, y) to (x1, y) on `target`. */
export function redLine(
  target: string,
  x0 = 40,
  x1 = 120,
  y = 50,
  layerId = "tool:ballpoint",
): Stroke {
  return makeStroke({
    targetId: target as Stroke["targetId"],
    layerId,
    points: Array.from({ length: 9 }, (_, i) =>
      point(x0 + ((x1 - x0) * i) / 8, y, { timestamp: i * 8 }),
    ),
    brush: {
      id: "b",
      name: "b",
      kind: "ballpoint",
      color: "#ff0000",
      size: 8,
      opacity: 1,
      smoothing: 0,
    },
    bbox: { minX: x0 - 4, minY: y - 4, maxX: x1 + 4, maxY: y + 4 },
  });
}
