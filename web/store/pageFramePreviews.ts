// Pictures of the PDF pages that page frames show, for exports of canvas
// items: each page of a locally stored PDF is rendered once, at the density
// its largest frame needs, through the page-raster scheduler. The PDF engine
// and its scheduler come from the PDF reader; until they are installed no
// page has a picture and the renderer labels the frames.
import type { PageFrame } from "../core/boardContent";
import { isSha256 } from "../db/hash";
import { storeDatabase } from "./services";
import type { StoreDocument } from "./types";

/** The scheduler's priority of pages the user looks at now. */
export const FOCUSED_PAGE_PRIORITY = 5;

export interface PdfPageLike {
  getViewport(options: { scale: number }): { width: number; height: number };
  render(options: { canvas: HTMLCanvasElement; viewport: { width: number; height: number } }): {
    promise: Promise<unknown>;
  };
  cleanup?(): void;
}

export interface PdfDocumentLike {
  readonly numPages: number;
  getPage(pageNumber: number): Promise<PdfPageLike>;
}

export interface PdfPreviewEngine {
  loadPdf(bytes: Uint8Array): { promise: Promise<PdfDocumentLike>; destroy(): unknown };
  schedule<T>(job: {
    pixels: number;
    priority: number;
    run: (signal: AbortSignal) => Promise<T>;
  }): { promise: Promise<T> };
  /** The densest rendering the engine allows for a page of this size at this scale. */
  rasterBudget(width: number, height: number, scale: number): { density: number };
}

let engine: PdfPreviewEngine | null = null;

export function configurePdfPreviewEngine(next: PdfPreviewEngine | null): void {
  engine = next;
}

async function sourceBytes(doc: StoreDocument): Promise<Uint8Array | null> {
  const sha = doc.sourceSha256;
  if (!isSha256(sha)) return null;
  const row = (await storeDatabase().blobs.get(sha)) as { blob?: Blob } | undefined;
  return row?.blob ? new Uint8Array(await row.blob.arrayBuffer()) : null;
}

async function renderPage(
  pdf: PdfDocumentLike,
  page: number,
  frames: readonly PageFrame[],
  scale: number,
  use: PdfPreviewEngine,
  priority: number,
): Promise<string | null> {
  if (page < 1 || page > pdf.numPages) return null;
  const handle = await pdf.getPage(page);
  try {
    const unit = handle.getViewport({ scale: 1 });
    const fit = Math.max(...frames.map((f) => Math.min(f.w / unit.width, f.h / unit.height)));
    const wanted = fit * scale;
    const density = Math.min(use.rasterBudget(unit.width, unit.height, wanted).density, wanted);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.ceil(unit.width * density));
    canvas.height = Math.max(1, Math.ceil(unit.height * density));
    try {
      return await use.schedule({
        pixels: canvas.width * canvas.height,
        priority,
        run: async () => {
          await handle.render({ canvas, viewport: handle.getViewport({ scale: density }) }).promise;
          return canvas.toDataURL("image/png");
        },
      }).promise;
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  } finally {
    handle.cleanup?.();
  }
}

/**
 * PNG data URLs of the pages the frames show, by frame; a frame whose page or
 * document could not be rendered has none.
 */
export async function renderPageFramePreviews(
  pageFrames: readonly PageFrame[],
  scale: number,
  documents: readonly StoreDocument[],
  priority = FOCUSED_PAGE_PRIORITY,
): Promise<Map<PageFrame, string>> {
  const out = new Map<PageFrame, string>();
  const use = engine;
  if (!use || typeof document === "undefined") return out;
  const byDocument = new Map<string, Map<number, PageFrame[]>>();
  for (const frame of pageFrames) {
    const pages = byDocument.get(frame.docId) ?? new Map<number, PageFrame[]>();
    byDocument.set(frame.docId, pages);
    pages.set(frame.page, [...(pages.get(frame.page) ?? []), frame]);
  }
  for (const [docId, pages] of byDocument) {
    const doc = documents.find((d) => d.id === docId);
    if (!doc || doc.kind !== "pdf" || doc.trashedAt) continue;
    let task: ReturnType<PdfPreviewEngine["loadPdf"]> | null = null;
    try {
      const bytes = await sourceBytes(doc);
      if (!bytes) continue;
      task = use.loadPdf(bytes);
      const pdf = await task.promise;
      for (const [page, frames] of pages) {
        const url = await renderPage(pdf, page, frames, scale, use, priority).catch(() => null);
        if (url) for (const frame of frames) out.set(frame, url);
      }
    } catch {
      // The document's frames stay without a picture.
    } finally {
      await Promise.resolve(task?.destroy()).catch(() => {});
    }
  }
  return out;
}
