// A remote stroke growing to 5,000 points beside 50 remote cursors, fed
// through the collaboration store into the canvas overlay; and, for
// reference, the same growth drawn as one polyline rebuilt every frame.
import { useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import {
  bindRoomToCollabStore,
  type StoreRoomClient,
} from "../../../web/collab/model/useCollabStore";
import { CollabOverlay } from "../../../web/canvas/ui/CollabOverlay";

const TARGET = "workspace-canvas:bench:c1";
const CURSORS = 50;
const PER_FRAME = 10;

type Listener = (message: unknown) => void;
class Room implements StoreRoomClient {
  private readonly listeners = new Map<string, Set<Listener>>();
  on(type: string, listener: (message: never) => void) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener as Listener);
    return () => set.delete(listener as Listener);
  }
  emit(type: string, message: Record<string, unknown>) {
    for (const listener of this.listeners.get(type) ?? []) listener({ type, ...message });
  }
  sendFollowState = () => true;
  requestViewport = () => true;
  refreshViewport = () => true;
  disconnect() {}
}

const point = (i: number) => ({
  x: 40 + (i % 500) * 2,
  y: 100 + Math.floor(i / 500) * 40,
  p: 0.5,
  t: i,
});
const camera = { x: 0, y: 0, zoom: 1 };

/** Per-frame milliseconds of growing to `total` points, sampled at the given counts. */
function runOurs(total: number, sampleAt: readonly number[]) {
  const frames: (() => void)[] = [];
  const room = new Room();
  const dispose = bindRoomToCollabStore(
    room,
    "https://bench.test",
    {
      mode: "owner",
      share: {
        id: "s",
        workspaceId: "bench",
        permission: "edit",
        allowMathOcr: false,
        expiresAt: null,
        hasPassword: false,
        participants: [],
      },
    },
    {
      requestFrame: (run) => {
        frames.push(run);
        return () => frames.splice(frames.indexOf(run), 1);
      },
    },
  );
  const people = Array.from({ length: CURSORS + 1 }, (_, i) => ({
    clientId: i === 0 ? "me" : `c${i}`,
    nickname: `同学${i}`,
    color: "#3366CC",
    role: "member",
  }));
  room.emit("welcome", { clientId: "me", participants: people });
  const host = document.createElement("div");
  document.getElementById("root")!.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(<CollabOverlay targetId={TARGET} camera={camera} />));
  const publish = () => flushSync(() => frames.splice(0).forEach((run) => run()));
  for (let i = 1; i <= CURSORS; i++)
    room.emit("cursor", { clientId: `c${i}`, targetId: TARGET, x: i * 20, y: 60, active: true });
  publish();
  const samples = new Map<number, number[]>();
  let sent = 0;
  const frame = (phase: string) => {
    const points = Array.from({ length: PER_FRAME }, (_, k) => point(sent + k));
    sent += PER_FRAME;
    const t0 = performance.now();
    room.emit("stroke-live", {
      clientId: "c1",
      strokeId: "grow",
      targetId: TARGET,
      phase,
      tool: "gel",
      strokeColor: "#CC3333",
      size: 3,
      opacity: 1,
      points,
    });
    publish();
    void host.getBoundingClientRect();
    return performance.now() - t0;
  };
  frame("start");
  while (sent < total) {
    const ms = frame("move");
    for (const at of sampleAt)
      if (sent > at - 250 && sent <= at) samples.set(at, [...(samples.get(at) ?? []), ms]);
  }
  root.unmount();
  host.remove();
  dispose();
  return samples;
}

/** The same growth as one polyline whose whole point list is rebuilt each frame. */
function runWhole(total: number, sampleAt: readonly number[]) {
  let points: { x: number; y: number }[] = [];
  const listeners = new Set<() => void>();
  const subscribe = (l: () => void) => (listeners.add(l), () => listeners.delete(l));
  function Whole() {
    const shown = useSyncExternalStore(subscribe, () => points);
    return (
      <svg width="100%" height="100%" style={{ position: "absolute", inset: 0 }}>
        <polyline
          points={shown.map((p) => `${p.x},${p.y}`).join(" ")}
          fill="none"
          stroke="#CC3333"
          strokeWidth={3}
        />
      </svg>
    );
  }
  const host = document.createElement("div");
  document.getElementById("root")!.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(<Whole />));
  const samples = new Map<number, number[]>();
  while (points.length < total) {
    const t0 = performance.now();
    const added = Array.from({ length: PER_FRAME }, (_, k) => point(points.length + k));
    points = [...points, ...added];
    flushSync(() => listeners.forEach((l) => l()));
    void host.getBoundingClientRect();
    const ms = performance.now() - t0;
    for (const at of sampleAt)
      if (points.length > at - 250 && points.length <= at)
        samples.set(at, [...(samples.get(at) ?? []), ms]);
  }
  root.unmount();
  host.remove();
  return samples;
}

const mean = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const median = (xs: readonly number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
const AT = [500, 5000] as const;

(window as unknown as { __bench: unknown }).__bench = {
  run() {
    runOurs(2000, AT); // warm-up
    runWhole(2000, AT);
    const ours: Record<number, number[]> = { 500: [], 5000: [] };
    const whole: Record<number, number[]> = { 500: [], 5000: [] };
    for (let r = 0; r < 9; r++) {
      const o = runOurs(5000, AT);
      const w = runWhole(5000, AT);
      for (const at of AT) {
        ours[at]!.push(mean(o.get(at) ?? []));
        whole[at]!.push(mean(w.get(at) ?? []));
      }
    }
    return {
      ours: { 500: median(ours[500]!), 5000: median(ours[5000]!) },
      whole: { 500: median(whole[500]!), 5000: median(whole[5000]!) },
    };
  },
};
