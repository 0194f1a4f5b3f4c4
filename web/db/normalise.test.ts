import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import {
  normaliseSyncOp,
  normaliseStoredStroke,
  normaliseTranscription,
  strokeSetHash,
} from "./normalise";

// An independent FNV-1a pair, written in Python from the published algorithm.
const PYTHON_FNV = `
import json, sys
def fnv1a(data, h):
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h
out = []
for ids in json.load(sys.stdin):
    data = "\\0".join(sorted(set(ids), key=lambda s: s.encode("utf-16-be"))).encode("utf-8")
    out.append("%08x%08x" % (fnv1a(data, 0x811C9DC5), fnv1a(data, 0x9E3779B1)))
print(json.dumps(out))
`;

function pythonHashes(sets: string[][]): string[] {
  return JSON.parse(
    execFileSync("python3", ["-c", PYTHON_FNV], { input: JSON.stringify(sets), encoding: "utf8" }),
  );
}

describe("strokeSetHash", () => {
  it("equals an independent FNV-1a over the sorted, distinct, NUL-joined ids", () => {
    const sets = [
      [],
      ["a"],
      ["b", "a", "a"],
      ["stroke-2", "stroke-10", "stroke-1"],
      ["笔画", "ä", "Z", "😀", "\uFF5E"],
      Array.from({ length: 300 }, (_, i) => `7f3c-${i}`),
    ];
    expect(sets.map((ids) => strokeSetHash(ids))).toEqual(pythonHashes(sets));
  });

  it("ignores order and repeats", () => {
    expect(strokeSetHash(["b", "a", "a"])).toBe(strokeSetHash(["a", "b"]));
    expect(strokeSetHash(["a", "b"])).toMatch(/^[0-9a-f]{16}$/);
    expect(strokeSetHash(["a", "b"])).not.toBe(strokeSetHash(["a", "c"]));
  });
});

describe("transcription and stroke normalisation", () => {
  it.each([
    [
      "fills count and hash",
      { text: "x", strokeIds: ["b", "a", "a"] },
      { text: "x", strokeCount: 2, strokeHash: strokeSetHash(["a", "b"]) },
    ],
    [
      "keeps a present count",
      { strokeIds: ["b", "a"], strokeCount: 5 },
      { strokeCount: 5, strokeHash: strokeSetHash(["a", "b"]) },
    ],
    [
      "keeps a present hash",
      { strokeIds: ["a"], strokeHash: "h" },
      { strokeCount: 1, strokeHash: "h" },
    ],
    ["drops a non-array list without filling", { strokeIds: "a,b" }, {}],
  ])("%s", (_name, input, expected) => {
    expect(normaliseTranscription(input as Record<string, unknown>)).toEqual(expected);
  });

  it("returns the same object when there is nothing to change", () => {
    const transcription = { text: "x", strokeCount: 2, strokeHash: "h" };
    expect(normaliseTranscription(transcription)).toBe(transcription);
    const stroke = { id: "s1", transcription };
    expect(normaliseStoredStroke(stroke)).toBe(stroke);
    const bare = { id: "s2" };
    expect(normaliseStoredStroke(bare)).toBe(bare);
  });

  it("copies a stroke whose transcription still lists ids", () => {
    const stroke = {
      id: "s1",
      points: [],
      transcription: { text: "1+1", strokeIds: ["s1", "s2"] },
    };
    const out = normaliseStoredStroke(stroke);
    expect(out).not.toBe(stroke);
    expect(out.transcription).toEqual({
      text: "1+1",
      strokeCount: 2,
      strokeHash: strokeSetHash(["s1", "s2"]),
    });
    expect(stroke.transcription.strokeIds).toEqual(["s1", "s2"]);
  });
});

describe("normaliseSyncOp", () => {
  const frame = {
    id: "f1",
    targetId: "board:b1",
    createdAt: 1,
    docId: "d1",
    page: 2,
    x: 0,
    y: 0,
    w: 612,
    h: 792,
    z: 3,
  };
  const legacyStroke = { id: "s1", transcription: { strokeIds: ["s1"] } };

  it.each([
    ["a stroke put", { collection: "strokes", action: "put", value: legacyStroke }, true],
    [
      "a page-frame put",
      { collection: "pageFrames", action: "put", value: { ...frame, w: -5, extra: "dropped" } },
      true,
    ],
    ["an unchanged page frame", { collection: "pageFrames", action: "put", value: frame }, false],
    ["a stroke patch", { collection: "strokes", action: "patch", value: legacyStroke }, false],
    ["a delete", { collection: "strokes", action: "delete" }, false],
    [
      "another collection",
      { collection: "notes", action: "put", value: { strokeIds: ["x"] } },
      false,
    ],
    [
      "a page frame that is not a plain object",
      { collection: "pageFrames", action: "put", value: [1] },
      false,
    ],
  ])("%s changes: %s", (_name, op, changes) => {
    const out = normaliseSyncOp(op);
    expect(out !== op).toBe(changes);
    if (!changes) expect(out).toBe(op);
  });

  it("repairs a page frame through the canvas records' normaliser", () => {
    const op = {
      opId: "o2",
      collection: "pageFrames",
      action: "put",
      value: { ...frame, page: 0, extra: 1 },
    };
    expect(normaliseSyncOp(op).value).toEqual({ ...frame, page: 1 });
  });

  it("normalises the value and keeps the rest of the operation", () => {
    const op = {
      opId: "o1",
      collection: "strokes",
      action: "put",
      entityId: "s1",
      value: legacyStroke,
    };
    expect(normaliseSyncOp(op)).toEqual({
      ...op,
      value: { id: "s1", transcription: { strokeCount: 1, strokeHash: strokeSetHash(["s1"]) } },
    });
  });
});
