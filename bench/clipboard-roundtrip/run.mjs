// Copy and paste of 1,000 strokes through the application's clipboard in
// Chromium, as a ratio to a raw navigator.clipboard write and read of the
// same three items (HTML carrier, text, PNG) measured in the same run.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/clipboard-roundtrip");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const context = await browser.newContext();
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const page = await context.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const { raw, ours } = await page.evaluate(() => window.runClipboardBench(1000, 5));
  console.log(
    `copy and paste of 1000 strokes: ${(ours / raw).toFixed(2)}× a raw clipboard write and read of the same three items (aim: within 2×)`,
  );
} finally {
  await browser.close();
  await server.close?.();
}
