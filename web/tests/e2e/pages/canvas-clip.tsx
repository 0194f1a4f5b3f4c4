// A board over the real store and database for the clipboard: copy, cut and
// paste through the window's keys, the selection image renderer and region
// captures. canvas-clip.spec.mjs drives it in Chromium, the host's
// canvas_clipboard_test.cpp in WebKitGTK.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import {
  CanvasInteractionProvider,
  useCanvasInteraction,
} from "../../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../core/targetId";
import type { BoardContent } from "../../../core/boardContent";
import { bootStore } from "../../../app/boot";
import { storeDatabase } from "../../../store/services";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { strokeFromWire } from "../../../ink/compactPoints";
import { pageClipboard } from "../../../store/clipboard";
import { noteSvgTaintsCanvas } from "../../../render/noteImage";
import { renderSelectionImage, type RenderSelectionOptions } from "../../../render/selectionImage";
import {
  captureRegionPreview,
  regionPreviewCount,
  type CaptureAnchor,
  type CaptureOptions,
} from "../../../store/regionCapture";
import { CONTENT_COLLECTIONS, type ContentItem } from "../../../store/types";
import { TABLE_OF } from "../../../store/persistence";
import {
  configurePdfPreviewEngine,
  renderPageFramePreviews,
} from "../../../store/pageFramePreviews";
import { sha256Hex } from "../../../db/hash";
import type { PageFrame } from "../../../core/boardContent";
import { expose, report } from "./report";

bootStore();

const TARGET = boardTarget("clip-e2e");
const root = createRoot(document.getElementById("root")!);
const store = () => useVelStore.getState();

function Status() {
  const interaction = useCanvasInteraction();
  const [text, setText] = useState("");
  useEffect(() => interaction.subscribeStatus(setText), [interaction]);
  return <div className="vel-status">{text}</div>;
}

const bytesOf = async (blob: Blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
};

const captures = new Map<string, Promise<unknown>>();

expose({
  target: () => TARGET,
  add: (kind: "stroke" | "note" | "frame" | "image", record: ContentItem) => {
    const item = { targetId: TARGET, ...record };
    if (kind === "stroke") return store().addStroke(item);
    if (kind === "note") return store().addNote(item);
    if (kind === "image") return store().addImage(item);
    return store().addPageFrame(item);
  },
  select: (ids: string[]) => store().setTargetSelection(TARGET, ids, { recordHistory: false }),
  selection: () => store().selectionByTarget[TARGET] ?? [],
  content: () => Object.fromEntries(CONTENT_COLLECTIONS.map((c) => [c, store()[c][TARGET] ?? []])),
  status: () => document.querySelector(".vel-status")?.textContent ?? "",
  flush: () => flushPersistence(),
  async rows() {
    const db = storeDatabase();
    const out: Record<string, unknown[]> = {};
    for (const c of CONTENT_COLLECTIONS) {
      out[c] = await db.table(TABLE_OF[c]).where("targetId").equals(TARGET).toArray();
    }
    return out;
  },
  /** Copies straight through the page's clipboard, e.g. two at once. */
  copyRaw: (selections: BoardContent[]) =>
    Promise.all(selections.map((s) => pageClipboard().copySelectionToClipboard(s))),
  async render(content: BoardContent, options: RenderSelectionOptions = {}) {
    try {
      return { png: await bytesOf(await renderSelectionImage(content, options)) };
    } catch (err) {
      return { error: err instanceof Error ? err.message : String(err) };
    }
  },
  /** Captures a region; `same` tells whether the answer is the cached one of the last call. */
  async capture(anchor: CaptureAnchor, options: CaptureOptions = {}, withStore = true) {
    const given: CaptureOptions = withStore
      ? { ...options, documents: store().documents, collections: store() }
      : options;
    const promise = captureRegionPreview(anchor, given);
    const key = JSON.stringify(anchor);
    const same = captures.get(key) === promise;
    captures.set(key, promise);
    const result = (await promise) as { dataUrl: string; width: number; height: number } | null;
    return { same, count: regionPreviewCount(), ...(result ?? { none: true }) };
  },
  taints: () => noteSvgTaintsCanvas(),
  /**
   * Page pictures of frames through a stand-in PDF engine (the PDF reader is not
   * built yet): three 100 × 150 pages painted red, a budget of 1.5 pixels a unit.
   */
  async framePreviews(frames: PageFrame[], scale: number, trashed = false) {
    const bytes = new TextEncoder().encode("%PDF-1.7 stand-in");
    const sha = await sha256Hex(bytes);
    await storeDatabase().blobs.put({ sha256: sha, blob: new Blob([bytes]) } as never);
    const jobs: { pixels: number; priority: number }[] = [];
    let destroyed = 0;
    configurePdfPreviewEngine({
      loadPdf: (given) => ({
        promise: Promise.resolve({
          numPages: String.fromCharCode(...given).startsWith("%PDF") ? 3 : 0,
          getPage: async () => ({
            getViewport: ({ scale: k }) => ({ width: 100 * k, height: 150 * k }),
            render: ({ canvas }) => {
              const g = canvas.getContext("2d")!;
              g.fillStyle = "#FF0000";
              g.fillRect(0, 0, canvas.width, canvas.height);
              return { promise: Promise.resolve() };
            },
          }),
        }),
        destroy: () => void (destroyed += 1),
      }),
      schedule: (job) => {
        jobs.push({ pixels: job.pixels, priority: job.priority });
        return { promise: job.run(new AbortController().signal) };
      },
      rasterBudget: () => ({ density: 1.5 }),
    });
    const documents = [
      { id: "d", title: "d.pdf", kind: "pdf", sourceSha256: sha, trashedAt: trashed ? 1 : null },
    ];
    const previews = await renderPageFramePreviews(frames, scale, documents);
    configurePdfPreviewEngine(null);
    const urls = Object.fromEntries(frames.map((f) => [f.id, previews.get(f) ?? null]));
    const content = { strokes: [], notes: [], images: [], clips: [], pageFrames: frames };
    const picture = await renderSelectionImage(content, {
      padding: 0,
      scale: 1,
      pageFramePreview: (f) => previews.get(f),
    });
    return { urls, jobs, destroyed, png: await bytesOf(picture) };
  },
});

void report(async () => {
  // Hydration stands in for the workspace loader: read the surface's rows back.
  const db = storeDatabase();
  const patch: Record<string, unknown> = {};
  let loaded = 0;
  for (const c of CONTENT_COLLECTIONS) {
    const rows = (await db
      .table(TABLE_OF[c])
      .where("targetId")
      .equals(TARGET)
      .toArray()) as ContentItem[];
    const items =
      c === "strokesByTarget" ? rows.map((r) => strokeFromWire(r)).filter(Boolean) : rows;
    patch[c] = { [TARGET]: items };
    loaded += items.length;
  }
  useVelStore.setState(patch as never);
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider>
        <InfiniteCanvas targetId={TARGET} tool="pan" />
        <Status />
      </CanvasInteractionProvider>,
    ),
  );
  return { loaded };
});
