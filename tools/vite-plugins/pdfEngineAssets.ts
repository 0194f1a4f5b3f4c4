// Packages pdf.js's binary resources (CMaps, standard fonts, WebAssembly
// decoders) and its two worker modules with the front end, and hands the page
// a table from each resource's path inside the distribution to the URL of its
// packaged, content-hashed copy. The engine fetches them through that table,
// so nothing outside the embedded files is ever asked for.
import { readdirSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

export const PDF_ENGINE_ASSETS_ID = "virtual:pdf-engine-assets";
const RESOLVED_ID = `\0${PDF_ENGINE_ASSETS_ID}`;

/** The resource folders of the distribution, with the files each must hold. */
export const PDF_RESOURCE_FOLDERS = [
  { folder: "cmaps", pattern: /\.bcmap$/, expected: 168 },
  { folder: "standard_fonts", pattern: /\.(pfb|ttf)$/, expected: 14 },
  { folder: "wasm", pattern: /\.wasm$/, expected: 4 },
] as const;

/** The table's key of a resource, as the engine's factory looks it up. */
export const resourceKey = (folder: string, file: string) =>
  `../../node_modules/pdfjs-dist/${folder}/${file}`;

export interface PdfResourceFile {
  readonly key: string;
  readonly file: string;
}

/** Every packaged resource; fails when the distribution does not hold what the engine needs. */
export function listPdfResources(distribution: string): PdfResourceFile[] {
  const out: PdfResourceFile[] = [];
  for (const { folder, pattern, expected } of PDF_RESOURCE_FOLDERS) {
    const names = readdirSync(path.join(distribution, folder))
      .filter((name) => pattern.test(name))
      .sort();
    if (names.length !== expected) {
      throw new Error(
        `pdfjs-dist/${folder} holds ${names.length} resources, the engine wiring expects ${expected}`,
      );
    }
    for (const name of names) {
      out.push({ key: resourceKey(folder, name), file: path.join(distribution, folder, name) });
    }
  }
  return out;
}

/** The module source: one `?url` import per file, so each is emitted as a hashed asset. */
export function pdfEngineAssetsModule(distribution: string): string {
  const resources = listPdfResources(distribution);
  const lines = resources.map((r, i) => `import r${i} from ${JSON.stringify(`${r.file}?url`)};`);
  lines.push(
    `import workerSrc from ${JSON.stringify(`${path.join(distribution, "build/pdf.worker.min.mjs")}?url`)};`,
    `import rendererSrc from ${JSON.stringify(`${path.join(distribution, "build/pdf.renderer.min.mjs")}?url`)};`,
    "export { workerSrc, rendererSrc };",
    "export const resourceTable = Object.freeze({",
    ...resources.map((r, i) => `  ${JSON.stringify(r.key)}: r${i},`),
    "});",
  );
  return `${lines.join("\n")}\n`;
}

export function pdfEngineAssets(root: string): Plugin {
  const distribution = path.join(root, "node_modules/pdfjs-dist");
  return {
    name: "velto-pdf-engine-assets",
    resolveId: (id) => (id === PDF_ENGINE_ASSETS_ID ? RESOLVED_ID : null),
    load: (id) => (id === RESOLVED_ID ? pdfEngineAssetsModule(distribution) : null),
  };
}
