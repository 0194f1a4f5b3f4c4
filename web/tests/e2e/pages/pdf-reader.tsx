// The PDF reader over the real store and database, mounted the way the
// workspace view will mount it: one document in one or more panes, with its
// reading state, page count and page list written back through the store.
// pdf-reader.spec.mjs drives it with CDP pen events and reads the store, the
// database and the scheduler back.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { useEffect, useState } from "react";
import { bootStore } from "../../../app/boot";
import { importFile } from "../../../app/importFile";
import {
  CanvasInteractionProvider,
  usePublicCanvasInteraction,
} from "../../../canvas/ui/CanvasInteractionProvider";
import type { PublicCanvasInteraction } from "../../../canvas/model/interactionContext";
import type { CanvasKeyEnvironment } from "../../../canvas/model/canvasKeys";
import { publishWheelOccupancy } from "../../../pen-tools/model/wheelOccupancy";
import { installWheelRouter } from "../../../pen-tools/model/wheelRouting";
import { openPdfSourceWithWaterfall } from "../../../pdf/model/pdfBlobSource";
import {
  createThumbnailPackReader,
  type ThumbnailPacks,
} from "../../../pdf/model/thumbnailPackReader";
import { pdfRasterScheduler } from "../../../pdf/model/pdfRasterScheduler";
import { PdfReaderArea } from "../../../pdf/ui/PdfReaderArea";
import { PdfWorkspace, type PdfWorkspaceSource } from "../../../pdf/ui/PdfWorkspace";
import { storeDataUrlBlob } from "../../../db/blobs";
import { storeDatabase } from "../../../store/services";
import { canRedo, canUndo, flushPersistence, useVelStore } from "../../../store/useVelStore";
import { expose, report } from "./report";

bootStore();
installWheelRouter();
const store = () => useVelStore.getState();
const root = createRoot(document.getElementById("root")!);

const environment: CanvasKeyEnvironment = {
  undo: (t) => void store().undo(t),
  redo: (t) => void store().redo(t),
  canUndo: (t) => canUndo(store(), t),
  canRedo: (t) => canRedo(store(), t),
};

interface PaneSpec {
  readonly paneId: string;
  readonly focused?: boolean;
}

interface MountOptions {
  readonly panes?: readonly PaneSpec[];
  /** Read by ranges from the stand-in, never from the local blob. */
  readonly ranged?: { serverUrl: string; token: string };
  readonly companion?: boolean;
  readonly organizer?: boolean;
  readonly width?: number;
}

const events = {
  links: [] as unknown[],
  pageCounts: [] as number[],
  opened: 0,
};
let fitNow: (() => void) | null = null;
const held: { interaction: PublicCanvasInteraction | null } = { interaction: null };

function Interaction() {
  const interaction = usePublicCanvasInteraction();
  useEffect(() => {
    held.interaction = interaction;
  }, [interaction]);
  return null;
}

async function until<T>(test: () => T | undefined | null | false, ms = 30_000): Promise<T> {
  const started = performance.now();
  for (;;) {
    const value = test();
    if (value) return value;
    if (performance.now() - started > ms) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const docOf = (id: string) => store().documents.find((d) => d.id === id);

function Pane({
  source,
  spec,
  options,
}: {
  source: PdfWorkspaceSource;
  spec: PaneSpec;
  options: MountOptions;
}) {
  const doc = useVelStore((s) => s.documents.find((d) => d.id === source.id));
  const [organizerOpen, setOrganizerOpen] = useState(options.organizer ?? false);
  const reading = (doc?.readingState ?? {}) as Record<string, unknown>;
  const docId = source.id;
  const common = {
    source,
    paneId: spec.paneId,
    isFocusedPane: spec.focused ?? true,
    zoom: typeof reading.zoom === "number" ? reading.zoom : 1,
    setZoom: (zoom: number) => store().patchReadingState(docId, { zoom }),
    readingState: reading,
    onReadingStateChange: (patch: Readonly<Record<string, unknown>>) =>
      store().patchReadingState(docId, patch, true),
    onPageCount: (count: number) => {
      events.pageCounts.push(count);
      if (docOf(docId)?.pageCount !== count)
        void store().updateDocument(docId, { pageCount: count });
    },
    organizerOpen,
    onOrganizerChange: setOrganizerOpen,
    registerFit: (fit: (() => void) | null) => {
      fitNow = fit;
    },
    onLinkRegion: (anchor: unknown, label: string) => events.links.push({ anchor, label }),
    onOpenPageNotes: () => store().setScratchpadOpen(true),
  };
  return (
    <div className="pane" data-pane-id={spec.paneId}>
      <button
        type="button"
        className="organizer-toggle"
        style={{ position: "absolute", left: 4, bottom: 4, zIndex: 9 }}
        onClick={() => setOrganizerOpen((o) => !o)}
      >
        页面管理
      </button>
      {options.companion ? (
        <PdfReaderArea {...common} documentTitle={doc?.title ?? source.name} />
      ) : (
        <PdfWorkspace {...common} />
      )}
    </div>
  );
}

async function sourceFor(docId: string, options: MountOptions): Promise<PdfWorkspaceSource> {
  const doc = docOf(docId)!;
  const sha256 = String(doc.sourceSha256);
  const name = doc.title;
  if (options.ranged) {
    const answer = await openPdfSourceWithWaterfall(
      { serverUrl: options.ranged.serverUrl, authToken: options.ranged.token, accountId: "acct-1" },
      { docId, name, sha256 },
    );
    return {
      id: docId,
      name,
      sha256,
      ...(answer.bytes ? { bytes: answer.bytes } : {}),
      ...(answer.rangeTransport ? { rangeTransport: answer.rangeTransport } : {}),
      ...(answer.fallbackDownload ? { fallbackDownload: answer.fallbackDownload } : {}),
    };
  }
  const row = await storeDatabase().blobs.get(sha256);
  const bytes = new Uint8Array(await (row!.blob as Blob).arrayBuffer());
  return { id: docId, name, sha256, bytes };
}

async function mount(docId: string, options: MountOptions = {}) {
  const doc = docOf(docId)!;
  await store().hydrateWorkspace(String(doc.parentWorkspaceId ?? docId));
  const source = await sourceFor(docId, options);
  store().setActivePdf(doc.title, docId, Number(doc.pageCount ?? 0));
  const panes = options.panes ?? [{ paneId: "p0", focused: true }];
  const rootEl = document.getElementById("root")!;
  if (options.width) rootEl.style.width = `${options.width}px`;
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider environment={environment}>
        <Interaction />
        {panes.map((spec) => (
          <Pane key={spec.paneId} source={source} spec={spec} options={options} />
        ))}
      </CanvasInteractionProvider>,
    ),
  );
  events.opened += 1;
  await until(() => document.querySelector(".pdf-page-frame"));
}

const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function importPdf(file: File) {
  await importFile(file);
  const doc = await until(() =>
    store().documents.find((d) => d.title === file.name && d.kind === "pdf"),
  );
  return { docId: doc.id, workspaceId: String(doc.parentWorkspaceId) };
}

document.getElementById("import-file")!.addEventListener("change", (e) => {
  const file = (e.target as HTMLInputElement).files?.[0];
  if (!file) return;
  void importPdf(file).then(({ docId }) => mount(docId, { companion: true }));
});

const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) =>
      left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1));
    step(n);
  });

async function imageWidth(url: string) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return image.naturalWidth;
}

expose({
  async importBase64(base64: string, name: string) {
    const file = new File([fromBase64(base64) as BlobPart], name, { type: "application/pdf" });
    return importPdf(file);
  },
  /** A library PDF stored with a known page count, without its source blob. */
  async putRemotePdf(sha256: string, name: string, pageCount: number) {
    const root = await store().createWorkspace(name);
    const id = `pdf-${Math.random().toString(16).slice(2)}`;
    const now = Date.now();
    const record = {
      ...root,
      id,
      kind: "pdf",
      title: name,
      parentWorkspaceId: root.id,
      sourceSha256: sha256,
      pageCount,
      workspace: undefined,
      createdAt: now,
      updatedAt: now,
    };
    delete (record as Record<string, unknown>).workspace;
    await store().writeDocumentRecord(record as never);
    useVelStore.setState({ documents: [...store().documents, record as never] });
    return { docId: id, workspaceId: root.id };
  },
  mount,
  async unmount() {
    flushSync(() => root.render(<></>));
  },
  documentByTitle(title: string) {
    const doc = store().documents.find((d) => d.title === title && d.kind === "pdf");
    return doc ? { docId: doc.id, workspaceId: doc.parentWorkspaceId } : null;
  },
  doc: (id: string) => docOf(id),
  async row(id: string) {
    return storeDatabase().documents.get(id);
  },
  async flush() {
    await store().waitForWorkspaceWrites();
    await store().flushReadingState();
    await flushPersistence();
  },
  async strokeRows(targetId: string) {
    return storeDatabase().strokes.where("targetId").equals(targetId).toArray();
  },
  async clipRows(targetId: string) {
    return storeDatabase().clips.where("targetId").equals(targetId).toArray();
  },
  async syncOps() {
    return storeDatabase().syncOpsV2.toArray();
  },
  strokes: (targetId: string) => store().strokesByTarget[targetId] ?? [],
  clips: (targetId: string) => store().clipsByTarget[targetId] ?? [],
  storeState() {
    const s = store();
    return {
      pdfCurrentPage: s.pdfCurrentPage,
      pdfPageCount: s.pdfPageCount,
      activePdfDocId: s.activePdfDocId,
      scratchpadOpen: s.scratchpadOpen,
      pdfMarginPx: s.pdfMarginPx,
    };
  },
  usage: () => pdfRasterScheduler().usage,
  events: () => events,
  async frames(n: number) {
    await frames(n);
  },
  setTool: (tool: string) => store().setActiveTool(tool),
  canvasCamera: (targetId: string) => held.interaction?.getCanvasCamera(targetId) ?? null,
  activeTarget: () => held.interaction?.getActiveTarget() ?? null,
  /** A PNG data URL of the given pixel size. */
  pngOfSize(width: number, height: number) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d")!;
    ctx.fillStyle = "#3366cc";
    ctx.fillRect(0, 0, width, height);
    return canvas.toDataURL("image/png");
  },
  /** The pixel width of a clip's picture, held as a data URL or as a stored blob. */
  async clipImageWidth(clip: { imageDataUrl?: string; imageSha256?: string }) {
    if (clip.imageDataUrl) return imageWidth(clip.imageDataUrl);
    const row = await storeDatabase().blobs.get(String(clip.imageSha256));
    const bitmap = await createImageBitmap(row!.blob as Blob);
    return bitmap.width;
  },
  imageWidth,
  /** A page's image read straight out of the document's packs. */
  async packThumbnail(docId: string, page: number) {
    const doc = docOf(docId)!;
    const read = createThumbnailPackReader(
      String(doc.sourceSha256),
      doc.thumbnailPacks as ThumbnailPacks,
      Number(doc.pageCount),
    );
    return read!(page);
  },
  async deleteBlobs(hashes: string[]) {
    await storeDatabase().blobs.bulkDelete(hashes);
  },
  async thumbnailRows(sha256: string) {
    return (await storeDatabase().thumbnails.where("sha256").equals(sha256).toArray()).map((r) => ({
      key: r.key,
      page: r.page,
    }));
  },
  patchReading: (docId: string, patch: Record<string, unknown>) =>
    store().patchReadingState(docId, patch, true),
  setSync(serverUrl: string, token: string) {
    const current = store().workspaceSettings;
    store().applySettingsPatch({
      workspaceSettings: {
        ...current,
        syncEnabled: true,
        serverUrl,
        authToken: token,
        accountId: "acct-1",
      },
    });
  },
  /** Shows the pen wheel as taking up the given window rectangles. */
  occupy(rects: { left: number; top: number; right: number; bottom: number }[] | null) {
    if (!rects) return publishWheelOccupancy(null);
    const union = {
      left: Math.min(...rects.map((r) => r.left)),
      top: Math.min(...rects.map((r) => r.top)),
      right: Math.max(...rects.map((r) => r.right)),
      bottom: Math.max(...rects.map((r) => r.bottom)),
    };
    publishWheelOccupancy({
      cx: (union.left + union.right) / 2,
      cy: (union.top + union.bottom) / 2,
      union,
      rects,
      dragging: true,
    });
  },
  setLinkMode: (mode: "clip" | "link") => store().setPdfLinkMode(mode),
  jump: (page: number, docId?: string, paneId?: string) =>
    store().requestPdfJump(page, undefined, docId, paneId),
  fit: () => fitNow?.(),
  updatePdfPages: (docId: string, pages: { virtualPages: unknown[]; hiddenPages: number[] }) =>
    store().updatePdfPages(docId, pages),
  async putClip(clip: Record<string, unknown>, inStore: boolean) {
    if (inStore) {
      store().addClipCard(clip as never);
      await flushPersistence();
    } else {
      // As a row from an earlier session: the picture kept as a blob.
      const fields = await storeDataUrlBlob(String(clip.imageDataUrl), storeDatabase());
      await storeDatabase().clips.put({ ...clip, ...fields, imageDataUrl: "" } as never);
    }
  },
});

void (async () => {
  await store().hydrateFromDb();
  await store().initLibrary();
  report(() => ({ ready: true }));
})();
