// The engine's resource factory: pdf.js asks for a CMap, a standard font or a
// WebAssembly decoder by kind and file name, and gets the packaged copy named
// by the resource table, never a file from anywhere else.
import { resourceTable } from "virtual:pdf-engine-assets";

const FOLDER_OF_KIND: Readonly<Record<string, string>> = {
  cMapUrl: "cmaps",
  standardFontDataUrl: "standard_fonts",
  wasmUrl: "wasm",
};

export interface PdfResourceRequest {
  readonly kind: string;
  readonly filename: string;
}

export interface PdfResourceFactory {
  fetch(request: PdfResourceRequest): Promise<Uint8Array>;
}

/** A factory class (pdf.js constructs it itself) reading from the given table. */
export function pdfAssetFactoryFor(
  table: Readonly<Record<string, string>>,
): new (options?: unknown) => PdfResourceFactory {
  return class {
    async fetch({ kind, filename }: PdfResourceRequest): Promise<Uint8Array> {
      const folder = Object.hasOwn(FOLDER_OF_KIND, kind) ? FOLDER_OF_KIND[kind] : undefined;
      const key = `../../node_modules/pdfjs-dist/${folder}/${filename}`;
      const url = folder && Object.hasOwn(table, key) ? table[key] : undefined;
      if (!url) throw new Error(`Missing PDF resource: ${filename}`);
      let response: Response;
      try {
        response = await fetch(url);
      } catch {
        throw new Error(`Could not load PDF resource: ${filename}`);
      }
      if (!response.ok) throw new Error(`Could not load PDF resource: ${filename}`);
      return new Uint8Array(await response.arrayBuffer());
    }
  };
}

/** The factory over the resources packaged with the front end. */
export const PdfAssetFactory = pdfAssetFactoryFor(resourceTable);
