// A small stroke builder for tests.
import type { TargetId } from "../../core/targetId";
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke, StrokePoint } from "../../core/stroke";

export const GEL: BrushPreset = {
  id: "gel",
  name: "签字笔",
  kind: "gel",
  color: "#202124",
  size: 3.5,
  opacity: 1,
  smoothing: 0.28,
};

export function point(x: number, y: number, extra: Partial<StrokePoint> = {}): StrokePoint {
  return { x, y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0, ...extra };
}

export function makeStroke(extra: Partial<Stroke> = {}): Stroke {
  return {
    id: "s1",
    targetId: "board:doc-1" as TargetId,
    layerId: "tool:gel",
    points: [point(0, 0), point(10, 5)],
    brush: GEL,
    bbox: { minX: 0, minY: 0, maxX: 10, maxY: 5 },
    cluster_id: null,
    dirty: true,
    createdAt: 1,
    updatedAt: 1,
    ...extra,
  };
}
