// One InfiniteCanvas whose shown content the test changes (authors hidden or
// highlighted, paper and artboard, offscreen, a pull through a real edit
// session) and whose painted pixels it reads back.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { CanvasInteractionProvider } from "../../../canvas/ui/CanvasInteractionProvider";
import {
  EditSession,
  PullCoordinator,
  registerEditSession,
} from "../../../canvas/model/editSession";
import { InfiniteCanvas, type InfiniteCanvasProps } from "../../../canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../core/targetId";
import { useVelStore } from "../../../store/useVelStore";
import { brush, finishStroke } from "../../../render/testdata/syntheticBoard";
import type { Stroke } from "../../../core/stroke";
import { expose, report } from "./report";

const TARGET = boardTarget("shown-e2e");
const root = createRoot(document.getElementById("root")!);
type Extra = Partial<Omit<InfiniteCanvasProps, "targetId">>;
let extra: Extra = {};

function render() {
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider>
        <InfiniteCanvas targetId={TARGET} tool="gel" {...extra} />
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

const strokes = () =>
  (useVelStore.getState().strokesByTarget[TARGET] ?? []) as unknown as readonly Stroke[];
const put = (list: readonly Stroke[]) =>
  useVelStore.setState({ strokesByTarget: { [TARGET]: list } as never });

/** A thick horizontal bar from x0 to x1 at height y, in CSS pixels at zoom 1. */
function bar(id: string, x0: number, x1: number, y: number, fields: Partial<Stroke> = {}) {
  const points = Array.from({ length: 12 }, (_, i) => ({
    x: x0 + ((x1 - x0) * i) / 11,
    y,
    pressure: 0.8,
    tiltX: 0,
    tiltY: 0,
    timestamp: i * 8,
  }));
  return finishStroke(id, points, brush("gel", { size: 10, color: "#1A56DB" }), {
    targetId: TARGET,
    layerId: "tool:gel",
    ...fields,
  });
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** Sum of alpha over a CSS-pixel box of the canvases matching the selector. */
function ink(selector: string, box?: Box): number {
  let sum = 0;
  for (const canvas of document.querySelectorAll<HTMLCanvasElement>(selector)) {
    const ctx = canvas.getContext("2d");
    if (!ctx || canvas.width === 0) continue;
    const r = canvas.width / canvas.clientWidth;
    const b = box ?? { x0: 0, y0: 0, x1: canvas.clientWidth, y1: canvas.clientHeight };
    const data = ctx.getImageData(
      Math.round(b.x0 * r),
      Math.round(b.y0 * r),
      Math.round((b.x1 - b.x0) * r),
      Math.round((b.y1 - b.y0) * r),
    ).data;
    for (let i = 3; i < data.length; i += 4) sum += data[i]!;
  }
  return sum;
}

/** RGBA of the paper canvas at a CSS pixel. */
function paperPixel(x: number, y: number): number[] {
  const canvas = document.querySelector<HTMLCanvasElement>(".vel-paper-canvas");
  if (!canvas) return [];
  const r = canvas.width / canvas.clientWidth;
  return [
    ...canvas.getContext("2d")!.getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data,
  ];
}

/** Colours of the paper canvas by how many pixels have them, most common first. */
function paperColours(): { rgba: string; count: number }[] {
  const canvas = document.querySelector<HTMLCanvasElement>(".vel-paper-canvas");
  if (!canvas) return [];
  const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
  const counts = new Map<string, number>();
  for (let i = 0; i < data.length; i += 4) {
    const key = `${data[i]},${data[i + 1]},${data[i + 2]},${data[i + 3]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].map(([rgba, count]) => ({ rgba, count })).sort((a, b) => b.count - a.count);
}

expose({
  async setProps(next: Extra) {
    extra = { ...extra, ...next };
    render();
    await frames(3);
  },
  async put(list: { id: string; x0: number; x1: number; y: number; fields?: Partial<Stroke> }[]) {
    put(list.map((s) => bar(s.id, s.x0, s.x1, s.y, s.fields)));
    await frames(3);
  },
  async authors(hiddenAuthorIds: string[], highlightedAuthorId: string | null) {
    useVelStore.setState({ hiddenAuthorIds, highlightedAuthorId });
    await frames(3);
  },
  ink: (box?: Box) => ink(".vel-static-canvas", box),
  blends: () =>
    [...document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")].map(
      (c) => c.style.mixBlendMode,
    ),
  paperPixel,
  paperColours,
  /**
   * A pull through a real edit session: the inserted stroke is read back
   * while the session catches up, then every frame for 700 ms after it ends.
   */
  async pull(box: Box) {
    const session = new EditSession(() => strokes().map((s) => s.id));
    const unregister = registerEditSession(session, [TARGET]);
    extra = { ...extra, editSession: session };
    render();
    await frames(2);
    const coordinator = new PullCoordinator();
    await coordinator.begin([TARGET]);
    put([...strokes(), bar("pulled", box.x0 + 20, box.x1 - 20, (box.y0 + box.y1) / 2)]);
    coordinator.recordInserted(["pulled"]);
    await frames(3);
    const during = { phase: session.getState().phase, ink: ink(".vel-static-canvas", box) };
    coordinator.finish();
    const after: { ms: number; ink: number; phase: string }[] = [];
    const start = performance.now();
    while (performance.now() - start < 700) {
      await frames(1);
      after.push({
        ms: performance.now() - start,
        ink: ink(".vel-static-canvas", box),
        phase: session.getState().phase,
      });
    }
    unregister();
    return { during, after };
  },
});

void report(async () => {
  render();
  await frames(2);
  return { ok: true };
});
