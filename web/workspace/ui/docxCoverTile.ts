// The page a DOCX tab's reader is on, for the workspace cover: the file kept
// here, converted through the readers' shared cache, drawn as its SVG page
// picture into the tab's rectangle at the raster scheduler's thumbnail priority.
import { isSha256 } from "../../db/hash";
import { docxConversions } from "../../office/model/docxCache";
import { DOCX_PAGE_HEIGHT, DOCX_PAGE_WIDTH } from "../../office/model/docxPage";
import { docxPageSvg } from "../../office/model/docxRender";
import { PdfRasterPriority, pdfRasterScheduler } from "../../pdf/model/pdfRasterScheduler";
import { decodeImage } from "../../render/pictureCanvas";
import { svgImageUrl } from "../../render/noteImage";
import { storeDatabase } from "../../store/services";
import { findDocument } from "../model/documents";
import { pageIdForDocument } from "../model/tabTargets";
import type { DockTab, WorkspaceDocument } from "../model/types";

export const DOCX_COVER_NO_CANVAS = "DOCX cover canvas unavailable";

export interface TileRect {
  readonly width: number;
  readonly height: number;
}

/** The whole page scaled to fit the rectangle, at least one pixel each way. */
export function docxTileSize(rect: TileRect): { width: number; height: number } {
  const scale = Math.min(rect.width / DOCX_PAGE_WIDTH, rect.height / DOCX_PAGE_HEIGHT);
  return {
    width: Math.max(1, Math.round(DOCX_PAGE_WIDTH * scale)),
    height: Math.max(1, Math.round(DOCX_PAGE_HEIGHT * scale)),
  };
}

async function localBytes(sha: string): Promise<Uint8Array | null> {
  const row = (await storeDatabase().blobs.get(sha)) as { blob?: Blob } | undefined;
  return row?.blob ? new Uint8Array(await row.blob.arrayBuffer()) : null;
}

/** A PNG data URL of the tab's reading page, or null when the file or page is not here. */
export async function docxTile(
  tab: DockTab,
  documents: readonly WorkspaceDocument[],
  rect: TileRect,
): Promise<string | null> {
  const doc = findDocument(documents, tab.docId);
  const sha = (doc as { sourceSha256?: unknown } | undefined)?.sourceSha256;
  if (!doc || doc.kind !== "docx" || !isSha256(sha)) return null;
  // Only a file stored on this device: a cover never starts a download.
  const bytes = await localBytes(sha);
  if (!bytes) return null;
  const { pages } = await docxConversions.get(sha, () => bytes);
  const html = pages[pageIdForDocument(doc) - 1];
  if (html === undefined) return null;
  const size = docxTileSize(rect);
  return pdfRasterScheduler().schedule({
    pixels: size.width * size.height,
    priority: PdfRasterPriority.Thumbnail,
    run: async () => {
      const picture = await decodeImage(svgImageUrl(docxPageSvg(html)));
      if (!picture) return null;
      const canvas = document.createElement("canvas");
      canvas.width = size.width;
      canvas.height = size.height;
      try {
        const ctx = canvas.getContext("2d");
        if (!ctx) throw new Error(DOCX_COVER_NO_CANVAS);
        ctx.drawImage(picture, 0, 0, size.width, size.height);
        return canvas.toDataURL("image/png");
      } finally {
        canvas.width = 0;
        canvas.height = 0;
      }
    },
  }).promise;
}
