import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  decodeCompactPoints,
  encodeCompactPoints,
  isCompactPoints,
  strokeFromWire,
  strokeToWire,
  withSampleDefaults,
  type CompactPoints,
} from "./compactPoints";
import { makeStroke, point } from "./testdata/strokeFixture";
import type { StrokePoint } from "../core/stroke";

describe("encodeCompactPoints", () => {
  it.each([
    {
      name: "one point rounds half up in hundredths and whole ms",
      points: [point(12.344, -7.125, { pressure: 0.2, timestamp: 1000.6 })],
      compact: { v: 1, x0: 1234, y0: -712, t0: 1001, d: [0, 0, 200, 0] },
    },
    {
      name: "deltas between rounded values",
      points: [point(0, 0, { timestamp: 10 }), point(0.5, 0, { timestamp: 26.4 })],
      compact: { v: 1, x0: 0, y0: 0, t0: 10, d: [0, 0, 500, 0, 50, 0, 500, 16] },
    },
    {
      name: "a missing pressure is 500",
      points: [{ x: 1, y: 1, tiltX: 0, tiltY: 0, timestamp: 0 } as unknown as StrokePoint],
      compact: { v: 1, x0: 100, y0: 100, t0: 0, d: [0, 0, 500, 0] },
    },
    {
      name: "a tilt that rounds to zero writes no tilt array",
      points: [point(0, 0, { tiltX: 0.04, tiltY: -0.04 })],
      compact: { v: 1, x0: 0, y0: 0, t0: 0, d: [0, 0, 500, 0] },
    },
    {
      name: "tilts are absolute",
      points: [point(0, 0, { tiltX: 10, tiltY: 10 }), point(1, 1, { tiltX: 10, tiltY: 10 })],
      compact: {
        v: 1,
        x0: 0,
        y0: 0,
        t0: 0,
        d: [0, 0, 500, 0, 100, 100, 500, 0],
        tilt: [100, 100, 100, 100],
      },
    },
    {
      name: "no points",
      points: [],
      compact: { v: 1, x0: 0, y0: 0, t0: 0, d: [] },
    },
  ])("$name", ({ points, compact }) => {
    expect(encodeCompactPoints(points)).toEqual(compact);
  });

  it("decodes the one-point row back to the rounded sample", () => {
    const [p] = decodeCompactPoints({ v: 1, x0: 1234, y0: -712, t0: 1001, d: [0, 0, 200, 0] });
    expect(p).toEqual({ x: 12.34, y: -7.12, pressure: 0.2, tiltX: 0, tiltY: 0, timestamp: 1001 });
  });
});

// A seeded generator keeps failures reproducible.
function lcg(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function randomStroke(rnd: () => number): StrokePoint[] {
  const n = 1 + Math.floor(rnd() * 200);
  let x = (rnd() - 0.5) * 1e5;
  let y = (rnd() - 0.5) * 1e5;
  let t = rnd() * 1e7;
  return Array.from({ length: n }, () => {
    x += (rnd() - 0.5) * 40;
    y += (rnd() - 0.5) * 40;
    t += rnd() * 30;
    const tilted = rnd() < 0.5;
    return {
      x,
      y,
      pressure: rnd(),
      tiltX: tilted ? (rnd() - 0.5) * 180 : 0,
      tiltY: tilted ? (rnd() - 0.5) * 180 : 0,
      timestamp: t,
    };
  });
}

describe("round trip", () => {
  it.each([1, 2, 3, 42, 2026])("decode(encode(p)) is the rounded p exactly (seed %i)", (seed) => {
    const rnd = lcg(seed);
    for (let run = 0; run < 40; run++) {
      const points = randomStroke(rnd);
      const compact = JSON.parse(JSON.stringify(encodeCompactPoints(points))) as CompactPoints;
      expect(isCompactPoints(compact)).toBe(true);
      expect(compact.d.every(Number.isInteger)).toBe(true);
      const rounded = points.map((p) => ({
        x: Math.round(p.x * 100) / 100,
        y: Math.round(p.y * 100) / 100,
        pressure: Math.round(p.pressure * 1000) / 1000,
        tiltX: Math.round(p.tiltX * 10) / 10 || 0,
        tiltY: Math.round(p.tiltY * 10) / 10 || 0,
        timestamp: Math.round(p.timestamp),
      }));
      expect(decodeCompactPoints(compact)).toEqual(rounded);
    }
  });
});

describe("isCompactPoints and decodeCompactPoints on damaged records", () => {
  const base = { v: 1, x0: 0, y0: 0, t0: 0, d: [0, 0, 500, 0] };
  it.each([
    { name: "d of length 6", value: { ...base, d: [0, 0, 500, 0, 1, 1] }, decodes: 0 },
    { name: "tilt of the wrong length", value: { ...base, tilt: [1, 2, 3] }, decodes: 1 },
    { name: "version 2", value: { ...base, v: 2 }, decodes: 0 },
    { name: "non-finite x0", value: { ...base, x0: Number.NaN }, decodes: 1 },
    { name: "a string inside d", value: { ...base, d: [0, 0, "500", 0] }, decodes: 1 },
    { name: "an array", value: [1, 0, 0, 0], decodes: 0 },
  ])("$name is rejected", ({ value, decodes }) => {
    expect(isCompactPoints(value)).toBe(false);
    // The reader alone only refuses what it cannot walk; the validator is the gate.
    expect(decodeCompactPoints(value as unknown as CompactPoints)).toHaveLength(decodes);
  });

  it("accepts values that are not integers", () => {
    expect(isCompactPoints({ ...base, x0: 0.5, d: [0.25, 0, 500, 0], tilt: [0, 0] })).toBe(true);
  });
});

describe("an independent Python decoder", () => {
  it("agrees with this reader on every fixture case", () => {
    const here = fileURLToPath(new URL("./testdata/", import.meta.url));
    const fixture = `${here}compact-points.json`;
    const cases = JSON.parse(readFileSync(fixture, "utf8")) as { name: string; compact: unknown }[];
    const python = JSON.parse(
      execFileSync("python3", [`${here}decode_compact.py`, fixture], { encoding: "utf8" }),
    ) as { name: string; points: StrokePoint[] | null }[];
    const ours = cases.map((c) => ({
      name: c.name,
      points: isCompactPoints(c.compact) ? decodeCompactPoints(c.compact) : null,
    }));
    expect(python).toEqual(ours);
    expect(ours.filter((c) => c.points === null).length).toBeGreaterThanOrEqual(5);
    expect(ours.find((c) => c.name === "random with tilt")?.points).toHaveLength(60);
  });
});

describe("strokeToWire / strokeFromWire", () => {
  it("a stroke with no points passes unchanged", () => {
    const empty = makeStroke({ points: [] });
    expect(strokeToWire(empty)).toBe(empty);
    expect(strokeFromWire(JSON.parse(JSON.stringify(empty)))).toEqual(empty);
  });

  it("round-trips a stroke through JSON, keeping fields it does not know", () => {
    const stroke = { ...makeStroke(), externalOrigin: "import" };
    const wire = JSON.parse(JSON.stringify(strokeToWire(stroke)));
    expect(wire.points).toBeUndefined();
    expect(isCompactPoints(wire.compactPoints)).toBe(true);
    const back = strokeFromWire(wire);
    expect(back).toEqual(stroke);
    expect(back).not.toHaveProperty("compactPoints");
  });

  it("non-empty points win and the compact copy is dropped whatever it holds", () => {
    const stroke = makeStroke();
    const back = strokeFromWire({ ...stroke, compactPoints: { v: 9, junk: true } });
    expect(back?.points).toEqual(stroke.points);
    expect(back).not.toHaveProperty("compactPoints");
  });

  it.each([
    { name: "d of length 6", compact: { v: 1, x0: 0, y0: 0, t0: 0, d: [0, 0, 500, 0, 1, 1] } },
    { name: "tilt of the wrong length", compact: { v: 1, x0: 0, y0: 0, t0: 0, d: [], tilt: [0] } },
    { name: "not a record", compact: "0,0,500,0" },
  ])("a record whose compact points are bad ($name) is refused, not emptied", ({ compact }) => {
    const { points: _points, ...rest } = makeStroke();
    expect(strokeFromWire({ ...rest, compactPoints: compact })).toBeNull();
    expect(strokeFromWire({ ...rest, points: [], compactPoints: compact })).toBeNull();
  });

  it("applies the stroke rules to what it decoded", () => {
    const wire = strokeToWire(makeStroke());
    expect(strokeFromWire({ ...wire, layerId: 7 })).toBeNull();
    expect(
      strokeFromWire({ ...wire, brush: { ...makeStroke().brush, kind: "crayon" } }),
    ).toBeNull();
    expect(strokeFromWire(null)).toBeNull();
  });
});

describe("samples a codec left fields out of", () => {
  const stroke = (points: unknown[]) => ({ ...makeStroke(), compactPoints: undefined, points });

  it("keeps a stroke from a pen without tilt, pressure or time, filled as the compact form fills them", () => {
    const sparse = [
      { x: 1, y: 2 },
      { x: 3, y: 4, pressure: 0.8, timestamp: 16 },
      { x: 5, y: 6 },
    ];
    // As it came, the whole stroke would be refused.
    expect(strokeFromWire(stroke(sparse))).toBeNull();
    expect(strokeFromWire(stroke(withSampleDefaults(sparse) as unknown[]))?.points).toEqual([
      { x: 1, y: 2, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
      { x: 3, y: 4, pressure: 0.8, tiltX: 0, tiltY: 0, timestamp: 16 },
      { x: 5, y: 6, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 16 },
    ]);
  });

  it.each([
    ["an infinite x", [{ x: Number.POSITIVE_INFINITY, y: 0 }]],
    ["a missing y", [{ x: 0 }]],
    ["a string pressure", [{ x: 0, y: 0, pressure: "0.5" }]],
    ["a tilt of NaN", [{ x: 0, y: 0, tiltX: Number.NaN }]],
  ])("still refuses %s", (_, points) => {
    const filled = withSampleDefaults(points) as unknown[];
    expect(strokeFromWire(stroke(filled))).toBeNull();
  });
});
