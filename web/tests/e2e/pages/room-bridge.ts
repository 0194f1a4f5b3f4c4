// The room bridge over the real store and the browser's IndexedDB, for
// room-bridge.spec.mjs. The room is scripted here: it keeps the client's
// window of 32 operations in flight and lets a spec deliver messages.
import { bootStore } from "../../../app/boot";
import {
  bindRoomToCollabStore,
  useCollabStore,
  type StoreShareLink,
} from "../../../collab/model/useCollabStore";
import { validateRoomOp, workspaceDocumentSet } from "../../../collab/model/roomOps";
import { currentDatabase } from "../../../db/database";
import type { Row } from "../../../db/schema";
import { createRoomBridge, type RoomBridge } from "../../../store/collab/roomBridge";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import type { SyncOp } from "../../../sync/model/ops";
import { bindSyncScope } from "../../../sync/model/syncRun";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../../workspace/model/types";
import { expose, report } from "./report";

const WINDOW = 32;
const OWNER = { serverUrl: "https://sync.test", authToken: "tok", accountId: "owner-1" };
const store = () => useVelStore.getState();

class ScriptedRoom {
  private readonly listeners = new Map<string, Set<(m: unknown) => void>>();
  readonly inFlight = new Set<string>();
  readonly sent: SyncOp[] = [];
  readonly tooLarge = new Set<string>();
  cursor = 0;
  closedWith: string | null = null;
  on(type: string, listener: (message: never) => void) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener as (m: unknown) => void);
    return () => set.delete(listener as (m: unknown) => void);
  }
  emit(type: string, message: unknown) {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(message);
  }
  canSendOp() {
    return this.inFlight.size < WINDOW;
  }
  sendOp(op: SyncOp) {
    if (!this.canSendOp() || this.inFlight.has(op.opId)) return "blocked" as const;
    if (this.tooLarge.has(op.entityId)) return "too-large" as const;
    this.inFlight.add(op.opId);
    this.sent.push(op);
    return "sent" as const;
  }
  ack(opId: string) {
    this.inFlight.delete(opId);
    this.emit("op-ack", { type: "op-ack", opId });
  }
  connect() {
    this.emit("status", { status: "connecting" });
  }
  setCursor(cursor: number) {
    this.cursor = cursor;
  }
  close(reason: string) {
    this.closedWith = reason;
    this.emit("status", { status: "closed", reason });
  }
  sendFollowState() {
    return true;
  }
  requestViewport() {
    return true;
  }
  refreshViewport() {
    return true;
  }
  disconnect() {}
}

interface Fixture {
  ws: string;
  target: string;
  other: string;
  otherTarget: string;
  trashed: string;
}

let room = new ScriptedRoom();
let bridge: RoomBridge | null = null;
let fixture: Fixture | null = null;
let bootstraps = 0;

const db = () => currentDatabase();
const settle = async () => {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
};
/** Resolves when the bridge has finished what it was given. */
const drained = async () => {
  await new Promise((r) => setTimeout(r, 250));
  await bridge?.applyIncremental([]);
  await new Promise((r) => setTimeout(r, 50));
};

async function canvasOf(id: string): Promise<string> {
  const docs = store().documents as unknown as WorkspaceDocument[];
  const config = resolveWorkspace(
    docs.find((d) => d.id === id)!,
    docs,
  );
  const canvas = config.resources.find((r) => r.kind === "canvas");
  return (canvas as { targetId: string }).targetId;
}

async function makeFixture(): Promise<Fixture> {
  const ws = (await store().createWorkspace("协作工作区")).id;
  const other = (await store().createWorkspace("别的工作区")).id;
  await settle();
  const trashed = crypto.randomUUID();
  await db().documents.put({
    id: trashed,
    kind: "board",
    title: "回收站里的",
    parentWorkspaceId: ws,
    trashedAt: Date.now(),
    createdAt: 1,
    updatedAt: 1,
  } as unknown as Row);
  await store().hydrateWorkspace(ws);
  store().setActiveWorkspaceId(ws);
  return { ws, target: await canvasOf(ws), other, otherTarget: await canvasOf(other), trashed };
}

const logs: string[] = [];
for (const level of ["warn", "error"] as const) {
  const original = console[level].bind(console);
  console[level] = (...args: unknown[]) => {
    logs.push(
      args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : String(a))).join(" "),
    );
    original(...args);
  };
}

void report(async () => {
  bootStore();
  await store().initLibrary();
  fixture = await makeFixture();
  return fixture;
});

const strokeValue = (id: string, targetId: string, extra: Record<string, unknown> = {}) => ({
  id,
  targetId,
  points: [
    { x: 10, y: 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: 40, y: 12, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
    { x: 80, y: 14, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 16 },
  ],
  brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.5 },
  bbox: { minX: 10, minY: 10, maxX: 80, maxY: 14 },
  layerId: "base",
  cluster_id: null,
  dirty: false,
  createdAt: 1000,
  updatedAt: 1000,
  ...extra,
});

let opCounter = 0;
const nextOpId = () =>
  `${String(Date.now() * 10 + (opCounter++ % 10)).padStart(16, "0")}-${crypto.randomUUID()}`;

function strokePut(id: string, targetId: string, documentId: string, extra = {}): SyncOp {
  return {
    opId: nextOpId(),
    documentId,
    collection: "strokes",
    entityId: id,
    timestamp: Date.now(),
    action: "put",
    value: strokeValue(id, targetId, extra),
  };
}

expose({
  logs: () => logs,
  layers() {
    const doc = store().documents.find((d) => d.id === fixture!.ws) as
      { layers?: unknown[] } | undefined;
    return doc?.layers?.length ?? 0;
  },
  async start(mode: "owner" | "guest", permission: "view" | "edit") {
    await bridge?.stop();
    room = new ScriptedRoom();
    bootstraps = 0;
    const f = fixture!;
    const share: StoreShareLink = {
      id: "share-1",
      workspaceId: f.ws,
      permission,
      allowMathOcr: false,
      expiresAt: null,
      hasPassword: false,
      participants: [],
    };
    bindRoomToCollabStore(room, OWNER.serverUrl, { mode, share, token: "share-token" });
    const scope = mode === "owner" ? bindSyncScope(OWNER) : "guest";
    bridge = createRoomBridge(
      room,
      db(),
      f.ws,
      Promise.resolve(scope),
      mode === "owner" ? OWNER : null,
      mode === "guest"
        ? {
            fetchBootstrap: async () => {
              bootstraps += 1;
              return { cursor: 100 };
            },
            replaceBootstrap: async () => {},
            prepare: (op) => op,
            didApply: () => {},
          }
        : null,
    );
    return { scope };
  },
  /** The room welcomes the client (cursor and catch-up as given) and it is connected. */
  async join(welcome: Record<string, unknown>, participants: unknown[]) {
    room.emit("welcome", {
      clientId: "me",
      permission: useCollabStore.getState().permission,
      participants,
      ...welcome,
    });
    room.emit("status", { status: "connected" });
    await drained();
    return { bootstraps, cursor: room.cursor };
  },
  connectFromHydrated(cursor: number) {
    bridge!.connectFromHydrated(cursor);
    return room.cursor;
  },
  setCursor(cursor: number) {
    bridge!.setCursor(cursor);
  },
  async validateTable() {
    const f = fixture!;
    const existing = strokePut("s-existing", f.target, f.ws);
    await db().strokes.put(existing.value as Row);
    const base = { opId: nextOpId(), timestamp: 5, action: "put" as const };
    const link = (fromDoc: string) => ({
      id: "l1",
      workspaceId: f.ws,
      from: { kind: "document", docId: fromDoc, targetId: `doc:${fromDoc}` },
      to: { kind: "canvas", docId: f.ws, targetId: f.target },
    });
    const rows: Array<[string, SyncOp]> = [
      ["stroke on the workspace canvas", strokePut("s-new", f.target, f.ws)],
      ["stroke of another workspace", strokePut("s-x", f.otherTarget, f.other)],
      ["stroke whose target is another document", strokePut("s-y", f.otherTarget, f.ws)],
      ["stroke on a trashed child", strokePut("s-z", `board-page:${f.trashed}:p1`, f.trashed)],
      ["existing stroke moved away", strokePut("s-existing", f.otherTarget, f.other)],
      ["value id differs", { ...strokePut("s-a", f.target, f.ws), entityId: "s-b" }],
      ["no opId", { ...strokePut("s-c", f.target, f.ws), opId: 7 as unknown as string }],
      ["timestamp not finite", { ...strokePut("s-d", f.target, f.ws), timestamp: Number.NaN }],
      ["unknown action", { ...strokePut("s-e", f.target, f.ws), action: "move" as "put" }],
      [
        "stroke delete",
        {
          ...base,
          documentId: f.ws,
          collection: "strokes",
          entityId: "s-existing",
          action: "delete",
        },
      ],
      [
        "stroke patch of the existing",
        {
          ...base,
          documentId: f.ws,
          collection: "strokes",
          entityId: "s-existing",
          action: "patch",
          value: { id: "s-existing", targetId: f.target, dirty: true },
        },
      ],
      [
        "stroke patch of a missing one",
        {
          ...base,
          documentId: f.ws,
          collection: "strokes",
          entityId: "s-gone",
          action: "patch",
          value: { id: "s-gone", targetId: f.target },
        },
      ],
      [
        "note patch",
        {
          ...base,
          documentId: f.ws,
          collection: "notes",
          entityId: "n1",
          action: "patch",
          value: { id: "n1", targetId: f.target },
        },
      ],
      [
        "page frame without docId",
        {
          ...base,
          documentId: f.ws,
          collection: "pageFrames",
          entityId: "pf",
          value: { id: "pf", targetId: f.target },
        },
      ],
      [
        "delete of the workspace",
        { ...base, documentId: f.ws, collection: "documents", entityId: f.ws, action: "delete" },
      ],
      [
        "workspace put under a parent",
        {
          ...base,
          documentId: f.ws,
          collection: "documents",
          entityId: f.ws,
          value: { id: f.ws, parentWorkspaceId: f.other },
        },
      ],
      [
        "child put of another workspace",
        {
          ...base,
          documentId: f.ws,
          collection: "documents",
          entityId: f.ws + "x",
          value: { id: f.ws + "x" },
        },
      ],
      [
        "link of the workspace",
        {
          ...base,
          documentId: f.ws,
          collection: "spatialLinks",
          entityId: "l1",
          value: link(f.ws),
        },
      ],
      [
        "link to a trashed document",
        {
          ...base,
          documentId: f.ws,
          collection: "spatialLinks",
          entityId: "l1",
          value: link(f.trashed),
        },
      ],
      [
        "link filed under a document",
        {
          ...base,
          documentId: f.other,
          collection: "spatialLinks",
          entityId: "l1",
          value: link(f.ws),
        },
      ],
      [
        "folder",
        { ...base, documentId: f.ws, collection: "folders", entityId: f.ws, value: { id: f.ws } },
      ],
    ];
    const out: Record<string, unknown> = {};
    for (const [name, op] of rows) out[name] = await validateRoomOp(db(), f.ws, op);
    await db().strokes.delete("s-existing");
    return out;
  },
  /** Delivers room op messages and waits for the bridge. */
  async receive(envelopes: Array<{ op: SyncOp; clientId?: string }>) {
    for (const e of envelopes) room.emit("op", { type: "op", ...e });
    await drained();
  },
  strokePut(id: string, extra: Record<string, unknown> = {}, cursor?: number) {
    const f = fixture!;
    return { ...strokePut(id, f.target, f.ws, extra), ...(cursor !== undefined ? { cursor } : {}) };
  },
  async row(id: string) {
    return (await db().strokes.get(id)) ?? null;
  },
  async snapshotTables() {
    const strokes = (await db().strokes.toArray()).map((s) => s.id).sort();
    const queue = (await db().syncOpsV2.toArray()).map((o) => o.opId).sort();
    const versions = (await db().syncVersions.toArray()).map((v) => JSON.stringify(v)).sort();
    return { strokes, queue, versions };
  },
  inStore(id: string) {
    return (store().strokesByTarget[fixture!.target] ?? []).some((s) => s.id === id);
  },
  /** Fills the room's window with operations that are never acknowledged. */
  occupyWindow(count: number) {
    for (let i = 0; i < count; i++) room.inFlight.add(`busy-${i}`);
  },
  async drawStrokes(count: number) {
    const f = fixture!;
    for (let i = 0; i < count; i++) {
      store().addStroke(strokeValue(`drawn-${i}`, f.target, { createdAt: 2000 + i }) as never);
    }
    await settle();
    await new Promise((r) => setTimeout(r, 400));
    const documents = await workspaceDocumentSet(db(), f.ws);
    const queue = await db().syncOpsV2.toArray();
    const mine = (o: Row) => documents!.has(String(o.documentId));
    return {
      queued: queue
        .filter(mine)
        .map((o) => String(o.opId))
        .sort(),
      drawn: queue
        .filter((o) => String(o.entityId).startsWith("drawn-"))
        .map((o) => String(o.opId)),
    };
  },
  sentIds() {
    return room.sent.map((op) => op.opId);
  },
  async freeWindow(count: number) {
    for (let i = 0; i < count; i++) room.inFlight.delete(`busy-${i}`);
    room.emit("send-ready", {});
    await new Promise((r) => setTimeout(r, 400));
    return room.sent.map((op) => op.opId);
  },
  async ackAll() {
    for (const op of [...room.sent]) room.ack(op.opId);
    await drained();
  },
  async roomError(message: Record<string, unknown>) {
    room.emit("error", { type: "error", ...message });
    await drained();
    const doc = store().documents.find((d) => d.id === fixture!.ws) as
      { layers?: unknown[] } | undefined;
    return {
      notice: useCollabStore.getState().operationNotice,
      layers: doc?.layers?.length ?? 0,
      bootstraps,
    };
  },
  markTooLarge(entityId: string) {
    room.tooLarge.add(entityId);
  },
  notice() {
    return useCollabStore.getState().operationNotice;
  },
  /** Erases across an existing stroke; a room stroke arrives meanwhile. */
  async eraseWhileReceiving(envelope: { op: SyncOp; clientId?: string }) {
    const f = fixture!;
    store().addStroke(strokeValue("erased", f.target, { createdAt: 3000 }) as never);
    await settle();
    store().beginEraseSession(f.target);
    store().applyLiveErase(
      f.target,
      [
        { x: 0, y: 12 },
        { x: 100, y: 12 },
      ],
      8,
      "stroke" as never,
    );
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => setTimeout(r, 50));
    room.emit("op", { type: "op", ...envelope });
    await drained();
    const duringErase = (store().strokesByTarget[f.target] ?? []).map((s) => s.id);
    const committed = store().commitEraseSession(f.target);
    await settle();
    await new Promise((r) => setTimeout(r, 400));
    const afterCommit = (store().strokesByTarget[f.target] ?? []).map((s) => s.id);
    return {
      duringErase,
      committed,
      afterCommit,
      stored: !!(await db().strokes.get(envelope.op.entityId)),
    };
  },
});
