import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { pdfEngineAssets } from "./tools/vite-plugins/pdfEngineAssets";
import { runtimePackages } from "./tools/vite-plugins/runtimePackages";

const fromRoot = (file: string) => fileURLToPath(new URL(file, import.meta.url));

// The host embeds everything under build/web; file names carry content hashes
// so the embedded table and the script hashes of the security policy stay in step.
export default defineConfig({
  root: "web",
  base: "/",
  publicDir: "public",
  // The captcha settings are the host build's too (its security policy admits the script host).
  envPrefix: ["VITE_", "VELTO_CAPTCHA_"],
  plugins: [react(), tailwindcss(), pdfEngineAssets(fromRoot(".")), runtimePackages(fromRoot("."))],
  build: {
    outDir: "../build/web",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
    rollupOptions: {
      // The platform adapter and the store are entry chunks of their own with
      // their exports kept, so the host's integration tests can import the very
      // modules the page runs (and drive the page's store through its actions).
      input: {
        index: fromRoot("web/index.html"),
        "platform-adapter": fromRoot("web/platform/adapter.ts"),
        "app-store": fromRoot("web/store/useVelStore.ts"),
        // Likewise the import path and the PDF engine's entry, which the host
        // drives the way the library screen will.
        "app-import": fromRoot("web/app/importFile.ts"),
        "pdf-engine": fromRoot("web/pdf/model/loadPdf.ts"),
        // And the recogniser, which the host's test drives against the local OCR worker.
        "app-recognition": fromRoot("web/math/model/ocrRecognizer.ts"),
        // And the search index, which bench/search measures in the host's IndexedDB.
        "app-search": fromRoot("web/library/model/searchIndex.ts"),
        // And the DOCX conversion, whose pages the host measures in its own WebKit.
        "office-docx": fromRoot("web/office/model/docxConvert.ts"),
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  // Module workers carry their own copy of the PDF engine's resource table.
  worker: { format: "es", plugins: () => [pdfEngineAssets(fromRoot("."))] },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
