// An owner device on its 10k-stroke workspace board, mounted in its room
// through the app's own owner mount and room bridge. Times each room op from
// its message's arrival at the socket to the first frame after which its
// stroke shows on the board, and each pen move from its event to the first
// frame after which the live ink shows at its point: both counted in frames.
import { createRoot } from "react-dom/client";
import { bootStore } from "../../../web/app/boot";
import { CanvasInteractionProvider } from "../../../web/canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../web/canvas/ui/InfiniteCanvas";
import type { RoomSocketConstructor } from "../../../web/collab/model/roomClient";
import type { ShareLink } from "../../../web/collab/model/shareClient";
import { useCollabStore } from "../../../web/collab/model/useCollabStore";
import type { TargetId } from "../../../web/core/targetId";
import { currentDatabase } from "../../../web/db/database";
import type { Row } from "../../../web/db/schema";
import { syntheticBoard } from "../../../web/render/testdata/syntheticBoard";
import { mountOwnerCollabRoom } from "../../../web/store/collab/collabBridge";
import { flushPersistence, useVelStore } from "../../../web/store/useVelStore";
import { resolveWorkspace } from "../../../web/workspace/model/resolve";
import type { WorkspaceDocument } from "../../../web/workspace/model/types";

const BOARD_STROKES = 10_000;
// How long a sample may wait for its ink before it counts as never painted.
const GIVE_UP_FRAMES = 240;

export interface Sample {
  readonly frames: number;
  readonly ms: number;
}

declare global {
  interface Window {
    __paint?: {
      ready: boolean;
      workspaceId: string;
      targetId: string;
      strokes: number;
      mount(serverUrl: string, authToken: string, accountId: string, shareId: string): void;
      connected(): boolean;
      /** Expects the next room op to paint magenta at (x, y) in page pixels; false when it shows already. */
      expectOp(x: number, y: number): boolean;
      opSamples(): Sample[];
      recordPen(on: boolean): Sample[];
    };
  }
}

const store = () => useVelStore.getState();
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const afterFrame = () => new Promise((resolve) => setTimeout(resolve, 0));

const ALL_CANVASES = ".vel-canvas canvas";
const LIVE_CANVASES = ".vel-live-canvas, .vel-active-canvas";

/** Whether a canvas of `selector` shows a pixel at (x, y) that `inked` accepts. */
function shows(
  x: number,
  y: number,
  inked: (rgba: Uint8ClampedArray) => boolean,
  selector = ALL_CANVASES,
): boolean {
  for (const c of document.querySelectorAll<HTMLCanvasElement>(selector)) {
    const r = c.getBoundingClientRect();
    if (r.width === 0 || c.width === 0) continue;
    const px = Math.floor(((x - r.left) * c.width) / r.width);
    const py = Math.floor(((y - r.top) * c.height) / r.height);
    if (px < 0 || py < 0 || px >= c.width || py >= c.height) continue;
    if (inked(c.getContext("2d")!.getImageData(px, py, 1, 1).data)) return true;
  }
  return false;
}

/** The room strokes are magenta, a colour the synthetic board never uses. */
const magenta = (p: Uint8ClampedArray) => p[0]! > 200 && p[1]! < 90 && p[2]! > 200 && p[3]! > 200;
const opaque = (p: Uint8ClampedArray) => p[3]! > 0;

/**
 * Counts frames from `since` until `painted` holds, checked once per frame after
 * that frame's own callbacks ran; frames = 1 when the first frame showed it.
 */
async function framesUntil(since: number, painted: () => boolean, out: Sample[]) {
  for (let frames = 1; frames <= GIVE_UP_FRAMES; frames++) {
    const at = await nextFrame();
    await afterFrame();
    if (painted()) {
      out.push({ frames, ms: at - since });
      return;
    }
  }
  out.push({ frames: Number.POSITIVE_INFINITY, ms: Number.POSITIVE_INFINITY });
}

const opSamples: Sample[] = [];
let expected: { x: number; y: number } | null = null;

/** The browser's socket, with every op message's arrival timed before the room client sees it. */
const TimedSocket = class {
  constructor(url: string) {
    const socket = new WebSocket(url);
    socket.addEventListener("message", (event) => {
      const at = event.timeStamp;
      if (!expected || typeof event.data !== "string" || !event.data.startsWith('{"type":"op"'))
        return;
      const { x, y } = expected;
      expected = null;
      void framesUntil(at, () => shows(x, y, magenta), opSamples);
    });
    return socket;
  }
} as unknown as RoomSocketConstructor;

const penSamples: Sample[] = [];
let recordingPen = false;
// Bubble phase on the window: after the canvas's own handler took the move.
addEventListener("pointermove", (e) => {
  if (!recordingPen || e.buttons === 0) return;
  const { clientX: x, clientY: y, timeStamp } = e;
  // Only the live stroke's own canvases: the finished board under them is inked everywhere.
  void framesUntil(timeStamp, () => shows(x, y, opaque, LIVE_CANVASES), penSamples);
});

bootStore();
await store().initLibrary();
const workspace = await store().createWorkspace("协作画板");
await store().waitForWorkspaceWrites();
await flushPersistence();
const docs = store().documents as unknown as WorkspaceDocument[];
const config = resolveWorkspace(
  docs.find((d) => d.id === workspace.id)!,
  docs,
);
const canvas = config.resources.find((r) => r.kind === "canvas") as { targetId: string };
const targetId = canvas.targetId as TargetId;
// The board is in the database, as a user's board would be, and hydrated from it.
await currentDatabase().strokes.bulkPut(
  syntheticBoard(BOARD_STROKES).map((s) => ({ ...s, targetId }) as unknown as Row),
);
await store().hydrateWorkspace(workspace.id, { force: true });
store().setActiveWorkspaceId(workspace.id);

createRoot(document.getElementById("root")!).render(
  <CanvasInteractionProvider>
    <InfiniteCanvas targetId={targetId} tool="gel" />
  </CanvasInteractionProvider>,
);
for (let i = 0; i < 10; i++) await nextFrame();

window.__paint = {
  ready: true,
  workspaceId: workspace.id,
  targetId,
  strokes: store().strokesByTarget[targetId]?.length ?? 0,
  mount(serverUrl, authToken, accountId, shareId) {
    const share: ShareLink = {
      id: shareId,
      workspaceId: workspace.id,
      permission: "edit",
      allowMathOcr: false,
      expiresAt: null,
      createdAt: 1,
      updatedAt: 1,
      hasPassword: false,
      participants: [],
      activeCount: 0,
    };
    mountOwnerCollabRoom({ serverUrl, authToken, accountId }, share, "画板", {
      WebSocketImpl: TimedSocket,
    });
  },
  connected: () => useCollabStore.getState().connectionStatus === "connected",
  expectOp(x, y) {
    expected = { x, y };
    return !shows(x, y, magenta);
  },
  opSamples: () => [...opSamples],
  recordPen(on) {
    recordingPen = on;
    if (on) penSamples.length = 0;
    return [...penSamples];
  },
};
