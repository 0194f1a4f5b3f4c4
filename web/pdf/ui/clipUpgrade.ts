// Clips cut before the capture scale was raised keep a blurry picture; once a
// document is open, its clips are captured again in idle time, one at a time
// for the whole page, and written back through the store: in place when the
// store holds the clip, else as a stored row the pipeline writes and queues.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { flushPersistence, useVelStore } from "../../store/useVelStore";
import { storeDatabase } from "../../store/services";
import type { ContentItem } from "../../store/types";
import { clipNeedsUpgrade, pngDataUrlWidth } from "../model/frameRules";
import { captureClipImage } from "../model/pdfPageRaster";
import { isBox, type BoxInPage } from "../model/readerLayout";

const done = new Set<string>();
let chain: Promise<void> = Promise.resolve();

const IMAGE_WAIT_MS = 2000;

async function imageWidth(url: string): Promise<number> {
  const fromHeader = pngDataUrlWidth(url);
  if (fromHeader > 0) return fromHeader;
  if (!url) return 0;
  return new Promise((resolve) => {
    const image = new Image();
    const timer = setTimeout(() => resolve(0), IMAGE_WAIT_MS);
    image.onload = () => {
      clearTimeout(timer);
      resolve(image.naturalWidth);
    };
    image.onerror = () => {
      clearTimeout(timer);
      resolve(0);
    };
    image.src = url;
  });
}

/** A stored clip keeps its picture as a blob; one made this session as a data URL. */
async function clipImageWidth(clip: ContentItem): Promise<number> {
  const url = typeof clip.imageDataUrl === "string" ? clip.imageDataUrl : "";
  if (url) return imageWidth(url);
  const sha = clip.imageSha256;
  if (typeof sha !== "string" || typeof createImageBitmap !== "function") return 0;
  const row = await storeDatabase().blobs.get(sha);
  if (!row) return 0;
  try {
    const bitmap = await createImageBitmap(row.blob as Blob);
    const width = bitmap.width;
    bitmap.close();
    return width;
  } catch {
    return 0;
  }
}

const sameClip = (a: ContentItem, b: ContentItem) =>
  a.targetId === b.targetId &&
  a.sourceDocId === b.sourceDocId &&
  a.sourcePage === b.sourcePage &&
  a.imageDataUrl === b.imageDataUrl &&
  a.imageSha256 === b.imageSha256 &&
  JSON.stringify(a.sourceRect) === JSON.stringify(b.sourceRect);

function storeCopy(clip: ContentItem): ContentItem | undefined {
  const target = clip.targetId;
  return target
    ? useVelStore.getState().clipsByTarget[target]?.find((c) => c.id === clip.id)
    : undefined;
}

async function upgradeOne(clip: ContentItem, pdf: PDFDocumentProxy, signal: AbortSignal) {
  const rect = clip.sourceRect as BoxInPage;
  const width = await clipImageWidth(clip);
  if (!clipNeedsUpgrade(width, rect, window.devicePixelRatio || 1)) return;
  const page = await pdf.getPage(clip.sourcePage as number);
  const sharper = await captureClipImage(
    page,
    rect,
    Math.max(2, window.devicePixelRatio || 1),
    signal,
  );
  if (signal.aborted) return;
  // True when the store holds the clip: then it is upgraded there, unless it changed meanwhile.
  const upgradeHeld = () => {
    const held = storeCopy(clip);
    if (!held) return false;
    if (sameClip(held, clip)) {
      useVelStore
        .getState()
        .updateClipCard(
          clip.targetId!,
          clip.id,
          { imageDataUrl: sharper },
          { silentImageUpgrade: true },
        );
    }
    return true;
  };
  if (upgradeHeld()) return;
  // Not in the store: write what is pending, then look again.
  await flushPersistence();
  if (upgradeHeld()) return;
  const row = (await storeDatabase().clips.get(clip.id)) as ContentItem | undefined;
  if (row && sameClip(row, clip)) useVelStore.getState().upgradeStoredClipImage(row, sharper);
}

async function collect(docId: string, pageCount: number): Promise<ContentItem[]> {
  const byId = new Map<string, ContentItem>();
  try {
    const rows = (await storeDatabase()
      .clips.where("sourceDocId")
      .equals(docId)
      .toArray()) as ContentItem[];
    for (const row of rows) byId.set(row.id, row);
  } catch {
    // The store's copies are enough to go on.
  }
  for (const clips of Object.values(useVelStore.getState().clipsByTarget)) {
    for (const clip of clips) if (clip.sourceDocId === docId) byId.set(clip.id, clip);
  }
  return [...byId.values()].filter((clip) => {
    const page = clip.sourcePage;
    return (
      !done.has(clip.id) &&
      typeof page === "number" &&
      Number.isSafeInteger(page) &&
      page >= 1 &&
      page <= pageCount &&
      isBox(clip.sourceRect)
    );
  });
}

/** Starts the pass for an opened document in idle time; the returned function stops it. */
export function scheduleClipUpgrades(
  docId: string,
  pdf: PDFDocumentProxy,
  pageCount: number,
): () => void {
  const controller = new AbortController();
  const run = () => {
    chain = chain.then(async () => {
      if (controller.signal.aborted) return;
      try {
        for (const clip of await collect(docId, pageCount)) {
          if (controller.signal.aborted) return;
          await upgradeOne(clip, pdf, controller.signal);
          done.add(clip.id);
        }
      } catch {
        // An upgrade that fails ends the pass quietly.
      }
    });
  };
  const idle = (globalThis as { requestIdleCallback?: typeof requestIdleCallback })
    .requestIdleCallback;
  let cancel: () => void;
  if (idle) {
    const handle = idle(run, { timeout: 1500 });
    cancel = () => cancelIdleCallback(handle);
  } else {
    const handle = setTimeout(run, 30);
    cancel = () => clearTimeout(handle);
  }
  return () => {
    cancel();
    controller.abort(new Error("已关闭文档"));
  };
}
