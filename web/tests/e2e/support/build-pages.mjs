// Builds the test pages (web/tests/e2e/pages/*.html) into build/web-test, apart
// from build/web so nothing test-only is embedded in the host.
import { readdir } from "node:fs/promises";
import path from "node:path";
import { build } from "vite";

export async function buildTestPages(repoRoot) {
  const root = path.join(repoRoot, "web/tests/e2e/pages");
  const pages = (await readdir(root)).filter((n) => n.endsWith(".html"));
  if (pages.length === 0) return;
  // The app's own config, so test pages get the same plugins and targets.
  await build({
    configFile: path.join(repoRoot, "vite.config.ts"),
    root,
    base: "/test/",
    logLevel: "warn",
    publicDir: false,
    build: {
      outDir: path.join(repoRoot, "build/web-test"),
      emptyOutDir: true,
      target: "es2022",
      sourcemap: true,
      rollupOptions: {
        input: Object.fromEntries(pages.map((n) => [n.replace(/\.html$/, ""), path.join(root, n)])),
      },
    },
  });
}
