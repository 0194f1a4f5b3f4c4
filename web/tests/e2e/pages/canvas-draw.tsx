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
import { PenToolbar } from "../../../pen-tools/ui/PenToolbar";
import type { PenBoxStyle } from "../../../store/slices/penToolTypes";
import { storeDatabase } from "../../../store/services";
import { canRedo, canUndo, flushPersistence, useVelStore } from "../../../store/useVelStore";
import type { CanvasKeyEnvironment } from "../../../canvas/model/canvasKeys";
import { strokeFromWire } from "../../../ink/compactPoints";
import type { Stroke } from "../../../core/stroke";
import { syntheticBoard } from "../../../render/testdata/syntheticBoard";
import { expose, report } from "./report";
import RBush from "rbush";

bootStore();

const TARGET = boardTarget("draw-e2e");
const root = createRoot(document.getElementById("root")!);

interface View {
  /** The gel brush's smoothing; 1 draws ruler lines. */
  readonly smoothing?: number;
  readonly paper?: Pick<Paper, "pattern" | "spacing">;
  /** The pen box over the canvas, as a workspace shows it. */
  readonly penBox?: PenBoxStyle;
}

// The shell's undo keys, as the main screen gives them.
const environment: CanvasKeyEnvironment = {
  undo: (t) => void useVelStore.getState().undo(t),
  redo: (t) => void useVelStore.getState().redo(t),
  canUndo: (t) => canUndo(useVelStore.getState(), t),
  canRedo: (t) => canRedo(useVelStore.getState(), t),
};

function render(tool: ToolId, view: View = {}) {
  if (view.penBox) useVelStore.getState().setPenBoxStyle(view.penBox);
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
        {view.penBox && <PenToolbar historyTarget={{ targetId: TARGET }} clipAvailable={false} />}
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
      active: inkPixels(".vel-active-canvas"),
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
  /**
   * The main-thread time of a lasso, a drag of its selection and an erase
   * scrub on a synthetic board of `count` strokes, each event dispatched on
   * the canvas and timed to the end of the frame that shows it; beside them
   * the raw R-tree search of the same boxes.
   */
  async selectEraseBench(count: number) {
    // On their pens' layers: the synthetic board's own layer is locked here.
    const board = syntheticBoard(count).map((st) => ({
      ...st,
      targetId: TARGET,
      layerId: `tool:${st.brush.kind}`,
    }));
    useVelStore.setState({
      strokesByTarget: { [TARGET]: board } as never,
      selectionByTarget: {},
    });
    render("select-lasso");
    await frames(3);
    const canvas = document.querySelector<HTMLElement>(".vel-canvas")!;
    const r = canvas.getBoundingClientRect();
    const fire = (target: Element, type: string, x: number, y: number) =>
      target.dispatchEvent(
        new PointerEvent(type, {
          bubbles: true,
          cancelable: true,
          pointerId: 1,
          pointerType: "mouse",
          clientX: r.left + x,
          clientY: r.top + y,
          button: type === "pointermove" ? -1 : 0,
          buttons: type === "pointerup" || type === "hover" ? 0 : 1,
          pressure: type === "pointerup" ? 0 : 0.5,
        }),
      );
    const timed = async (run: () => void) => {
      let a = 0;
      requestAnimationFrame(() => (a = performance.now()));
      const t0 = performance.now();
      run();
      await Promise.resolve();
      await Promise.resolve();
      const t1 = performance.now();
      const c = await new Promise<number>((done) =>
        requestAnimationFrame(() => done(performance.now())),
      );
      return t1 - t0 + (c - a);
    };
    // The mean: single moves are near the clock's resolution.
    const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
    const boxes: { minX: number; minY: number; maxX: number; maxY: number }[] = [];

    // A lasso round a square of the board, then its release.
    canvas.dispatchEvent(
      new PointerEvent("pointermove", {
        bubbles: true,
        pointerId: 1,
        pointerType: "mouse",
        clientX: r.left + 150,
        clientY: r.top + 150,
        buttons: 0,
      }),
    );
    await timed(() => fire(canvas, "pointerdown", 150, 150));
    const lassoMoves: number[] = [];
    const ring = Array.from({ length: 40 }, (_, i) => {
      const t = (i / 40) * Math.PI * 2;
      return [220 + 70 * Math.cos(t + Math.PI), 150 + 70 * Math.sin(t + Math.PI)] as const;
    });
    for (const [x, y] of ring)
      lassoMoves.push(await timed(() => fire(canvas, "pointermove", x, y)));
    const release = await timed(() => fire(canvas, "pointerup", 150, 150));
    boxes.push({ minX: 150, minY: 80, maxX: 290, maxY: 220 });
    const picked = useVelStore.getState().selectionByTarget[TARGET] ?? [];
    const selected = picked.length;
    await frames(2);
    // The store's own selection setter for the same ids, alone: cleared and set
    // again 50 times, single calls being near the clock's resolution.
    const s0 = performance.now();
    for (let k = 0; k < 50; k++) {
      useVelStore.getState().setTargetSelection(TARGET, [], { recordHistory: false });
      useVelStore.getState().setTargetSelection(TARGET, picked, { recordHistory: false });
    }
    const storeSelect = (performance.now() - s0) / 100;
    await frames(2);

    // A drag of the selection by its interior.
    const interior = document.querySelector(".vel-selection-interior");
    const dragMoves: number[] = [];
    if (interior) {
      const box = interior.getBoundingClientRect();
      const cx = box.left + box.width / 2 - r.left;
      const cy = box.top + box.height / 2 - r.top;
      await timed(() => fire(interior, "pointerdown", cx, cy));
      for (let i = 1; i <= 30; i++)
        dragMoves.push(await timed(() => fire(canvas, "pointermove", cx + i * 2, cy + i)));
      await timed(() => fire(canvas, "pointerup", cx + 60, cy + 30));
    }
    await frames(2);

    // Erase scrubs: the first warms the surface's index up, the second is measured.
    render("eraser");
    await frames(2);
    const scrub = async (y0: number) => {
      const press = await timed(() => fire(canvas, "pointerdown", 420, y0));
      const moves: number[] = [];
      for (let i = 1; i <= 30; i++) {
        moves.push(await timed(() => fire(canvas, "pointermove", 420 + i * 4, y0 + (i % 2) * 6)));
        boxes.push({ minX: 416 + i * 4 - 8, minY: y0 - 8, maxX: 420 + i * 4 + 8, maxY: y0 + 14 });
      }
      await timed(() => fire(canvas, "pointerup", 540, y0));
      return { press, moves };
    };
    await scrub(120);
    await frames(2);
    const erase = await scrub(260);

    // The raw R-tree search of the same boxes.
    const tree = new RBush<{ minX: number; minY: number; maxX: number; maxY: number }>();
    tree.load(board.map((st) => ({ ...st.bbox })));
    let found = 0;
    const t0 = performance.now();
    for (let k = 0; k < 200; k++) for (const b of boxes) found += tree.search(b).length;
    const rbushMs = (performance.now() - t0) / (200 * boxes.length);

    return {
      count,
      selected,
      erased: useVelStore.getState().strokesByTarget[TARGET]!.length - count,
      lassoMove: mean(lassoMoves),
      lassoRelease: release,
      storeSelect,
      dragMove: mean(dragMoves),
      erasePress: erase.press,
      eraseMove: mean(erase.moves),
      rbushMs,
      found,
    };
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
