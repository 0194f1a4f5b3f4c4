import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { afterEach, describe, expect, it } from "vitest";
import { clusterStrokes, type ClusterInput } from "./clusterStrokes";
import type { BBox, Stroke, StrokePoint } from "../core/stroke";
import type { BrushKind, BrushPreset } from "../core/brushPreset";
import { GeometryWorkerClient, type WorkerLike } from "../render/geometryClient";
import { handleGeometryMessage } from "../render/geometryProtocol";
import { StrokeSegmentCache } from "../render/segmentCache";
import { prepareStrokeGeometry } from "./strokeGeometry";
import { makeStroke } from "./testdata/strokeFixture";

const brush = (
  kind: BrushKind,
  smoothing: number,
  extra: Partial<BrushPreset> = {},
): BrushPreset => ({
  id: kind,
  name: kind,
  kind,
  color: "#00A8FF",
  size: 4,
  opacity: 1,
  smoothing,
  ...extra,
});

function wavy(n: number): StrokePoint[] {
  return Array.from({ length: n }, (_, i) => ({
    x: i * 3,
    y: 10 * Math.sin(i / 5) + (i % 3) * 0.7,
    pressure: 0.4 + 0.3 * Math.sin(i / 7),
    tiltX: 0,
    tiltY: 0,
    timestamp: i * 8,
  }));
}

const stroke = (points: StrokePoint[], b: BrushPreset, extra: Partial<Stroke> = {}): Stroke =>
  makeStroke({
    id: `s-${b.kind}-${points.length}`,
    points,
    brush: b,
    pointerType: "pen",
    ...extra,
  });

describe("prepareStrokeGeometry", () => {
  it("gives shape, snapped and empty strokes an empty record", () => {
    const snapped = stroke(wavy(10), brush("gel", 0.3), {
      snappedShape: {
        kind: "line",
        points: [
          { x: 0, y: 0 },
          { x: 9, y: 9 },
        ],
      },
    });
    expect(prepareStrokeGeometry(snapped, 1, { isFinal: true })).toEqual({});
    expect(prepareStrokeGeometry(stroke([], brush("gel", 0.3)), 1, { isFinal: true })).toEqual({});
  });

  it.each([
    ["gel", "outline"],
    ["neon", "centerline"],
  ] as const)("a %s stroke gets a %s", (kind, field) => {
    const g = prepareStrokeGeometry(stroke(wavy(30), brush(kind, 0.3)), 1, { isFinal: true });
    expect(g[field]!.length).toBeGreaterThan(0);
    expect(g.points).toHaveLength(30);
  });

  it("keeps no points of its own at smoothing 0 and zoom 1", () => {
    const g = prepareStrokeGeometry(stroke(wavy(30), brush("pencil", 0)), 1, { isFinal: true });
    expect(g.points).toBeUndefined();
    expect(g.outline!.length).toBeGreaterThan(0);
  });

  it("re-smooths only the tail of a live stroke, matching a full preparation", () => {
    const all = wavy(200);
    const s = stroke(all.slice(0, 160), brush("gel", 0.4));
    const before = prepareStrokeGeometry(s, 1, { isFinal: false });
    const grown = { ...s, points: all };
    const incremental = prepareStrokeGeometry(grown, 1, { isFinal: false }, before);
    const full = prepareStrokeGeometry(grown, 1, { isFinal: false });
    incremental.points!.forEach((p, i) => {
      expect(p.x).toBeCloseTo(full.points![i]!.x, 9);
      expect(p.y).toBeCloseTo(full.points![i]!.y, 9);
    });
  });
});

describe("segment cache", () => {
  it.each([
    [64, 0.5, 1, false],
    [65, 0.5, 1, true],
    [65, 0.5, 0.5, false],
    [65, 0, 0.5, true],
    [65, 0.8, 1, false],
  ])("neon with %d points, smoothing %d, zoom %d: segmented %s", (n, s, zoom, segmented) => {
    const cache = new StrokeSegmentCache();
    const neon = stroke(wavy(n), brush("neon", s));
    expect(cache.supports(neon, zoom)).toBe(segmented);
    expect(cache.get(neon, zoom) !== undefined).toBe(segmented);
  });

  it("supports engineering arrows only among engineering modes", () => {
    const cache = new StrokeSegmentCache();
    const points = wavy(100);
    expect(
      cache.supports(
        stroke(points, brush("engineering", 0.15, { engineeringSubMode: "arrow" })),
        1,
      ),
    ).toBe(true);
    expect(
      cache.supports(
        stroke(points, brush("engineering", 0.15, { engineeringSubMode: "dashed" })),
        1,
      ),
    ).toBe(false);
    expect(cache.supports(stroke(points, brush("engineering", 0.15)), 1)).toBe(false);
  });

  it.each([0, 0.3])("joins all segments into the smoothed centre line (smoothing %d)", (s) => {
    const cache = new StrokeSegmentCache();
    const neon = stroke(wavy(300), brush("neon", s));
    const parts = cache.get(neon, 1)!.centerlineParts;
    expect(parts).toHaveLength(1);
    expect(parts[0]!.startsPath && parts[0]!.endsPath).toBe(true);
    const whole = prepareStrokeGeometry(neon, 1, { isFinal: true }).centerline!;
    expect(parts[0]!.points).toHaveLength(300);
    parts[0]!.points.forEach((p, i) => {
      expect(p.x).toBeCloseTo(whole[i]!.x, 9);
      expect(p.y).toBeCloseTo(whole[i]!.y, 9);
    });
  });

  it("prepares only the segments a region touches and reuses them while the stroke grows", () => {
    const cache = new StrokeSegmentCache();
    const all = wavy(400);
    const points = all.slice(0, 200);
    const neon = stroke(points, brush("neon", 0.3));
    const region: BBox = { minX: 0, minY: -50, maxX: 60, maxY: 50 };
    const part = cache.get(neon, 1, region)!.centerlineParts;
    expect(part).toHaveLength(1);
    expect(part[0]!.startsPath).toBe(true);
    expect(part[0]!.endsPath).toBe(false);
    cache.get(neon, 1, region);
    expect(cache.stats()).toEqual({ hits: 1, recomputations: 1 });
    points.push(...all.slice(200)); // a live stroke grows in place
    cache.get(neon, 1);
    // 400 points: the first three 64-point segments are reused, four more are prepared
    expect(cache.stats().recomputations).toBe(1 + 2 + 4);
  });
});

describe("clustering", () => {
  const box = (minX: number, w = 10): BBox => ({ minX, minY: 0, maxX: minX + w, maxY: 10 });
  const item = (
    minX: number,
    targetId = "board:a",
    cluster_id: string | null = null,
  ): ClusterInput => ({
    bbox: box(minX),
    targetId,
    cluster_id,
  });

  it("chains strokes within 32 units into one cluster, never across targets", () => {
    const got = clusterStrokes([item(0), item(40), item(80), item(82, "board:b"), item(200)]);
    expect(got.map((s) => s.cluster_id)).toEqual(["C1", "C1", "C1", "C2", "C3"]);
  });

  it("returns unchanged strokes as the same records", () => {
    const input = [item(0, "board:a", "C1"), item(30, "board:a", "C1"), item(300)];
    const got = clusterStrokes(input);
    expect(got[0]).toBe(input[0]);
    expect(got[1]).toBe(input[1]);
    expect(got[2]).not.toBe(input[2]);
    expect(got[2]!.cluster_id).toBe("C2");
  });

  it("keeps the ids of untouched clusters when another cluster's stroke is deleted", () => {
    const first = clusterStrokes([item(0), item(30), item(300), item(600)]);
    expect(first.map((s) => s.cluster_id)).toEqual(["C1", "C1", "C2", "C3"]);
    const afterDelete = clusterStrokes([first[2]!, first[3]!]);
    expect(afterDelete.map((s) => s.cluster_id)).toEqual(["C2", "C3"]);
    expect(afterDelete[0]).toBe(first[2]);
  });

  it("gives fresh ids to clusters that were bridged or split", () => {
    const bridged = clusterStrokes([
      item(0, "board:a", "C1"),
      item(30, "board:a", "C2"),
      item(500, "board:a", "C3"),
    ]);
    expect(bridged.map((s) => s.cluster_id)).toEqual(["C4", "C4", "C3"]);
    const split = clusterStrokes([item(0, "board:a", "C1"), item(300, "board:a", "C1")]);
    expect(split.map((s) => s.cluster_id)).toEqual(["C2", "C3"]);
  });
});

const workerModule = fileURLToPath(new URL("../workers/velGeometry.worker.ts", import.meta.url));
const shim = fileURLToPath(new URL("../render/testSupport/nodeWorker.mjs", import.meta.url));
const started: Worker[] = [];

/** A Node worker thread running the real worker module, seen through the Web Worker surface. */
function nodeWorker(mode: "normal" | "crash" = "normal"): WorkerLike {
  const worker = new Worker(shim, {
    execArgv: ["--import", "tsx"],
    workerData: { module: workerModule, mode },
  });
  started.push(worker);
  return {
    postMessage: (m) => worker.postMessage(m),
    terminate: () => void worker.terminate(),
    addEventListener: (type, listener) => {
      if (type === "message") worker.on("message", (data) => listener({ data }));
      else if (type === "error") worker.on("error", () => listener({ preventDefault: () => {} }));
      else worker.on("messageerror", () => listener({}));
    },
  };
}

describe("geometry worker", () => {
  afterEach(async () => {
    await Promise.all(started.splice(0).map((w) => w.terminate()));
  });

  const strokes = () => [
    stroke(wavy(40), brush("gel", 0.28)),
    stroke(wavy(90), brush("neon", 0.5)),
    stroke(wavy(25), brush("fountain", 0.8)),
  ];

  it("answers with the same geometry and clusters as the page thread", async () => {
    let created = 0;
    const client = new GeometryWorkerClient(() => (created++, nodeWorker()));
    const [fromWorker, ids] = await Promise.all([
      client.prepareGeometryBatch(strokes(), 1, { isFinal: true }),
      client.clusterIds([item0(0), item0(20), item0(400)]),
    ]);
    expect(created).toBe(1);
    expect(client.onPageThread).toBe(false);
    expect(fromWorker).toEqual(
      strokes().map((s) => prepareStrokeGeometry(s, 1, { isFinal: true })),
    );
    expect(ids).toEqual(["C1", "C1", "C2"]);
  });

  it("switches to the page thread for good after a worker error", async () => {
    let created = 0;
    const client = new GeometryWorkerClient(() => (created++, nodeWorker("crash")));
    const first = await client.prepareGeometryBatch(strokes(), 1, { isFinal: true });
    expect(first).toEqual(strokes().map((s) => prepareStrokeGeometry(s, 1, { isFinal: true })));
    expect(client.onPageThread).toBe(true);
    await client.prepareGeometryBatch(strokes(), 1, { isFinal: true });
    expect(created).toBe(1);
  });

  it("answers a request that throws with an error, which the client computes itself", async () => {
    const bad = {
      id: 7,
      request: { kind: "prepare", strokes: [{ brush: {} }], zoom: 1, options: { isFinal: true } },
    };
    const reply = handleGeometryMessage(bad as never);
    expect(reply.id).toBe(7);
    expect(reply.response.kind).toBe("error");
    const answeringError: WorkerLike = {
      postMessage: (m) =>
        queueMicrotask(() =>
          listeners.message?.({ data: { id: (m as { id: number }).id, response: reply.response } }),
        ),
      terminate: () => {},
      addEventListener: (type, l) => (listeners[type] = l),
    };
    const listeners: Record<string, ((e: { data?: unknown }) => void) | undefined> = {};
    const client = new GeometryWorkerClient(() => answeringError);
    const got = await client.prepareGeometryBatch(strokes(), 1, { isFinal: true });
    expect(got).toEqual(strokes().map((s) => prepareStrokeGeometry(s, 1, { isFinal: true })));
    expect(client.onPageThread).toBe(false);
  });

  it("stays on the page thread where no worker can be made", async () => {
    const client = new GeometryWorkerClient(() => {
      throw new Error("no workers here");
    });
    expect(await client.prepareGeometryBatch([], 1, { isFinal: true })).toEqual([]);
    expect(await client.clusterIds([item0(0)])).toEqual(["C1"]);
    expect(client.onPageThread).toBe(true);
  });
});

function item0(minX: number): ClusterInput {
  return {
    bbox: { minX, minY: 0, maxX: minX + 10, maxY: 10 },
    targetId: "board:a",
    cluster_id: null,
  };
}
