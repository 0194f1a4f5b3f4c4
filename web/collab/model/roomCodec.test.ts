import { execFileSync } from "node:child_process";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { encodeCompactPoints } from "../../ink/compactPoints";
import type { SyncOp } from "../../sync/model/ops";
import {
  decodeRoomOp,
  encodeRoomOpMessage,
  STROKE_MESSAGE_BUDGET,
  utf8ByteLength,
} from "./roomCodec";

type P = Record<string, number | null | undefined>;

const strokePut = (points: unknown, extra: Record<string, unknown> = {}): SyncOp => ({
  opId: "0000000000000001-a",
  documentId: "doc-1",
  collection: "strokes",
  entityId: "s1",
  timestamp: 1,
  action: "put",
  value: { id: "s1", targetId: "canvas:doc-1", ...extra, points },
});

function sent(text: string | undefined): SyncOp {
  expect(text).toBeTypeOf("string");
  const message = JSON.parse(text!) as { type: string; op: SyncOp };
  expect(message.type).toBe("op");
  return message.op;
}
const valueOf = (op: SyncOp) => op.value as Record<string, unknown> & { points: unknown };
const d1Of = (op: SyncOp) => (valueOf(op).points as { d1: (number | null)[] }).d1;
const decodedPoints = (text: string | undefined) =>
  valueOf(decodeRoomOp(sent(text))!).points as P[];

/** Points whose x in hundredths is their index; the other fields never change. */
const indexedPoints = (n: number): P[] =>
  Array.from({ length: n }, (_, i) => ({
    x: i / 100,
    y: 0,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timestamp: 0,
  }));
const carriedIndexes = (text: string | undefined) =>
  decodedPoints(text).map((p) => Math.round(p.x! * 100));
const expectedIndexes = (n: number, step: number) => {
  const out: number[] = [];
  for (let i = 0; i < n - 1; i += step) out.push(i);
  return [...out, n - 1];
};

function pythonUtf8Length(text: string): number {
  const out = execFileSync("python3", ["-c", "import sys; print(len(sys.stdin.read().encode()))"], {
    input: text,
    encoding: "utf8",
    env: { ...process.env, PYTHONIOENCODING: "utf-8", PYTHONUTF8: "1" },
  });
  return Number(out.trim());
}

describe("encodeRoomOpMessage thinning", () => {
  it("carries every third point of a 12,000-point stroke, then doubles the step", () => {
    const points = indexedPoints(12_000);
    expect(carriedIndexes(encodeRoomOpMessage(strokePut(points), true))).toEqual(
      expectedIndexes(12_000, 3),
    );
    // 30,000 bytes of title leave no room for 4,001 points; 2,001 fit.
    const heavy = strokePut(points, { title: "a".repeat(30_000) });
    expect(carriedIndexes(encodeRoomOpMessage(heavy, true))).toEqual(expectedIndexes(12_000, 6));
  });

  it.each([
    ["two points", indexedPoints(2)],
    ["one point", indexedPoints(1)],
  ])("gives nothing for %s that cannot fit", (_, points) => {
    const op = strokePut(points, { title: "a".repeat(70_000) });
    expect(encodeRoomOpMessage(op, true)).toBeUndefined();
    expect(encodeRoomOpMessage(op, false)).toBeUndefined();
  });

  it("measures the budget in UTF-8 bytes, as Python counts them", () => {
    // 15,000 Chinese characters are 45,000 bytes but only 15,000 characters.
    const title = "协作笔记".repeat(3_750) + "😀";
    const points = indexedPoints(2_000);
    const text = encodeRoomOpMessage(strokePut(points, { title }), true)!;
    expect(text.length).toBeLessThan(STROKE_MESSAGE_BUDGET);
    const bytes = pythonUtf8Length(text);
    expect(utf8ByteLength(text)).toBe(bytes);
    expect(bytes).toBeLessThanOrEqual(STROKE_MESSAGE_BUDGET);
    // All 2,000 points fit by characters; by bytes only every second one does.
    expect(carriedIndexes(text)).toEqual(expectedIndexes(2_000, 2));
    expect(utf8ByteLength("a\u00e9\u4e2d\ud83d\ude00\ud800")).toBe(
      pythonUtf8Length("a\u00e9\u4e2d\ud83d\ude00") + 3,
    );
  });
});

describe("encodeRoomOpMessage d1", () => {
  it("rounds halves toward positive infinity", () => {
    const d1 = d1Of(sent(encodeRoomOpMessage(strokePut([{ x: 0.125, y: -0.125 }]), true)));
    expect(d1).toEqual([13, -12, null, null, null, null]);
  });

  it("writes missing pressures as null and keeps the running value", () => {
    const points = [
      { x: 1, y: 1, pressure: 0.5 },
      { x: 1, y: 1 },
      { x: 1, y: 1, pressure: 0.75 },
    ];
    const text = encodeRoomOpMessage(strokePut(points), true);
    expect(d1Of(sent(text)).filter((_, i) => i % 6 === 2)).toEqual([500, null, 250]);
    expect(decodedPoints(text).map((p) => p.pressure)).toEqual([0.5, undefined, 0.75]);
    expect("pressure" in decodedPoints(text)[1]!).toBe(false);
  });

  it("leaves out points without a finite position before thinning, in both forms", () => {
    const points = [
      { x: 1, y: 2, pressure: 0.5 },
      { x: Number.POSITIVE_INFINITY, y: 2 },
      { x: 3, y: Number.NaN },
      { y: 4 },
      { x: 5, y: 6, pressure: 0.25 },
    ];
    for (const compact of [true, false]) {
      const text = encodeRoomOpMessage(strokePut(points), compact);
      expect(text).not.toContain("null,null,null,null,null");
      const got = decodedPoints(text).map((p) => [p.x, p.y]);
      expect(got).toEqual([
        [1, 2],
        [5, 6],
      ]);
    }
  });

  it("falls back to plain points when a value cannot be carried as a safe integer", () => {
    const points = [
      { x: 1, y: 1, pressure: 0.5 },
      { x: 2, y: 2, pressure: 1e300 },
    ];
    const op = sent(encodeRoomOpMessage(strokePut(points), true));
    expect(valueOf(op).points).toEqual(points);
  });

  it("expands compact points and drops compactPoints from the record", () => {
    const points = indexedPoints(5).map((p) => ({ ...p, timestamp: 1000 }));
    const op = strokePut(undefined, { compactPoints: encodeCompactPoints(points as never) });
    delete (op.value as Record<string, unknown>).points;
    const text = encodeRoomOpMessage(op, true);
    expect(valueOf(sent(text))).not.toHaveProperty("compactPoints");
    expect(decodedPoints(text).map((p) => p.x)).toEqual([0, 0.01, 0.02, 0.03, 0.04]);
    expect(decodedPoints(text)[0]!.timestamp).toBe(1000);
  });
});

describe("operations other than stroke puts", () => {
  const others: SyncOp[] = [
    { ...strokePut([]), collection: "notes", value: { id: "s1", points: { d1: "x" } } },
    { ...strokePut([]), action: "patch", value: { id: "s1", points: { d1: 7 } } },
    { ...strokePut([]), action: "delete", value: undefined },
  ];
  it.each(others.map((op) => [`${op.collection} ${op.action}`, op] as const))(
    "pass through both directions unchanged: %s",
    (_, op) => {
      expect(JSON.parse(encodeRoomOpMessage(op, true)!)).toEqual(
        JSON.parse(JSON.stringify({ type: "op", op })),
      );
      expect(decodeRoomOp(op)).toBe(op);
    },
  );

  it("passes a stroke put with plain points unchanged on receipt", () => {
    const op = strokePut([{ x: 1, y: 2 }]);
    expect(decodeRoomOp(op)).toBe(op);
  });
});

describe("decodeRoomOp malformed d1", () => {
  const MAX = Number.MAX_SAFE_INTEGER;
  it.each([
    ["empty list", []],
    ["length 7", [1, 2, 3, 4, 5, 6, 7]],
    ["a string entry", [1, "2", null, null, null, null]],
    ["a null x", [null, 2, null, null, null, null]],
    ["a null y", [1, null, null, null, null, null]],
    ["a fraction", [1.5, 2, null, null, null, null]],
    ["an unsafe entry", [MAX + 2, 2, null, null, null, null]],
    ["a sum past safe", [MAX, 0, null, null, null, null, 1, 0, null, null, null, null]],
    ["not a list", "1,2,3,4,5,6"],
  ])("drops %s", (_, d1) => {
    expect(decodeRoomOp(strokePut({ d1 }))).toBeUndefined();
  });

  it("drops points that are neither a list nor a d1 object", () => {
    expect(decodeRoomOp(strokePut("points"))).toBeUndefined();
  });
});

describe("round trip", () => {
  const optional = (arb: fc.Arbitrary<number>) => fc.option(arb, { nil: undefined });
  const point = fc.record(
    {
      x: fc.double({ min: -1e6, max: 1e6, noNaN: true }),
      y: fc.double({ min: -1e6, max: 1e6, noNaN: true }),
      pressure: optional(fc.double({ min: 0, max: 1, noNaN: true })),
      tiltX: optional(fc.double({ min: -90, max: 90, noNaN: true })),
      tiltY: optional(fc.double({ min: -90, max: 90, noNaN: true })),
      timestamp: optional(fc.double({ min: 0, max: 1e10, noNaN: true })),
    },
    { requiredKeys: ["x", "y"] },
  );
  const TOLERANCE: Record<string, number> = {
    x: 0.01,
    y: 0.01,
    pressure: 0.001,
    tiltX: 0.1,
    tiltY: 0.1,
    timestamp: 0.1,
  };

  it("brings every point back within the carried precision", () => {
    fc.assert(
      fc.property(fc.array(point, { minLength: 1, maxLength: 400 }), (points) => {
        const got = decodedPoints(encodeRoomOpMessage(strokePut(points), true));
        expect(got).toHaveLength(points.length);
        got.forEach((p, i) => {
          const want = points[i] as P;
          for (const [field, tolerance] of Object.entries(TOLERANCE)) {
            const w = want[field];
            if (w === undefined || w === null) expect(p).not.toHaveProperty(field);
            else expect(Math.abs(p[field]! - w)).toBeLessThanOrEqual(tolerance / 2 + 1e-9);
          }
        });
      }),
      { numRuns: 200 },
    );
  });
});
