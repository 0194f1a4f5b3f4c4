// Prepares strokes through the real geometry module worker and on the page
// thread, and reports whether both gave the same geometry.
import type { BrushKind } from "../../../core/brushPreset";
import {
  browserGeometryWorker,
  GeometryWorkerClient,
  type WorkerLike,
} from "../../../render/geometryClient";
import { prepareStrokeGeometry } from "../../../ink/strokeGeometry";
import { GEL, makeStroke, point } from "../../../ink/testdata/strokeFixture";
import type { Stroke } from "../../../core/stroke";
import { report } from "./report";

function stroke(kind: BrushKind, n: number, smoothing: number): Stroke {
  const points = Array.from({ length: n }, (_, i) =>
    point(i * 2.5, 12 * Math.sin(i / 6), {
      pressure: 0.3 + 0.4 * Math.abs(Math.sin(i / 9)),
      tiltX: 15,
      tiltY: 5,
      timestamp: i * 6,
    }),
  );
  const brush = { ...GEL, id: kind, kind, smoothing };
  return makeStroke({ id: `${kind}-${n}`, points, brush, pointerType: "pen" });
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
