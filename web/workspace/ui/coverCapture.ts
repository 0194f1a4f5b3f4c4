// Cover pictures of boards and workspaces for the library's cards. A board's
// cover is a small render of its canvas; a workspace's is its dock layout
// with every visible canvas, PDF and DOCX tab drawn into its rectangle.
// Captures wait while the pen writes and only the newest one per key runs.
import { contentBounds, type BoardContent } from "../../core/boardContent";
import { systemClock, type Clock } from "../../core/clock";
import type { BBox } from "../../core/stroke";
import { renderSelectionDataUrl } from "../../render/selectionImage";
import { layersOf } from "../../store/guards";
import { renderPageFramePreviews } from "../../store/pageFramePreviews";
import type { VelState } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import { findDocument } from "../model/documents";
import { pageIdForDocument, tabTarget } from "../model/tabTargets";
import type { DockNode, DockTab, WorkspaceConfig, WorkspaceDocument } from "../model/types";
import { deferWhileWriting } from "../../core/deferWhileWriting";
import { docxTile } from "./docxCoverTile";

export const COVER_WIDTH = 1600;
export const COVER_HEIGHT = 900;

export type CoverSize = "normal" | "large";

/** Pixels of a workspace cover of each size. */
export const COVER_SIZES: Readonly<Record<CoverSize, { width: number; height: number }>> = {
  normal: { width: COVER_WIDTH, height: COVER_HEIGHT },
  large: { width: 2400, height: 1350 },
};
export const COVER_BACKGROUND = "#f3f0e8";
export const BOARD_COVER_SIDE = 320;
const QUALITY = 0.82;
/** The raster scheduler's thumbnail priority: covers never delay the pages being read. */
const THUMBNAIL_PRIORITY = 1;

const store = () => useVelStore.getState();

// One empty list for every missing surface, so unchanged content compares equal.
const NONE: readonly unknown[] = Object.freeze([]);

/** What the store holds of one surface, as the state has it. */
export function surfaceContentOf(state: VelState, targetId: string): BoardContent {
  const of = <T>(map: Readonly<Record<string, readonly unknown[]>>) =>
    (map[targetId] ?? NONE) as unknown as T[];
  return {
    strokes: of(state.strokesByTarget),
    notes: of(state.notesByTarget),
    images: of(state.imagesByTarget),
    clips: of(state.clipsByTarget),
    pageFrames: of(state.pageFramesByTarget),
    docRefs: of(state.docRefsByTarget),
  } as BoardContent;
}

export const surfaceContent = (targetId: string) => surfaceContentOf(store(), targetId);

const grown = (box: BBox, by: number): BBox => ({
  minX: box.minX - by,
  minY: box.minY - by,
  maxX: box.maxX + by,
  maxY: box.maxY + by,
});

/** A board's canvas at most 320 px on its longer side, or null when it holds nothing. */
export async function captureBoardCover(
  docId: string,
  targetId = `board:${docId}`,
): Promise<string | null> {
  const content = surfaceContent(targetId);
  const found = contentBounds(content);
  if (!found) return null;
  const bounds = grown(found, 24);
  const longer = Math.max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY);
  try {
    return await renderSelectionDataUrl(content, {
      bounds,
      padding: 0,
      scale: BOARD_COVER_SIDE / longer,
      layers: layersOf(store(), docId),
      includePaperBackground: true,
    });
  } catch {
    return null;
  }
}

interface Rect {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

/** The rectangle each tab group gets: splits divide theirs by their sizes. */
export function layoutDock(
  node: DockNode,
  rect: Rect,
): { groupId: string; activeTabId: string | null; rect: Rect }[] {
  if (node.type === "group") return [{ groupId: node.id, activeTabId: node.activeTabId, rect }];
  const total = node.sizes.reduce((a, b) => a + b, 0) || node.children.length;
  const across = node.direction === "horizontal";
  let offset = 0;
  return node.children.flatMap((child, i) => {
    const share = (node.sizes[i] ?? total / node.children.length) / total;
    const length = (across ? rect.width : rect.height) * share;
    const part: Rect = across
      ? { x: rect.x + offset, y: rect.y, width: length, height: rect.height }
      : { x: rect.x, y: rect.y + offset, width: rect.width, height: length };
    offset += length;
    return layoutDock(child, part);
  });
}

function decode(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("Cover tile could not be decoded"));
    img.src = url;
  });
}

/** WebP when the engine makes it (WebKitGTK answers with a PNG), else JPEG. */
export function encodeCover(canvas: HTMLCanvasElement): string | null {
  const webp = canvas.toDataURL("image/webp", QUALITY);
  if (webp.startsWith("data:image/webp")) return webp;
  const jpeg = canvas.toDataURL("image/jpeg", QUALITY);
  return jpeg.startsWith("data:image/jpeg") ? jpeg : null;
}

async function canvasTile(
  targetId: string,
  workspaceId: string,
  rect: Rect,
): Promise<string | null> {
  const content = surfaceContent(targetId);
  const found = contentBounds(content);
  if (!found) {
    return targetId === `board:${workspaceId}` ? captureBoardCover(workspaceId) : null;
  }
  const bounds = grown(found, 24);
  const scale = Math.min(
    rect.width / (bounds.maxX - bounds.minX),
    rect.height / (bounds.maxY - bounds.minY),
  );
  return renderSelectionDataUrl(content, {
    bounds,
    padding: 0,
    scale,
    layers: layersOf(store(), workspaceId),
    includePaperBackground: true,
  });
}

/** The page a PDF tab's reader is on, fitted into the rectangle; only from the file kept here. */
async function pdfTile(
  tab: DockTab,
  documents: readonly WorkspaceDocument[],
  rect: Rect,
): Promise<string | null> {
  const doc = findDocument(documents, tab.docId);
  if (!doc || doc.kind !== "pdf") return null;
  const page = pageIdForDocument(doc);
  // A note page of the list has no source page: it stays blank.
  if (page > (doc.pageCount ?? 0)) return null;
  const frame = {
    id: "cover",
    targetId: "",
    docId: doc.id,
    page,
    x: 0,
    y: 0,
    w: rect.width,
    h: rect.height,
    z: 0,
    createdAt: 0,
  };
  const previews = await renderPageFramePreviews([frame], 1, store().documents, THUMBNAIL_PRIORITY);
  return previews.get(frame) ?? null;
}

/** The workspace's dock layout with its canvas, PDF and DOCX tabs drawn in, or null. */
export async function captureWorkspaceCover(
  workspaceId: string,
  options: { readonly size?: CoverSize } = {},
): Promise<string | null> {
  const doc = store().documents.find((d) => d.id === workspaceId);
  const config = doc?.workspace as (WorkspaceConfig & { dockRoot?: DockNode }) | undefined;
  if (!config?.dockRoot) return null;
  const { width, height } = COVER_SIZES[options.size ?? "normal"];
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.fillStyle = COVER_BACKGROUND;
    ctx.fillRect(0, 0, width, height);
    const documents = store().documents as unknown as readonly WorkspaceDocument[];
    const groups = layoutDock(config.dockRoot, { x: 0, y: 0, width, height });
    let drawn = 0;
    for (const { groupId, activeTabId, rect } of groups) {
      const group = findGroup(config.dockRoot, groupId);
      const tab = group?.tabs.find((t) => t.id === activeTabId);
      if (!tab || (tab.kind !== "canvas" && tab.kind !== "pdf" && tab.kind !== "docx")) continue;
      const x = Math.round(rect.x);
      const y = Math.round(rect.y);
      const w = Math.max(1, Math.round(rect.width));
      const h = Math.max(1, Math.round(rect.height));
      try {
        const box = { x, y, width: w, height: h };
        const target = tab.kind === "canvas" ? tabTarget(tab, config, documents) : null;
        const url =
          tab.kind === "pdf"
            ? await pdfTile(tab, documents, box)
            : tab.kind === "docx"
              ? await docxTile(tab, documents, box)
              : target
                ? await canvasTile(target, workspaceId, box)
                : null;
        if (!url) continue;
        const img = await decode(url);
        const scale = Math.min(w / img.width, h / img.height);
        const dw = img.width * scale;
        const dh = img.height * scale;
        ctx.drawImage(img, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
        drawn += 1;
      } catch {
        // One tab that cannot be drawn stays blank.
      }
    }
    // An empty workspace keeps its drawn notebook cover.
    return drawn > 0 ? encodeCover(canvas) : null;
  } catch {
    return null;
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function findGroup(node: DockNode, id: string): Extract<DockNode, { type: "group" }> | undefined {
  if (node.type === "group") return node.id === id ? node : undefined;
  for (const child of node.children) {
    const found = findGroup(child, id);
    if (found) return found;
  }
  return undefined;
}

export interface CoverScheduler {
  /** A change: capture 10 s after the last one, once the pen is not writing. */
  idle(): void;
  immediate(): void;
  dispose(): void;
}

let schedulerNumber = 0;

/** One capture at a time; a request during one runs once more after it. */
export function createCoverScheduler(
  capture: () => Promise<void>,
  delayMs = 10_000,
  clock: Clock = systemClock,
): CoverScheduler {
  const key = `workspace-cover:${++schedulerNumber}`;
  let timer: unknown = null;
  let cancelDeferred: (() => void) | null = null;
  let running = false;
  let again = false;
  let disposed = false;
  const run = async () => {
    if (disposed) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      await capture();
    } catch {
      // A failed capture keeps the previous cover.
    } finally {
      running = false;
      if (again && !disposed) {
        again = false;
        void run();
      }
    }
  };
  const cancel = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    cancelDeferred?.();
    cancelDeferred = null;
  };
  return {
    idle() {
      cancel();
      timer = clock.setTimeout(() => {
        timer = null;
        cancelDeferred = deferWhileWriting(key, () => void run());
      }, delayMs);
    },
    immediate() {
      cancel();
      void run();
    },
    dispose() {
      disposed = true;
      cancel();
    },
  };
}
