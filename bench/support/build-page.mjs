// Builds a bench-only page with the app's Vite plugins into its own folder
// under build/bench, apart from build/web.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build, loadConfigFromFile } from "vite";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export async function buildBenchPage({ root, outDir, input }) {
  const loaded = await loadConfigFromFile(
    { command: "build", mode: "production" },
    path.join(repoRoot, "vite.config.ts"),
    repoRoot,
    "warn",
  );
  await build({
    configFile: false,
    root,
    base: "/",
    logLevel: "warn",
    publicDir: false,
    plugins: loaded?.config.plugins,
    resolve: loaded?.config.resolve,
    // Workers take the app's worker plugins too (the PDF engine's resource table).
    worker: loaded?.config.worker ?? { format: "es" },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      chunkSizeWarningLimit: 10_000,
      rollupOptions: input ? { input } : undefined,
    },
  });
}
