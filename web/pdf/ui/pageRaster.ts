// One page frame's raster slot: renders the page (or paints a note page's
// paper) through the page's raster scheduler with the frame as its surface,
// keeps a copy in the page canvas cache, and gives the raster up when the
// scheduler evicts it or the frame goes.
import type { PDFPageProxy } from "pdfjs-dist";
import type { Paper } from "../../core/paper";
import { paintPaperPattern } from "../../render/paintPaper";
import { PageFrameRasterCache } from "../model/pageFrameRasterCache";
import { renderPdfPage } from "../model/pdfPageRaster";
import {
  PdfRasterPriority,
  pageRasterSize,
  pdfRasterScheduler,
  type RasterSurface,
} from "../model/pdfRasterScheduler";

let cache: PageFrameRasterCache | undefined;
/** The page's one cache of finished page canvases. */
export const pageCanvasCache = () => (cache ??= new PageFrameRasterCache());

export interface RasterRequest {
  readonly docId: string;
  readonly pageId: number;
  readonly sourceSha: string;
  readonly zoom: number;
  readonly contentWidth: number;
  readonly contentHeight: number;
  readonly devicePixelRatio: number;
  /** A PDF page; none for a note page. */
  readonly page?: PDFPageProxy;
  readonly paper?: Paper;
}

export interface ShownRaster {
  readonly canvas: HTMLCanvasElement;
  /** Raster pixels per page unit. */
  readonly scale: number;
}

export interface RasterCallbacks {
  shown(raster: ShownRaster): void;
  /** The raster went: released (false) or evicted by the scheduler (true). */
  gone(evicted: boolean): void;
  failed(error: unknown): void;
}

function copyOf(source: HTMLCanvasElement): HTMLCanvasElement {
  const copy = document.createElement("canvas");
  copy.width = source.width;
  copy.height = source.height;
  copy.getContext("2d")?.drawImage(source, 0, 0);
  return copy;
}

export const rasterRevision = (width: number, height: number, paper: Paper | undefined) =>
  `${width}x${height}:${paper ? paper.pattern : "pdf"}:${JSON.stringify(paper ?? null)}`;

/** Starts a raster for a frame; the returned function aborts it. */
export function startPageRaster(
  surface: RasterSurface,
  request: RasterRequest,
  callbacks: RasterCallbacks,
): () => void {
  const { width, height, density } = pageRasterSize(
    request.contentWidth,
    request.contentHeight,
    request.devicePixelRatio,
  );
  const revision = rasterRevision(width, height, request.paper);
  const match = { zoom: request.zoom, sourceSha: request.sourceSha, revision };
  const scale = request.zoom * density;
  const className = request.paper ? "pdf-virtual-paper" : "pdf-page-raster";
  const hit = pageCanvasCache().get(request.docId, request.pageId, match);
  if (hit) {
    const canvas = copyOf(hit.canvas as HTMLCanvasElement);
    canvas.className = className;
    callbacks.shown({ canvas, scale });
    // The copy is no scheduler raster: the frame leaving frees its pixels here.
    return () => {
      canvas.width = 0;
      canvas.height = 0;
      callbacks.gone(false);
    };
  }
  const controller = new AbortController();
  const job = pdfRasterScheduler().schedule({
    pixels: width * height,
    priority: surface.priority ?? PdfRasterPriority.Visible,
    surface,
    signal: controller.signal,
    run: async (signal, retain) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      try {
        if (request.paper) {
          const ctx = canvas.getContext("2d");
          if (!ctx) throw new Error("No 2D context for the note page");
          paintPaperPattern(ctx, request.paper, { x: 0, y: 0, zoom: request.zoom }, density);
        } else if (request.page) {
          await renderPdfPage(
            request.page,
            {
              canvas,
              viewport: request.page.getViewport({ scale: request.zoom }),
              transform: [density, 0, 0, density, 0, 0],
            },
            signal,
          );
        }
      } catch (error) {
        // A render aborted as its frame leaves keeps no pixels.
        canvas.width = 0;
        canvas.height = 0;
        throw error;
      }
      canvas.className = className;
      pageCanvasCache().set(request.docId, {
        canvas: copyOf(canvas),
        metadata: { page: request.pageId, ...match },
      });
      retain((evicted) => {
        canvas.width = 0;
        canvas.height = 0;
        callbacks.gone(evicted);
      });
      return canvas;
    },
  });
  job.promise.then(
    (canvas) => callbacks.shown({ canvas, scale }),
    (error: unknown) => {
      if (!controller.signal.aborted) callbacks.failed(error);
    },
  );
  return () => controller.abort(new Error("已关闭文档"));
}
