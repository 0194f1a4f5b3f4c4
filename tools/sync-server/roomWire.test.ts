// The room reads d1 points as the app's own codec writes and reads them: the
// same plain points for whatever the encoder makes, the same verdict on
// malformed lists.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { decodeRoomOp, encodeRoomOpMessage } from "../../web/collab/model/roomCodec";
import type { SyncOp } from "../../web/sync/model/ops";
import { d1ListOf, isWellFormedD1, plainOp } from "./roomWire";

const strokePut = (points: unknown): SyncOp =>
  ({
    opId: "0000000000000001-a",
    documentId: "ws",
    collection: "strokes",
    entityId: "s1",
    timestamp: 1,
    action: "put",
    value: { id: "s1", targetId: "board:ws", layerId: "base", points },
  }) as SyncOp;

describe("the room's d1 reading", () => {
  it("gives the points the app's decoder gives for anything the encoder writes", () => {
    const optional = (arb: fc.Arbitrary<number>) => fc.option(arb, { nil: undefined });
    const point = fc.record(
      {
        x: fc.double({ min: -1e6, max: 1e6, noNaN: true }),
        y: fc.double({ min: -1e6, max: 1e6, noNaN: true }),
        pressure: optional(fc.double({ min: 0, max: 1, noNaN: true })),
        tiltX: optional(fc.double({ min: -90, max: 90, noNaN: true })),
        tiltY: optional(fc.double({ min: -90, max: 90, noNaN: true })),
        timestamp: optional(fc.double({ min: 0, max: 1e9, noNaN: true })),
      },
      { requiredKeys: ["x", "y"] },
    );
    fc.assert(
      fc.property(fc.array(point, { minLength: 1, maxLength: 300 }), (points) => {
        const sent = JSON.parse(encodeRoomOpMessage(strokePut(points), true)!).op;
        expect(d1ListOf(sent)).toBeInstanceOf(Array);
        expect(plainOp(sent)).toEqual(decodeRoomOp(sent));
      }),
      { seed: 4611, numRuns: 200 },
    );
  });

  it.each([
    ["empty", []],
    ["seven entries", [1, 2, 3, 4, 5, 6, 7]],
    ["a string", [1, 2, "3", null, null, null]],
    ["a null x", [null, 2, 3, null, null, null]],
    ["a null y", [1, null, 3, null, null, null]],
    ["a fraction", [1, 2, 0.5, null, null, null]],
    [
      "a sum past the safe range",
      [Number.MAX_SAFE_INTEGER, 0, null, null, null, null, 1, 0, null, null, null, null],
    ],
    ["not a list", "abc"],
  ])("refuses %s as the app's decoder does", (_, list) => {
    const op = strokePut({ d1: list }) as unknown as Record<string, unknown>;
    expect(isWellFormedD1(d1ListOf(op))).toBe(false);
    expect(plainOp(op)).toBeNull();
    expect(decodeRoomOp(op as unknown as SyncOp)).toBeUndefined();
  });

  it("leaves other ops and plain points alone", () => {
    const plain = strokePut([{ x: 1, y: 2 }]) as unknown as Record<string, unknown>;
    const patch = { ...plain, action: "patch", value: { id: "s1", points: { d1: [] } } };
    const note = { ...plain, collection: "notes" };
    for (const op of [plain, patch, note]) {
      expect(d1ListOf(op)).toBeUndefined();
      expect(plainOp(op)).toBe(op);
    }
    expect(d1ListOf(strokePut({ other: 1 }) as never)).toBeNull();
  });
});
