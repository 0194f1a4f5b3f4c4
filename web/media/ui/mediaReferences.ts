// References to a place in a medium (a video time, an image region, a PDF
// page) with a small picture of it, and the link anchors they stand for.
import type { BBox } from "../../core/stroke";
import type { LinkAnchor, StoreDocument } from "../../store/types";
import { captureRegionPreview } from "../../store/regionCapture";
import { pageListOf } from "../../workspace/model/tabTargets";
import type { WorkspaceDocument, WorkspaceResource } from "../../workspace/model/types";
import { openBlobVideoSource } from "../model/blobVideoSource";
import { loadImageBlob, mediaClientOptions, type MediaSettings } from "../model/mediaBlobs";

export const POSITION_INVALID = "位置无效";
export const FRAME_UNREADABLE = "无法读取视频帧";
export const TIME_PAST_END = "时间超出视频长度";
export const SOURCE_DOCUMENT_MISSING = "找不到来源文档";
export const PAGE_MISSING = "找不到指定页码";

const SNAPSHOT_LONG_SIDE = 800;
const SNAPSHOT_TYPE = "image/webp";
const SNAPSHOT_QUALITY = 0.84;
const FRAME_WAIT_MS = 12_000;
const INSERTED_PAGE = { width: 595.28, height: 841.89 };
const PDF_PAGE_UNITS = 1_000_000;

export interface Bounds {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export interface MediaReference {
  readonly kind: "video" | "image" | "pdf";
  readonly title: string;
  readonly resourceId: string;
  readonly timestampSec?: number;
  readonly snapshot?: string;
  readonly bounds?: Bounds;
  readonly pageId?: number;
  readonly pageNumber?: number;
}

/** A region of a PDF page picked by the clip tool. */
export interface PdfClipSource {
  /** The page's position in the page list, from 0. */
  readonly sourcePageIndex: number;
  /** In the page's own units. */
  readonly sourceRect: Bounds;
  readonly imageDataUrl?: string;
}

export interface ReferenceContext {
  readonly settings: MediaSettings;
  readonly documents: readonly StoreDocument[];
}

const WHOLE: Bounds = { x: 0, y: 0, width: 1, height: 1 };

/** A small picture of what the element shows now, at most 800 pixels on its longer side. */
export function captureSnapshot(element: HTMLImageElement | HTMLVideoElement): string | undefined {
  const width = element instanceof HTMLVideoElement ? element.videoWidth : element.naturalWidth;
  const height = element instanceof HTMLVideoElement ? element.videoHeight : element.naturalHeight;
  if (!width || !height) return undefined;
  const scale = Math.min(1, SNAPSHOT_LONG_SIDE / Math.max(width, height));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  try {
    const context = canvas.getContext("2d");
    if (!context) return undefined;
    context.drawImage(element, 0, 0, canvas.width, canvas.height);
    // A browser without a WebP encoder gives PNG, which serves as well.
    return canvas.toDataURL(SNAPSHOT_TYPE, SNAPSHOT_QUALITY);
  } catch {
    return undefined;
  }
}

/** The pane's own player of a resource (not a hidden one that preloads a new address). */
export function visiblePlayer(resourceId: string): HTMLVideoElement | undefined {
  const panes = document.querySelectorAll<HTMLElement>("[data-video-resource]");
  for (const pane of panes) {
    if (pane.dataset.videoResource !== resourceId) continue;
    const video = pane.querySelector<HTMLVideoElement>("video[data-visible-player]");
    if (video) return video;
  }
  return undefined;
}

function once(target: EventTarget, events: string[], limitMs: number, signal: AbortSignal) {
  return new Promise<string>((resolve, reject) => {
    const done = (result: () => void) => {
      clearTimeout(timer);
      for (const e of events) target.removeEventListener(e, handler);
      signal.removeEventListener("abort", onAbort);
      result();
    };
    const handler = (event: Event) => done(() => resolve(event.type));
    const onAbort = () => done(() => reject(new Error(FRAME_UNREADABLE)));
    const timer = setTimeout(() => done(() => reject(new Error(FRAME_UNREADABLE))), limitMs);
    for (const e of events) target.addEventListener(e, handler);
    signal.addEventListener("abort", onAbort);
  });
}

async function frameAt(
  workspaceId: string,
  resource: WorkspaceResource,
  time: number,
  context: ReferenceContext,
): Promise<string | undefined> {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  video.crossOrigin = "anonymous";
  const controller = new AbortController();
  const source = openBlobVideoSource(
    resource.blobId,
    mediaClientOptions(context.settings),
    { onUrl: () => {} },
    resource.mimeType,
    workspaceId,
  );
  try {
    video.src = await source.ready;
    const loaded = once(video, ["loadeddata", "error"], FRAME_WAIT_MS, controller.signal);
    if ((await loaded) === "error") throw new Error(FRAME_UNREADABLE);
    if (Number.isFinite(video.duration) && time > video.duration) throw new Error(TIME_PAST_END);
    if (time > 0) {
      const seeked = once(video, ["seeked", "error"], FRAME_WAIT_MS, controller.signal);
      video.currentTime = time;
      if ((await seeked) === "error") throw new Error(FRAME_UNREADABLE);
    }
    return captureSnapshot(video);
  } finally {
    controller.abort();
    video.removeAttribute("src");
    video.load();
    source.dispose();
  }
}

async function imageSnapshot(
  workspaceId: string,
  resource: WorkspaceResource,
  context: ReferenceContext,
) {
  const blob = await loadImageBlob(workspaceId, resource, context.settings);
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return captureSnapshot(image);
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function pdfReference(
  resource: WorkspaceResource,
  position: number | undefined,
  clip: PdfClipSource | undefined,
  context: ReferenceContext,
): Promise<MediaReference> {
  const docId = resource.docId ?? resource.documentId ?? resource.id;
  const doc = context.documents.find((d) => d.id === docId) as WorkspaceDocument | undefined;
  if (!doc || doc.kind !== "pdf") throw new Error(SOURCE_DOCUMENT_MISSING);
  const pages = pageListOf(doc);
  const reading = (doc.readingState as { page?: unknown } | undefined)?.page;
  const pageNumber = clip
    ? clip.sourcePageIndex + 1
    : (position ?? (typeof reading === "number" && reading > 0 ? reading : 1));
  const page = pages[pageNumber - 1];
  if (!page) throw new Error(PAGE_MISSING);
  // Note pages carry a paper; the document's own pages do not.
  const inserted = page.paper !== undefined;
  const rect = clip?.sourceRect ?? {
    x: 0,
    y: 0,
    ...(inserted ? INSERTED_PAGE : { width: PDF_PAGE_UNITS, height: PDF_PAGE_UNITS }),
  };
  let snapshot = clip?.imageDataUrl;
  if (!snapshot) {
    const bbox: BBox = {
      minX: rect.x,
      minY: rect.y,
      maxX: rect.x + rect.width,
      maxY: rect.y + rect.height,
    };
    const preview = await captureRegionPreview(
      { targetId: `pdf-page:${docId}:${page.id}`, docId, bbox },
      { documents: context.documents, padding: 0 },
    ).catch(() => null);
    snapshot = preview?.dataUrl;
  }
  return {
    kind: "pdf",
    title: resource.label,
    resourceId: resource.id,
    pageId: page.id,
    pageNumber,
    ...(clip ? { bounds: clip.sourceRect } : {}),
    ...(snapshot ? { snapshot } : {}),
  };
}

/** A reference to where a resource is now (or at `position`), with its picture when it can be had. */
export async function createMediaReference(
  workspaceId: string,
  resource: WorkspaceResource,
  context: ReferenceContext,
  position?: number,
  clip?: PdfClipSource,
): Promise<MediaReference> {
  if (position !== undefined && !(Number.isFinite(position) && position >= 0))
    throw new Error(POSITION_INVALID);
  if (resource.kind === "pdf") return pdfReference(resource, position, clip, context);
  if (resource.kind === "image") {
    const snapshot = await imageSnapshot(workspaceId, resource, context);
    return {
      kind: "image",
      title: resource.label,
      resourceId: resource.id,
      bounds: WHOLE,
      ...(snapshot ? { snapshot } : {}),
    };
  }
  const player = visiblePlayer(resource.id);
  const time = position ?? player?.currentTime ?? 0;
  const reference: MediaReference = {
    kind: "video",
    title: resource.label,
    resourceId: resource.id,
    timestampSec: time,
  };
  const cloud = resource.externalSource !== undefined;
  const client = mediaClientOptions(context.settings);
  // A guest never reaches the owner's private drive.
  if (cloud && client && "shareHeaders" in client) return reference;
  if (player && player.currentTime === time) {
    const snapshot = captureSnapshot(player);
    return snapshot ? { ...reference, snapshot } : reference;
  }
  try {
    const snapshot = await frameAt(workspaceId, resource, time, context);
    return snapshot ? { ...reference, snapshot } : reference;
  } catch (error) {
    if (cloud) return reference;
    throw error;
  }
}

/** The link anchor a reference stands for. */
export function mediaReferenceToAnchor(
  workspaceId: string,
  resource: Pick<WorkspaceResource, "id" | "docId" | "documentId">,
  reference: MediaReference,
): LinkAnchor {
  const b = reference.bounds ?? WHOLE;
  const bbox: BBox = { minX: b.x, minY: b.y, maxX: b.x + b.width, maxY: b.y + b.height };
  if (reference.kind === "pdf") {
    const docId = resource.docId ?? resource.documentId ?? resource.id;
    return {
      kind: "pdf-region",
      docId,
      targetId: `pdf-page:${docId}:${reference.pageId ?? reference.pageNumber ?? 1}`,
      ...(reference.pageNumber !== undefined ? { pageNumber: reference.pageNumber } : {}),
      bbox,
    };
  }
  return {
    kind: reference.kind === "video" ? "video-timestamp" : "image-region",
    docId: workspaceId,
    targetId: `doc:${workspaceId}`,
    resourceId: resource.id,
    bbox,
    ...(reference.timestampSec !== undefined ? { timestampSec: reference.timestampSec } : {}),
  };
}
