// Screenshots that are checked: each is compared with the same view with its
// controls made transparent. Every control must have drawn something inside
// its box and nothing away from the controls may differ, so a blank shot, a
// shot without the controls or one of another page fails. The limits and the
// shared control selectors are the host's too (testdata/visual-checks.json).
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";
import { controlBoxes, hideControls } from "./control-views.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
const checks = JSON.parse(readFileSync(path.join(repoRoot, "testdata/visual-checks.json"), "utf8"));

/** Selectors of the controls on the pages both the host and Chromium check. */
export const CONTROLS = checks.controls;

/**
 * What is wrong with `shot` as a picture of the controls in `boxes`, given `bare`,
 * the same view with those controls hidden (both decoded PNGs); empty when each
 * box shows its control and the rest matches.
 */
function drawingFaults(shot, bare, boxes, limits = checks.limits) {
  const { width, height } = shot;
  if (width !== bare.width || height !== bare.height) {
    return [`the shot is ${width}x${height}, the bare view ${bare.width}x${bare.height}`];
  }
  if (boxes.length === 0) return ["no controls in view"];
  const differs = (x, y) => {
    const i = (y * width + x) * 4;
    for (let c = 0; c < 3; c++) {
      if (Math.abs(shot.data[i + c] - bare.data[i + c]) > limits.channelDelta) return true;
    }
    return false;
  };
  const faults = [];
  const near = new Uint8Array(width * height);
  for (const box of boxes) {
    const left = Math.max(0, box.x);
    const top = Math.max(0, box.y);
    const right = Math.min(width, box.x + box.width);
    const bottom = Math.min(height, box.y + box.height);
    if (right <= left || bottom <= top) continue;
    let changed = 0;
    for (let y = top; y < bottom; y++) {
      for (let x = left; x < right; x++) changed += differs(x, y);
    }
    const share = changed / ((right - left) * (bottom - top));
    if (share < limits.drawnShare) faults.push(`${box.label}: ${(share * 100).toFixed(2)}% drawn`);
    const [nearLeft, nearRight] = [
      Math.max(0, left - limits.margin),
      Math.min(width, right + limits.margin),
    ];
    const [nearTop, nearBottom] = [
      Math.max(0, top - limits.margin),
      Math.min(height, bottom + limits.margin),
    ];
    for (let y = nearTop; y < nearBottom; y++)
      near.fill(1, y * width + nearLeft, y * width + nearRight);
  }
  let away = 0;
  let changed = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (near[y * width + x]) continue;
      away += 1;
      changed += differs(x, y);
    }
  }
  const share = away === 0 ? 0 : changed / away;
  if (share > limits.steadyShare) {
    faults.push(`away from the controls ${(share * 100).toFixed(2)}% differs`);
  }
  return faults;
}

/**
 * Saves a screenshot of the viewport (or of `element`, a locator) to `file`, with
 * its bare view beside it (`-bare.png`), and throws unless the elements matching
 * `controls` are drawn in it.
 */
export async function expectControlsDrawn(page, { file, controls, element }) {
  const target = element ?? page;
  const options = { animations: "disabled", caret: "hide" };
  const shot = await target.screenshot({ ...options, path: file });
  const origin = element
    ? await element.evaluate((root) => {
        const box = root.getBoundingClientRect();
        return { x: Math.round(box.x), y: Math.round(box.y), width: box.width, height: box.height };
      })
    : await page.evaluate(() => ({ x: 0, y: 0, width: innerWidth, height: innerHeight }));
  const boxes = await page.evaluate(controlBoxes, { controls, origin });
  await page.evaluate(hideControls, { controls, hidden: true });
  const bare = await target.screenshot({ ...options, path: file.replace(/\.png$/, "-bare.png") });
  await page.evaluate(hideControls, { controls, hidden: false });
  const faults = drawingFaults(PNG.sync.read(shot), PNG.sync.read(bare), boxes);
  if (faults.length > 0) {
    throw new Error(`${path.basename(file)} does not show its controls:\n  ${faults.join("\n  ")}`);
  }
}
