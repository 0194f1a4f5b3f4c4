import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  bindRoomToCollabStore,
  canEditSharedWorkspace,
  getActiveRoomClient,
  getGuestShareAuthHeaders,
  INITIAL_COLLAB_STATE,
  useCollabStore,
  type StoreRoomClient,
  type StoreShareLink,
} from "./useCollabStore";
import { forgetShareToken, readShareToken, writeShareToken } from "./shareTokens";

class FakeRoom implements StoreRoomClient {
  private readonly listeners = new Map<string, Set<(message: never) => void>>();
  readonly sent: Array<[string, unknown]> = [];
  on(type: string, listener: (message: never) => void) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }
  emit(type: string, message: unknown) {
    for (const listener of this.listeners.get(type) ?? [])
      (listener as (m: unknown) => void)(message);
  }
  sendFollowState(clientId: string | null) {
    return this.sent.push(["follow_state", clientId]) > 0;
  }
  requestViewport(clientId: string) {
    return this.sent.push(["viewport_request", clientId]) > 0;
  }
  refreshViewport() {
    return this.sent.push(["refresh", null]) > 0;
  }
  disconnect() {
    this.sent.push(["disconnect", null]);
  }
}

const SHARE: StoreShareLink = {
  id: "share-1",
  workspaceId: "ws-1",
  permission: "edit",
  allowMathOcr: true,
  expiresAt: null,
  hasPassword: false,
  participants: [],
};
const TARGET = "workspace-canvas:ws-1:c1";
const people = (...ids: string[]) =>
  ids.map((clientId) => ({ clientId, nickname: clientId, color: "#112233", role: "member" }));

let room: FakeRoom;
let dispose: () => void;

function join(mode: "owner" | "guest" = "owner", others: string[] = ["peer"]) {
  room = new FakeRoom();
  dispose = bindRoomToCollabStore(room, "https://sync.test", {
    mode,
    share: SHARE,
    token: "tok",
  });
  room.emit("welcome", {
    clientId: "me",
    nickname: "房主",
    color: "#445566",
    permission: "edit",
    participants: people("me", ...others),
  });
}

const live = (phase: string, points: number, extra: Record<string, unknown> = {}) => ({
  type: "stroke-live",
  clientId: "peer",
  strokeId: "s1",
  targetId: TARGET,
  phase,
  tool: "pen",
  strokeColor: "#ff0000",
  size: 3,
  opacity: 1,
  points: Array.from({ length: points }, (_, i) => ({ x: i, y: i * 2, p: 0.5, t: i })),
  ...extra,
});
const liveOf = () => useCollabStore.getState().remoteLiveStrokesByTarget[TARGET]?.["peer:s1"];

beforeEach(() => {
  vi.useFakeTimers();
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE, activeShareByWorkspace: {} });
});
afterEach(() => {
  dispose?.();
  vi.useRealTimers();
});

describe("live strokes", () => {
  it("300 points make two blocks of 128 and a tail of 46 that share their joints", () => {
    join();
    room.emit("stroke-live", live("start", 100));
    vi.advanceTimersByTime(20);
    const early = liveOf()!;
    room.emit("stroke-live", live("move", 200));
    vi.advanceTimersByTime(20);
    const stroke = liveOf()!;
    expect(stroke.blocks.map((b) => b.length)).toEqual([128, 128]);
    expect(stroke.tail).toHaveLength(46);
    expect(stroke.blocks[1]![0]).toBe(stroke.blocks[0]![127]);
    expect(stroke.tail[0]).toBe(stroke.blocks[1]![127]);
    // Drawn once in order, with only the joints repeated.
    const xs = [...stroke.blocks[0]!, ...stroke.blocks[1]!.slice(1), ...stroke.tail.slice(1)].map(
      (p) => p.x,
    );
    expect(xs).toEqual([
      ...Array.from({ length: 100 }, (_, i) => i),
      ...Array.from({ length: 200 }, (_, i) => i),
    ]);
    expect(early.blocks).toHaveLength(0);
    // A frame in which nothing grew publishes the same snapshot again.
    room.emit("cursor", { clientId: "peer", targetId: TARGET, x: 1, y: 1, active: true });
    vi.advanceTimersByTime(20);
    expect(liveOf()).toBe(stroke);
    room.emit("stroke-live", live("move", 1));
    vi.advanceTimersByTime(20);
    expect(liveOf()!.blocks).toBe(stroke.blocks);
    expect(liveOf()!.tail).toHaveLength(47);
  });

  it("an end followed by the committed stroke removes it at once, otherwise after 5 s", () => {
    join();
    room.emit("stroke-live", live("start", 3));
    room.emit("stroke-live", live("end", 1));
    vi.advanceTimersByTime(20);
    expect(liveOf()?.pendingCommit).toBe(true);
    useCollabStore.getState().setCommittedStrokes(TARGET, "ws-1", new Set(["s1"]));
    expect(liveOf()).toBeUndefined();

    room.emit("stroke-live", live("start", 3, { strokeId: "s2" }));
    room.emit("stroke-live", live("end", 1, { strokeId: "s2" }));
    vi.advanceTimersByTime(4_900);
    expect(useCollabStore.getState().remoteLiveStrokesByTarget[TARGET]?.["peer:s2"]).toBeDefined();
    vi.advanceTimersByTime(200);
    expect(useCollabStore.getState().remoteLiveStrokesByTarget[TARGET]).toBeUndefined();
  });

  it("ignores a cancel of an unknown stroke, its own echoes and malformed messages", () => {
    join();
    const before = useCollabStore.getState();
    for (const message of [
      live("cancel", 0),
      live("start", 2, { clientId: "me" }),
      live("start", 2, { strokeColor: "red; background:url(x)" }),
      live("start", 513),
      live("start", 0, { points: [{ x: Number.NaN, y: 0 }] }),
      live("start", 1, { phase: "draw" }),
      live("start", 1, { targetId: 42 }),
    ])
      room.emit("stroke-live", message);
    vi.advanceTimersByTime(50);
    expect(useCollabStore.getState().remoteLiveStrokesByTarget).toBe(
      before.remoteLiveStrokesByTarget,
    );
  });
});

describe("publishing", () => {
  it("100 cursors in one frame give one store update", () => {
    join(
      "owner",
      Array.from({ length: 100 }, (_, i) => `peer-${i}`),
    );
    vi.advanceTimersByTime(20);
    const updates = vi.fn();
    const off = useCollabStore.subscribe(updates);
    for (let i = 0; i < 100; i++)
      room.emit("cursor", { clientId: `peer-${i}`, targetId: TARGET, x: i, y: i, active: false });
    expect(updates).not.toHaveBeenCalled();
    vi.advanceTimersByTime(20);
    off();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(Object.keys(useCollabStore.getState().remoteCursorsByTarget[TARGET]!)).toHaveLength(100);
  });

  it("sweeps cursors after 10 s and lasers 1.8 s after their last message", () => {
    join();
    room.emit("cursor", { clientId: "peer", targetId: TARGET, x: 1, y: 2, active: false });
    room.emit("laser", {
      clientId: "peer",
      trailId: "t1",
      targetId: TARGET,
      strokeColor: "#00ff00",
      points: [{ x: 0, y: 0, t: 1 }],
    });
    vi.advanceTimersByTime(1_700);
    expect(useCollabStore.getState().remoteLasersByTarget[TARGET]?.["peer:t1"]).toBeDefined();
    vi.advanceTimersByTime(200);
    expect(useCollabStore.getState().remoteLasersByTarget[TARGET]).toBeUndefined();
    expect(useCollabStore.getState().remoteCursorsByTarget[TARGET]?.peer).toBeDefined();
    vi.advanceTimersByTime(10_000);
    expect(useCollabStore.getState().remoteCursorsByTarget[TARGET]).toBeUndefined();
  });
});

describe("follow", () => {
  it("pausing and then the room's null echo keeps the paused follow target", () => {
    join("owner", ["peer"]);
    const s = () => useCollabStore.getState();
    s().setFollowingClientId("peer");
    expect(room.sent).toEqual([
      ["follow_state", "peer"],
      ["viewport_request", "peer"],
    ]);
    s().pauseFollow();
    room.emit("follow_state", { clientId: "me", followingClientId: null });
    expect(s().followingClientId).toBe("peer");
    expect(s().followPaused).toBe(true);
    s().resumeFollow();
    expect(s().followPaused).toBe(false);
  });

  it("ends following and sends null when the followed client leaves", () => {
    join("owner", ["peer", "other"]);
    useCollabStore.getState().setFollowingClientId("peer");
    room.sent.length = 0;
    room.emit("presence", { participants: people("me", "other") });
    expect(room.sent).toEqual([["follow_state", null]]);
    expect(useCollabStore.getState().followingClientId).toBeNull();
    // Its echo does not end a new follow.
    useCollabStore.getState().setFollowingClientId("other");
    room.emit("follow_state", { clientId: "me", followingClientId: null });
    expect(useCollabStore.getState().followingClientId).toBe("other");
  });
});

describe("binding", () => {
  it("starts from the idle state and returns to it, keeping the known shares", () => {
    expect(useCollabStore.getState()).toMatchObject({
      mode: "idle",
      permission: "view",
      connectionStatus: "disconnected",
    });
    join("owner");
    useCollabStore.getState().setActiveShare("ws-1", SHARE);
    room.emit("presence", { participants: people("me", "a", "b") });
    expect(useCollabStore.getState().activeShareByWorkspace["ws-1"]?.activeCount).toBe(3);
    expect(getActiveRoomClient()).toBe(room);
    dispose();
    expect(room.sent.at(-1)).toEqual(["disconnect", null]);
    expect(getActiveRoomClient()).toBeUndefined();
    expect(useCollabStore.getState()).toMatchObject({ mode: "idle", participants: [] });
    expect(useCollabStore.getState().activeShareByWorkspace["ws-1"]?.id).toBe("share-1");
  });

  it.each([
    { mode: "idle", permission: "view", connectionStatus: "closed", edits: true, headers: false },
    {
      mode: "owner",
      permission: "view",
      connectionStatus: "connected",
      edits: true,
      headers: false,
    },
    {
      mode: "guest",
      permission: "view",
      connectionStatus: "connected",
      edits: false,
      headers: true,
    },
    { mode: "guest", permission: "edit", connectionStatus: "closed", edits: false, headers: true },
    {
      mode: "guest",
      permission: "edit",
      connectionStatus: "connecting",
      edits: true,
      headers: true,
    },
  ] as const)("$mode with $permission while $connectionStatus", (row) => {
    useCollabStore.setState({ ...row, shareToken: "tok", shareSessionToken: "sess" });
    expect(canEditSharedWorkspace()).toBe(row.edits);
    expect(getGuestShareAuthHeaders()).toEqual(
      row.headers ? { "X-Velto-Share-Token": "tok", "X-Velto-Share-Session": "sess" } : null,
    );
  });
});

describe("share-token memory", () => {
  it("keeps the token within the page when session storage refuses it", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    vi.stubGlobal("sessionStorage", refusing);
    try {
      writeShareToken("share-x", "secret-1");
      expect(readShareToken("share-x")).toBe("secret-1");
      forgetShareToken("share-x", "other");
      expect(readShareToken("share-x")).toBe("secret-1");
      forgetShareToken("share-x", "secret-1");
      expect(readShareToken("share-x")).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
