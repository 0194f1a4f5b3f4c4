// The small function plot under a maths line: points mapped into a 240 × 96
// box, the curve broken where it jumps.

export interface PlotPoint {
  readonly x: number;
  readonly y: number;
}

const f2 = (v: number) => v.toFixed(2);

export function mathPlotSvg(points: readonly PlotPoint[]): string {
  const finite = points.filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y));
  if (finite.length < 2) return "";
  let minX = 0;
  let maxX = 0;
  let minY = 0;
  let maxY = 0;
  for (const p of finite) {
    minX = Math.min(minX, p.x);
    maxX = Math.max(maxX, p.x);
    minY = Math.min(minY, p.y);
    maxY = Math.max(maxY, p.y);
  }
  const spanX = maxX - minX || 1;
  const spanY = maxY - minY || 1;
  const mx = (x: number) => 6 + ((x - minX) / spanX) * 228;
  const my = (y: number) => 90 - ((y - minY) / spanY) * 84;
  const breakStep = (1.5 * (maxX - minX)) / 200;
  let d = "";
  let prev: PlotPoint | undefined;
  for (const p of finite) {
    const x = mx(p.x);
    const y = my(p.y);
    const jump =
      prev !== undefined && (p.x - prev.x >= breakStep || Math.abs(y - my(prev.y)) >= 48);
    d += `${prev === undefined || jump ? "M" : "L"}${f2(x)} ${f2(y)}`;
    prev = p;
  }
  const axes = `M6 ${f2(my(0))}L234 ${f2(my(0))}M${f2(mx(0))} 6L${f2(mx(0))} 90`;
  return (
    `<svg class="vel-math-plot" viewBox="0 0 240 96" role="img" aria-label="Function plot">` +
    `<path class="vel-math-axes" d="${axes}"></path><path class="vel-math-curve" d="${d}"></path></svg>`
  );
}
