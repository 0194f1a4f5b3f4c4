// Accuracy of the on-device recognizer: template shapes and a held-out hand,
// perturbed by slant, scale, aspect, jitter and resampling with seeds never
// used while tuning; per class the count, the share `classifyGlyph` reads
// right, the glyphs the segmentation splits when written alone and the main
// confusion; then the share of generated arithmetic lines read back whole.
import {
  heldOutAccuracy,
  lineAccuracy,
  templateAccuracy,
  type ClassReport,
} from "../../web/math/model/testdata/perturb";

const SEED = 20261227;

function report(title: string, reports: readonly ClassReport[], aim: string): void {
  console.log(title);
  let worst = 1;
  let correct = 0;
  let count = 0;
  for (const r of reports) {
    const rate = r.correct / r.count;
    worst = Math.min(worst, rate);
    correct += r.correct;
    count += r.count;
    console.log(
      `  ${r.char.padEnd(2)} n=${String(r.count).padStart(4)}  ${(rate * 100).toFixed(1).padStart(5)} %` +
        `  split alone ${String(r.split).padStart(3)}` +
        (r.confusion ? `  mostly misread as ${r.confusion}` : ""),
    );
  }
  console.log(
    `  worst class ${(worst * 100).toFixed(1)} %, all ${((correct / count) * 100).toFixed(1)} % (aim ${aim})`,
  );
}

report("template shapes, perturbed", templateAccuracy(SEED, 40), "97 % a class");
report("held-out shapes, perturbed", heldOutAccuracy(SEED + 2, 40), "92 % in all");
console.log(`whole lines: ${(lineAccuracy(SEED + 1, 300) * 100).toFixed(1)} % (aim 90 %)`);
