// The room reads d1 points as the app's own codec writes and reads them: the
// same plain points for whatever the encoder makes, the same verdict on
// malformed lists.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { decodeRoomOp, encodeRoomOpMessage } from "../../web/collab/model/roomCodec";
import type { SyncOp } from "../../web/sync/model/ops";
import {
  d1ListOf,
  d1Points,
  isWellFormedD1,
  memberSpan,
  plainOp,
  relayedOpText,
  withPointsOnRead,
} from "./roomWire";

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

const RESERVED = ["authorUserId", "authorName", "via", "batchId", "cursor"];
const TAIL = { authorUserId: "acct-1", authorName: "房主", via: "gui", cursor: 7 };

/** What the room relays when it writes the op again: the reserved members replaced by the tail. */
function rewritten(op: Record<string, unknown>, tail: Record<string, unknown>, clientId: string) {
  const kept = Object.fromEntries(Object.entries(op).filter(([k]) => !RESERVED.includes(k)));
  return JSON.parse(JSON.stringify({ type: "op", op: { ...kept, ...tail }, clientId }));
}

describe("the relayed op text", () => {
  it("parses as the op written again would, however the sender laid out its message", () => {
    const op = fc.dictionary(
      fc.string().filter((k) => !RESERVED.includes(k)),
      fc.jsonValue(),
      { minKeys: 1 },
    );
    const extra = fc.dictionary(
      // Escaped top-level names leave the text to the room (a case below).
      fc.string().filter((k) => k !== "op" && JSON.stringify(k) === `"${k}"`),
      fc.jsonValue(),
    );
    fc.assert(
      fc.property(
        op,
        extra,
        fc.boolean(),
        fc.option(op, { nil: undefined }),
        fc.constantFrom("", " ", "\n\t "),
        (body, others, opFirst, earlier, space) => {
          // The text as some sender might write it: members in any order, spaced, an earlier "op" JSON.parse overrides.
          const members = Object.entries(others).map(
            ([k, v]) => `${JSON.stringify(k)}${space}:${space}${JSON.stringify(v)}`,
          );
          const own = `"op"${space}:${space}${JSON.stringify(body, null, space ? 1 : 0)}`;
          if (opFirst) members.unshift(own);
          else members.push(own);
          if (earlier) members.unshift(`"op":${JSON.stringify(earlier)}`);
          const message = `${space}{${space}${members.join(`${space},${space}`)}${space}}${space}`;
          const parsed = JSON.parse(message).op as Record<string, unknown>;
          const text = relayedOpText(message, parsed, TAIL, "c-1", RESERVED);
          expect(text).not.toBeNull();
          expect(JSON.parse(text!)).toEqual(rewritten(parsed, TAIL, "c-1"));
        },
      ),
      { seed: 4612, numRuns: 300 },
    );
  });

  it.each([
    ["the op names its author", '{"type":"op","op":{"opId":"a","authorUserId":"forged"}}'],
    ["the op sets its own cursor", '{"type":"op","op":{"opId":"a","cursor":99}}'],
    ["the op names a batch", '{"type":"op","op":{"opId":"a","batchId":"b"}}'],
    ["a member name is escaped", '{"type":"op","\\u006fp":{"opId":"a"}}'],
    ["the op is a list", '{"type":"op","op":[1,2]}'],
  ])("is left to the room to write whole when %s", (_, message) => {
    const op = JSON.parse(message).op ?? JSON.parse(message)["op"];
    expect(relayedOpText(message, op as never, TAIL, "c-1", RESERVED)).toBeNull();
  });

  it("finds the member JSON.parse keeps, past strings that look like structure", () => {
    const message = '{"a":"}\\"op\\":{","op":{"x":"{[\\""},"op" : {"y":[1,{"z":"]"}]} }';
    const span = memberSpan(message, "op")!;
    expect(JSON.parse(message.slice(span.start, span.end))).toEqual(JSON.parse(message).op);
    expect(memberSpan('{"other":1}', "op")).toBeNull();
  });
});

describe("points kept as d1 until read", () => {
  it("reads, spreads and writes out as the plain points", () => {
    const list = JSON.parse(
      encodeRoomOpMessage(
        strokePut([
          { x: 1, y: 2 },
          { x: 3.5, y: 4, pressure: 0.25 },
        ]),
        true,
      )!,
    ).op.value.points.d1 as unknown[];
    const value = withPointsOnRead({ id: "s1", layerId: "base" }, list);
    const plain = d1Points(list);
    expect(JSON.parse(JSON.stringify(value))).toEqual({ id: "s1", layerId: "base", points: plain });
    expect({ ...value }.points).toEqual(plain);
    expect(value.points).toBe(value.points);
    value.points = [];
    expect(value.points).toEqual([]);
  });
});
