// The generated lines drawn as the recogniser sends them to an OCR engine.
import { renderClusterImage } from "../../../web/math/model/ocrRecognizer";
import { generatedLines } from "../../../web/math/model/testdata/perturb";

function renderLines(seed: number, count: number): { text: string; png: string | null }[] {
  return generatedLines(seed, count).map((line) => ({
    text: line.text,
    png: renderClusterImage(line.strokes) ?? null,
  }));
}

Object.assign(window, { renderLines });
document.title = "ready";
