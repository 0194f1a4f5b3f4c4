// A workspace area with one board canvas and the pen box over it, on the real
// store and database; pen-box.spec.mjs and the host's pen-box test drive it.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../../styles/main.css";
import { CanvasInteractionProvider } from "../../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../canvas/ui/InfiniteCanvas";
import type { CanvasKeyEnvironment } from "../../../canvas/model/canvasKeys";
import { boardTarget } from "../../../core/targetId";
import { bootStore } from "../../../app/boot";
import { PenToolbar } from "../../../pen-tools/ui/PenToolbar";
import { installWheelRouter } from "../../../pen-tools/model/wheelRouting";
import { getWheelOccupancy } from "../../../pen-tools/model/wheelOccupancy";
import { planePosition, type Orientation } from "../../../pen-tools/model/wheelGeometry";
import { storeDatabase } from "../../../store/services";
import { canRedo, canUndo, flushPersistence, useVelStore } from "../../../store/useVelStore";
import type { Stroke } from "../../../core/stroke";
import { expose, report } from "./report";

bootStore();
installWheelRouter(window);

const TARGET = boardTarget("pen-box-e2e");
const root = createRoot(document.getElementById("root")!);
const store = () => useVelStore.getState();

const environment: CanvasKeyEnvironment = {
  undo: (t) => void store().undo(t),
  redo: (t) => void store().redo(t),
  canUndo: (t) => canUndo(store(), t),
  canRedo: (t) => canRedo(store(), t),
};

interface View {
  readonly penBox?: boolean;
  readonly clipAvailable?: boolean;
}

function render(view: View = {}) {
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider environment={environment}>
        <div className="vel-workspace">
          <InfiniteCanvas targetId={TARGET} />
          {view.penBox !== false && (
            <PenToolbar
              historyTarget={{ targetId: TARGET }}
              clipAvailable={view.clipAvailable ?? false}
            />
          )}
        </div>
      </CanvasInteractionProvider>,
    ),
  );
}

const strokes = () => (store().strokesByTarget[TARGET] ?? []) as unknown as readonly Stroke[];

expose({
  render: (view?: View) => render(view),
  tools: () => {
    const s = store();
    return {
      activeTool: s.activeTool,
      activeBrushPreset: s.activeBrushPreset,
      activeWheelSlotIndex: s.activeWheelSlotIndex,
      wheelSlots: s.wheelSlots,
      brushSlots: s.brushSlots,
      penBoxStyle: s.penBoxStyle,
      penBoxDock: s.penBoxDock,
      recentColors: s.recentColors,
      toolSets: s.toolSets.map((t) => ({ id: t.id, name: t.name, builtIn: !!t.builtIn })),
      handedness: s.workspaceSettings.handedness,
      mathAutoMode: s.workspaceSettings.mathAutoMode,
      mathAutoEval: s.workspaceSettings.mathAutoEval,
    };
  },
  strokes,
  undoDepth: () => (store().undoByTarget?.[TARGET] ?? []).length,
  setState: (patch: Record<string, unknown>) => useVelStore.setState(patch as never),
  call: (action: string, ...args: unknown[]) =>
    (store() as unknown as Record<string, (...a: unknown[]) => unknown>)[action]!(...args),
  select: (ids: string[]) => store().setTargetSelection(TARGET, ids),
  addStrokes: (list: Stroke[]) =>
    useVelStore.setState({
      strokesByTarget: { ...store().strokesByTarget, [TARGET]: [...strokes(), ...list] } as never,
    }),
  occupancy: () => getWheelOccupancy(),
  /** A plane point of the wheel (radius, ring angle) in page pixels. */
  wheelPoint(radius: number, angle: number) {
    const root = document.querySelector<HTMLElement>(".rpw-root")!;
    const plane = root.querySelector<HTMLElement>(".rpw-plane")!;
    const scale = Number(/scale\(([\d.]+)\)/.exec(plane.style.transform)![1]);
    const p = planePosition(radius, angle, root.dataset.orientation as Orientation);
    const r = root.getBoundingClientRect();
    return { x: r.left + p.x * scale, y: r.top + p.y * scale };
  },
  /** The centre of the first element matching the selector, in page pixels. */
  centreOf(selector: string) {
    const el = document.querySelector(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  },
  /** A hash of the stroke canvases' alpha after a few frames: it changes when the camera moves. */
  async inkHash() {
    for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
    let sum = 0;
    for (const c of document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")) {
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 4) sum = (sum * 31 + data[i]!) % 1_000_000_007;
    }
    return sum;
  },
  async flush() {
    await flushPersistence();
  },
  async rows() {
    await flushPersistence();
    const db = storeDatabase();
    return {
      strokes: await db.strokes.where("targetId").equals(TARGET).toArray(),
      ops: await db.syncOpsV2.toArray(),
      toolSets: await db.toolSets.toArray(),
    };
  },
});

void report(async () => {
  await store().hydrateFromDb();
  const view = new URLSearchParams(location.search);
  render({ penBox: view.get("penBox") !== "off" });
  return { loaded: strokes().length };
});
