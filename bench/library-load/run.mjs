// The store's first load of a library of 20,000 documents in Chromium, as a
// ratio to a raw Dexie read of the same rows, measured in the same run.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/library-load");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  for (const count of [20000]) {
    const { raw, load } = await page.evaluate(([n]) => window.runLibraryBench(n, 5), [count]);
    console.log(
      `library load of ${count} documents: ${(load / raw).toFixed(2)}× a raw Dexie toArray of them`,
    );
  }
} finally {
  await browser.close();
  await server.close?.();
}
