// The thumbnail-pack builder: renders every page of one PDF into a 320 × 440
// WebP image and posts the images in packs of 50, each with its SHA-256. It
// runs the engine's own worker as its engine port and carries its own copy of
// the engine's resource table.
import {
  getDocument,
  GlobalWorkerOptions,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
} from "pdfjs-dist";
import { workerSrc } from "virtual:pdf-engine-assets";
import { sha256Hex } from "../db/hash";
import { PdfAssetFactory } from "../pdf/model/pdfAssetFactory";
import { PAGES_PER_PACK, buildThumbnailPack, isWebp } from "../pdf/model/thumbnailPack";

const WIDTH = 320;
const HEIGHT = 440;
const QUALITY = 0.75;

interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  fonts?: unknown;
}

const scope = self as unknown as WorkerScope;

/** The engine's document here: canvases are offscreen, fonts are the worker's own. */
const offscreenDocument = {
  createElement(name: string) {
    if (name !== "canvas") throw new Error(`No ${name} elements in the thumbnail worker`);
    return new OffscreenCanvas(1, 1);
  },
  fonts: scope.fonts,
};

async function pageImage(pdf: PDFDocumentProxy, pageNumber: number): Promise<Uint8Array> {
  const page = await pdf.getPage(pageNumber);
  try {
    const natural = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({
      scale: Math.min(WIDTH / natural.width, HEIGHT / natural.height),
    });
    const canvas = new OffscreenCanvas(WIDTH, HEIGHT);
    const canvasContext = canvas.getContext("2d")!;
    await page.render({
      canvas: null,
      canvasContext: canvasContext as unknown as CanvasRenderingContext2D,
      viewport,
      transform: [1, 0, 0, 1, (WIDTH - viewport.width) / 2, (HEIGHT - viewport.height) / 2],
    }).promise;
    const blob = await canvas.convertToBlob({ type: "image/webp", quality: QUALITY });
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (blob.type !== "image/webp" || !isWebp(bytes)) throw new Error("WebP unavailable");
    return bytes;
  } finally {
    page.cleanup();
  }
}

async function build(blob: Blob, post: (message: unknown) => void): Promise<void> {
  const engine = new Worker(workerSrc, { type: "module" });
  let failed = false;
  const fail = () => {
    if (!failed) post({ type: "error" });
    failed = true;
  };
  engine.addEventListener("error", fail);
  GlobalWorkerOptions.workerPort = engine;
  const opened: { task?: PDFDocumentLoadingTask } = {};
  try {
    const task = (opened.task = getDocument({
      data: new Uint8Array(await blob.arrayBuffer()),
      ownerDocument: offscreenDocument as unknown as Document,
      BinaryDataFactory: PdfAssetFactory,
      // Without a font set here, glyphs are drawn as paths instead.
      ...(offscreenDocument.fonts ? {} : { disableFontFace: true }),
    }));
    const pdf = await task.promise;
    for (let first = 1; first <= pdf.numPages && !failed; first += PAGES_PER_PACK) {
      const images: Uint8Array[] = [];
      const last = Math.min(pdf.numPages, first + PAGES_PER_PACK - 1);
      for (let page = first; page <= last; page++) images.push(await pageImage(pdf, page));
      const pack = buildThumbnailPack(images);
      const sha256 = await sha256Hex(pack);
      if (!failed) {
        post({
          type: "batch",
          sha256,
          blob: new Blob([pack as BlobPart], { type: "application/octet-stream" }),
        });
      }
    }
    if (!failed) post({ type: "done" });
  } catch {
    fail();
  } finally {
    await opened.task?.destroy().catch(() => {});
    engine.terminate();
  }
}

scope.onmessage = (event) => {
  void build(event.data as Blob, (message) => scope.postMessage(message));
};
