// A fingerprint of every outline a brush kind draws over a fixed set of
// strokes, so faster outline code can be held to the very same output.
import type { BrushKind, BrushPreset } from "../../core/brushPreset";
import type { StrokePointerType, StrokePoint } from "../../core/stroke";
import { buildStrokeOutline, planStrokeOutline } from "../strokeOutline";

function strokes(): StrokePoint[][] {
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  return [1, 2, 3, 5, 12, 40, 200].map((n) => {
    const points: StrokePoint[] = [];
    let x = 0;
    let y = 0;
    let t = 0;
    for (let i = 0; i < n; i++) {
      const a = i / 7;
      x += 1.2 + Math.cos(a) * rnd() * 3;
      y += Math.sin(a * 1.3) * rnd() * 4;
      // Even counts get uneven timing with the odd pause, odd counts an even 4 ms.
      t += n % 2 === 0 ? Math.floor(rnd() * 20) + (rnd() < 0.05 ? 150 : 0) : 4;
      const pressure = rnd() < 0.1 ? 0.5 : 0.2 + 0.6 * rnd();
      points.push({ x, y, pressure, tiltX: rnd() * 40, tiltY: rnd() * 30, timestamp: t });
    }
    return points;
  });
}

/** FNV-1a over the bits of every number of the plans and outlines of one kind. */
export function outlineDigest(kind: BrushKind): string {
  const bits = new DataView(new ArrayBuffer(8));
  let h = 0x811c9dc5;
  const add = (v: number) => {
    bits.setFloat64(0, v);
    for (let i = 0; i < 8; i++) h = Math.imul(h ^ bits.getUint8(i), 0x01000193) >>> 0;
  };
  const pointerTypes: (StrokePointerType | undefined)[] = ["pen", "mouse", "touch", undefined];
  for (const size of [0.5, 2, 3.5, 8])
    for (const smoothing of [0, 0.1, 0.28, 0.6, 1])
      for (const points of strokes())
        for (const pointerType of pointerTypes)
          for (const isFinal of [true, false]) {
            const brush: BrushPreset = {
              id: kind,
              name: kind,
              kind,
              color: "#000000",
              size,
              opacity: 1,
              smoothing,
            };
            const options = {
              pointerType,
              pressureSamples:
                pointerType === "mouse" ? points.map((p) => ({ ...p, pressure: 0.5 })) : undefined,
              isFinal,
            };
            const plan = planStrokeOutline(points, brush, 1.3, options);
            if (plan) {
              plan.points.forEach((p, i) => {
                add(p.x);
                add(p.y);
                add(plan.pressures[i]!);
              });
              add(plan.freehand.size!);
              add(plan.dotBlend);
              add(plan.dotPressure);
            }
            for (const [x, y] of buildStrokeOutline(points, brush, 1.3, options)) {
              add(x);
              add(y);
            }
          }
  return h.toString(16).padStart(8, "0");
}
