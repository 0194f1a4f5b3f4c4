import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import {
  CollabRoomClient,
  type RoomClientOptions,
  type RoomEventType,
  type RoomEvents,
  type RoomSocketConstructor,
} from "../../web/collab/model/roomClient";
import type { SyncOp } from "../../web/sync/model/ops";
import { startSyncServer, type SyncServer } from "./server";

// The real room client against the stand-in's room, over ws: and wss:.
let server: SyncServer;
let tlsDir: string;
let ca: Buffer;
const clients: CollabRoomClient[] = [];
const raw: WebSocket[] = [];

beforeAll(async () => {
  tlsDir = mkdtempSync(path.join(tmpdir(), "velto-room-tls-"));
  server = await startSyncServer({ tokens: ["owner-token"], tlsDir });
  server.accounts.addAccount({ id: "acct-2", name: "别人" }, "other-token");
  ca = readFileSync(server.tlsCa!);
}, 60_000);

afterAll(async () => {
  await server.close();
  rmSync(tlsDir, { recursive: true, force: true });
});

afterEach(() => {
  for (const client of clients.splice(0)) client.disconnect();
  for (const socket of raw.splice(0)) socket.terminate();
  server.rooms.clearSwitches();
});

let shareCount = 0;
function share(extra: Record<string, unknown> = {}) {
  shareCount++;
  const shareId = `share-${shareCount}`;
  const token = `guest/tok?${shareCount}`;
  server.rooms.book.set(token, {
    shareId,
    workspaceId: `ws-${shareCount}`,
    ownerUserId: "acct-1",
    permission: "edit",
    protect_owner_layer: false,
    ...extra,
  });
  return { shareId, token, workspaceId: `ws-${shareCount}` };
}

type Scheme = "ws" | "wss";
const base = (scheme: Scheme) => (scheme === "wss" ? server.tlsUrl! : server.url);
const trusting = (scheme: Scheme): RoomSocketConstructor =>
  scheme === "wss"
    ? (class extends WebSocket {
        constructor(url: string) {
          super(url, { ca });
        }
      } as unknown as RoomSocketConstructor)
    : (WebSocket as unknown as RoomSocketConstructor);

interface Watched {
  client: CollabRoomClient;
  seen: { type: RoomEventType; event: unknown }[];
  next<K extends RoomEventType>(
    type: K,
    match?: (e: RoomEvents[K]) => boolean,
  ): Promise<RoomEvents[K]>;
}

function watch(
  options: Partial<RoomClientOptions> & Pick<RoomClientOptions, "mode">,
  scheme: Scheme = "ws",
): Watched {
  const client = new CollabRoomClient(
    { serverUrl: base(scheme), nickname: options.mode === "owner" ? "房主" : "访客", ...options },
    trusting(scheme),
  );
  clients.push(client);
  const seen: Watched["seen"] = [];
  const waiters: {
    type: RoomEventType;
    match: (e: never) => boolean;
    resolve: (e: unknown) => void;
  }[] = [];
  const types: RoomEventType[] = [
    "status",
    "welcome",
    "presence",
    "op",
    "op-ack",
    "error",
    "cursor",
    "room-config",
  ];
  for (const type of types)
    client.on(type, (event) => {
      const waiter = waiters.find((w) => w.type === type && w.match(event as never));
      if (!waiter) return void seen.push({ type, event });
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(event);
    });
  return {
    client,
    seen,
    next: (type, match = () => true) => {
      const old = seen.find((s) => s.type === type && match(s.event as never));
      if (old) {
        seen.splice(seen.indexOf(old), 1);
        return Promise.resolve(old.event as never);
      }
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${type} event`)), 8_000);
        waiters.push({
          type,
          match: match as (e: never) => boolean,
          resolve: (e) => {
            clearTimeout(timer);
            resolve(e as never);
          },
        });
      });
    },
  };
}

const connected = async (w: Watched) => {
  w.client.connect();
  await w.next("status", (e) => e.status === "connected");
  return w;
};

const strokeOp = (n: number, documentId: string, extra: Record<string, unknown> = {}): SyncOp => ({
  opId: `${String(n).padStart(16, "0")}-${documentId}`,
  documentId,
  collection: "strokes",
  entityId: `s${n}`,
  timestamp: 1_000 + n,
  action: "put",
  value: {
    id: `s${n}`,
    targetId: `board:${documentId}`,
    layerId: "tool:gel",
    authorUserId: "forged",
    points: [
      { x: 1.5, y: 2.25, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 10 },
      { x: 3, y: 4, pressure: 0.75, tiltX: 0, tiltY: 0, timestamp: 20 },
    ],
    ...extra,
  },
});

describe.each(["ws", "wss"] as const)("the room over %s", (scheme) => {
  it("lets two clients see each other and exchange an op stamped with the sender", async () => {
    const { shareId, token, workspaceId } = share();
    const owner = await connected(
      watch({ mode: "owner", shareId, authToken: "owner-token" }, scheme),
    );
    const guest = await connected(watch({ mode: "guest", token, cursor: 0 }, scheme));
    const presence = await owner.next(
      "presence",
      (e) => (e.participants as unknown[]).length === 2,
    );
    expect((presence.participants as { role: string }[]).map((p) => p.role).sort()).toEqual([
      "guest",
      "owner",
    ]);

    const op = strokeOp(1, workspaceId, { title: "课堂笔记" });
    expect(owner.client.sendOp(op)).toBe("sent");
    const ack = await owner.next("op-ack");
    const got = await guest.next("op");
    expect(got.clientId).toBe(owner.client.self.clientId);
    expect(got.op).toMatchObject({
      opId: op.opId,
      cursor: ack.cursor,
      authorUserId: "acct-1",
      authorName: "测试用户",
      via: "gui",
    });
    expect((got.op.value as { points: unknown }).points).toEqual([
      { x: 1.5, y: 2.25, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 10 },
      { x: 3, y: 4, pressure: 0.75, tiltX: 0, tiltY: 0, timestamp: 20 },
    ]);
    // The owner's log holds it with the stamped author, points plain.
    const stored = server.syncLogs.logOf("acct-1").ops.find((o) => o.opId === op.opId)!;
    expect(stored.cursor).toBe(ack.cursor);
    expect(stored.value).toMatchObject({ authorUserId: "acct-1", points: [{ x: 1.5 }, { x: 3 }] });

    // The guest's cursor reaches the owner with the guest's stamped identity.
    guest.client.sendCursor({ targetId: "board:x", x: 5, y: 6, tool: "pen", active: false });
    const cursor = await owner.next("cursor");
    expect(cursor).toMatchObject({ clientId: guest.client.self.clientId, nickname: "访客", x: 5 });
  });

  it("closes every connection with 4410 when the link is rotated or revoked", async () => {
    for (const [event, reason] of [
      ["rotate", "rotated"],
      ["revoke", "revoked"],
    ] as const) {
      const { shareId, token } = share();
      const owner = await connected(
        watch({ mode: "owner", shareId, authToken: "owner-token" }, scheme),
      );
      const guest = await connected(watch({ mode: "guest", token }, scheme));
      server.rooms.control(`POST`, `/__control/room/${event}`, { shareId, token: `${token}-new` });
      for (const w of [owner, guest])
        expect(await w.next("status", (e) => e.status === "closed")).toEqual({
          status: "closed",
          reason,
        });
    }
  });
});

describe("who may enter", () => {
  it.each([
    ["an unknown account token", { mode: "owner", authToken: "nope" }, "unauthorized"],
    ["another account's share", { mode: "owner", authToken: "other-token" }, "forbidden"],
    ["an unknown share token", { mode: "guest", token: "no-such-token" }, "unavailable"],
    ["a locked link without a session", { mode: "guest", locked: true }, "unauthorized"],
  ] as const)("refuses %s for good", async (_, options, reason) => {
    const { shareId, token } = share("locked" in options ? { sessionTokens: ["s1"] } : {});
    const w = watch({ shareId, token, ...options } as RoomClientOptions);
    w.client.connect();
    expect(await w.next("status", (e) => e.status === "closed")).toEqual({
      status: "closed",
      reason,
    });
    const text = JSON.stringify(server.rooms.events);
    expect(text).not.toContain("owner-token");
    expect(text).not.toContain(token);
  });

  it("lets a locked link in with its session token", async () => {
    const { token } = share({ sessionTokens: ["s1"] });
    await connected(watch({ mode: "guest", token, sessionToken: "s1" }));
  });
});

describe("ops the room refuses", () => {
  it("answers a guest under view and on the owner's protected layer with an error", async () => {
    const viewOnly = share({ permission: "view" });
    const guest = await connected(watch({ mode: "guest", token: viewOnly.token }));
    guest.client.sendOp(strokeOp(2, viewOnly.workspaceId));
    expect(await guest.next("error")).toMatchObject({ code: "VIEW_ONLY" });

    const guarded = share({ protect_owner_layer: true });
    const editor = await connected(watch({ mode: "guest", token: guarded.token }));
    editor.client.sendOp(strokeOp(3, guarded.workspaceId));
    expect(await editor.next("error")).toMatchObject({
      opId: strokeOp(3, guarded.workspaceId).opId,
      code: "OWNER_LAYER_PROTECTED",
    });
    const outside = strokeOp(4, "another-workspace");
    editor.client.sendOp(outside);
    expect(await editor.next("error")).toMatchObject({ code: "OUT_OF_SCOPE" });
    const dropWorkspace: SyncOp = {
      opId: `0000000000000007-${guarded.workspaceId}`,
      documentId: guarded.workspaceId,
      collection: "documents",
      entityId: guarded.workspaceId,
      timestamp: 1_007,
      action: "delete",
    };
    editor.client.sendOp(dropWorkspace);
    expect(await editor.next("error")).toMatchObject({
      opId: dropWorkspace.opId,
      code: "OUT_OF_SCOPE",
    });
    expect(server.syncLogs.logOf("acct-1").ops.map((o) => o.opId)).not.toContain(
      dropWorkspace.opId,
    );
    const logged = server.syncLogs.logOf("acct-1").ops.map((o) => o.opId);
    for (const id of [2, 3].map((n, i) => strokeOp(n, [viewOnly, guarded][i]!.workspaceId).opId))
      expect(logged).not.toContain(id);
  });

  it("takes a guest's stroke on a collaborator layer under protection", async () => {
    const guarded = share({ protect_owner_layer: true });
    const log = server.syncLogs.logOf("acct-1");
    log.appendFromRoom({
      opId: `0-${guarded.workspaceId}-doc`,
      documentId: guarded.workspaceId,
      collection: "documents",
      entityId: guarded.workspaceId,
      timestamp: 1,
      action: "put",
      value: { id: guarded.workspaceId, layers: [{ id: "custom:g", visibility: "shared" }] },
    });
    const guest = await connected(watch({ mode: "guest", token: guarded.token }));
    guest.client.sendOp(strokeOp(5, guarded.workspaceId, { layerId: "custom:g" }));
    expect(await guest.next("op-ack")).toMatchObject({
      opId: strokeOp(5, guarded.workspaceId).opId,
    });
  });

  it("relays unchecked with the identity still stamped, storing nothing", async () => {
    const { shareId, token, workspaceId } = share({ permission: "view" });
    server.rooms.setSwitches(shareId, { relayUnchecked: true });
    const owner = await connected(watch({ mode: "owner", shareId, authToken: "owner-token" }));
    // The owner learns from his welcome what guests may do, before any change of the link.
    expect(await owner.next("welcome")).toMatchObject({ role: "owner", permission: "view" });
    const guest = await connected(watch({ mode: "guest", token }));
    const forged = {
      ...strokeOp(6, workspaceId),
      authorUserId: "acct-1",
      authorName: "房主",
      cursor: 999,
    } as SyncOp;
    guest.client.sendOp(forged);
    const got = await owner.next("op");
    expect(got.op).toMatchObject({
      authorUserId: `guest:${guest.client.self.clientId}`,
      authorName: "访客",
    });
    expect(got.op.cursor).toBeUndefined();
    expect(server.syncLogs.logOf("acct-1").ops.map((o) => o.opId)).not.toContain(forged.opId);
  });
});

describe("catch-up", () => {
  it("replays what a guest lacks after its cursor, or says the catch-up was cut", async () => {
    const { shareId, token, workspaceId } = share();
    const owner = await connected(watch({ mode: "owner", shareId, authToken: "owner-token" }));
    owner.client.sendOp(strokeOp(10, workspaceId));
    const first = await owner.next("op-ack");
    owner.client.sendOp(strokeOp(11, workspaceId));
    await owner.next("op-ack");

    const late = watch({ mode: "guest", token, cursor: first.cursor as number });
    late.client.connect();
    const welcome = await late.next("welcome");
    expect(welcome.catchUpTruncated).toBe(false);
    expect((await late.next("op")).op.opId).toBe(strokeOp(11, workspaceId).opId);
    expect(late.seen.filter((s) => s.type === "op")).toHaveLength(0);

    server.rooms.setSwitches(shareId, { catchUpTruncated: true });
    const cut = watch({ mode: "guest", token, cursor: 0 });
    cut.client.connect();
    expect((await cut.next("welcome")).catchUpTruncated).toBe(true);
  });

  it("keeps one copy of an op the owner later pushes whole", async () => {
    const { shareId, workspaceId } = share();
    const owner = await connected(watch({ mode: "owner", shareId, authToken: "owner-token" }));
    const op = strokeOp(12, workspaceId);
    owner.client.sendOp(op);
    await owner.next("op-ack");
    const whole = { ...op, value: { ...(op.value as object), points: [{ x: 9, y: 9 }], more: 1 } };
    const push = await fetch(`${server.url}/api/sync/ops`, {
      method: "POST",
      headers: { Authorization: "Bearer owner-token", "Content-Type": "application/json" },
      body: JSON.stringify({ operations: [whole] }),
    });
    expect(push.status).toBe(200);
    const copies = server.syncLogs.logOf("acct-1").ops.filter((o) => o.opId === op.opId);
    expect(copies).toHaveLength(1);
    expect(copies[0]!.value).toMatchObject({ more: 1 });
  });
});

describe("room switches", () => {
  /** A raw receiver that records the op ids and sizes of what reaches it. */
  async function rawGuest(token: string) {
    const socket = new WebSocket(
      `${server.url.replace("http", "ws")}/api/share/${encodeURIComponent(token)}/ws`,
    );
    raw.push(socket);
    const got: { type: string; opId?: string; length: number; plain: boolean }[] = [];
    socket.on("message", (data) => {
      const textData = data.toString();
      const message = JSON.parse(textData) as {
        type: string;
        op?: { opId?: string; value?: { points?: unknown } };
      };
      const plain = Array.isArray(message.op?.value?.points);
      got.push({ type: message.type, opId: message.op?.opId, length: textData.length, plain });
    });
    const closed = new Promise<number>((resolve) => socket.on("close", (code) => resolve(code)));
    await new Promise((resolve) => socket.on("open", resolve));
    return {
      got,
      closed,
      opIds: () => got.filter((m) => m.type === "op" && m.opId).map((m) => m.opId!),
    };
  }

  async function sendThree(shareId: string, workspaceId: string) {
    const owner = await connected(watch({ mode: "owner", shareId, authToken: "owner-token" }));
    const ops = [20, 21, 22, 23].map((n) => strokeOp(n, workspaceId));
    for (const op of ops) {
      owner.client.sendOp(op);
      await owner.next("op-ack");
    }
    await new Promise((r) => setTimeout(r, 120));
    return ops.map((op) => op.opId);
  }

  it.each([
    ["duplicate", { duplicate: true }, (ids: string[]) => ids.flatMap((id) => [id, id])],
    ["reorder", { reorder: true }, (ids: string[]) => [ids[1], ids[0], ids[3], ids[2]]],
    ["drop", { drop: 0.5, seed: 7 }, undefined],
  ] as const)("%s", async (_, switches, expected) => {
    const { shareId, token, workspaceId } = share();
    server.rooms.setSwitches(shareId, switches);
    const receiver = await rawGuest(token);
    const ids = await sendThree(shareId, workspaceId);
    // A receiver that did not ask for d1 gets plain points.
    expect(receiver.got.filter((m) => m.type === "op").every((m) => m.plain)).toBe(true);
    if (expected) expect(receiver.opIds()).toEqual(expected([...ids]));
    else {
      expect(receiver.opIds().length).toBeLessThan(4);
      expect(receiver.opIds().every((id) => ids.includes(id))).toBe(true);
    }
  });

  it("sends oversized messages the client drops, and cuts after a count", async () => {
    const { shareId, token, workspaceId } = share();
    server.rooms.setSwitches(shareId, { oversized: true });
    const receiver = await rawGuest(token);
    const guest = await connected(watch({ mode: "guest", token }));
    const ids = await sendThree(shareId, workspaceId);
    expect(receiver.got.filter((m) => m.length > 65_536).length).toBeGreaterThanOrEqual(4);
    expect(
      guest.seen.filter((s) => s.type === "op").map((s) => (s.event as { op: SyncOp }).op.opId),
    ).toEqual(ids);

    server.rooms.setSwitches(shareId, { oversized: false, disconnectAfter: 1 });
    const cut = await rawGuest(token);
    expect(await cut.closed).toBe(1006);
  });

  it("closes with a chosen code, and a rate-limited client comes back later", async () => {
    const { shareId, token } = share();
    const guest = await connected(watch({ mode: "guest", token }));
    server.rooms.setSwitches(shareId, { closeCode: 4429 });
    await guest.next("status", (e) => e.status === "connecting");
    server.rooms.setSwitches(shareId, { closeCode: undefined });
    const started = Date.now();
    await guest.next("status", (e) => e.status === "connected");
    expect(Date.now() - started).toBeGreaterThanOrEqual(4_500);
  }, 15_000);

  it("stops reading from a slow consumer until it is switched off", async () => {
    const { shareId, token, workspaceId } = share();
    const guest = await connected(watch({ mode: "guest", token }));
    server.rooms.setSwitches(shareId, { slowConsumer: true });
    guest.client.sendOp(strokeOp(30, workspaceId));
    await new Promise((r) => setTimeout(r, 200));
    expect(guest.seen.some((s) => s.type === "op-ack")).toBe(false);
    server.rooms.setSwitches(shareId, { slowConsumer: false });
    expect(await guest.next("op-ack")).toMatchObject({ opId: strokeOp(30, workspaceId).opId });
  });
});

describe("the stand-in with --tls as a process", () => {
  it("prints the TLS port it picked, which curl reaches trusting only the printed CA", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "velto-room-cli-"));
    const child = spawn(
      process.execPath,
      ["--import", "tsx", "tools/sync-server/main.ts", "--tls", dir],
      { stdio: ["ignore", "pipe", "inherit"] },
    );
    try {
      const line = await new Promise<string>((resolve, reject) => {
        createInterface({ input: child.stdout! }).once("line", resolve);
        child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
      });
      const info = JSON.parse(line) as { tlsUrl: string; tlsPort: number; tlsCa: string };
      expect(info.tlsUrl).toBe(`https://127.0.0.1:${info.tlsPort}`);
      const status = execFileSync("curl", [
        "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", info.tlsCa,
        `${info.tlsUrl}/api/auth/me`,
      ]).toString(); // prettier-ignore
      expect(status).toBe("401");
      // Without the CA the certificate is not trusted.
      expect(() =>
        execFileSync("curl", ["-s", "-o", "/dev/null", `${info.tlsUrl}/api/auth/me`]),
      ).toThrow();
    } finally {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);
});

describe("rooms of share links made through the share routes", () => {
  const api = (path: string, init: RequestInit = {}) =>
    fetch(`${server.url}${path}`, {
      ...init,
      headers: {
        Authorization: "Bearer owner-token",
        "Content-Type": "application/json",
        "X-Requested-With": "Velto",
        ...init.headers,
      },
    });

  it("lets the link's guest in, reports presence to the link, and closes on rotate", async () => {
    const created = await api("/api/shares", {
      method: "POST",
      body: JSON.stringify({
        workspaceId: "ws-routes",
        permission: "edit",
        allowMathOcr: false,
        expiresInHours: null,
      }),
    });
    expect(created.status).toBe(200);
    const { share, token } = (await created.json()) as { share: { id: string }; token: string };
    const owner = await connected(
      watch({ mode: "owner", shareId: share.id, authToken: "owner-token" }, "wss"),
    );
    const guest = await connected(watch({ mode: "guest", token }, "wss"));
    await owner.next("presence", (e) => (e.participants as unknown[]).length === 2);
    const listed = (await (await api("/api/shares?workspaceId=ws-routes")).json()) as {
      share: { activeCount: number };
    };
    expect(listed.share.activeCount).toBe(2);

    expect((await api(`/api/shares/${share.id}`, {
      method: "PATCH",
      body: JSON.stringify({ permission: "view" }),
    })).status).toBe(200); // prettier-ignore
    expect(await guest.next("room-config")).toMatchObject({ permission: "view" });

    expect((await api(`/api/shares/${share.id}/rotate`, { method: "POST" })).status).toBe(200);
    for (const w of [owner, guest])
      expect(await w.next("status", (e) => e.status === "closed")).toEqual({
        status: "closed",
        reason: "rotated",
      });
    // The owner comes back to the same share; the old token opens nothing.
    const again = await connected(
      watch({ mode: "owner", shareId: share.id, authToken: "owner-token" }, "wss"),
    );
    expect(again.client.isJoined).toBe(true);
    const stale = watch({ mode: "guest", token }, "wss");
    stale.client.connect();
    expect(await stale.next("status", (e) => e.status === "closed")).toEqual({
      status: "closed",
      reason: "unavailable",
    });
  });
});
