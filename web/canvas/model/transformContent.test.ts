import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { itemCorners, type Note, type PageFrame } from "../../core/boardContent";
import type { Point, Stroke, StrokeShape } from "../../core/stroke";
import {
  applyTransform,
  composeTransforms,
  flipAbout,
  mappedEllipse,
  pointInPolygon,
  polygonAreaInBox,
  polygonsMeet,
  rotateAbout,
  scaleAbout,
  snapRotation,
  translation,
  type Transform,
} from "../../core/transform";
import { GEL, makeStroke, point } from "../../ink/testdata/strokeFixture";
import { applyTransformToContent, transformStrokeShape } from "./transformContent";
import { scratchDir } from "../../tests/scratchDir";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const ORACLE = fileURLToPath(new URL("./testdata/geometry_oracle.py", import.meta.url));

function oracle<T>(cases: readonly object[]): T[] {
  const file = join(scratchDir("velto-geometry-"), "cases.json");
  writeFileSync(file, JSON.stringify(cases));
  return JSON.parse(execFileSync(PYTHON, [ORACLE, file], { encoding: "utf8" })) as T[];
}

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const deg = (d: number) => (d * Math.PI) / 180;

describe("snapRotation", () => {
  it.each([
    [88, false, 90, true],
    [80, false, 80, false],
    [80, true, 75, true],
    [-2, false, 0, true],
    [-93, false, -90, true],
    [7, true, 0, true],
  ])("%d° (fine %s) → %d° (snapped %s)", (input, fine, degrees, snapped) => {
    const r = snapRotation(deg(input), fine);
    expect(r.degrees).toBeCloseTo(degrees, 9);
    expect(r.radians).toBeCloseTo(deg(degrees), 9);
    expect(r.snapped).toBe(snapped);
    expect(Object.is(r.degrees, -0)).toBe(false);
  });
});

describe("the transform helpers", () => {
  const p = { x: 30, y: -12 };
  it.each<[string, Transform, Point, Point]>([
    ["translation", translation(5, -3), { x: 1, y: 1 }, { x: 6, y: -2 }],
    ["scaleAbout keeps its point", scaleAbout(p, 3, 0.5), p, p],
    ["scaleAbout", scaleAbout({ x: 0, y: 0 }, 2, 3), { x: 1, y: 1 }, { x: 2, y: 3 }],
    ["rotateAbout keeps its point", rotateAbout(p, 1.1), p, p],
    [
      "rotateAbout a quarter",
      rotateAbout({ x: 0, y: 0 }, Math.PI / 2),
      { x: 1, y: 0 },
      { x: 0, y: 1 },
    ],
    ["flip horizontal", flipAbout({ x: 10, y: 0 }, "horizontal"), { x: 12, y: 7 }, { x: 8, y: 7 }],
    ["flip vertical", flipAbout({ x: 0, y: 10 }, "vertical"), { x: 12, y: 7 }, { x: 12, y: 13 }],
  ])("%s", (_name, t, from, to) => {
    const got = applyTransform(t, from);
    expect(got.x).toBeCloseTo(to.x, 9);
    expect(got.y).toBeCloseTo(to.y, 9);
  });

  it("composes A after B", () => {
    const A = translation(10, 0);
    const B = scaleAbout({ x: 0, y: 0 }, 2);
    expect(applyTransform(composeTransforms(A, B), { x: 1, y: 1 })).toEqual({ x: 12, y: 2 });
  });
});

describe("the ellipse a transform makes, against numpy's SVD", () => {
  const rand = rng(7);
  const cases = Array.from({ length: 40 }, () => ({
    m: [
      [rand() * 4 - 2, rand() * 4 - 2],
      [rand() * 4 - 2, rand() * 4 - 2],
    ],
    rx: 1 + rand() * 50,
    ry: 1 + rand() * 50,
    angle: rand() * 6 - 3,
  }));
  const expected = oracle<[number, number, number]>(cases.map((c) => ({ op: "ellipse", ...c })));
  it.each(cases.map((c, i) => [i, c, expected[i]!] as const))(
    "case %d",
    (_i, c, [major, minor, angle]) => {
      const t = { a: c.m[0]![0]!, c: c.m[0]![1]!, b: c.m[1]![0]!, d: c.m[1]![1]!, e: 0, f: 0 };
      const got = mappedEllipse(t, c.rx, c.ry, c.angle);
      expect(got.rx).toBeCloseTo(major, 6);
      expect(got.ry).toBeCloseTo(minor, 6);
      // An axis direction is defined up to a half turn.
      const diff = Math.abs(Math.sin(got.angle - angle));
      if (major - minor > 1e-3) expect(diff).toBeLessThan(1e-6);
    },
  );
});

describe("the polygon predicates, against shapely", () => {
  /** A simple polygon: n ≥ 4 vertices around a centre, no gap between angles reaching a half turn. */
  function polygon(rand: () => number, cx: number, cy: number, n: number): Point[] {
    return Array.from({ length: n }, (_, i) => {
      const a = ((i + rand() * 0.8) * 2 * Math.PI) / n;
      const r = 10 + rand() * 40;
      return { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) };
    });
  }
  const xy = (ps: readonly Point[]) => ps.map((p) => [p.x, p.y]);
  const rand = rng(2024);
  const cases = Array.from({ length: 60 }, () => {
    const poly = polygon(rand, 50, 50, 4 + Math.floor(rand() * 9));
    const other = polygon(rand, rand() * 140 - 20, rand() * 140 - 20, 4 + Math.floor(rand() * 6));
    const line = Array.from({ length: 1 + Math.floor(rand() * 5) }, () => ({
      x: rand() * 140 - 20,
      y: rand() * 140 - 20,
    }));
    const pt = { x: rand() * 120 - 10, y: rand() * 120 - 10 };
    const x0 = rand() * 100 - 10;
    const y0 = rand() * 100 - 10;
    const box = { minX: x0, minY: y0, maxX: x0 + rand() * 60, maxY: y0 + rand() * 60 };
    return { poly, other, line, pt, box };
  });
  const asked = cases.flatMap((c) => [
    { op: "contains", polygon: xy(c.poly), point: [c.pt.x, c.pt.y] },
    { op: "area", polygon: xy(c.poly), box: [c.box.minX, c.box.minY, c.box.maxX, c.box.maxY] },
    { op: "meets", a: xy(c.other), b: xy(c.poly), closed: true },
    { op: "meets", a: xy(c.line), b: xy(c.poly), closed: false },
  ]);
  const answers = oracle<boolean | number>(asked);
  const rows = cases.map((c, i) => [i, c, answers.slice(i * 4, i * 4 + 4)] as const);

  it.each(rows)("polygon %d", (_i, c, [inside, area, meetsClosed, meetsOpen]) => {
    expect(pointInPolygon(c.pt, c.poly)).toBe(inside);
    expect(polygonAreaInBox(c.poly, c.box)).toBeCloseTo(area as number, 6);
    expect(polygonsMeet(c.other, c.poly, true)).toBe(meetsClosed);
    expect(polygonsMeet(c.line, c.poly, false)).toBe(meetsOpen);
  });

  it("checks both outcomes of each predicate", () => {
    for (let k = 0; k < 4; k++) {
      if (k === 1) continue;
      const seen = new Set(rows.map((r) => r[2][k]));
      expect(seen.size).toBe(2);
    }
  });

  it("has no area for fewer than three points or an empty box", () => {
    const tri = [point(0, 0), point(10, 0), point(0, 10)];
    expect(polygonAreaInBox(tri.slice(0, 2), { minX: 0, minY: 0, maxX: 10, maxY: 10 })).toBe(0);
    expect(polygonAreaInBox(tri, { minX: 5, minY: 0, maxX: 5, maxY: 10 })).toBe(0);
  });
});

const note = (over: Partial<Note> = {}): Note => ({
  id: "n1",
  targetId: "board:t",
  x: 0,
  y: 0,
  width: 100,
  height: 50,
  content: "",
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
  ...over,
});

describe("applyTransformToContent", () => {
  it("rotates a note by 90° and then scales it ×2 in x: no skew, the height doubles", () => {
    const centre = { x: 50, y: 25 };
    const [turned] = applyTransformToContent(
      { notes: [note()] },
      rotateAbout(centre, Math.PI / 2),
    ).notes;
    const [scaled] = applyTransformToContent(
      { notes: [turned!] },
      scaleAbout(centre, 2, 1),
      false,
      777,
    ).notes;
    expect(scaled!.skew).toBeCloseTo(0, 9);
    expect(scaled!.width).toBeCloseTo(100, 9);
    expect(scaled!.height).toBeCloseTo(100, 9);
    expect(scaled!.rotation).toBeCloseTo(Math.PI / 2, 9);
    expect(scaled!.updatedAt).toBe(777);
    // Its corners are the old corners under both transforms.
    const both = composeTransforms(scaleAbout(centre, 2, 1), rotateAbout(centre, Math.PI / 2));
    const want = itemCorners(note()).map((p) => applyTransform(both, p));
    itemCorners(scaled!).forEach((p, i) => {
      expect(p.x).toBeCloseTo(want[i]!.x, 9);
      expect(p.y).toBeCloseTo(want[i]!.y, 9);
    });
  });

  it("a sheared scale gives a skewed note whose corners follow the transform", () => {
    const t: Transform = { a: 1.5, b: 0.3, c: 0.4, d: 0.8, e: 5, f: -7 };
    const [moved] = applyTransformToContent({ notes: [note({ rotation: 0.3 })] }, t).notes;
    const want = itemCorners(note({ rotation: 0.3 })).map((p) => applyTransform(t, p));
    itemCorners(moved!).forEach((p, i) => {
      expect(p.x).toBeCloseTo(want[i]!.x, 9);
      expect(p.y).toBeCloseTo(want[i]!.y, 9);
    });
  });

  it("a mirrored note keeps positive width and height", () => {
    const [flipped] = applyTransformToContent(
      { notes: [note()] },
      flipAbout({ x: 50, y: 0 }, "horizontal"),
    ).notes;
    expect(flipped!.width).toBeCloseTo(100, 9);
    expect(flipped!.height).toBeCloseTo(50, 9);
  });

  const wavy = (): Stroke => ({
    ...makeStroke({
      id: "w",
      points: [point(0, 0), point(10, 4), point(20, 0)],
      brush: { ...GEL, size: 4 },
    }),
    cluster_id: "c1",
    transcription: { text: "x" },
  });

  it.each([
    [false, 8],
    [true, 4],
  ])("200 %% doubles the brush size unless the width is locked (locked %s)", (locked, size) => {
    const [s] = applyTransformToContent(
      { strokes: [wavy()] },
      scaleAbout({ x: 0, y: 0 }, 2),
      !locked,
    ).strokes;
    expect(s!.brush.size).toBe(size);
    expect(s!.points[1]).toMatchObject({ x: 20, y: 8 });
    expect(s!.cluster_id).toBeNull();
    expect(s!.transcription).toBeUndefined();
    expect(s!.dirty).toBe(true);
    expect(s!.bbox.maxX).toBeGreaterThan(40);
  });

  const rect: StrokeShape = {
    kind: "rect",
    x1: 0,
    y1: 0,
    x2: 40,
    y2: 20,
    fillMode: "stroke",
    strokeColor: "#000000",
    fillColor: "#000000",
    strokeWidth: 1,
    opacity: 1,
  };

  it.each([
    [0.1, 0.25],
    [0.5, 0.5],
    [3, 3],
  ])("scales a shape's width by %d, never below 0.25", (factor, width) => {
    const shape = transformStrokeShape(rect, scaleAbout({ x: 0, y: 0 }, factor), factor, true);
    expect(shape.strokeWidth).toBeCloseTo(width, 9);
  });

  it("turns a rectangle's axes with the transform and keeps its corners", () => {
    const t = rotateAbout({ x: 20, y: 10 }, 0.7);
    const shape = transformStrokeShape(rect, t, 1, false);
    expect(shape.rotation).toBeCloseTo(0.7, 9);
    expect(Math.abs(shape.x2 - shape.x1)).toBeCloseTo(40, 9);
    expect(Math.abs(shape.y2 - shape.y1)).toBeCloseTo(20, 9);
  });

  it("an ellipse shape takes the mapped ellipse's axes", () => {
    const ellipse = { ...rect, kind: "ellipse" as const };
    const shape = transformStrokeShape(ellipse, scaleAbout({ x: 20, y: 10 }, 1, 3), 1, false);
    expect(Math.abs(shape.x2 - shape.x1) / 2).toBeCloseTo(30, 6);
    expect(Math.abs(shape.y2 - shape.y1) / 2).toBeCloseTo(20, 6);
  });

  it("moves a page frame by a translation and unskews it otherwise", () => {
    const frame: PageFrame = {
      id: "f",
      targetId: "board:t",
      createdAt: 1,
      docId: "d",
      page: 1,
      x: 0,
      y: 0,
      w: 100,
      h: 200,
      z: 3,
    };
    expect(
      applyTransformToContent({ pageFrames: [frame] }, translation(5, 6)).pageFrames[0],
    ).toMatchObject({
      x: 5,
      y: 6,
      w: 100,
      h: 200,
    });
    const [scaled] = applyTransformToContent(
      { pageFrames: [frame] },
      scaleAbout({ x: 0, y: 0 }, 2),
    ).pageFrames;
    expect(scaled).toMatchObject({ w: 200, h: 400, z: 3 });
  });
});
