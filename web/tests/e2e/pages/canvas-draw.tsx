// One InfiniteCanvas over the real store and database; canvas-draw.spec.mjs
// draws on it with CDP pen events and reads back the store, the database and
// the painted pixels.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { CanvasInteractionProvider } from "../../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../core/targetId";
import type { ToolId } from "../../../pen-tools/model/tools";
import { DEFAULT_GEL_PRESET } from "../../../pen-tools/model/presets";
import { DEFAULT_PAPER, type Paper } from "../../../core/paper";
import { bootStore } from "../../../app/boot";
import { storeDatabase } from "../../../store/services";
import { canRedo, canUndo, flushPersistence, useVelStore } from "../../../store/useVelStore";
import type { CanvasKeyEnvironment } from "../../../canvas/model/canvasKeys";
import { strokeFromWire } from "../../../ink/compactPoints";
import type { Stroke } from "../../../core/stroke";
import { syntheticBoard } from "../../../render/testdata/syntheticBoard";
import { expose, report } from "./report";

bootStore();

const TARGET = boardTarget("draw-e2e");
const root = createRoot(document.getElementById("root")!);

interface View {
  /** The gel brush's smoothing; 1 draws ruler lines. */
  readonly smoothing?: number;
  readonly paper?: Pick<Paper, "pattern" | "spacing">;
}

// The shell's undo keys, as the main screen gives them.
const environment: CanvasKeyEnvironment = {
  undo: (t) => void useVelStore.getState().undo(t),
  redo: (t) => void useVelStore.getState().redo(t),
  canUndo: (t) => canUndo(useVelStore.getState(), t),
  canRedo: (t) => canRedo(useVelStore.getState(), t),
};

function render(tool: ToolId, view: View = {}) {
  const brush =
    view.smoothing === undefined ? undefined : { ...DEFAULT_GEL_PRESET, smoothing: view.smoothing };
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider environment={environment}>
        <InfiniteCanvas
          targetId={TARGET}
          tool={tool}
          {...(brush ? { brush } : {})}
          {...(view.paper ? { paper: { ...DEFAULT_PAPER, ...view.paper } } : {})}
        />
      </CanvasInteractionProvider>,
    ),
  );
}

const strokes = () =>
  (useVelStore.getState().strokesByTarget[TARGET] ?? []) as unknown as readonly Stroke[];

/** Opaque pixels of one canvas. */
function inkOf(canvas: HTMLCanvasElement): number {
  const ctx = canvas.getContext("2d");
  if (!ctx || canvas.width === 0) return 0;
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  let n = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) n++;
  return n;
}

/** Opaque pixels of the canvases matching the selector. */
function inkPixels(selector: string): number {
  let n = 0;
  for (const canvas of document.querySelectorAll<HTMLCanvasElement>(selector)) n += inkOf(canvas);
  return n;
}

const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) =>
      left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1));
    step(n);
  });

const latencies: number[] = [];
let recording = false;
// Registered on the window's bubble phase, after the canvas's own handler, so
// this frame callback runs after the one that paints the move.
window.addEventListener("pointermove", (e) => {
  if (!recording || e.buttons === 0) return;
  const stamp = e.timeStamp;
  requestAnimationFrame(() => latencies.push(performance.now() - stamp));
});

expose({
  setTool: (tool: ToolId, view?: View) => render(tool, view),
  strokes: () => strokes(),
  async flush() {
    await flushPersistence();
  },
  async rows() {
    const db = storeDatabase();
    return {
      strokes: await db.strokes.where("targetId").equals(TARGET).toArray(),
      notes: await db.notes.where("targetId").equals(TARGET).toArray(),
      ops: await db.syncOpsV2.toArray(),
    };
  },
  async painted() {
    await frames(3);
    return {
      static: inkPixels(".vel-static-canvas"),
      live: inkPixels(".vel-live-canvas"),
    };
  },
  /** A synthetic board in the store only (nothing is written). */
  async loadBoard(count: number) {
    const board = syntheticBoard(count).map((s) => ({ ...s, targetId: TARGET }));
    useVelStore.setState({ strokesByTarget: { [TARGET]: board } as never });
    await frames(3);
  },
  /** From each move's time stamp to the end of the animation frame that painted it. */
  recordLatency() {
    latencies.length = 0;
    recording = true;
  },
  latency() {
    recording = false;
    return [...latencies];
  },
  /** Each stroke canvas: whether it is shown, and its inked pixels. */
  async strokeCanvases() {
    await frames(3);
    return [...document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")].map((c) => ({
      visibility: c.style.visibility,
      ink: inkOf(c),
    }));
  },
  lockLayer: (id: string) => useVelStore.getState().setLayerLocked(id, true, null),
  selection: () => useVelStore.getState().selectionByTarget[TARGET] ?? [],
  /** A selection element's centre in page pixels, or null. */
  centreOf(selector: string) {
    const el = document.querySelector(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  },
  classes: () => document.querySelector(".vel-canvas")?.className ?? "",
  /** Opaque pixels of each stroke canvas, as data to compare. */
  async pixels() {
    await frames(3);
    return [...document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")].map((c) => {
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum = (sum * 31 + data[i]!) % 1_000_000_007;
      return { ink: inkOf(c), sum };
    });
  },
  /** Runs the store's erase session as a second canvas would see it. */
  eraseSession(step: "begin" | "commit" | "cancel", path?: { x: number; y: number }[], radius = 8) {
    const store = useVelStore.getState();
    if (step === "begin") {
      store.beginEraseSession(TARGET);
      if (path) store.applyLiveErase(TARGET, path, radius, "partial");
    } else if (step === "commit") store.commitEraseSession(TARGET);
    else store.cancelEraseSession(TARGET);
  },
  /** Unmounts the canvas and mounts it again. */
  async remount(tool: ToolId) {
    flushSync(() => root.render(<></>));
    render(tool);
    await frames(3);
  },
  layerNotice: () => useVelStore.getState().layerNotice,
  snapPill: () => document.querySelector<HTMLElement>(".vel-snap-pill")?.dataset.snapGuideLabel,
  activeZIndex: () => document.querySelector<HTMLElement>(".vel-active-canvas")!.style.zIndex,
  editingNoteId: () =>
    document.querySelector<HTMLElement>(".vel-canvas")?.dataset.editingNoteId ?? null,
  nib: () => {
    const nib = document.querySelector<HTMLElement>(".vel-nib");
    return nib ? { display: nib.style.display, transform: nib.style.transform } : null;
  },
});

void report(async () => {
  // Hydration stands in for the workspace loader: read the surface's rows back.
  const rows = await storeDatabase().strokes.where("targetId").equals(TARGET).toArray();
  const loaded = rows.map((r) => strokeFromWire(r)).filter((s): s is Stroke => s !== null);
  useVelStore.setState({ strokesByTarget: { [TARGET]: loaded } as never });
  render("gel");
  await frames(2);
  return { loaded: loaded.length };
});
