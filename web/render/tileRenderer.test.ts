// Content diffing needs no canvas; painting is covered in Chromium (strokes-paint.spec.mjs).
import { describe, expect, it } from "vitest";
import { RasterClient } from "./rasterClient";
import { boardContent, brush, finishStroke, scribble, seeded } from "./testdata/syntheticBoard";
import { soloRenderer } from "./testSupport/soloRenderer";
import type { Stroke } from "../core/stroke";

const noWorker = new RasterClient({
  hasWorkers: () => false,
  hasOffscreenCanvas: () => false,
  offscreen2dWorks: () => false,
  createWorker: () => {
    throw new Error("no worker here");
  },
});

const rand = seeded(1);
const strokes: Stroke[] = Array.from({ length: 6 }, (_, i) =>
  finishStroke(`s${i}`, scribble(rand, i * 100, 50, 20), brush("gel")),
);
const [a, b, c, d, e, f] = strokes as [Stroke, Stroke, Stroke, Stroke, Stroke, Stroke];

function rendererWith(list: Stroke[]) {
  const r = soloRenderer(noWorker);
  r.setContent(boardContent(list));
  return r;
}

describe("content changes", () => {
  const moved = { ...c, points: c.points.map((p) => ({ ...p, x: p.x + 3 })) };
  it.each([
    ["nothing changed", strokes, []],
    [
      "a stroke added",
      [...strokes, finishStroke("n", scribble(rand, 9, 9, 5), brush("gel"))],
      ["n"],
    ],
    ["a stroke removed", [a, b, d, e, f], ["s2"]],
    ["a stroke edited", [a, b, moved, d, e, f], ["s2", "s2"]],
    ["brought to front", [a, c, d, e, f, b], ["s1"]],
    ["sent to back", [e, a, b, c, d, f], ["s4"]],
  ] as [string, Stroke[], string[]][])("%s", (_, next, ids) => {
    const r = rendererWith(strokes);
    const byBox = new Map([...strokes, ...next].map((s) => [JSON.stringify(s.bbox), s.id]));
    const boxes = r.setContent(boardContent(next));
    expect(boxes.map((box) => byBox.get(JSON.stringify(box))).sort()).toEqual(ids.sort());
  });

  it("a newly hidden stroke gives its box; paper or layers changing gives none and repaints all", () => {
    const r = rendererWith(strokes);
    expect(r.setContent(boardContent(strokes, { hidden: new Set(["s3"]) }))).toEqual([d.bbox]);
    expect(r.setContent(boardContent(strokes, { darkPaper: true }))).toEqual([]);
    expect(r.setContent(boardContent(strokes, { layers: new Set(["base"]) }))).toEqual([]);
  });

  it("tells the raster worker to forget removed strokes", () => {
    const forgotten: string[] = [];
    const raster = {
      rasterWorkerAvailable: () => false,
      requestTileRaster: () => undefined,
      forgetRasterStrokes: (list: readonly Stroke[]) => forgotten.push(...list.map((s) => s.id)),
      rasterStatus: () => ({ thread: "main" as const, degraded: false, reasons: [] }),
    };
    const r = soloRenderer(raster);
    r.setContent(boardContent(strokes));
    r.setContent(boardContent([a, b]));
    expect(forgotten.sort()).toEqual(["s2", "s3", "s4", "s5"]);
  });
});
