// A PDF page placed on a canvas: its box, the page raster painted through the
// page-raster scheduler from one shared load of the PDF, and a source bar
// that leads back to the page in the reader.
import { useEffect, useRef, useState } from "react";
import type { PageFrame } from "../../core/boardContent";
import { useCollabStore } from "../../collab/model/useCollabStore";
import type { PdfSourceClient } from "../../pdf/model/pdfBlobSource";
import {
  PdfRasterPriority,
  pageRasterSize,
  pdfRasterScheduler,
  type RasterSurface,
} from "../../pdf/model/pdfRasterScheduler";
import { renderPdfPage } from "../../pdf/model/pdfPageRaster";
import { isSha256 } from "../../db/hash";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import {
  frameRasterScale,
  NO_SOURCE_TEXT,
  pageFrameRasters,
  sharedPdfLoads,
  type LoadedPdfDocument,
  type PdfPageHandle,
} from "../model/sharedPdfLoads";

export interface FrameDocument {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly trashedAt?: number | null;
  readonly sourceSha256?: unknown;
  readonly parentWorkspaceId?: string | null;
}

export interface PageFrameCardProps {
  readonly frame: PageFrame;
  readonly zoom: number;
  readonly opacity: number;
  readonly selected: boolean;
  /** `Visible` or `Overscan`, from where the frame lies against the view. */
  readonly priority: number;
  readonly document: FrameDocument | undefined;
  readonly workspaceId: string;
  readonly onJump: (frame: PageFrame) => Promise<void>;
}

async function openTask(
  task: { promise: Promise<unknown>; destroy(): unknown },
  signal: AbortSignal,
): Promise<LoadedPdfDocument> {
  const stop = () => void task.destroy();
  signal.addEventListener("abort", stop, { once: true });
  try {
    return (await task.promise) as LoadedPdfDocument;
  } finally {
    signal.removeEventListener("abort", stop);
  }
}

function sourceClient(workspaceId: string): PdfSourceClient | undefined {
  const room = useCollabStore.getState();
  if (
    room.mode !== "idle" &&
    room.workspaceId === workspaceId &&
    room.serverUrl &&
    room.shareToken
  ) {
    return {
      serverUrl: room.serverUrl,
      shareHeaders: {
        "X-Velto-Share-Token": room.shareToken,
        ...(room.shareSessionToken ? { "X-Velto-Share-Session": room.shareSessionToken } : {}),
      },
    };
  }
  const s = useVelStore.getState().workspaceSettings;
  if (!s.syncEnabled || !s.serverUrl || !s.authToken) return undefined;
  return { serverUrl: s.serverUrl, authToken: s.authToken, accountId: s.accountId ?? "" };
}

/** The PDF from the blob store, else through the source waterfall. */
async function loadFramePdf(
  sha256: string,
  doc: FrameDocument,
  workspaceId: string,
  signal: AbortSignal,
): Promise<LoadedPdfDocument> {
  const { loadPdf } = await import("../../pdf/model/loadPdf");
  const row = (await storeDatabase().blobs.get(sha256)) as { blob?: Blob } | undefined;
  if (row?.blob) return openTask(loadPdf(new Uint8Array(await row.blob.arrayBuffer())), signal);
  const client = sourceClient(workspaceId);
  if (!client) throw new Error(NO_SOURCE_TEXT);
  const { openPdfSourceWithWaterfall } = await import("../../pdf/model/pdfBlobSource");
  const source = await openPdfSourceWithWaterfall(client, {
    docId: doc.id,
    workspaceId,
    name: doc.title,
    sha256,
    signal,
  });
  if (source.mode === "bytes" && source.bytes) return openTask(loadPdf(source.bytes), signal);
  const transport = source.rangeTransport!;
  const task = loadPdf(transport);
  const failed = transport.failure.then(() => "failed" as const);
  const outcome = await Promise.race([openTask(task, signal), failed]);
  if (outcome !== "failed") return outcome;
  // The ranged source failed: the partial load goes and the whole file is read.
  void task.destroy();
  const bytes = await source.fallbackDownload!(signal);
  return openTask(loadPdf(bytes), signal);
}

const isAbort = (e: unknown) => (e as { name?: unknown } | null)?.name === "AbortError";

export function PageFrameCard(props: PageFrameCardProps) {
  const { frame, document: doc, workspaceId, zoom, priority } = props;
  const isPdf = doc !== undefined && doc.kind === "pdf" && !doc.trashedAt;
  const sha = isPdf && isSha256(doc.sourceSha256) ? (doc.sourceSha256 as string) : undefined;
  const title = doc?.title ?? "PDF";
  const loadKey = sha && doc ? JSON.stringify([workspaceId, doc.id, sha]) : "";
  const [loaded, setLoaded] = useState<{ key: string; pdf?: LoadedPdfDocument; error?: string }>({
    key: "",
  });
  const [renderError, setError] = useState<{ key: string; text: string } | undefined>(undefined);
  const current = loaded.key === loadKey ? loaded : { key: loadKey };
  const pdf = current.pdf;
  const [painted, setPainted] = useState(false);
  const [jumpError, setJumpError] = useState<string | undefined>(undefined);
  const host = useRef<HTMLDivElement>(null);
  const surface = useRef<RasterSurface>({ priority });

  useEffect(() => {
    if (!sha || !doc) return;
    const key = JSON.stringify([workspaceId, doc.id, sha]);
    return sharedPdfLoads.listen(
      [workspaceId, doc.id, sha],
      (signal) => loadFramePdf(sha, doc, workspaceId, signal),
      (state) => setLoaded({ key, ...state }),
    );
    // The document record changes identity on every edit; its source does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sha, doc?.id, workspaceId]);

  useEffect(() => {
    surface.current.priority = priority;
    pdfRasterScheduler().setPriority(surface.current, priority);
  }, [priority]);

  const wantsPaint = priority > PdfRasterPriority.Overscan || painted;
  const renderKey = `${loadKey}:${frame.page}`;
  useEffect(() => {
    if (!pdf || !sha || !wantsPaint) return;
    const controller = new AbortController();
    const scheduler = pdfRasterScheduler();
    const target = surface.current;
    let page: PdfPageHandle | undefined;
    let obtained = false;
    const show = (canvas: HTMLCanvasElement) => {
      const el = host.current;
      if (!el) return;
      canvas.className = "page-frame-card-raster";
      el.replaceChildren(canvas);
      setPainted(true);
    };
    void (async () => {
      try {
        page = await pdf.getPage(frame.page);
        obtained = true;
        const unit = page.getViewport({ scale: 1 });
        const scale = frameRasterScale(unit, frame, zoom);
        const dpr = globalThis.devicePixelRatio || 1;
        const size = pageRasterSize(unit.width * scale, unit.height * scale, dpr);
        const metadata = {
          page: frame.page,
          zoom: scale * size.density,
          sourceSha: sha,
          revision: size.width * 100_000 + size.height,
        };
        const cached = pageFrameRasters.get(doc!.id, frame.page, metadata);
        if (cached && cached.canvas instanceof HTMLCanvasElement) {
          cached.borrowed = true;
          show(cached.canvas);
          return;
        }
        await scheduler.schedule({
          pixels: Math.max(1, size.width * size.height),
          priority,
          surface: target,
          signal: controller.signal,
          run: async (signal, retain) => {
            const canvas = document.createElement("canvas");
            canvas.width = size.width;
            canvas.height = size.height;
            await renderPdfPage(
              page as never,
              { canvas, viewport: page!.getViewport({ scale: scale * size.density }) as never },
              signal,
            );
            const entry = { canvas, metadata, borrowed: true };
            pageFrameRasters.set(doc!.id, entry);
            show(canvas);
            retain((evicted) => {
              entry.borrowed = false;
              pageFrameRasters.delete(doc!.id, frame.page, canvas);
              if (host.current?.contains(canvas)) host.current.replaceChildren();
              canvas.width = 0;
              canvas.height = 0;
              if (evicted) setPainted(false);
            });
          },
        }).promise;
      } catch (e) {
        if (isAbort(e) || controller.signal.aborted) return;
        console.error("[PageFrameCard] render failed", doc?.id, frame.page, e);
        setError({ key: renderKey, text: obtained ? "无法渲染此页" : "无法打开此页" });
      } finally {
        page?.cleanup?.();
      }
    })();
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pdf, sha, frame.page, frame.w, frame.h, zoom, wantsPaint]);

  useEffect(() => {
    const target = surface.current;
    return () => pdfRasterScheduler().release(target);
  }, [pdf]);

  const error = current.error ?? (renderError?.key === renderKey ? renderError.text : undefined);
  const status = !sha ? NO_SOURCE_TEXT : error;
  const spinning = !status && !painted && priority > PdfRasterPriority.Overscan;
  const jump = () => {
    setJumpError(undefined);
    props.onJump(frame).catch(() => setJumpError("无法打开来源 PDF"));
  };
  return (
    <div
      className="vel-object page-frame-card"
      data-page-frame-id={frame.id}
      data-selected={props.selected || undefined}
      aria-label={`${title} · 第 ${frame.page} 页`}
      style={{
        width: frame.w,
        height: frame.h,
        transform: `translate(${frame.x}px, ${frame.y}px) rotate(${frame.rotation ?? 0}rad)`,
        opacity: props.opacity,
      }}
    >
      <div ref={host} className="page-frame-card-page" />
      {status ? <div className="page-frame-card-status">{status}</div> : null}
      {spinning ? (
        <div className="page-frame-card-spinner" role="status" aria-label="载入页面" />
      ) : null}
      <div className="page-frame-card-source">
        <span className="page-frame-card-title">{title}</span>
        {isPdf ? (
          <button
            type="button"
            title={`打开 ${title} 第 ${frame.page} 页`}
            onPointerDown={(e) => e.stopPropagation()}
            onClick={jump}
          >
            第 {frame.page} 页
          </button>
        ) : (
          <span>第 {frame.page} 页</span>
        )}
        {jumpError ? <span className="page-frame-card-error">{jumpError}</span> : null}
      </div>
    </div>
  );
}
