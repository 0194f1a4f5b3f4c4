import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { splitStrokeByEraser } from "./eraserSlice";
import { ellipseRing } from "./shapeSnapping";
import { strokeBounds } from "./strokeBounds";
import { GEL, makeStroke, point } from "./testdata/strokeFixture";
import type { Point, Stroke, StrokeShape } from "../core/stroke";
import { scratchDir } from "../tests/scratchDir";

// Debian's interpreter carries python3-shapely; a pyenv shim on PATH may not.
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const ORACLE = fileURLToPath(new URL("./testdata/erase_oracle.py", import.meta.url));

function shapelyPieces(
  cases: { stroke: number[][]; eraser: number[][]; radius: number }[],
): number[][][][] {
  const file = join(scratchDir("velto-erase-"), "cases.json");
  writeFileSync(file, JSON.stringify(cases));
  return JSON.parse(execFileSync(PYTHON, [ORACLE, file], { encoding: "utf8" })) as number[][][][];
}

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const ids = () => {
  let n = 0;
  return () => `piece-${++n}`;
};

const length = (ps: readonly Point[]) =>
  ps.reduce(
    (sum, p, i) => (i === 0 ? 0 : sum + Math.hypot(p.x - ps[i - 1]!.x, p.y - ps[i - 1]!.y)),
    0,
  );

describe("slicing against shapely", () => {
  // x-monotone strokes never cross themselves, so shapely's merged lines are exactly the kept runs
  const cases = [11, 23, 37, 41, 59, 61, 73, 89, 97, 101].map((seed) => {
    const rand = rng(seed);
    let x = 0;
    let y = 50;
    const stroke: Point[] = [];
    for (let i = 0; i < 40; i++) {
      x += 2 + rand() * 6;
      y += (rand() - 0.5) * 12;
      stroke.push({ x, y });
    }
    const eraser: Point[] = [];
    const count = 1 + Math.floor(rand() * 6);
    let ex = rand() * x;
    let ey = 50 + (rand() - 0.5) * 60;
    for (let i = 0; i < count; i++) {
      eraser.push({ x: ex, y: ey });
      ex += (rand() - 0.5) * 80;
      ey += (rand() - 0.5) * 80;
    }
    return { seed, stroke, eraser, radius: 3 + rand() * 12 };
  });
  const oracle = shapelyPieces(
    cases.map((c) => ({
      stroke: c.stroke.map((p) => [p.x, p.y]),
      eraser: c.eraser.map((p) => [p.x, p.y]),
      radius: c.radius,
    })),
  );

  it("exercises cuts, misses and whole erasures", () => {
    const counts = oracle.map((pieces) => pieces.length);
    expect(counts.filter((n) => n >= 2).length).toBeGreaterThanOrEqual(3);
    expect(counts.filter((n) => n === 1).length).toBeGreaterThanOrEqual(1);
  });

  it.each(cases.map((c, i) => [c.seed, c, oracle[i]!] as const))(
    "seed %d keeps what shapely keeps",
    (_seed, c, expected) => {
      const stroke = makeStroke({ points: c.stroke.map((p) => point(p.x, p.y)) });
      const got = splitStrokeByEraser(stroke, c.eraser, c.radius, { makeId: ids() });
      const sliver = Math.min(GEL.size, c.radius) * 0.25;
      const want = expected.filter(
        (piece) => length(piece.map(([x, y]) => ({ x: x!, y: y! }))) > sliver,
      );
      if (got.length === 1 && got[0] === stroke) {
        expect(want).toHaveLength(1);
        expect(length(stroke.points)).toBeCloseTo(
          length(want[0]!.map(([x, y]) => ({ x: x!, y: y! }))),
          6,
        );
        return;
      }
      expect(got.map((s) => s.points.length > 1)).not.toContain(false);
      const ends = (ps: readonly Point[]) => [ps[0]!, ps[ps.length - 1]!];
      const sorted = <T extends { x: number }>(list: T[]) => list.sort((a, b) => a.x - b.x);
      const ourEnds = sorted(got.flatMap((s) => ends(s.points)));
      const theirEnds = sorted(
        want.flatMap((piece) => ends(piece.map(([x, y]) => ({ x: x!, y: y! })))),
      );
      expect(ourEnds).toHaveLength(theirEnds.length);
      ourEnds.forEach((p, i) => {
        expect(Math.hypot(p.x - theirEnds[i]!.x, p.y - theirEnds[i]!.y)).toBeLessThan(0.05);
      });
      const ours = got.reduce((sum, s) => sum + length(s.points), 0);
      const theirs = want.reduce(
        (sum, piece) => sum + length(piece.map(([x, y]) => ({ x: x!, y: y! }))),
        0,
      );
      expect(ours).toBeCloseTo(theirs, 1);
    },
  );
});

describe("slicing", () => {
  const line = makeStroke({
    id: "orig",
    points: Array.from({ length: 11 }, (_, i) => point(i * 10, 0, { timestamp: i * 10 })),
    pointerType: "pen",
    cluster_id: "C4",
    transcription: { clusterId: "C4", text: "x" },
    transcriptionFingerprint: "f",
  });

  it("cuts a straight stroke into two new strokes ending r from the eraser's centre line", () => {
    const got = splitStrokeByEraser(
      line,
      [
        { x: 50, y: -30 },
        { x: 50, y: 30 },
      ],
      5,
      { makeId: ids(), now: 99 },
    );
    expect(got).toHaveLength(2);
    expect(got[0]!.points[got[0]!.points.length - 1]).toMatchObject({ x: 45, y: 0, timestamp: 45 });
    expect(got[1]!.points[0]).toMatchObject({ x: 55, y: 0, timestamp: 55 });
    for (const piece of got) {
      expect(piece.id).not.toBe("orig");
      expect(piece).toMatchObject({ dirty: true, updatedAt: 99, cluster_id: null });
      expect(piece.transcription).toBeUndefined();
      expect(piece.transcriptionFingerprint).toBeUndefined();
      // the painted extent, not the points' box grown by half the size
      expect(piece.bbox).toEqual(strokeBounds(piece));
      for (let i = 1; i < piece.points.length; i++) {
        const a = piece.points[i - 1]!;
        const b = piece.points[i]!;
        expect(Math.hypot(b.x - a.x, b.y - a.y)).toBeLessThanOrEqual(6 + 1e-9);
      }
    }
  });

  it.each([
    ["misses", [{ x: 50, y: 40 }], 5],
    ["has no points", [], 5],
    ["has a negative radius", [{ x: 50, y: 0 }], -1],
  ])("returns the very same stroke when the eraser %s", (_name, eraser, r) => {
    const got = splitStrokeByEraser(line, eraser, r);
    expect(got).toHaveLength(1);
    expect(got[0]).toBe(line);
  });

  it("drops a sliver shorter than a quarter of the smaller of size and radius", () => {
    // a bite leaving 0.5 units at the start (≤ 3.5 × 0.25) and the rest
    const got = splitStrokeByEraser(line, [{ x: 5.5, y: 0 }], 5, { makeId: ids() });
    expect(got).toHaveLength(1);
    expect(got[0]!.points[0]!.x).toBeCloseTo(10.5, 9);
  });

  it("cuts a ruler-snapped stroke along its straight line", () => {
    const wobbly = makeStroke({
      brush: { ...GEL, smoothing: 1 },
      points: [point(0, 0), point(30, 8), point(60, -8), point(100, 0)],
      rulerSnap: { start: { x: 0, y: 0 }, end: { x: 100, y: 0 } },
    });
    const got = splitStrokeByEraser(wobbly, [{ x: 30, y: 0 }], 4, { makeId: ids() });
    expect(got).toHaveLength(2);
    for (const piece of got) {
      expect(piece.points.every((p) => Math.abs(p.y) < 1e-9)).toBe(true);
      expect(piece.rulerSnap).toBeUndefined();
    }
  });

  const rect = (fillMode: StrokeShape["fillMode"]): Stroke =>
    makeStroke({
      points: [],
      shape: {
        kind: "rect",
        x1: 0,
        y1: 0,
        x2: 100,
        y2: 60,
        fillMode,
        strokeColor: "#000000",
        fillColor: "#000000",
        strokeWidth: 2,
        opacity: 1,
      },
    });

  it.each([
    ["a tap inside a filled rectangle", rect("fill"), [{ x: 50, y: 30 }]],
    ["touching the border of an unfilled rectangle", rect("stroke"), [{ x: 50, y: -3 }]],
  ])("erases the whole shape on %s", (_name, stroke, eraser) => {
    expect(splitStrokeByEraser(stroke, eraser, 4)).toEqual([]);
  });

  it("leaves one open arc when biting a snapped circle across its seam", () => {
    const circle = makeStroke({
      points: Array.from({ length: 20 }, (_, i) => point(i, 0, { timestamp: i })),
      snappedShape: {
        kind: "circle",
        points: ellipseRing({ x: 0, y: 0 }, 50, 50, 0),
        center: { x: 0, y: 0 },
        rx: 50,
        ry: 50,
        angle: 0,
      },
    });
    const got = splitStrokeByEraser(circle, [{ x: 0, y: 50 }], 6, { makeId: ids() });
    expect(got).toHaveLength(1);
    const arc = got[0]!;
    expect(arc.snappedShape).toBeUndefined();
    // the ring starts at angle 0, opposite the bite: the seam was joined
    expect(arc.points.some((p) => Math.abs(p.x - 50) < 1e-9 && Math.abs(p.y) < 1e-9)).toBe(true);
    const first = arc.points[0]!;
    const last = arc.points[arc.points.length - 1]!;
    expect(Math.hypot(first.x - last.x, first.y - last.y)).toBeGreaterThan(10);
    expect(length(arc.points)).toBeGreaterThan(2 * Math.PI * 50 * 0.9);
  });
});
