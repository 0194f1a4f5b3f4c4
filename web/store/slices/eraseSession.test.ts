import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Stroke, StrokeShape } from "../../core/stroke";
import { shapeOutlinePoints } from "../../ink/shapeTool";
import { strokeBounds } from "../../ink/strokeBounds";
import { CHILD, freshStore, TARGET } from "../testSupport";
import { useVelStore } from "../useVelStore";
import type { ContentItem } from "../types";
import type { ErasePreviewChange } from "./canvasTypes";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

const store = () => useVelStore.getState();
const strokes = () => (store().strokesByTarget[TARGET] ?? []) as unknown as Stroke[];

/** Frames that run when the test says so. */
let waiting: (() => void)[] = [];
const runFrame = () => {
  const due = waiting;
  waiting = [];
  due.forEach((run) => run());
};

beforeEach(async () => {
  await freshStore();
  useVelStore.setState({ erasePreviewByTarget: {} });
  waiting = [];
  vi.stubGlobal("requestAnimationFrame", (run: () => void) => waiting.push(run));
  vi.stubGlobal("cancelAnimationFrame", (handle: number) => {
    waiting.splice(handle - 1, 1, () => {});
  });
});

afterEach(() => {
  store().cancelEraseSession(TARGET);
  vi.unstubAllGlobals();
});

function line(id: string, from: number, to: number, extra: Partial<Stroke> = {}): ContentItem {
  const points = [];
  for (let x = from; x <= to; x += 4) {
    points.push({ x, y: 50, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: x });
  }
  const s = {
    id,
    targetId: TARGET,
    layerId: "tool:gel",
    points,
    brush: {
      id: "gel",
      name: "gel",
      kind: "gel",
      color: "#202124",
      size: 4,
      opacity: 1,
      smoothing: 0,
    },
    cluster_id: null,
    dirty: false,
    createdAt: 1,
    updatedAt: 1,
    ...extra,
  } as unknown as Stroke;
  return { ...s, bbox: strokeBounds(s) } as unknown as ContentItem;
}

function shapeStroke(id: string, fillMode: StrokeShape["fillMode"]): ContentItem {
  const shape: StrokeShape = {
    kind: "rect",
    x1: 100,
    y1: 100,
    x2: 200,
    y2: 180,
    fillMode,
    strokeColor: "#000000",
    fillColor: "#3758CA",
    strokeWidth: 2,
    opacity: 1,
  };
  return line(id, 0, 0, { shape, points: shapeOutlinePoints(shape, 0), layerId: "tool:gel" });
}

function seed(...items: ContentItem[]) {
  for (const item of items) expect(store().addStroke(item, "tool:gel")).toBe(true);
}

/** Listens to the surface's publications. */
function listen(): ErasePreviewChange[][] {
  const seen: ErasePreviewChange[][] = [];
  store().subscribeErasePreview(TARGET, (changes) => seen.push([...changes]));
  return seen;
}

/** The distance of each piece's polyline from the eraser path, by shapely. */
function distancesFromPath(pieces: readonly Stroke[], path: number[][]): number[] {
  const script = `
import json, sys
from shapely.geometry import LineString, Point
data = json.loads(sys.argv[1])
path = LineString(data["path"]) if len(data["path"]) > 1 else Point(data["path"][0])
print(json.dumps([LineString(p).distance(path) if len(p) > 1 else Point(p[0]).distance(path) for p in data["pieces"]]))
`;
  const pieceXY = pieces.map((p) => p.points.map((q) => [q.x, q.y]));
  const out = execFileSync(PYTHON, ["-c", script, JSON.stringify({ path, pieces: pieceXY })], {
    encoding: "utf8",
  });
  return JSON.parse(out) as number[];
}

describe("a live erase session", () => {
  it("cuts a long stroke into two new pieces outside the eraser's reach; one undo restores it", () => {
    seed(line("long", 0, 400));
    const before = strokes();
    const seen = listen();
    store().beginEraseSession(TARGET);
    const path = [
      { x: 200, y: 0 },
      { x: 200, y: 100 },
    ];
    store().applyLiveErase(TARGET, path, 8, "partial");
    expect(strokes()).toBe(before);
    runFrame();
    expect(seen).toHaveLength(1);
    const [change] = seen[0]!;
    expect(change!.original.id).toBe("long");
    expect(change!.current).toHaveLength(2);
    expect(store().getPublishedErasePreview(TARGET)?.get("long")).toBe(change!.current);

    expect(store().commitEraseSession(TARGET)).toBe(true);
    const after = strokes();
    expect(after).toHaveLength(2);
    expect(after.map((s) => s.id)).not.toContain("long");
    expect(new Set(after.map((s) => s.id)).size).toBe(2);
    // The reach is the radius plus a quarter of the brush size.
    const reach = 8 + 0.25 * 4;
    for (const d of distancesFromPath(after, [
      [200, 0],
      [200, 100],
    ])) {
      expect(d).toBeGreaterThanOrEqual(reach - 1e-6);
    }
    expect(store().getPublishedErasePreview(TARGET)).toBeUndefined();
    expect(store().erasePreviewByTarget[TARGET]).toBeUndefined();

    expect(store().undo(TARGET)).toBe(true);
    expect(strokes().map((s) => s.id)).toEqual(["long"]);
    expect(store().undo(TARGET)).toBe(true); // the stroke's own addition
    expect(strokes()).toEqual([]);
  });

  it("in stroke mode removes the whole stroke, and a cancel shows it again", () => {
    seed(
      line("a", 0, 100),
      line("b", 0, 100, {
        points: [{ x: 0, y: 300, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
      }),
    );
    const seen = listen();
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 50, y: 50 }], 2, "stroke");
    runFrame();
    expect(seen[0]!.map((c) => [c.original.id, c.current.length])).toEqual([["a", 0]]);
    store().cancelEraseSession(TARGET);
    expect(seen[1]!.map((c) => [c.original.id, c.current.map((s) => s.id)])).toEqual([
      ["a", ["a"]],
    ]);
    expect(strokes().map((s) => s.id)).toEqual(["a", "b"]);
    expect(store().undoByTarget[TARGET]).toHaveLength(2);
  });

  it("commits a stroke-mode gesture as one entry that removes the stroke", () => {
    seed(line("a", 0, 100));
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 50, y: 50 }], 2, "stroke");
    expect(store().commitEraseSession(TARGET)).toBe(true);
    expect(strokes()).toEqual([]);
    expect(store().undoByTarget[TARGET]).toHaveLength(2);
  });

  it.each([
    ["the edge of an outlined rectangle", "stroke", { x: 100, y: 140 }, 0],
    ["inside an outlined rectangle", "stroke", { x: 150, y: 140 }, 1],
    ["inside a filled rectangle", "fill", { x: 150, y: 140 }, 0],
    ["inside a filled, outlined rectangle", "both", { x: 150, y: 140 }, 0],
  ] as const)("touching %s leaves %d strokes", (_name, fillMode, at, left) => {
    seed(shapeStroke("r", fillMode));
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [at], 3, "partial");
    store().commitEraseSession(TARGET);
    expect(strokes()).toHaveLength(left);
  });

  it("cuts a piece made earlier in the gesture and commits only the final pieces", () => {
    seed(line("long", 0, 400));
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 100, y: 50 }], 6, "partial");
    store().applyLiveErase(TARGET, [{ x: 300, y: 50 }], 6, "partial");
    const published = listen();
    runFrame();
    // Both cuts within one frame: one publication, one change with three pieces.
    expect(published).toHaveLength(1);
    expect(published[0]).toHaveLength(1);
    expect(published[0]![0]!.current).toHaveLength(3);
    expect(published[0]![0]!.removed.map((s) => s.id)).toEqual(["long"]);
    store().commitEraseSession(TARGET);
    const xs = strokes().map((s) => [s.bbox.minX, s.bbox.maxX]);
    expect(xs).toHaveLength(3);
  });

  it("publishes two calls in one frame once, with both changes", () => {
    seed(
      line("a", 0, 100),
      line("b", 0, 100, {
        points: [
          { x: 0, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
          { x: 100, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 1 },
        ],
      }),
    );
    const seen = listen();
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 50, y: 50 }], 4, "partial");
    store().applyLiveErase(TARGET, [{ x: 50, y: 200 }], 4, "partial");
    expect(seen).toHaveLength(0);
    runFrame();
    expect(seen).toHaveLength(1);
    expect(seen[0]!.map((c) => c.original.id).sort()).toEqual(["a", "b"]);
  });

  it.each([
    ["a locked layer", () => store().setLayerLocked("tool:gel", true, CHILD.id)],
    ["a hidden author", () => store().toggleAuthorVisibility("bob")],
  ])("never cuts strokes on %s", (_name, hide) => {
    seed(line("a", 0, 100, { authorUserId: "bob" }));
    hide();
    const seen = listen();
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 50, y: 50 }], 8, "partial");
    runFrame();
    expect(seen).toEqual([]);
    expect(store().commitEraseSession(TARGET)).toBe(false);
    expect(strokes().map((s) => s.id)).toEqual(["a"]);
  });

  it.each([
    ["a radius that is not a number", [{ x: 50, y: 50 }], Number.NaN],
    ["a negative radius", [{ x: 50, y: 50 }], -1],
    ["an empty path", [], 8],
  ])("ignores %s", (_name, path, radius) => {
    seed(line("a", 0, 100));
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, path, radius, "partial");
    runFrame();
    expect(store().getPublishedErasePreview(TARGET)).toBeUndefined();
    expect(store().commitEraseSession(TARGET)).toBe(false);
  });

  it("follows strokes added meanwhile, by identity", () => {
    seed(line("a", 0, 100));
    store().beginEraseSession(TARGET);
    seed(
      line("late", 0, 100, {
        points: [
          { x: 0, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
          { x: 100, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 1 },
        ],
      }),
    );
    store().applyLiveErase(TARGET, [{ x: 50, y: 200 }], 4, "stroke");
    store().commitEraseSession(TARGET);
    expect(strokes().map((s) => s.id)).toEqual(["a"]);
  });

  it("keeps its index between gestures and follows what changed in between", () => {
    seed(line("a", 0, 400));
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 200, y: 50 }], 6, "partial");
    store().commitEraseSession(TARGET);
    const pieces = strokes().map((s) => s.id);
    expect(pieces).toHaveLength(2);
    seed(
      line("b", 0, 100, {
        points: [
          { x: 0, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
          { x: 100, y: 200, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 1 },
        ],
      }),
    );
    store().beginEraseSession(TARGET);
    // The stored pieces and the new stroke are found; the cut original is gone.
    store().applyLiveErase(
      TARGET,
      [
        { x: 50, y: 50 },
        { x: 50, y: 200 },
      ],
      4,
      "stroke",
    );
    store().commitEraseSession(TARGET);
    expect(strokes().map((s) => s.id)).toEqual([pieces[1]]);
    // A cancelled gesture leaves the index as the surface is.
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 300, y: 50 }], 4, "stroke");
    store().cancelEraseSession(TARGET);
    store().beginEraseSession(TARGET);
    store().applyLiveErase(TARGET, [{ x: 300, y: 50 }], 4, "stroke");
    expect(store().commitEraseSession(TARGET)).toBe(true);
    expect(strokes()).toEqual([]);
  });
});
