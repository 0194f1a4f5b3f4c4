// Compact points against the expanded samples as plain JSON, measured side by
// side in one run: wire size, and the time to write and to read a surface's strokes.
import { decodeCompactPoints, encodeCompactPoints } from "../../web/ink/compactPoints";
import type { CompactPoints } from "../../web/ink/compactPoints";
import type { StrokePoint } from "../../web/core/stroke";

const STROKES = 2000;
const POINTS = 180;
const ROUNDS = 5;

function makeStrokes(): StrokePoint[][] {
  let seed = 12345;
  const rnd = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  return Array.from({ length: STROKES }, () => {
    let x = rnd() * 2000;
    let y = rnd() * 2000;
    let t = rnd() * 1e6;
    return Array.from({ length: POINTS }, () => {
      x += (rnd() - 0.5) * 6;
      y += (rnd() - 0.5) * 6;
      t += 4 + rnd() * 8;
      return { x, y, pressure: rnd(), tiltX: rnd() * 40, tiltY: rnd() * 40, timestamp: t };
    });
  });
}

function best(run: () => void): number {
  let fastest = Infinity;
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    run();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
}

const strokes = makeStrokes();
const plainText = strokes.map((points) => JSON.stringify(points));
const compactText = strokes.map((points) => JSON.stringify(encodeCompactPoints(points)));

const plainBytes = plainText.reduce((n, s) => n + s.length, 0);
const compactBytes = compactText.reduce((n, s) => n + s.length, 0);
const writePlain = best(() => strokes.forEach((p) => JSON.stringify(p)));
const writeCompact = best(() => strokes.forEach((p) => JSON.stringify(encodeCompactPoints(p))));
const readPlain = best(() => plainText.forEach((s) => JSON.parse(s)));
const readCompact = best(() =>
  compactText.forEach((s) => decodeCompactPoints(JSON.parse(s) as CompactPoints)),
);

const ratio = (a: number, b: number) => (a / b).toFixed(2);
console.log(`compact points, ${STROKES} strokes x ${POINTS} samples (reference: plain JSON)`);
console.log(`  wire size  compact/plain = ${ratio(compactBytes, plainBytes)}`);
console.log(`  write time compact/plain = ${ratio(writeCompact, writePlain)}`);
console.log(`  read time  compact/plain = ${ratio(readCompact, readPlain)}`);
