import { describe, expect, it } from "vitest";
import type { Stroke, StrokePoint } from "../../core/stroke";
import type { StrokeLiveMessage } from "../../collab/model/liveMessages";
import { LiveStrokePublisher, SHAPE_LIVE_INTERVAL_MS, viewportOf } from "./collabSend";
import type { Outgoing } from "./roomSend";

const pt = (x: number): StrokePoint => ({
  x,
  y: 0,
  pressure: 0.5,
  tiltX: 0,
  tiltY: 0,
  timestamp: x,
});
const base = {
  id: "s1",
  targetId: "workspace-canvas:ws1:c1",
  layerId: "tool:gel",
  brush: { id: "b", name: "b", kind: "gel", color: "#112233", size: 3, opacity: 0.8, smoothing: 0 },
  bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
  cluster_id: null,
  dirty: true,
  createdAt: 0,
  updatedAt: 0,
} as const;
const strokeOf = (xs: number[], extra: Partial<Stroke> = {}): Stroke =>
  ({ ...base, points: xs.map(pt), ...extra }) as unknown as Stroke;

function publisher() {
  const sent: Outgoing<StrokeLiveMessage>[] = [];
  const deferred: (() => void)[] = [];
  let now = 0;
  const live = new LiveStrokePublisher({
    send: (m) => sent.push(m),
    now: () => now,
    defer: (run) => deferred.push(run),
  });
  const phases = () => sent.map((m) => [m.phase, m.points.map((p) => p.x)]);
  const settle = () => deferred.splice(0).forEach((run) => run());
  return { live, sent, phases, settle, at: (ms: number) => (now = ms) };
}

describe("live samples of the stroke being drawn", () => {
  it("sends a drawn shape's whole outline at most every 33 ms, and the stored one at the end", () => {
    const { live, phases, settle, at } = publisher();
    const shape = { shape: { kind: "rect" } } as unknown as Partial<Stroke>;
    live.changed(strokeOf([0], shape));
    at(10);
    live.changed(strokeOf([0, 5], shape));
    at(SHAPE_LIVE_INTERVAL_MS + 1);
    live.changed(strokeOf([0, 7, 9], shape));
    live.changed(undefined);
    live.stored(strokeOf([0, 8, 9, 10], shape));
    settle();
    expect(phases()).toEqual([
      ["start", [0]],
      ["start", [0, 7, 9]],
      ["start", [0, 8, 9, 10]],
      ["end", []],
    ]);
  });

  it("starts again with the whole stroke when a snap replaced its points", () => {
    const { live, phases, at } = publisher();
    live.changed(strokeOf([0, 1, 2, 3]));
    at(40);
    live.changed(strokeOf([0, 3]));
    at(50);
    live.changed(strokeOf([0, 4]));
    live.changed(undefined);
    live.stored(strokeOf([0, 4, 5]));
    expect(phases()).toEqual([
      ["start", [0, 1, 2, 3]],
      ["start", [0, 3]],
      ["start", [0, 4, 5]],
      ["end", []],
    ]);
  });

  it("cancels a stroke that ends without being stored, and a new one cancels the old", () => {
    const { live, sent, phases, settle } = publisher();
    live.changed(strokeOf([0]));
    live.changed(undefined);
    live.stored(strokeOf([0], { id: "other" } as Partial<Stroke>));
    settle();
    live.changed(strokeOf([0]));
    live.changed(strokeOf([4], { id: "s2" } as Partial<Stroke>));
    expect(phases().map(([phase]) => phase)).toEqual([
      "start",
      "cancel",
      "start",
      "cancel",
      "start",
    ]);
    expect(sent[0]).toMatchObject({ tool: "gel", strokeColor: "#112233", size: 3, opacity: 0.8 });
  });
});

describe("the reported viewport", () => {
  it("carries the centre and visible size only for a canvas with a size", () => {
    expect(viewportOf({ x: -100, y: 50, zoom: 2 }, { width: 800, height: 600 })).toEqual({
      x: -100,
      y: 50,
      zoom: 2,
      centerX: 250,
      centerY: 125,
      visibleWidth: 400,
      visibleHeight: 300,
    });
    expect(viewportOf({ x: 1, y: 2, zoom: 1 }, { width: 0, height: 0 })).toEqual({
      x: 1,
      y: 2,
      zoom: 1,
    });
  });
});
