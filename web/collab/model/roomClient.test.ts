import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../core/clock";
import type { SyncOp } from "../../sync/model/ops";
import {
  CollabRoomClient,
  reconnectDelay,
  type RoomClientOptions,
  type RoomEventType,
  type RoomSocket,
  type RoomStatusEvent,
  type StrokeLiveMessage,
} from "./roomClient";
import type { StoreRoomClient } from "./useCollabStore";

type Handler = ((event: never) => void) | null;

class FakeSocket implements RoomSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  bufferedAmount = 0;
  onopen: Handler = null;
  onmessage: Handler = null;
  onclose: Handler = null;
  onerror: Handler = null;
  readonly sent: Record<string, unknown>[] = [];
  closedWith: number | undefined;
  throwOnSend = false;

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(data: string): void {
    if (this.throwOnSend) throw new Error("send failed");
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close(code?: number): void {
    this.closedWith = code;
  }
  accept(): void {
    this.readyState = 1;
    (this.onopen as (e: unknown) => void)?.({});
  }
  deliver(message: unknown): void {
    const data = typeof message === "string" ? message : JSON.stringify(message);
    (this.onmessage as (e: unknown) => void)?.({ data });
  }
  welcome(extra: Record<string, unknown> = {}): void {
    this.accept();
    this.deliver({ type: "welcome", clientId: "me", strokeCodec: "d1", ...extra });
  }
  serverClose(code: number, reason = ""): void {
    this.readyState = 3;
    (this.onclose as (e: unknown) => void)?.({ code, reason });
  }
  sentOfType(type: string) {
    return this.sent.filter((m) => m.type === type);
  }
}

const latest = () => FakeSocket.all[FakeSocket.all.length - 1]!;

let clock: ManualClock;
beforeEach(() => {
  FakeSocket.all = [];
  clock = new ManualClock();
});
afterEach(() => vi.restoreAllMocks());

function makeClient(options: Partial<RoomClientOptions> = {}) {
  const client = new CollabRoomClient(
    {
      mode: "owner",
      serverUrl: "https://sync.example.com/base/",
      shareId: "share/1",
      authToken: " owner-secret ",
      nickname: "房主",
      ...options,
    },
    FakeSocket,
    clock,
  );
  const events: { type: RoomEventType; event: unknown }[] = [];
  for (const type of ["status", "op", "send-ready", "welcome"] as const) {
    client.on(type, (event) => events.push({ type, event }));
  }
  const statuses = () =>
    events.filter((e) => e.type === "status").map((e) => e.event as RoomStatusEvent);
  return { client, events, statuses };
}

const op = (n: number, extra: Partial<SyncOp> = {}): SyncOp => ({
  opId: `${String(n).padStart(16, "0")}-op`,
  documentId: "doc",
  collection: "notes",
  entityId: `n${n}`,
  timestamp: n,
  action: "put",
  value: { id: `n${n}` },
  ...extra,
});

it("is what the collaboration store binds", () => {
  const { client } = makeClient();
  const bound: StoreRoomClient = client;
  expect(bound.refreshViewport).toBeTypeOf("function");
});

describe("socket address", () => {
  it.each([
    [
      "owner",
      {},
      "wss://sync.example.com/base/api/shares/share%2F1/ws",
      { nickname: "房主", strokeCodec: "d1", token: "owner-secret" },
    ],
    [
      "guest",
      {
        mode: "guest",
        serverUrl: "http://127.0.0.1:8787",
        token: "a/b?c",
        sessionToken: "sess",
        cursor: 42,
        clientId: "c-1",
        color: "#112233",
      },
      "ws://127.0.0.1:8787/api/share/a%2Fb%3Fc/ws",
      {
        nickname: "房主",
        strokeCodec: "d1",
        clientId: "c-1",
        color: "#112233",
        cursor: "42",
        session: "sess",
      },
    ],
  ] as const)("%s", (_, options, path, query) => {
    makeClient(options as Partial<RoomClientOptions>).client.connect();
    const url = new URL(latest().url);
    expect(`${url.protocol}//${url.host}${url.pathname}`).toBe(path);
    expect(Object.fromEntries(url.searchParams)).toEqual(query);
  });

  it("closes as unavailable without saying where the tokens went", () => {
    const logs = ["log", "info", "warn", "error", "debug"].map((name) =>
      vi.spyOn(console, name as "log").mockImplementation(() => {}),
    );
    class Refusing {
      constructor(url: string) {
        throw new Error(`cannot open ${url}`);
      }
    }
    const client = new CollabRoomClient(
      {
        mode: "owner",
        serverUrl: "https://h",
        shareId: "s",
        authToken: "tok-secret",
        nickname: "n",
      },
      Refusing as never,
      clock,
    );
    const seen: unknown[] = [];
    client.on("status", (e) => seen.push(e));
    client.connect();
    expect(seen).toEqual([{ status: "connecting" }, { status: "closed", reason: "unavailable" }]);
    for (const spy of logs) expect(spy).not.toHaveBeenCalled();
    clock.advance(60_000);
    expect(seen).toHaveLength(2);
  });
});

describe("reconnects", () => {
  it("backs off up to 30 s, waits 5 s after 4429 and starts over after a welcome", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 9].map((n) => reconnectDelay(n))).toEqual([
      500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000,
    ]);
    const { client } = makeClient();
    client.connect();
    const waits: number[] = [];
    const dropAndMeasure = (code: number) => {
      const before = FakeSocket.all.length;
      latest().serverClose(code);
      let waited = 0;
      while (FakeSocket.all.length === before) {
        clock.advance(100);
        waited += 100;
      }
      waits.push(waited);
    };
    dropAndMeasure(1006);
    dropAndMeasure(4429);
    for (let i = 0; i < 6; i++) dropAndMeasure(1006);
    latest().welcome();
    dropAndMeasure(1006);
    expect(waits).toEqual([500, 5000, 2000, 4000, 8000, 16000, 30000, 30000, 500]);
  });

  it.each([
    [4401, "", "unauthorized"],
    [4403, "", "forbidden"],
    [4404, "", "unavailable"],
    [4410, "rotated", "rotated"],
    [4410, "gone", "revoked"],
    [4410, "", "revoked"],
  ])("close %i %j ends the room as %s", (code, reason, reported) => {
    const { client, statuses } = makeClient();
    client.connect();
    latest().welcome();
    latest().serverClose(code, reason);
    clock.advance(120_000);
    expect(FakeSocket.all).toHaveLength(1);
    expect(statuses().at(-1)).toEqual({ status: "closed", reason: reported });
    expect(client.canSendOp()).toBe(false);
  });

  it("gives up on a silent server within two heartbeats and opens again", () => {
    const { statuses, client } = makeClient();
    client.connect();
    const first = latest();
    first.welcome();
    clock.advance(25_000);
    expect(first.sentOfType("ping")).toHaveLength(1);
    first.deliver({ type: "pong" });
    clock.advance(25_000);
    expect(first.closedWith).toBeUndefined();
    clock.advance(25_000);
    expect(first.closedWith).toBe(4000);
    expect(statuses().map((s) => s.status)).toEqual(["connecting", "connected", "connecting"]);
    clock.advance(500);
    expect(FakeSocket.all).toHaveLength(2);
    // Late events of the abandoned socket change nothing.
    first.serverClose(4401);
    first.deliver({ type: "welcome", clientId: "ghost" });
    expect(statuses().at(-1)!.status).toBe("connecting");
    expect(client.self.clientId).toBe("me");
  });

  it("stops on room-closed, disconnect and close without reconnecting", () => {
    const { client, statuses } = makeClient();
    client.connect();
    latest().welcome();
    latest().deliver({ type: "room-closed", reason: "expired" });
    expect(statuses().at(-1)).toEqual({ status: "closed", reason: "expired" });
    expect(latest().closedWith).toBe(1000);
    client.connect();
    expect(FakeSocket.all).toHaveLength(2);
    client.disconnect();
    clock.advance(60_000);
    expect(FakeSocket.all).toHaveLength(2);
    expect(statuses().at(-1)).toEqual({ status: "disconnected" });
  });
});

describe("live messages", () => {
  const stroke = (phase: StrokeLiveMessage["phase"], count: number, from = 0) => ({
    strokeId: "s1",
    targetId: "canvas:doc",
    phase,
    tool: "pen",
    strokeColor: "#000000",
    size: 2,
    opacity: 1,
    points: Array.from({ length: count }, (_, i) => ({ x: from + i, y: 0, p: 0.5, t: i })),
  });

  it("batches 600 moves into 512 and 88 points, and flushes them before the end", () => {
    const { client } = makeClient();
    expect(client.sendStrokeLive(stroke("start", 1))).toBe(false);
    client.connect();
    const socket = latest();
    socket.welcome();
    client.sendStrokeLive(stroke("start", 1));
    for (let i = 0; i < 6; i++) client.sendStrokeLive(stroke("move", 100, i * 100));
    expect(socket.sentOfType("stroke-live")).toHaveLength(1);
    clock.advance(33);
    const sizes = () =>
      socket.sentOfType("stroke-live").map((m) => [m.phase, (m.points as unknown[]).length]);
    expect(sizes()).toEqual([
      ["start", 1],
      ["move", 512],
      ["move", 88],
    ]);
    const moves = socket.sentOfType("stroke-live").slice(1);
    const xs = moves.flatMap((m) => (m.points as { x: number }[]).map((p) => p.x));
    expect(xs).toEqual(Array.from({ length: 600 }, (_, i) => i));
    expect(moves[0]).toMatchObject({ clientId: "me", strokeId: "s1", tool: "pen" });

    client.sendStrokeLive(stroke("move", 3, 600));
    client.sendStrokeLive(stroke("end", 1, 603));
    expect(sizes().slice(3)).toEqual([
      ["move", 3],
      ["end", 1],
    ]);
    clock.advance(100);
    expect(socket.sentOfType("stroke-live")).toHaveLength(5);
  });

  it("throttles cursors to the newest every 33 ms and stamps the sender", () => {
    const { client } = makeClient({ color: "#abcdef" });
    client.connect();
    const socket = latest();
    socket.welcome({ nickname: "甲", color: undefined });
    const cursor = (x: number) => ({
      targetId: "t",
      x,
      y: 0,
      tool: "pen",
      active: true,
      clientId: "forged",
    });
    client.sendCursor(cursor(1));
    client.sendCursor(cursor(2));
    client.sendCursor(cursor(3));
    expect(socket.sentOfType("cursor").map((m) => m.x)).toEqual([1]);
    clock.advance(20);
    client.sendCursor(cursor(4));
    clock.advance(13);
    expect(socket.sentOfType("cursor").map((m) => m.x)).toEqual([1, 4]);
    expect(socket.sentOfType("cursor")[1]).toMatchObject({
      clientId: "me",
      nickname: "甲",
      color: "#abcdef",
    });
    expect(socket.sentOfType("cursor")[1]!.ts).toBeTypeOf("number");
  });

  it("sends a laser's last 512 points and no viewport while following", () => {
    const { client } = makeClient();
    client.connect();
    const socket = latest();
    socket.welcome();
    const points = Array.from({ length: 700 }, (_, i) => ({ x: i, y: 0, t: i }));
    client.sendLaser({ trailId: "l", targetId: "t", strokeColor: "#f00", size: 4, points });
    const sentPoints = socket.sentOfType("laser")[0]!.points as { x: number }[];
    expect([sentPoints.length, sentPoints[0]!.x]).toEqual([512, 188]);

    const viewport = { activeTargetId: "t", viewport: { x: 1, y: 2, zoom: 1 } };
    client.sendFollowState("other");
    expect(client.sendViewport(viewport)).toBe(false);
    client.sendFollowState(null);
    client.sendViewport(viewport);
    client.sendSpotlight();
    expect(socket.sent.map((m) => m.type).slice(1)).toEqual([
      "follow_state",
      "follow_state",
      "viewport",
      "viewport",
      "spotlight",
    ]);
  });
});

describe("operations", () => {
  function joined() {
    const made = makeClient();
    made.client.connect();
    latest().welcome();
    return { ...made, socket: latest() };
  }

  it("holds at most 32 unacknowledged operations", () => {
    const { client, socket } = joined();
    for (let i = 0; i < 32; i++) expect(client.sendOp(op(i))).toBe("sent");
    expect(client.sendOp(op(32))).toBe("blocked");
    expect(client.sendOp(op(0))).toBe("blocked");
    socket.deliver({ type: "op-ack", opId: op(3).opId });
    expect(client.sendOp(op(32))).toBe("sent");
    expect(client.sendOp(op(33))).toBe("blocked");
    socket.deliver({ type: "error", opId: op(4).opId, code: "OWNER_LAYER_PROTECTED" });
    expect(client.sendOp(op(33))).toBe("sent");
    expect(socket.sentOfType("op")).toHaveLength(34);
  });

  it("drops echoes of its own operations, also after a reconnect", () => {
    const { client, socket, events } = joined();
    client.sendOp(op(1));
    socket.serverClose(1006);
    clock.advance(500);
    const next = latest();
    next.welcome({ clientId: "me-again" });
    next.deliver({ type: "op", op: op(1), clientId: "someone-else" });
    next.deliver({ type: "op", op: op(2), clientId: "me-again" });
    next.deliver({ type: "op", op: op(3), clientId: "peer" });
    next.deliver({
      type: "op",
      op: { ...op(4), collection: "strokes", value: { points: { d1: [1] } } },
    });
    next.deliver({ type: "op" });
    const received = events.filter((e) => e.type === "op").map((e) => e.event);
    expect(received).toEqual([{ type: "op", op: op(3), clientId: "peer" }]);
    // The reconnect emptied the in-flight set.
    expect(client.sendOp(op(1))).toBe("sent");
  });

  it("decodes d1 points of received strokes", () => {
    const { socket, events } = joined();
    const strokeOp = {
      ...op(5),
      collection: "strokes",
      value: { id: "n5", points: { d1: [100, 200, 500, null, null, 10] } },
    };
    socket.deliver({ type: "op", op: strokeOp, clientId: "peer" });
    const got = events.find((e) => e.type === "op")!.event as { op: SyncOp };
    expect((got.op.value as { points: unknown }).points).toEqual([
      { x: 1, y: 2, pressure: 0.5, timestamp: 1 },
    ]);
  });

  it("pauses operations behind a slow consumer until send-ready", () => {
    const { client, socket, events } = joined();
    socket.bufferedAmount = 200_000;
    expect(client.canSendOp()).toBe(false);
    expect(client.sendOp(op(1))).toBe("blocked");
    clock.advance(75);
    clock.advance(75);
    expect(events.some((e) => e.type === "send-ready")).toBe(false);
    socket.bufferedAmount = 1_000;
    clock.advance(75);
    expect(events.filter((e) => e.type === "send-ready")).toHaveLength(1);
    expect(client.sendOp(op(1))).toBe("sent");
    // A live message that would overfill the queue is refused.
    socket.bufferedAmount = 262_100;
    expect(
      client.sendLaser({ trailId: "l", targetId: "t", strokeColor: "#f00", size: 1, points: [] }),
    ).toBe(false);
  });

  it("answers too-large for a message past 65,536 bytes and blocked on a socket failure", () => {
    const { client, socket } = joined();
    const big = op(1, { value: { id: "n1", text: "字".repeat(22_000) } });
    expect(client.sendOp(big)).toBe("too-large");
    expect(client.sendOp(op(2, { value: { id: "n2", text: "字".repeat(21_000) } }))).toBe("sent");
    socket.throwOnSend = true;
    expect(client.sendOp(op(3))).toBe("blocked");
    socket.throwOnSend = false;
    clock.advance(75);
    expect(client.sendOp(op(3))).toBe("sent");
  });

  it("refuses operations before the welcome and after a drop", () => {
    const { client } = makeClient();
    expect(client.sendOp(op(1))).toBe("blocked");
    client.connect();
    latest().accept();
    expect(client.sendOp(op(1))).toBe("blocked");
    latest().deliver({ type: "welcome", clientId: "me" });
    expect(client.sendOp(op(1))).toBe("sent");
    latest().serverClose(1006);
    expect(client.sendOp(op(2))).toBe("blocked");
  });
});
