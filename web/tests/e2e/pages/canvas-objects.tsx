// Objects on an InfiniteCanvas over the real store and database: notes
// written here or by another page (re-read through the bus), dropped
// pictures, mask tapes and page frames. canvas-objects.spec.mjs drives it.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import {
  CanvasInteractionProvider,
  useCanvasInteraction,
} from "../../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../core/targetId";
import type { ToolId } from "../../../pen-tools/model/tools";
import { DEFAULT_PAPER, type Paper } from "../../../core/paper";
import { bootStore } from "../../../app/boot";
import { startDefaultRefreshLoop } from "../../../app/shellServices";
import { storeDatabase } from "../../../store/services";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { renderNoteImage } from "../../../render/noteImage";
import { sha256Hex } from "../../../db/hash";
import { FORMULA, HOSTILE_NOTES } from "../../../notes/model/testdata/hostileNotes";
import { marked } from "marked";
import katex from "katex";
import { noteMarkdownToUnsafeHtml, renderNoteMarkdown } from "../../../notes/model/noteMarkdown";
import { sanitizeNoteHtml } from "../../../notes/model/sanitizeNoteHtml";
import { expose, report } from "./report";

bootStore();
startDefaultRefreshLoop();

const root = createRoot(document.getElementById("root")!);
const store = () => useVelStore.getState();
let target = boardTarget("objects-e2e");

// Tripwires: any of these firing means a note ran code.
const tripped: string[] = [];
document.addEventListener("securitypolicyviolation", (e) =>
  tripped.push(`csp ${e.violatedDirective}`),
);
Object.defineProperty(window, "__pwned", {
  set: () => void tripped.push("__pwned"),
  get: () => undefined,
  configurable: true,
});

function Status() {
  const interaction = useCanvasInteraction();
  const [text, setText] = useState("");
  useEffect(() => interaction.subscribeStatus(setText), [interaction]);
  return <div className="vel-status">{text}</div>;
}

interface View {
  readonly tool?: ToolId;
  readonly paper?: Pick<Paper, "pattern" | "spacing">;
  readonly target?: string;
}

let view: View = {};
// Drops that went on past the canvas, as a workspace view around it would get them.
let parentDrops = 0;
const opened: string[] = [];

function render(next: View = view) {
  view = next;
  if (next.target) target = next.target as typeof target;
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider onOpenPdf={(files) => opened.push(...files.map((f) => f.name))}>
        <div
          className="vel-drop-parent"
          style={{ width: "100%", height: "100%" }}
          onDrop={() => void parentDrops++}
        >
          <InfiniteCanvas
            targetId={target}
            tool={next.tool ?? "pan"}
            {...(next.paper ? { paper: { ...DEFAULT_PAPER, ...next.paper } } : {})}
          />
        </div>
        <Status />
      </CanvasInteractionProvider>,
    ),
  );
}

const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) =>
      left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1));
    step(n);
  });

const list = (collection: "notesByTarget" | "imagesByTarget" | "pageFramesByTarget") =>
  (store()[collection][target] ?? []) as unknown as Record<string, unknown>[];

function pngFile(name: string, width: number, height: number): Promise<File> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = "#3366cc";
  ctx.fillRect(0, 0, width, height);
  return new Promise((resolve) =>
    canvas.toBlob((b) => resolve(new File([b!], name, { type: "image/png" })), "image/png"),
  );
}

expose({
  render: (next: View) => render(next),
  notes: () => list("notesByTarget"),
  images: () => list("imagesByTarget"),
  frames: () => list("pageFramesByTarget"),
  strokes: () => store().strokesByTarget[target] ?? [],
  tripped: () => [...tripped],
  /** The hostile notes, each with a formula that must still typeset. */
  hostileNotes: () => HOSTILE_NOTES.map(([name, text]) => [name, `${text}\n\n${FORMULA}`]),
  opened: () => [...opened],
  status: () => document.querySelector(".vel-status")?.textContent ?? "",
  async flush() {
    await flushPersistence();
  },
  /** Another page's way of writing a note: straight into the store, then the database. */
  async writeNote(note: Record<string, unknown>) {
    store().addNote({ ...note, targetId: target } as never);
    await flushPersistence();
  },
  /** The database rows of this surface, read back as the store would take them. */
  async rows() {
    const db = storeDatabase();
    return {
      notes: await db.notes.where("targetId").equals(target).toArray(),
      images: await db.images.where("targetId").equals(target).toArray(),
      pageFrames: await db.pageFrames.where("targetId").equals(target).toArray(),
    };
  },
  /** Loads this surface's rows into the store, as a workspace load would. */
  async loadRows() {
    const db = storeDatabase();
    const [notes, images, pageFrames] = await Promise.all([
      db.notes.where("targetId").equals(target).toArray(),
      db.images.where("targetId").equals(target).toArray(),
      db.pageFrames.where("targetId").equals(target).toArray(),
    ]);
    useVelStore.setState({
      notesByTarget: { [target]: notes },
      imagesByTarget: { [target]: images },
      pageFramesByTarget: { [target]: pageFrames },
    } as never);
    render();
    await frames(3);
  },
  noteHtml(id: string) {
    return (
      document.querySelector(`[data-note-id="${id}"] .vel-markdown-content`)?.innerHTML ?? null
    );
  },
  sidePreviewHtml() {
    return (
      document.querySelector(".vel-note-side-preview .vel-markdown-content")?.innerHTML ?? null
    );
  },
  /** The SVG markup of the note picture the selection renderer draws. */
  async noteImageSvg(content: string) {
    const img = await renderNoteImage({ content }, 300, 200, "#000");
    if (!img) return null;
    return decodeURIComponent(img.src.replace(/^data:image\/svg\+xml;charset=utf-8,/, ""));
  },
  /** Drops files on the canvas at a page point; whether the parent heard the drop. */
  async dropFiles(
    specs: { name: string; type: string; png?: [number, number] }[],
    x: number,
    y: number,
  ) {
    const dt = new DataTransfer();
    for (const s of specs) {
      dt.items.add(
        s.png ? await pngFile(s.name, ...s.png) : new File(["%PDF-1.4"], s.name, { type: s.type }),
      );
    }
    const before = parentDrops;
    const canvas = document.querySelector(".vel-canvas")!;
    canvas.dispatchEvent(
      new DragEvent("dragover", {
        bubbles: true,
        cancelable: true,
        dataTransfer: dt,
        clientX: x,
        clientY: y,
      }),
    );
    canvas.dispatchEvent(
      new DragEvent("drop", {
        bubbles: true,
        cancelable: true,
        dataTransfer: dt,
        clientX: x,
        clientY: y,
      }),
    );
    return parentDrops > before;
  },
  setDocuments(documents: Record<string, unknown>[]) {
    useVelStore.setState({ documents: documents as never });
  },
  addStroke(stroke: Record<string, unknown>) {
    return store().addStroke({ ...stroke, targetId: target } as never);
  },
  /** A PDF kept in the blob store under its SHA-256, as a library document. */
  async addPdf(base64: string, docId: string, title: string, pageCount: number) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const sha256 = await sha256Hex(bytes);
    const blob = new Blob([bytes], { type: "application/pdf" });
    await storeDatabase().blobs.put({
      sha256,
      blob,
      size: bytes.length,
      mime: "application/pdf",
      createdAt: 1,
    } as never);
    useVelStore.setState({
      documents: [
        ...store().documents.filter((d) => d.id !== docId),
        {
          id: docId,
          title,
          kind: "pdf",
          sourceSha256: sha256,
          pageCount,
          createdAt: 1,
          updatedAt: 1,
        },
      ] as never,
    });
    return sha256;
  },
  addFrame(frame: Record<string, unknown>) {
    return store().addPageFrame({ ...frame, targetId: target } as never);
  },
  updateFrame(id: string, patch: Record<string, unknown>) {
    return store().updatePageFrame(target, id, patch);
  },
  undo: () => store().undo(target),
  /** The painted page raster of a frame as a PNG data URL, once painted. */
  async frameRaster(id: string) {
    const canvas = document.querySelector<HTMLCanvasElement>(
      `[data-page-frame-id="${id}"] canvas.page-frame-card-raster`,
    );
    return canvas && canvas.width > 0 ? canvas.toDataURL("image/png") : null;
  },
  frameStatus(id: string) {
    return (
      document.querySelector(`[data-page-frame-id="${id}"] .page-frame-card-status`)?.textContent ??
      null
    );
  },
  /** Opaque coverage at a page point of the stroke canvases (0..255). */
  async alphaAt(x: number, y: number) {
    await frames(3);
    let best = 0;
    for (const c of document.querySelectorAll<HTMLCanvasElement>(
      ".vel-static-canvas, .vel-tape-canvas",
    )) {
      const r = c.getBoundingClientRect();
      const k = c.width / r.width;
      const px = c
        .getContext("2d")!
        .getImageData(Math.round((x - r.left) * k), Math.round((y - r.top) * k), 1, 1).data;
      best = Math.max(best, px[3]!);
    }
    return best;
  },
  /** Note texts of the benchmark: text, lists and formulas, each a little different. */
  /** Note texts of one run; with `newFormulas` the formulas too are the run's own. */
  benchTexts(n: number, run = 0, newFormulas = false) {
    const denominator = newFormulas ? run + 3 : 3;
    return Array.from(
      { length: n },
      (_, i) =>
        `**第 ${i} 条** 第 ${run} 轮笔记，含公式 $x_${i % 9}^2 + \\frac{${i}}{${denominator}}$。\n\n` +
        `- 项目一 ${i}\n- 项目二 *强调*\n\n$$\\int_0^${(i % 5) + 1} t\\,dt$$`,
    );
  },
  /** Milliseconds to render the texts through the note renderer and through bare marked + KaTeX. */
  notesRenderBench(texts: string[]) {
    const t0 = performance.now();
    let ours = 0;
    for (const text of texts) ours += renderNoteMarkdown(text).length;
    const t1 = performance.now();
    let bare = 0;
    for (const text of texts) {
      const formulas = text.match(/\$\$[^$]+\$\$|\$[^$]+\$/g) ?? [];
      let html = marked.parse(text.replace(/\$\$[^$]+\$\$|\$[^$]+\$/g, "@@"), { async: false });
      for (const f of formulas) {
        const display = f.startsWith("$$");
        const tex = f.slice(display ? 2 : 1, display ? -2 : -1);
        html = html.replace(
          "@@",
          katex.renderToString(tex, { displayMode: display, throwOnError: false }),
        );
      }
      bare += html.length;
    }
    const t2 = performance.now();
    const unsafe = texts.map((t) => noteMarkdownToUnsafeHtml(`${t} `));
    const t3 = performance.now();
    for (const html of unsafe) sanitizeNoteHtml(html);
    const t4 = performance.now();
    return {
      oursMs: t1 - t0,
      bareMs: t2 - t1,
      markdownMs: t3 - t2,
      sanitizeMs: t4 - t3,
      oursChars: ours,
      bareChars: bare,
    };
  },
  /** Puts the benchmark's notes on the board, 40 columns wide; how many are stored and mounted. */
  async placeBenchNotes(texts: string[]) {
    // The grid is centred on the view, wherever the pans before left the camera;
    // the object world that shows where it is comes with a first note.
    useVelStore.setState({
      notesByTarget: {
        [target]: [
          { id: "probe", targetId: target, x: 0, y: 0, width: 10, height: 10, content: "" },
        ],
      },
    } as never);
    render({ tool: "pan" });
    await frames(2);
    const world = document.querySelector<HTMLElement>(".vel-object-world")!;
    const m = new DOMMatrix(getComputedStyle(world).transform);
    const box = document.querySelector(".vel-canvas")!.getBoundingClientRect();
    const cx = (box.width / 2 - m.e) / m.a - 20 * 320;
    const cy = (box.height / 2 - m.f) / m.a - 12 * 200;
    useVelStore.setState({
      notesByTarget: {
        [target]: texts.map((content, i) => ({
          id: `bench-${i}`,
          targetId: target,
          x: cx + (i % 40) * 320,
          y: cy + Math.floor(i / 40) * 200,
          width: 300,
          height: 180,
          content,
          collapsed: false,
          createdAt: 1,
          updatedAt: 1,
        })),
      },
    } as never);
    render({ tool: "pan" });
    await frames(5);
    return {
      stored: list("notesByTarget").length,
      mounted: document.querySelectorAll(".vel-markdown-content").length,
    };
  },
  /** Frame times from now until `stopFrames`. */
  startFrames() {
    const deltas: number[] = [];
    let last = performance.now();
    let on = true;
    const step = (now: number) => {
      if (!on) return;
      deltas.push(now - last);
      last = now;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    (window as unknown as { __stopFrames: () => number[] }).__stopFrames = () => {
      on = false;
      return deltas;
    };
  },
  stopFrames: () => (window as unknown as { __stopFrames: () => number[] }).__stopFrames(),
  wheelZone: () => document.querySelector<HTMLElement>(".vel-canvas")?.dataset.wheelZone ?? null,
});

void report(async () => {
  render({ tool: "pan" });
  await frames(2);
  return { ready: true };
});
