// Accuracy of the on-device recognizer: template shapes perturbed by slant,
// scale, aspect, jitter and resampling with seeds never used while tuning;
// per class the count, the share read right and the main confusion, then
// the share of generated arithmetic lines read back whole.
import { lineAccuracy, templateAccuracy } from "../../web/math/model/testdata/perturb";

const SEED = 20261227;
const reports = templateAccuracy(SEED, 40);
let worst = 1;
for (const r of reports) {
  const rate = r.correct / r.count;
  worst = Math.min(worst, rate);
  console.log(
    `${r.char.padEnd(2)} n=${String(r.count).padStart(4)}  ${(rate * 100).toFixed(1).padStart(5)} %` +
      (r.confusion ? `  mostly misread as ${r.confusion}` : ""),
  );
}
console.log(`worst class: ${(worst * 100).toFixed(1)} % (aim 97 %)`);
console.log(`whole lines: ${(lineAccuracy(SEED + 1, 300) * 100).toFixed(1)} % (aim 90 %)`);
