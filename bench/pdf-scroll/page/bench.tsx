// One scroll from the first page to the last at a fixed pace per frame, in
// the reader pane and in pdf.js's own viewer at the same zoom and viewport:
// frame times, the canvas pixels alive, the JS heap (at the first page and its
// growth over the scroll), and how long a page that came into view waited for
// its picture.
import * as pdfjsLib from "pdfjs-dist";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { bootStore } from "../../../web/app/boot";
import { CanvasInteractionProvider } from "../../../web/canvas/ui/CanvasInteractionProvider";
import { loadPdf } from "../../../web/pdf/model/loadPdf";
import { pdfRasterScheduler } from "../../../web/pdf/model/pdfRasterScheduler";
import { PdfWorkspace } from "../../../web/pdf/ui/PdfWorkspace";
import { useVelStore } from "../../../web/store/useVelStore";

bootStore();

interface Measured {
  readonly frameMs: number[];
  readonly mostPixels: number;
  readonly mostHeap: number;
  /** The heap once the first page shows: the page's boot and the opened document. */
  readonly startHeap: number;
  readonly waitMs: number[];
  readonly neverShown: number;
  readonly pages: number;
}

interface Viewer {
  readonly scroller: HTMLElement;
  /** Each page element in the document with its page number. */
  pages(): Iterable<[number, HTMLElement]>;
  shown(page: HTMLElement): boolean;
  pixels(): number;
}

const stage = document.getElementById("stage")!;
const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const heap = () =>
  (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;

function domCanvasPixels(root: Element): number {
  let sum = 0;
  for (const c of root.querySelectorAll("canvas")) sum += c.width * c.height;
  return sum;
}

async function scrollThrough(viewer: Viewer, pace: number): Promise<Measured> {
  const { scroller } = viewer;
  const frameMs: number[] = [];
  const entered = new Map<number, number>();
  const waited = new Map<number, number>();
  let mostPixels = 0;
  const startHeap = heap();
  let mostHeap = startHeap;
  let last = await frame();
  for (;;) {
    const end = scroller.scrollHeight - scroller.clientHeight;
    const now = await frame();
    frameMs.push(now - last);
    last = now;
    const view = scroller.getBoundingClientRect();
    for (const [n, el] of viewer.pages()) {
      if (waited.has(n)) continue;
      const r = el.getBoundingClientRect();
      const inView = r.bottom > view.top && r.top < view.bottom;
      if (!inView) continue;
      if (!entered.has(n)) entered.set(n, now);
      if (viewer.shown(el)) waited.set(n, now - entered.get(n)!);
    }
    mostPixels = Math.max(mostPixels, viewer.pixels());
    mostHeap = Math.max(mostHeap, heap());
    if (scroller.scrollTop >= end - 1) break;
    scroller.scrollTop = Math.min(end, scroller.scrollTop + pace);
  }
  // The last screen is given time to paint.
  for (let i = 0; i < 60 && [...entered.keys()].some((n) => !waited.has(n)); i++) {
    const now = await frame();
    for (const [n, el] of viewer.pages()) {
      if (!waited.has(n) && entered.has(n) && viewer.shown(el))
        waited.set(n, now - entered.get(n)!);
    }
  }
  return {
    frameMs: frameMs.slice(1),
    mostPixels,
    mostHeap,
    startHeap,
    waitMs: [...waited.values()],
    neverShown: entered.size - waited.size,
    pages: entered.size,
  };
}

async function sha256Of(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function ours(base64: string, pace: number): Promise<Measured> {
  const bytes = fromBase64(base64);
  const sha256 = await sha256Of(bytes);
  const host = document.createElement("div");
  stage.append(host);
  const root = createRoot(host);
  const environment = {
    undo: () => {},
    redo: () => {},
    canUndo: () => false,
    canRedo: () => false,
  };
  useVelStore.getState().setActivePdf("bench.pdf", "bench", 0);
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider environment={environment}>
        <PdfWorkspace source={{ id: "bench", name: "bench.pdf", sha256, bytes }} zoom={1} />
      </CanvasInteractionProvider>,
    ),
  );
  while (!host.querySelector(".pdf-page-raster")) await frame();
  const scroller = host.querySelector<HTMLElement>(".pdf-viewport")!;
  const result = await scrollThrough(
    {
      scroller,
      *pages() {
        for (const el of host.querySelectorAll<HTMLElement>(".pdf-page-frame"))
          yield [Number(el.dataset.page), el];
      },
      shown: (el) => el.querySelector(".pdf-page-raster") !== null,
      // The scheduler's count takes in the page canvases cached off screen.
      pixels: () => Math.max(domCanvasPixels(host), pdfRasterScheduler().usage.totalPixels),
    },
    pace,
  );
  root.unmount();
  host.remove();
  return result;
}

async function peer(base64: string, pace: number): Promise<Measured> {
  (globalThis as { pdfjsLib?: unknown }).pdfjsLib = pdfjsLib;
  const { EventBus, PDFLinkService, PDFViewer } = await import("pdfjs-dist/web/pdf_viewer.mjs");
  await import("pdfjs-dist/web/pdf_viewer.css");
  const container = document.createElement("div");
  container.id = "viewerContainer";
  const viewerEl = document.createElement("div");
  viewerEl.className = "pdfViewer";
  container.append(viewerEl);
  stage.append(container);
  const eventBus = new EventBus();
  const linkService = new PDFLinkService({ eventBus });
  const viewer = new PDFViewer({
    container,
    viewer: viewerEl,
    eventBus,
    linkService,
    textLayerMode: 0,
    annotationMode: pdfjsLib.AnnotationMode.DISABLE,
  });
  linkService.setViewer(viewer);
  const task = loadPdf(fromBase64(base64));
  const pdf = await task.promise;
  const ready = new Promise<void>((resolve) => eventBus.on("pagesinit", () => resolve()));
  viewer.setDocument(pdf);
  linkService.setDocument(pdf);
  await ready;
  // pdf.js scale 1 is 96/72 CSS px per point; the reader's zoom 1 is one px per point.
  viewer.currentScale = 0.75;
  while (!viewerEl.querySelector(".page[data-loaded='true'] canvas")) await frame();
  const result = await scrollThrough(
    {
      scroller: container,
      *pages() {
        for (const el of viewerEl.querySelectorAll<HTMLElement>(".page"))
          yield [Number(el.dataset.pageNumber), el];
      },
      shown: (el) => el.dataset.loaded === "true" && el.querySelector("canvas") !== null,
      pixels: () => domCanvasPixels(viewerEl),
    },
    pace,
  );
  viewer.cleanup();
  await task.destroy();
  container.remove();
  return result;
}

declare global {
  interface Window {
    runBench(which: "ours" | "peer", base64: string, pace: number): Promise<Measured>;
  }
}

window.runBench = (which, base64, pace) => (which === "ours" ? ours : peer)(base64, pace);
document.title = "ready";
