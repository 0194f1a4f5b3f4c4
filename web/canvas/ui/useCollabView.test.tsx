// @vitest-environment happy-dom
import { act, useRef } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import type { AnimationFrames } from "../model/frameLoop";
import { setRoomSend } from "../model/roomSend";
import { useCanvasCamera } from "./useCanvasCamera";
import { pauseFollowOnUserMove, useCollabView } from "./useCollabView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TARGET = "workspace-canvas:ws1:c1";
const SIZE = { width: 800, height: 600 };

class Frames implements AnimationFrames {
  private next = 1;
  private time = 0;
  readonly waiting = new Map<number, (time: number) => void>();
  request(callback: (time: number) => void): number {
    this.waiting.set(this.next, callback);
    return this.next++;
  }
  cancel(handle: number): void {
    this.waiting.delete(handle);
  }
  /** Runs frames 16 ms apart until none is asked for. */
  settle(): number {
    let count = 0;
    while (this.waiting.size > 0 && count < 500) {
      const due = [...this.waiting.values()];
      this.waiting.clear();
      this.time += 16;
      act(() => due.forEach((run) => run(this.time)));
      count++;
    }
    return count;
  }
}

const sent: { kind: string; zoom: number }[] = [];
let previousSend: ReturnType<typeof setRoomSend>;
let unmount: (() => void) | undefined;
beforeEach(() => {
  sent.length = 0;
  previousSend = setRoomSend((kind, message) =>
    sent.push({ kind, zoom: (message as { viewport: { zoom: number } }).viewport.zoom }),
  );
  useCollabStore.setState({
    ...INITIAL_COLLAB_STATE,
    workspaceId: "ws1",
    connectionStatus: "connected",
  });
});
afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  setRoomSend(previousSend);
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
});

function mount(workspaceId = "ws1") {
  const frames = new Frames();
  const view: { controller?: ReturnType<typeof useCanvasCamera>["controller"] } = {};
  function View() {
    const ref = useRef<HTMLDivElement>(null);
    const camera = useCanvasCamera(ref, { zoom: 1, onUserMove: pauseFollowOnUserMove });
    view.controller = camera.controller;
    useCollabView({
      controller: camera.controller,
      camera: camera.camera,
      size: SIZE,
      targetId: TARGET,
      workspaceId,
      enabled: true,
      gestureRunning: () => false,
      frames,
    });
    return <div ref={ref} />;
  }
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<View />));
  unmount = () => root.unmount();
  return { frames, controller: () => view.controller! };
}

const follow = (visibleWidth: number, visibleHeight: number) =>
  act(() =>
    useCollabStore.setState({
      followingClientId: "c2",
      followPaused: false,
      followedViewport: {
        clientId: "c2",
        activeTargetId: TARGET,
        viewport: { x: 0, y: 0, zoom: 1, centerX: 0, centerY: 0, visibleWidth, visibleHeight },
      },
    }),
  );

describe("following another participant on the canvas", () => {
  it("zooms below 0.1 for a wider view, only remembering its own viewport meanwhile", () => {
    const { frames, controller } = mount();
    expect(sent.map((m) => m.kind)).toEqual(["viewport"]);
    sent.length = 0;
    follow(20_000, 10_000);
    expect(frames.settle()).toBeGreaterThan(3);
    expect(controller().camera).toEqual({ x: 400, y: 300, zoom: 0.04 });
    expect(sent.length).toBeGreaterThan(0);
    expect(new Set(sent.map((m) => m.kind))).toEqual(new Set(["viewport-remember"]));
  });

  it("pauses on a pan and broadcasts its own viewport again", () => {
    const { frames, controller } = mount();
    follow(1600, 1200);
    frames.settle();
    expect(controller().camera.zoom).toBeCloseTo(0.5);
    sent.length = 0;
    act(() => controller().panBy(30, 0));
    expect(useCollabStore.getState()).toMatchObject({
      followPaused: true,
      followingClientId: "c2",
    });
    expect(sent.map((m) => m.kind)).toEqual(["viewport"]);
    // A followed viewport arriving while paused moves nothing.
    const before = controller().camera;
    follow(800, 600);
    act(() => useCollabStore.setState({ followPaused: true }));
    frames.settle();
    expect(controller().camera).toEqual(before);
  });

  it("does nothing for a canvas of another workspace", () => {
    const { frames, controller } = mount("ws-other");
    follow(20_000, 10_000);
    expect(frames.settle()).toBe(0);
    expect(controller().camera.zoom).toBe(1);
    expect(sent).toEqual([]);
  });
});
