// Builds the test pages (web/tests/e2e/pages/*.html) into build/web-test (or
// `outDir`), apart from build/web so nothing test-only is embedded in the host.
import { readdir } from "node:fs/promises";
import path from "node:path";
import { build, loadConfigFromFile } from "vite";

export async function buildTestPages(repoRoot, outDir = path.join(repoRoot, "build/web-test")) {
  const root = path.join(repoRoot, "web/tests/e2e/pages");
  const pages = (await readdir(root)).filter((n) => n.endsWith(".html"));
  if (pages.length === 0) return;
  // The app's plugins and resolution, but our own inputs and output.
  const loaded = await loadConfigFromFile(
    { command: "build", mode: "production" },
    path.join(repoRoot, "vite.config.ts"),
    repoRoot,
    "warn",
  );
  const app = loaded?.config ?? {};
  await build({
    configFile: false,
    root,
    base: "/test/",
    logLevel: "warn",
    publicDir: false,
    plugins: app.plugins,
    resolve: app.resolve,
    define: app.define,
    css: app.css,
    worker: app.worker,
    build: {
      outDir,
      emptyOutDir: true,
      target: app.build?.target ?? "es2022",
      sourcemap: true,
      rollupOptions: {
        input: Object.fromEntries(pages.map((n) => [n.replace(/\.html$/, ""), path.join(root, n)])),
      },
    },
  });
}
