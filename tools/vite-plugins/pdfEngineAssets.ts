// Packages pdf.js's binary resources (CMaps, standard fonts, WebAssembly
// decoders) and its two worker modules with the front end, and hands the page
// a table from each resource's path inside the distribution to the URL of its
// packaged, content-hashed copy. The engine fetches them through that table,
// so nothing outside the embedded files is ever asked for.
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  renameSync,
  writeFileSync,
} from "node:fs";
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

/**
 * Before the engine hands over a document it loads the last page, which walks
 * the page tree. A linearized file keeps each page's dictionary beside that
 * page's content, so read by ranges the walk of its flat tree fetches the
 * whole file before page 1 shows. There the page count of the linearization
 * stands until a page past page 1 is asked for, which walks the tree then.
 */
export const LAST_PAGE_CHECK = {
  find: "if(n<=1)return;await this.getPage(n-1)}",
  replace:
    "if(n<=1)return;if(this.linearization&&!this.stream.isDataLoaded)return;await this.getPage(n-1)}",
} as const;

/** The engine's worker with the last-page check above; fails when the engine's code differs. */
export function patchWorkerSource(source: string): string {
  const at = source.indexOf(LAST_PAGE_CHECK.find);
  if (at < 0 || source.indexOf(LAST_PAGE_CHECK.find, at + 1) >= 0) {
    throw new Error("pdf.worker.min.mjs: the last-page check is not where this build expects it");
  }
  return source.replace(LAST_PAGE_CHECK.find, LAST_PAGE_CHECK.replace);
}

/** Writes the patched worker under the build folder (same file name) and answers its path. */
export function writePatchedWorker(distribution: string, outDir: string): string {
  const source = readFileSync(path.join(distribution, "build/pdf.worker.min.mjs"), "utf8");
  const file = path.join(outDir, "pdf.worker.min.mjs");
  const patched = patchWorkerSource(source);
  if (existsSync(file) && readFileSync(file, "utf8") === patched) return file;
  mkdirSync(outDir, { recursive: true });
  // Builds running side by side never read a half-written copy.
  const partial = `${file}.${process.pid}.partial`;
  writeFileSync(partial, patched);
  renameSync(partial, file);
  return file;
}

/** The module source: one `?url` import per file, so each is emitted as a hashed asset. */
export function pdfEngineAssetsModule(distribution: string, workerFile: string): string {
  const resources = listPdfResources(distribution);
  const lines = resources.map((r, i) => `import r${i} from ${JSON.stringify(`${r.file}?url`)};`);
  lines.push(
    `import workerSrc from ${JSON.stringify(`${workerFile}?url`)};`,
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
  const patchedDir = path.join(root, "build/pdf-engine");
  return {
    name: "velto-pdf-engine-assets",
    resolveId: (id) => (id === PDF_ENGINE_ASSETS_ID ? RESOLVED_ID : null),
    load: (id) =>
      id === RESOLVED_ID
        ? pdfEngineAssetsModule(distribution, writePatchedWorker(distribution, patchedDir))
        : null,
  };
}
