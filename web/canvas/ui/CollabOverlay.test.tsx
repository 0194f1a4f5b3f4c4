// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import {
  bindRoomToCollabStore,
  type StoreRoomClient,
  type StoreShareLink,
} from "../../collab/model/useCollabStore";
import { CollabOverlay, roomColor } from "./CollabOverlay";
import { useCommittedStrokes } from "./useCommittedStrokes";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TARGET = "workspace-canvas:ws1:c1";
const SHARE: StoreShareLink = {
  id: "share-1",
  workspaceId: "ws1",
  permission: "edit",
  allowMathOcr: false,
  expiresAt: null,
  hasPassword: false,
  participants: [],
};

class Room implements StoreRoomClient {
  private readonly listeners = new Map<string, Set<(message: never) => void>>();
  on(type: string, listener: (message: never) => void) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }
  emit(type: string, message: Record<string, unknown>) {
    act(() => {
      for (const listener of this.listeners.get(type) ?? [])
        (listener as (m: unknown) => void)({ type, ...message });
      for (const run of frames.splice(0)) run();
    });
  }
  sendFollowState = () => true;
  requestViewport = () => true;
  refreshViewport = () => true;
  disconnect() {}
}

let room: Room;
const frames: (() => void)[] = [];
let dispose: () => void;
let unmount: (() => void) | undefined;
beforeEach(() => {
  room = new Room();
  dispose = bindRoomToCollabStore(
    room,
    "https://sync.test",
    { mode: "owner", share: SHARE },
    {
      requestFrame: (run) => {
        frames.push(run);
        return () => frames.splice(frames.indexOf(run), 1);
      },
    },
  );
  room.emit("welcome", {
    clientId: "me",
    participants: [
      { clientId: "me", nickname: "me", color: "#111111", role: "owner" },
      { clientId: "peer", nickname: "peer", color: "#22AA44", role: "member" },
    ],
  });
});
afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  dispose();
  document.body.innerHTML = "";
});

function View({ strokes }: { readonly strokes: readonly Stroke[] }) {
  useCommittedStrokes(TARGET, "c1", strokes);
  return <CollabOverlay targetId={TARGET} camera={{ x: 100, y: 50, zoom: 2 }} />;
}

function mount() {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const render = (strokes: readonly Stroke[]) => act(() => root.render(<View strokes={strokes} />));
  render([]);
  unmount = () => root.unmount();
  return { host, render };
}

const points = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => ({ x: from + i, y: 10, p: 0.5, t: i }));
const live = (phase: string, pts: ReturnType<typeof points>) =>
  room.emit("stroke-live", {
    clientId: "peer",
    strokeId: "s1",
    targetId: TARGET,
    phase,
    tool: "gel",
    strokeColor: "#FF0000",
    size: 4,
    opacity: 1,
    points: pts,
  });

describe("other participants on the canvas", () => {
  it("places the cursor and its name tag at the screen point, and the nickname as text", () => {
    const { host } = mount();
    const nickname = '<img src="x" onerror="alert(1)">';
    room.emit("cursor", {
      clientId: "peer",
      nickname,
      color: "#22AA44",
      targetId: TARGET,
      x: 30,
      y: 40,
      active: true,
    });
    const cursor = host.querySelector<HTMLElement>(".collab-cursor")!;
    expect(cursor.style.left).toBe("160px");
    expect(cursor.style.top).toBe("130px");
    expect(cursor.dataset.active).toBe("true");
    expect(cursor.querySelector("path")!.getAttribute("fill")).toBe("#22AA44");
    expect(cursor.querySelector(".collab-cursor-name")!.textContent).toBe(nickname);
    expect(host.querySelector("img")).toBeNull();
  });

  it("draws a laser with its white core at its last point", () => {
    const { host } = mount();
    room.emit("laser", {
      clientId: "peer",
      trailId: "t1",
      targetId: TARGET,
      strokeColor: "#00FF00",
      size: 10,
      points: [
        { x: 1, y: 1, t: 1 },
        { x: 5, y: 6, t: 2 },
      ],
    });
    const laser = host.querySelector(".collab-laser")!;
    const [outer, core] = [...laser.querySelectorAll("circle")];
    expect([outer!.getAttribute("fill"), outer!.getAttribute("r")]).toEqual(["#00FF00", "5"]);
    expect(core!.getAttribute("fill")).toBe("#ffffff");
    const at = ["cx", "cy", "r"].map((name) => core!.getAttribute(name));
    expect(at).toEqual(["5", "6", "2"]);
    const widths = [...laser.querySelectorAll("polyline")].map((l) =>
      l.getAttribute("stroke-width"),
    );
    expect(widths).toEqual(["10", String(10 / 3)]);
  });

  it.each([
    ["#22aa44", "#22AA44"],
    ["red;background:url(x)", "var(--accent)"],
    [undefined, "var(--accent)"],
    [42, "var(--accent)"],
  ])("colours %s as %s", (value, color) => {
    expect(roomColor(value)).toBe(color);
  });

  it("redraws only the tail of a growing stroke and stops drawing it once it is stored", () => {
    const { host, render } = mount();
    live("start", points(0, 1));
    const dot = host.querySelector("[data-live-stroke='s1'] circle")!;
    expect(dot.getAttribute("r")).toBe("1");
    live("move", points(1, 200));
    const lines = () => [...host.querySelectorAll("[data-live-stroke='s1'] polyline")];
    const [block, tail] = lines();
    expect(lines()).toHaveLength(2);
    const blockPoints = block!.getAttribute("points");
    const observer = new MutationObserver(() => {});
    observer.observe(host, { attributes: true, subtree: true, childList: true });
    live("move", points(201, 10));
    const changed = new Set(observer.takeRecords().map((r) => r.target));
    observer.disconnect();
    expect(lines()[0]).toBe(block);
    expect(block!.getAttribute("points")).toBe(blockPoints);
    expect(changed.has(block!)).toBe(false);
    expect(changed.has(tail!)).toBe(true);
    expect(tail!.getAttribute("points")!.split(" ")).toHaveLength(211 - 127);

    render([{ id: "s1" } as Stroke]);
    expect(host.querySelector("[data-live-stroke]")).toBeNull();
  });
});
