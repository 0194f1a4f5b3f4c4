// What a canvas export reads from the store: the surface's content with its
// pictures made inline, the selection, layers, paper, artboard and card covers.
import type { BBox, BoardContent, PageFrame } from "../../core/boardContent";
import { isRecord } from "../../core/guards";
import type { Layer } from "../../core/layers";
import { artboardBounds, currentArtboard, type Paper } from "../../core/paper";
import { documentIdOfTarget } from "../../core/targetId";
import { layersOf } from "../../store/guards";
import { withInlinePictures } from "../../store/inlinePictures";
import { surfaceContent } from "../../store/links";
import { renderPageFramePreviews } from "../../store/pageFramePreviews";
import { selectedContentOf } from "../../store/slices/clipboard";
import { surfacePaper } from "../../store/surfacePaper";
import type { VelState } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";

export interface CanvasSource {
  readonly content: BoardContent;
  readonly selection: BoardContent;
  readonly layers: readonly Layer[];
  readonly paper: Paper;
  readonly docRefCover: (docId: string) => string | undefined;
}

const CANVAS_KINDS = ["board", "workspace-canvas", "pdf-scratch-page", "pdf-scratch-doc"];

export function isCanvasTarget(targetId: string): boolean {
  return CANVAS_KINDS.includes(targetId.slice(0, targetId.indexOf(":")));
}

function canvasResourceOf(state: VelState, targetId: string) {
  if (!targetId.startsWith("workspace-canvas:")) return undefined;
  const doc = state.documents.find((d) => d.id === documentIdOfTarget(targetId));
  const canvasId = targetId.slice(targetId.indexOf(":", "workspace-canvas:".length) + 1);
  const resources = (doc?.workspace as { resources?: unknown } | undefined)?.resources;
  const found = Array.isArray(resources)
    ? resources.find((r) => isRecord(r) && r.id === canvasId)
    : undefined;
  return found as { label?: unknown; artboard?: unknown } | undefined;
}

/** The tab's label: the canvas resource's, else the owning document's title. */
export function canvasLabelOf(state: VelState, targetId: string): string {
  const label = canvasResourceOf(state, targetId)?.label;
  if (typeof label === "string" && label.trim()) return label;
  const doc = state.documents.find((d) => d.id === documentIdOfTarget(targetId));
  return doc?.title ?? "画布";
}

/** The artboard of a canvas or board, when it has one. */
export function canvasArtboardOf(state: VelState, targetId: string): BBox | undefined {
  if (!targetId.startsWith("workspace-canvas:") && !targetId.startsWith("board:")) return undefined;
  const doc = state.documents.find((d) => d.id === documentIdOfTarget(targetId));
  if (!doc) return undefined;
  return artboardBounds(
    currentArtboard(doc as never, (canvasResourceOf(state, targetId) ?? null) as never),
  );
}

function toContent(maps: ReturnType<typeof surfaceContent>): BoardContent {
  const m = maps as unknown as Record<string, BoardContent[keyof BoardContent]>;
  return {
    strokes: (m.strokesByTarget ?? []) as BoardContent["strokes"],
    notes: (m.notesByTarget ?? []) as BoardContent["notes"],
    clips: (m.clipsByTarget ?? []) as BoardContent["clips"],
    images: (m.imagesByTarget ?? []) as BoardContent["images"],
    pageFrames: (m.pageFramesByTarget ?? []) as BoardContent["pageFrames"],
    docRefs: (m.docRefsByTarget ?? []) as BoardContent["docRefs"],
  };
}

async function inline(content: BoardContent): Promise<BoardContent> {
  return {
    ...content,
    images: await withInlinePictures(content.images),
    clips: await withInlinePictures(content.clips),
  };
}

export async function readCanvasSource(targetId: string): Promise<CanvasSource> {
  const state = useVelStore.getState();
  const documents = state.documents;
  return {
    content: await inline(toContent(surfaceContent(state as never, targetId))),
    selection: await inline(selectedContentOf(state, targetId)),
    layers: layersOf(state, documentIdOfTarget(targetId)),
    paper: surfacePaper(state, targetId),
    docRefCover: (docId) => {
      const doc = documents.find((d) => d.id === docId && !d.trashedAt);
      return typeof doc?.coverDataUrl === "string" ? doc.coverDataUrl : undefined;
    },
  };
}

/** Pictures of the PDF pages the frames show, at the export's scale. */
export async function pageFramePreviewsOf(
  frames: readonly PageFrame[],
  scale: number,
): Promise<((frame: PageFrame) => string | undefined) | undefined> {
  if (frames.length === 0) return undefined;
  const previews = await renderPageFramePreviews(frames, scale, useVelStore.getState().documents);
  return previews.size > 0 ? (frame) => previews.get(frame) : undefined;
}
