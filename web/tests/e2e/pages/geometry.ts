// Prepares strokes through the real geometry module worker and on the page
// thread, and reports whether both gave the same geometry.
import type { TargetId } from "../../../db/targetId";
import type { BrushKind } from "../../../pen-tools/brushPreset";
import {
  browserGeometryWorker,
  GeometryWorkerClient,
  type WorkerLike,
} from "../../../strokes/geometryClient";
import { prepareStrokeGeometry } from "../../../strokes/strokeGeometry";
import type { Stroke } from "../../../strokes/types";
import { report } from "./report";

function stroke(kind: BrushKind, n: number, smoothing: number): Stroke {
  return {
    id: `${kind}-${n}`,
    targetId: "board:e2e" as TargetId,
    layerId: `tool:${kind}`,
    points: Array.from({ length: n }, (_, i) => ({
      x: i * 2.5,
      y: 12 * Math.sin(i / 6),
      pressure: 0.3 + 0.4 * Math.abs(Math.sin(i / 9)),
      tiltX: 15,
      tiltY: 5,
      timestamp: i * 6,
    })),
    brush: { id: kind, name: kind, kind, color: "#202124", size: 3.5, opacity: 1, smoothing },
    pointerType: "pen",
    bbox: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
    cluster_id: null,
    dirty: true,
    createdAt: 1,
    updatedAt: 1,
  };
}

void report(async () => {
  const strokes = [stroke("gel", 80, 0.28), stroke("fountain", 30, 0.6), stroke("neon", 120, 0.5)];
  let answers = 0;
  const client = new GeometryWorkerClient(() => {
    const worker = browserGeometryWorker() as WorkerLike;
    worker.addEventListener("message", (event) => {
      const kind = (event.data as { response?: { kind?: string } }).response?.kind;
      if (kind === "prepare" || kind === "cluster") answers++;
    });
    return worker;
  });
  const fromWorker = await client.prepareGeometryBatch(strokes, 1, { isFinal: true });
  const onPage = strokes.map((s) => prepareStrokeGeometry(s, 1, { isFinal: true }));
  const ids = await client.clusterIds([
    { bbox: { minX: 0, minY: 0, maxX: 10, maxY: 10 }, targetId: "board:e2e", cluster_id: null },
    { bbox: { minX: 30, minY: 0, maxX: 40, maxY: 10 }, targetId: "board:e2e", cluster_id: null },
  ]);
  return {
    usedWorker: !client.onPageThread,
    answers,
    same: JSON.stringify(fromWorker) === JSON.stringify(onPage),
    outlinePoints: fromWorker[0]?.outline?.length ?? 0,
    ids,
  };
});
