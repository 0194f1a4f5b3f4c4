// The room's d1 op messages against the same stroke op with plain JSON points
// and with the compact points that sync pushes carry, measured side by side:
// bytes per carried point, and the time to write and to read one message.
import {
  encodeRoomOpMessage,
  decodeRoomOp,
  utf8ByteLength,
} from "../../web/collab/model/roomCodec";
import { strokeToWire } from "../../web/ink/compactPoints";
import type { Stroke, StrokePoint } from "../../web/core/stroke";
import type { SyncOp } from "../../web/sync/model/ops";

const SIZES = [1_000, 3_000, 6_000, 12_000];
const ROUNDS = 7;
const REPEATS = 20;

function makePoints(n: number, seed: number): StrokePoint[] {
  let state = seed;
  const rnd = () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  let x = 400 + rnd() * 400;
  let y = 300 + rnd() * 300;
  let t = 1e6 + rnd() * 1e6;
  return Array.from({ length: n }, () => {
    // Pointer samples: sub-pixel positions at a device's report rate.
    x += (rnd() - 0.5) * 3.3;
    y += (rnd() - 0.5) * 3.3;
    t += 4 + rnd() * 4;
    return { x, y, pressure: rnd(), tiltX: rnd() * 40 - 20, tiltY: rnd() * 40 - 20, timestamp: t };
  });
}

function strokeOp(points: StrokePoint[]): SyncOp {
  const stroke = {
    id: "s1",
    targetId: "board:doc",
    layerId: "tool:gel",
    points,
    brush: { kind: "gel", size: 2.4, color: "#1f2937", opacity: 1 },
    title: "课堂笔记",
  } as unknown as Stroke;
  return {
    opId: "0000000000000001-op",
    documentId: "doc",
    collection: "strokes",
    entityId: "s1",
    timestamp: 1,
    action: "put",
    value: stroke,
  };
}

function best(run: () => void): number {
  let fastest = Infinity;
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    for (let r = 0; r < REPEATS; r++) run();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest / REPEATS;
}

const carried = (text: string) =>
  (decodeRoomOp((JSON.parse(text) as { op: SyncOp }).op)!.value as { points: unknown[] }).points
    .length;
const ratio = (a: number, b: number) => (a / b).toFixed(2);

console.log("room codec: d1 op message vs plain JSON points and compact points (same stroke op)");
console.log("  points  carried  d1/plain bytes  d1/compact bytes  write d1/plain  read d1/plain");
for (const n of SIZES) {
  const op = strokeOp(makePoints(n, n));
  const plainText = JSON.stringify({ type: "op", op });
  const compactOp = { ...op, value: strokeToWire(op.value as Stroke) };
  const compactText = JSON.stringify({ type: "op", op: compactOp });
  const d1Text = encodeRoomOpMessage(op, true)!;
  const kept = carried(d1Text);
  // Thinning keeps fewer points: compare bytes per carried point.
  const perPoint = (bytes: number, points: number) => bytes / points;
  const d1Bytes = perPoint(utf8ByteLength(d1Text), kept);
  const plainBytes = perPoint(utf8ByteLength(plainText), n);
  const compactBytes = perPoint(utf8ByteLength(compactText), n);
  const writeD1 = best(() => encodeRoomOpMessage(op, true));
  const writePlain = best(() => JSON.stringify({ type: "op", op }));
  const readD1 = best(() => decodeRoomOp((JSON.parse(d1Text) as { op: SyncOp }).op));
  const readPlain = best(() => JSON.parse(plainText));
  console.log(
    `  ${String(n).padStart(6)}  ${String(kept).padStart(7)}  ${ratio(d1Bytes, plainBytes).padStart(14)}` +
      `  ${ratio(d1Bytes, compactBytes).padStart(16)}  ${ratio(writeD1, writePlain).padStart(14)}` +
      `  ${ratio(readD1, readPlain).padStart(13)}`,
  );
}
console.log("  aims: d1/plain bytes <= 0.35, d1/compact bytes <= 1.2, times <= 1.00");
