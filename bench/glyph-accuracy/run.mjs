// Runs the TypeScript benchmark through tsx, which the repository already uses,
// then reads the same generated lines through the local OCR worker: drawn by
// the page's own renderer in Chromium, sent as one request a line.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const script = fileURLToPath(new URL("./bench.ts", import.meta.url));
const result = spawnSync(process.execPath, ["--import", "tsx", script], { stdio: "inherit" });
if (result.status !== 0) process.exit(result.status ?? 1);

// The seed and count of the on-device line figure above.
const SEED = 20261227 + 1;
const LINES = 300;

const outDir = path.join(repoRoot, "build/bench/glyph-accuracy");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
let lines;
try {
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  lines = await page.evaluate(([s, n]) => window.renderLines(s, n), [SEED, LINES]);
} finally {
  await browser.close();
  await server.close?.();
}
if (lines.some((l) => !l.png)) throw new Error("a line drew no image");
const input = lines
  .map((l, i) =>
    JSON.stringify({
      clusterId: `line-${i}`,
      engine: "pix2text",
      mode: "formula",
      imageBase64: l.png,
    }),
  )
  .join("\n");
const worker = spawnSync("python3", [path.join(repoRoot, "tools/ocr-worker/ocr_worker.py")], {
  input: `${input}\n`,
  encoding: "utf8",
  maxBuffer: 64 * 1024 * 1024,
});
if (worker.status !== 0) throw new Error(`the OCR worker failed: ${worker.stderr}`);
const replies = worker.stdout
  .trim()
  .split("\n")
  .map((l) => JSON.parse(l));
if (replies.length !== lines.length)
  throw new Error(`${replies.length} replies to ${lines.length} lines`);
const errors = replies.filter((r) => r.error);
if (errors.length > 0) throw new Error(`the OCR worker refused lines: ${errors[0].error}`);
const right = replies.filter((r, i) => r.text === lines[i].text).length;
console.log(
  `whole lines through the local OCR worker (tesseract): ${((right / lines.length) * 100).toFixed(1)} % ` +
    `of the same ${lines.length} lines`,
);
