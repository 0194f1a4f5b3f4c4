// Canvas export: the chosen area of a canvas as PNG, SVG or a one-page PDF.
import {
  contentBounds,
  type BBox,
  type BoardContent,
  type PageFrame,
} from "../../core/boardContent";
import { visibleLayerContent, type Layer } from "../../core/layers";
import type { Paper } from "../../core/paper";
import { renderSelectionImage } from "../../render/selectionImage";
import { writeCanvasPdf } from "./canvasPdf";
import { writeCanvasSvg } from "./canvasSvg";
import type { ExportResult } from "./exportPdf";
import { safeFileName } from "./fileName";
import { withPngDpi } from "./pngDpi";

export type CanvasFormat = "png" | "svg" | "pdf";
export type CanvasScope = "content" | "selection" | "artboard";
export type CanvasScale = 1 | 2 | 3 | 300;

export const NOTHING_TO_EXPORT = "请先选中要导出的内容";
export const NO_ARTBOARD = "当前工作区未启用画板";

const COLLAPSED_NOTE = 32;
const PRINT_DPI = 300;
const PRINT_SCALE = 3.125;
const EMPTY_AREA: BBox = { minX: 0, minY: 0, maxX: 794, maxY: 1123 };

export interface CanvasExportInput {
  readonly title: string;
  readonly format: CanvasFormat;
  readonly scope: CanvasScope;
  /** The target's whole content (all layers). */
  readonly content: BoardContent;
  readonly selection?: BoardContent;
  readonly artboard?: BBox;
  readonly padding: number;
  readonly scale: CanvasScale;
  /** Absent when the paper is left out. */
  readonly paper?: Paper;
  readonly layers?: readonly Layer[];
  readonly docRefCover?: (docId: string) => string | undefined;
  readonly pageFramePreview?: (frame: PageFrame) => string | undefined;
}

const hasContent = (c: BoardContent) =>
  c.strokes.length + c.notes.length + c.images.length + c.clips.length + c.pageFrames.length > 0 ||
  (c.docRefs?.length ?? 0) > 0;

/** The exported area: the artboard, else the visible content grown by the padding. */
export function canvasAreaBounds(content: BoardContent, padding: number, artboard?: BBox): BBox {
  if (artboard) return artboard;
  const box = contentBounds({
    ...content,
    notes: content.notes.map((n) => (n.collapsed ? { ...n, height: COLLAPSED_NOTE } : n)),
  });
  if (!box) return EMPTY_AREA;
  const p = Math.min(4096, Math.max(0, Number.isFinite(padding) ? padding : 0));
  return { minX: box.minX - p, minY: box.minY - p, maxX: box.maxX + p, maxY: box.maxY + p };
}

/** The content the scope takes, on visible layers. */
export function canvasScopeContent(input: CanvasExportInput): BoardContent {
  const visible = (c: BoardContent) => (input.layers ? visibleLayerContent(c, input.layers) : c);
  if (input.scope === "selection") {
    const picked = input.selection ? visible(input.selection) : undefined;
    if (!picked || !hasContent(picked)) throw new Error(NOTHING_TO_EXPORT);
    return picked;
  }
  if (input.scope === "artboard" && !input.artboard) throw new Error(NO_ARTBOARD);
  return visible(input.content);
}

export async function exportCanvas(input: CanvasExportInput): Promise<ExportResult> {
  const content = canvasScopeContent(input);
  const bounds = canvasAreaBounds(
    content,
    input.padding,
    input.scope === "artboard" ? input.artboard : undefined,
  );
  const stem = safeFileName(input.title);
  const print = input.scale === PRINT_DPI;
  const common = {
    ...(input.paper ? { paper: input.paper } : {}),
    ...(input.layers ? { layers: input.layers } : {}),
    ...(input.docRefCover ? { docRefCover: input.docRefCover } : {}),
    ...(input.pageFramePreview ? { pageFramePreview: input.pageFramePreview } : {}),
  };
  switch (input.format) {
    case "svg": {
      const text = writeCanvasSvg(content, bounds, {
        ...common,
        scale: print ? PRINT_SCALE : input.scale,
      });
      return { name: `${stem}.svg`, blob: new Blob([text], { type: "image/svg+xml" }) };
    }
    case "pdf": {
      const bytes = await writeCanvasPdf(content, bounds, {
        ...common,
        scale: print ? 1 : input.scale,
      });
      return {
        name: `${stem}.pdf`,
        blob: new Blob([bytes as BlobPart], { type: "application/pdf" }),
      };
    }
    case "png": {
      const png = await renderSelectionImage(content, {
        ...common,
        bounds,
        padding: 0,
        scale: print ? PRINT_SCALE : input.scale,
        strictSize: true,
        includePaperBackground: input.paper !== undefined,
      });
      const blob = print
        ? new Blob([withPngDpi(new Uint8Array(await png.arrayBuffer()), PRINT_DPI) as BlobPart], {
            type: "image/png",
          })
        : png;
      return { name: `${stem}.png`, blob };
    }
  }
}
