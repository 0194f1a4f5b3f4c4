// Our stroke outline (pressure, speed and taper dynamics, relax and densify,
// then the polygon) against a plain perfect-freehand getStroke of the same
// points, in the same run. Prints ns per input point and the ratio.
import { getStroke } from "perfect-freehand";
import { tsImport } from "tsx/esm/api";

const { buildStrokeOutline } = await tsImport("../../web/ink/strokeOutline.ts", import.meta.url);

const { GEL } = await tsImport("../../web/ink/testdata/strokeFixture.ts", import.meta.url);
const ROUNDS = 7;
const ROUND_MS = 150;

function handwriting(n) {
  const points = [];
  let x = 0;
  let y = 0;
  for (let i = 0; i < n; i++) {
    const t = i / 12;
    x += 1.6 + Math.cos(t) * 1.2;
    y = 20 * Math.sin(t * 1.7) + 6 * Math.sin(t * 5.3);
    points.push({
      x,
      y,
      pressure: 0.35 + 0.3 * Math.sin(t * 0.7) ** 2,
      tiltX: 20,
      tiltY: 10,
      timestamp: i * 4,
    });
  }
  return points;
}

function nsPerPoint(fn, n) {
  const perRound = [];
  for (let round = 0; round < ROUNDS; round++) {
    let runs = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    do {
      fn();
      runs++;
      elapsed = process.hrtime.bigint() - start;
    } while (elapsed < BigInt(ROUND_MS) * 1_000_000n);
    perRound.push(Number(elapsed) / runs / n);
  }
  perRound.sort((a, b) => a - b);
  return perRound[Math.floor(ROUNDS / 2)];
}

console.log("points   ours ns/pt   getStroke ns/pt   ratio");
for (const n of [100, 1000, 5000]) {
  const points = handwriting(n);
  const plain = points.map((p) => ({ x: p.x, y: p.y, pressure: p.pressure }));
  const options = { pointerType: "pen", pressureSamples: points, isFinal: true };
  // warm both paths before measuring
  for (let i = 0; i < 20; i++) {
    buildStrokeOutline(points, GEL, 1, options);
    getStroke(plain, { last: true });
  }
  const ours = nsPerPoint(() => buildStrokeOutline(points, GEL, 1, options), n);
  const reference = nsPerPoint(() => getStroke(plain, { last: true }), n);
  console.log(
    `${String(n).padStart(6)}   ${ours.toFixed(0).padStart(11)}   ${reference.toFixed(0).padStart(15)}   ${(ours / reference).toFixed(2).padStart(5)}×`,
  );
}
