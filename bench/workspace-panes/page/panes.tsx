// A grid-2x2 workspace of four boards of 10k strokes each, in the workspace
// view over the real store. The runner writes in one pane; this page times
// each pen move to the end of the frame that painted it, and counts the
// canvas paints of the other three panes meanwhile.
import { createRoot } from "react-dom/client";
import { bootStore } from "../../../web/app/boot";
import { CanvasInteractionProvider } from "../../../web/canvas/ui/CanvasInteractionProvider";
import { syntheticBoard } from "../../../web/render/testdata/syntheticBoard";
import { useVelStore } from "../../../web/store/useVelStore";
import { listAllGroups } from "../../../web/workspace/model/dockTree";
import { resolveWorkspace } from "../../../web/workspace/model/resolve";
import { canvasTargetOf } from "../../../web/workspace/model/resources";
import type { WorkspaceDocument } from "../../../web/workspace/model/types";
import { registerCanvasPanes } from "../../../web/workspace/ui/CanvasPane";
import { WorkspaceView } from "../../../web/workspace/ui/WorkspaceView";

declare global {
  interface Window {
    __panesBench?: Record<string, unknown>;
  }
}

const store = () => useVelStore.getState();
const latencies: number[] = [];
const paints = new Map<string, number>();
let recording = false;

// Every paint call on a pane's canvas counts for that pane.
for (const name of ["drawImage", "clearRect", "stroke", "fill"] as const) {
  const original = CanvasRenderingContext2D.prototype[name] as (...args: unknown[]) => unknown;
  (CanvasRenderingContext2D.prototype as unknown as Record<string, unknown>)[name] = function (
    this: CanvasRenderingContext2D,
    ...args: unknown[]
  ) {
    if (recording) {
      const pane = (this.canvas as HTMLCanvasElement).closest?.("[data-pane-id]");
      const id = `${pane?.getAttribute("data-pane-id") ?? ""}|${(this.canvas as HTMLCanvasElement).className}`;
      paints.set(id, (paints.get(id) ?? 0) + 1);
    }
    return original.apply(this, args);
  };
}

window.addEventListener("pointermove", (e) => {
  if (!recording || e.buttons === 0) return;
  const stamp = e.timeStamp;
  requestAnimationFrame(() => latencies.push(performance.now() - stamp));
});

async function start() {
  bootStore();
  registerCanvasPanes();
  await store().initLibrary();
  const ws = await store().createWorkspace("基准");
  await store().hydrateWorkspace(ws.id);
  for (let i = 1; i < 4; i++) await store().createWorkspaceCanvas(ws.id, `画布 ${i}`);
  await store().setWorkspaceDockPreset(ws.id, "grid-2x2");
  const docs = () => store().documents as unknown as WorkspaceDocument[];
  let config = resolveWorkspace(
    docs().find((d) => d.id === ws.id)!,
    docs(),
  );
  const canvases = config.resources.filter((r) => r.kind === "canvas");
  const groups = listAllGroups(config.dockRoot);
  for (let i = 0; i < 4; i++)
    await store().openResourceInPane(ws.id, groups[i]!.id, canvases[i]!.id);
  config = resolveWorkspace(
    docs().find((d) => d.id === ws.id)!,
    docs(),
  );
  const strokesByTarget: Record<string, unknown[]> = {};
  for (const canvas of canvases) {
    const target = canvasTargetOf(canvas)!;
    strokesByTarget[target] = syntheticBoard(10_000).map((s) => ({ ...s, targetId: target }));
  }
  useVelStore.setState({ strokesByTarget: strokesByTarget as never, workspaceSidebarOpen: false });
  createRoot(document.getElementById("root")!).render(
    <CanvasInteractionProvider>
      <WorkspaceView workspaceId={ws.id} />
    </CanvasInteractionProvider>,
  );
  const first = listAllGroups(config.dockRoot)[0]!.id;
  window.__panesBench = {
    ready: true,
    writePane: first,
    start() {
      latencies.length = 0;
      paints.clear();
      recording = true;
    },
    stop() {
      recording = false;
      return { latencies: [...latencies], paints: Object.fromEntries(paints) };
    },
  };
}

void start();
