// What a stroke paints at every zoom, against shapely: the prepared outline
// (smoothed, and simplified below zoom 0.75) stays within one screen pixel of
// the outline built from the samples as drawn, so corners stay corners.
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { StrokePoint } from "../core/stroke";
import { DEFAULT_BRUSH_PRESETS, BALLPOINT_FALLBACK_PRESET } from "../pen-tools/model/presets";
import { isCenterlineKind } from "./brushDynamics";
import { detectCorners, SMOOTHING_CORNERS } from "./smoothing";
import { prepareStrokeGeometry } from "./strokeGeometry";
import { buildStrokeOutline } from "./strokeOutline";
import { makeStroke, point } from "./testdata/strokeFixture";
import { scratchDir } from "../tests/scratchDir";

// Debian's interpreter carries python3-shapely; a pyenv shim on PATH may not.
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const ORACLE = fileURLToPath(new URL("./testdata/outline_oracle.py", import.meta.url));

const ZOOMS = [0.25, 0.5, 0.69, 1, 4];
const PEN_PRESSURE = 0.6;
/** A pen sampled every 8 ms. */
const SAMPLE_MS = 8;

type Vertex = readonly [number, number];

/** Samples every `spacing` units along the polyline through the vertices. */
function drawn(vertices: readonly Vertex[], spacing: number): StrokePoint[] {
  const out: StrokePoint[] = [];
  const sample = (x: number, y: number) =>
    out.push(point(x, y, { pressure: PEN_PRESSURE, timestamp: out.length * SAMPLE_MS }));
  for (let i = 0; i + 1 < vertices.length; i++) {
    const [ax, ay] = vertices[i]!;
    const [bx, by] = vertices[i + 1]!;
    const steps = Math.max(1, Math.round(Math.hypot(bx - ax, by - ay) / spacing));
    for (let k = 0; k < steps; k++)
      sample(ax + ((bx - ax) * k) / steps, ay + ((by - ay) * k) / steps);
  }
  const [lx, ly] = vertices[vertices.length - 1]!;
  sample(lx, ly);
  return out;
}

const ZIGZAG: readonly Vertex[] = Array.from({ length: 9 }, (_, i) => [i * 30, i % 2 ? 0 : 40]);
const RECTANGLE: readonly Vertex[] = [
  [0, 0],
  [200, 0],
  [200, 120],
  [0, 120],
  [0, 2],
];

const FIXTURES: Readonly<Record<string, StrokePoint[]>> = {
  zigzag: drawn(ZIGZAG, 2),
  rectangle: drawn(RECTANGLE, 2),
  // A fast pen: one sample per vertex, 16 ms apart.
  "9-sample zigzag": ZIGZAG.map(([x, y], i) =>
    point(x, y, { pressure: PEN_PRESSURE, timestamp: i * 16 }),
  ),
};

const BRUSHES = [...DEFAULT_BRUSH_PRESETS, BALLPOINT_FALLBACK_PRESET].filter(
  (b) => b.kind !== "eraser",
);

interface Cell {
  readonly fixture: string;
  readonly kind: string;
  readonly zoom: number;
}

function screenDistances(): { cell: Cell; px: number }[] {
  const cells: Cell[] = [];
  const cases: unknown[] = [];
  for (const [fixture, points] of Object.entries(FIXTURES)) {
    for (const brush of BRUSHES) {
      const stroke = makeStroke({ points, brush, pointerType: "pen" });
      for (const zoom of ZOOMS) {
        const geometry = prepareStrokeGeometry(stroke, zoom, { isFinal: true });
        // Sampled finely enough that a distance comes out at most 0.05 screen px low.
        const step = 0.1 / zoom;
        if (isCenterlineKind(brush.kind)) {
          const line = (ps: readonly StrokePoint[]) => ps.map((p) => [p.x, p.y]);
          cases.push({ shape: "line", a: line(geometry.centerline!), b: line(points), step });
        } else {
          const asDrawn = buildStrokeOutline(points, brush, 1, {
            pointerType: "pen",
            pressureSamples: points,
            isFinal: true,
          });
          cases.push({ shape: "outline", a: geometry.outline, b: asDrawn, step });
        }
        cells.push({ fixture, kind: brush.kind, zoom });
      }
    }
  }
  const file = join(scratchDir("velto-shapes-"), "cases.json");
  writeFileSync(file, JSON.stringify(cases));
  const world = JSON.parse(execFileSync(PYTHON, [ORACLE, file], { encoding: "utf8" })) as number[];
  return cells.map((cell, i) => ({ cell, px: world[i]! * cell.zoom }));
}

describe("stroke shapes at every zoom", () => {
  it("stay within one screen pixel of the stroke as drawn, for every brush", () => {
    const measured = screenDistances();
    expect(measured).toHaveLength(Object.keys(FIXTURES).length * BRUSHES.length * ZOOMS.length);
    const beyond = measured.filter((m) => !(m.px <= 1));
    expect(beyond).toEqual([]);
  }, 120_000);

  it("counts every vertex of sparse samples as its own corner", () => {
    const corners = (ps: readonly StrokePoint[]) =>
      [...detectCorners(ps, SMOOTHING_CORNERS)].flatMap((c, i) => (c ? [i] : []));
    expect(corners(FIXTURES["9-sample zigzag"]!)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    const square = RECTANGLE.map(([x, y], i) => point(x, y, { timestamp: i * 16 }));
    expect(corners(square)).toEqual([1, 2, 3]);
    // Dense samples still give one corner per turn.
    const dense = FIXTURES.rectangle!;
    expect(corners(dense).map((i) => [dense[i]!.x, dense[i]!.y])).toEqual([
      [200, 0],
      [200, 120],
      [0, 120],
    ]);
  });
});
