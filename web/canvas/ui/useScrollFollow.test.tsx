// @vitest-environment happy-dom
import { act, useRef } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import { setRoomSend } from "../model/roomSend";
import type { PageBox } from "../model/scrollFollow";
import { sendReaderViewport, useScrollFollow } from "./useScrollFollow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: (() => void) | undefined;
afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  setRoomSend(undefined);
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
});

/** Frames stepped by the test, 16 ms apart. */
function steppedFrames() {
  const queue = new Map<number, (time: number) => void>();
  let id = 0;
  let time = 0;
  return {
    request: (run: (time: number) => void) => (queue.set(++id, run), id),
    cancel: (handle: number) => void queue.delete(handle),
    step() {
      time += 16;
      const runs = [...queue.values()];
      queue.clear();
      for (const run of runs) run(time);
      return runs.length;
    },
  };
}

function mount(pageOf: (targetId: string) => PageBox | undefined) {
  const frames = steppedFrames();
  function Reader() {
    const ref = useRef<HTMLDivElement>(null);
    useScrollFollow({ scrollRef: ref, workspaceId: "ws", focused: true, pageOf, frames });
    return <div ref={ref} data-scroller="" />;
  }
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Reader />));
  unmount = () => root.unmount();
  return { el: host.querySelector<HTMLElement>("[data-scroller]")!, frames };
}

const follow = (activeTargetId: string, pageOffsetRatio = 0.5) =>
  act(() =>
    useCollabStore.setState({
      workspaceId: "ws",
      connectionStatus: "connected",
      followingClientId: "c2",
      followPaused: false,
      followedViewport: {
        clientId: "c2",
        activeTargetId,
        viewport: { x: 0, y: 0, zoom: 1, pageOffsetRatio },
      } as never,
    }),
  );

const ownPage = (targetId: string) =>
  targetId === "pdf-page:d:2" ? { top: 1000, height: 1000 } : undefined;

describe("following in a scrolling reader", () => {
  it("eases the scroller to the followed page's place and stops there", () => {
    const { el, frames } = mount(ownPage);
    follow("pdf-page:d:2");
    let steps = 0;
    while (frames.step() > 0 && steps < 500) steps++;
    expect(steps).toBeGreaterThan(3);
    // The page's middle in a scroller of no height.
    expect(el.scrollTop).toBe(1500);
  });

  it("leaves the scroller alone for a surface it does not show", () => {
    const { el, frames } = mount(ownPage);
    follow("board:other");
    expect(frames.step()).toBe(0);
    expect(el.scrollTop).toBe(0);
  });

  it("pauses following on the user's wheel, and the scroller stays where it was", () => {
    const { el, frames } = mount(ownPage);
    follow("pdf-page:d:2");
    frames.step();
    const at = el.scrollTop;
    expect(at).toBeGreaterThan(0);
    act(() => void el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 40 })));
    expect(useCollabStore.getState().followPaused).toBe(true);
    while (frames.step() > 0);
    expect(el.scrollTop).toBe(at);
  });

  it("sends the reader's viewport, and only keeps it while following", () => {
    const sent: string[] = [];
    setRoomSend((kind) => sent.push(kind));
    const report = { targetId: "pdf-page:d:2", page: 2, viewport: { x: 0, y: 0, zoom: 1 } };
    sendReaderViewport(report);
    follow("pdf-page:d:2");
    sendReaderViewport(report);
    expect(sent).toEqual(["viewport", "viewport-remember"]);
  });
});
