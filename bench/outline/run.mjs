// Our stroke outline against perfect-freehand on the same planned input, in the
// same run. Our passes (pressure, speed and taper dynamics, relax and densify,
// the options) are timed apart; then buildStrokeOutline (the passes and
// getStroke) is set against getStroke alone over the points and options those
// passes made, so the ratio is what the passes add. Prints ns per input point.
import { getStroke } from "perfect-freehand";
import { tsImport } from "tsx/esm/api";

const { buildStrokeOutline, planStrokeOutline } = await tsImport(
  "../../web/ink/strokeOutline.ts",
  import.meta.url,
);
const { GEL } = await tsImport("../../web/ink/testdata/strokeFixture.ts", import.meta.url);
const ROUNDS = 7;
const ROUND_MS = 150;
const WARM_UP = 20;

function handwriting(n) {
  const points = [];
  let x = 0;
  for (let i = 0; i < n; i++) {
    const t = i / 12;
    x += 1.6 + Math.cos(t) * 1.2;
    points.push({
      x,
      y: 20 * Math.sin(t * 1.7) + 6 * Math.sin(t * 5.3),
      pressure: 0.35 + 0.3 * Math.sin(t * 0.7) ** 2,
      tiltX: 20,
      tiltY: 10,
      timestamp: i * 4,
    });
  }
  return points;
}

/** Nanoseconds per point of one round of `fn`: calls repeated for ROUND_MS. */
function roundNsPerPoint(fn, n) {
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed;
  do {
    fn();
    runs++;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < BigInt(ROUND_MS) * 1_000_000n);
  return Number(elapsed) / runs / n;
}

/**
 * Rounds of every function taken in turn, so a busy machine slows them alike;
 * medians of each and of the per-round ratio of the last to the first.
 */
function interleaved(fns, n) {
  const rounds = fns.map(() => []);
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    const times = fns.map((fn) => roundNsPerPoint(fn, n));
    times.forEach((t, i) => rounds[i].push(t));
    ratios.push(times[times.length - 1] / times[0]);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { medians: rounds.map(median), ratio: median(ratios) };
}

const pad = (v, w) => String(v).padStart(w);
console.log("aim: ours ÷ getStroke ≤ 1.5 (median of per-round ratios)");
console.log("points   planned   passes ns/pt   getStroke ns/pt   ours ns/pt   ours ÷ getStroke");
for (const n of [100, 1000, 5000]) {
  const points = handwriting(n);
  const options = { pointerType: "pen", pressureSamples: points, isFinal: true };
  const plan = planStrokeOutline(points, GEL, 1, options);
  // Long strokes take the plain getStroke path; the tiny-stroke one scales first.
  if (plan.precision) throw new Error(`a ${n}-point stroke took the tiny-stroke path`);
  const input = plan.points.map((p, i) => ({ x: p.x, y: p.y, pressure: plan.pressures[i] }));
  const ours = () => buildStrokeOutline(points, GEL, 1, options);
  const library = () => getStroke(input, plan.freehand);
  for (let i = 0; i < WARM_UP; i++) {
    ours();
    library();
  }
  const {
    medians: [reference, passes, total],
    ratio,
  } = interleaved([library, () => planStrokeOutline(points, GEL, 1, options), ours], n);
  console.log(
    `${pad(n, 6)}   ${pad(plan.points.length, 7)}   ${pad(passes.toFixed(0), 12)}   ` +
      `${pad(reference.toFixed(0), 15)}   ${pad(total.toFixed(0), 10)}   ${pad(ratio.toFixed(2), 15)}×`,
  );
}
