// Joins one room client to one local database while a workspace is shared:
// queued local operations go out through the room as soon as they are
// written, operations of others are checked and applied, acknowledgements and
// refusals are tracked. Every step runs in one serial task queue.
import { liveQuery } from "dexie";
import { isCurrentDatabase } from "../../db/database";
import { addRoomBlobHashes } from "../../db/roomBlobCache";
import type { Row, VeltoDB } from "../../db/schema";
import { strokeFromWire, withSampleDefaults } from "../../ink/compactPoints";
import type { CollabRoomClient } from "../../collab/model/roomClient";
import type { Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { recordBlobHashes as blobHashesOf } from "../../collab/model/guestBootstrap";
import {
  CONTENT_COLLECTIONS,
  validateRoomOp,
  workspaceDocumentSet,
  type RoomOpCheck,
} from "../../collab/model/roomOps";
import {
  applyRemoteOperation,
  prepareOperationForRoom,
  scopeNeedsReplay,
} from "../../sync/model/liveApply";
import {
  isNewerSyncOp,
  isRecord,
  normalizeSyncOp,
  type SyncOp,
  type Value,
} from "../../sync/model/ops";
import { compactSyncQueue, readSyncQueue, QUEUE_LIMIT } from "../../sync/model/queue";
import {
  assertWorkspaceSyncAccount,
  recordFirstWorkspaceWrite,
  syncVersionKey,
  syncVersionOf,
} from "../../sync/model/scope";
import { isSyncRunning, onSyncRunSettled } from "../../sync/model/syncRun";
import { flushPersistence, useVelStore } from "../useVelStore";

export const OWNER_SEND_DEBOUNCE_MS = 150;
export const WINDOW_REFRESH_MS = 16;
export const FAST_PATH_MAX = 32;
export const AI_BATCHES_KEPT = 8;
const REFETCH_MIN_MS = 1_000;
const ERASE_RETRY_MS = 100;
const REFETCH_DEFAULT_MS = 3_000;

export const ROOM_NOTICE = {
  ownerLayerProtected: "原稿层已受保护，已切换到新的公共协作层。",
  strokeTooLarge: "笔画数据超出实时消息限制，未能共享。",
  editTooLarge: "这次编辑超出了房间的实时消息大小限制，未能保存。",
  refused: "房间未能保存这次编辑，已重新读取共享内容。",
} as const;

/** What the bridge needs of a room client. */
export type BridgeRoomClient = Pick<
  CollabRoomClient,
  "on" | "canSendOp" | "sendOp" | "connect" | "setCursor" | "close"
>;

export interface OwnerContext {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId: string;
}

export interface BridgeBootstrap {
  readonly cursor: number;
}

export interface GuestHooks<B extends BridgeBootstrap = BridgeBootstrap> {
  fetchBootstrap(): Promise<B>;
  replaceBootstrap(bootstrap: B): Promise<void>;
  prepare(op: SyncOp): SyncOp | Promise<SyncOp>;
  didApply(op: SyncOp): void;
  /** True when a received operation is kept back (it waits for content still downloading). */
  hold?(op: SyncOp): Promise<boolean>;
}

export interface RoomBridge<B extends BridgeBootstrap = BridgeBootstrap> {
  setCursor(cursor: number): void;
  connectFromHydrated(cursor: number): void;
  applyIncremental(operations: readonly SyncOp[]): Promise<void>;
  replaceBootstrap(bootstrap: B): Promise<void>;
  /** Runs other work on this database in the bridge's own task queue. */
  run(work: () => Promise<void>): Promise<void>;
  stop(): Promise<void>;
}

/** An operation as the room relays it, with the room's stamp of its author. */
type RoomOp = SyncOp & {
  readonly authorUserId?: unknown;
  readonly authorName?: unknown;
  readonly via?: unknown;
};

interface Envelope {
  readonly op: RoomOp;
  readonly clientId?: string;
}

const IDENTITY_FIELDS = ["authorUserId", "authorName", "via", "batchId"] as const;
const VIA = new Set(["mcp", "gui", "api"]);
const nonEmpty = (value: unknown): value is string => typeof value === "string" && value !== "";

function httpStatusOf(error: unknown): { status?: number; retryAfter?: number | null } {
  if (!isRecord(error)) return {};
  return {
    ...(typeof error.status === "number" ? { status: error.status } : {}),
    ...(typeof error.retryAfter === "number" ? { retryAfter: error.retryAfter } : {}),
  };
}

export function createRoomBridge<B extends BridgeBootstrap>(
  client: BridgeRoomClient,
  db: VeltoDB,
  workspaceId: string,
  scopePromise: Promise<string>,
  owner: OwnerContext | null,
  guest: GuestHooks<B> | null,
): RoomBridge<B> {
  const isGuest = owner === null;
  let alive = true;
  let connected = false;
  let blocked = false;
  const inFlight = new Map<string, SyncOp>();
  const finalising = new Set<string>();
  const failed = new Set<string>();
  const handled = new Set<string>();
  let generation = 0;
  let appliedCursor = 0;
  let connectCursor: number | null = null;
  let skipRefetch = false;
  let layerSwitched = false;
  const aiBatches = new Map<string, Set<string>>();
  const refreshTargets = new Set<string>();
  let refreshLinks = false;
  let refreshTimer: ReturnType<typeof setTimeout> | null = null;
  let debounceTimer: ReturnType<typeof setTimeout> | null = null;
  let refetchTimer: ReturnType<typeof setTimeout> | null = null;
  let pumpQueued = false;
  let receiving: Envelope[] | null = null;
  const unsubscribers: Array<() => void> = [];
  const store = () => useVelStore.getState();

  let tasks: Promise<void> = Promise.resolve();
  const enqueue = (work: () => Promise<void>): Promise<void> => {
    const run = tasks.then(() => (alive ? work() : undefined));
    tasks = run.catch((error) => console.error("[collab] bridge task error", error));
    return run;
  };

  const notice = (text: string) => useCollabStore.getState().setOperationNotice(text);
  const canEdit = () => !isGuest || useCollabStore.getState().permission === "edit";
  const canSend = () => alive && connected && isCurrentDatabase(db) && canEdit();

  // ---- sending ------------------------------------------------------------------------------

  function schedulePump(): void {
    if (!alive || !connected) return;
    if (isGuest) return queuePump();
    if (debounceTimer) return;
    debounceTimer = setTimeout(() => {
      debounceTimer = null;
      queuePump();
    }, OWNER_SEND_DEBOUNCE_MS);
  }

  function queuePump(): void {
    if (pumpQueued) return;
    pumpQueued = true;
    void enqueue(async () => {
      pumpQueued = false;
      await pump();
    });
  }

  async function deleteQueued(opId: string): Promise<void> {
    await db.syncOpsV2.delete(opId);
  }

  async function pump(): Promise<void> {
    if (!canSend()) return;
    if (!client.canSendOp()) {
      blocked = true;
      return;
    }
    const scope = await scopePromise;
    const { set, queued } = await db.transaction("r", db.documents, db.syncOpsV2, async () => {
      const documents = await workspaceDocumentSet(db, workspaceId);
      return {
        set: documents,
        queued: documents ? await readSyncQueue(db.syncOpsV2, [...documents]) : [],
      };
    });
    if (!set) return;
    if (!isGuest && queued.length > QUEUE_LIMIT) {
      if (!isSyncRunning()) {
        await compactSyncQueue(db);
        schedulePump();
      }
      return;
    }
    if (owner) {
      try {
        await assertWorkspaceSyncAccount(owner, db);
      } catch {
        return;
      }
    }
    const startGeneration = generation;
    const ordered = [...queued].sort((a, b) => (a.opId < b.opId ? -1 : a.opId > b.opId ? 1 : 0));
    for (const op of ordered) {
      if (!canSend() || generation !== startGeneration) return;
      if (owner && op.collection === "documents") {
        if (isSyncRunning() || (await scopeNeedsReplay(db, scope))) continue;
      }
      if (inFlight.has(op.opId) || finalising.has(op.opId) || failed.has(op.opId)) {
        handled.add(op.opId);
        continue;
      }
      if (!client.canSendOp()) {
        blocked = true;
        return;
      }
      if (!(await validateRoomOp(db, workspaceId, op, set))) {
        handled.add(op.opId);
        continue;
      }
      let prepared: SyncOp;
      try {
        prepared = owner ? await prepareOperationForRoom(owner, op, db) : await guest!.prepare(op);
      } catch {
        continue;
      }
      if (owner && op.collection === "documents") {
        const still = await db.syncOpsV2.get(op.opId);
        if (!still || isSyncRunning() || (await scopeNeedsReplay(db, scope))) continue;
      }
      const outcome = client.sendOp(prepared);
      if (outcome === "blocked") {
        blocked = true;
        return;
      }
      if (outcome === "too-large") {
        failed.add(op.opId);
        handled.add(op.opId);
        if (!isGuest) continue;
        if (op.collection === "strokes" && op.action === "put") {
          notice(ROOM_NOTICE.strokeTooLarge);
          continue;
        }
        await deleteQueued(op.opId);
        notice(ROOM_NOTICE.editTooLarge);
        await refetchBootstrap();
        schedulePump();
        return;
      }
      inFlight.set(op.opId, prepared);
      handled.add(op.opId);
    }
    blocked = false;
  }

  function onQueueChange(opIds: ReadonlySet<string>): void {
    for (const marks of [handled, finalising, failed])
      for (const id of [...marks]) if (!opIds.has(id)) marks.delete(id);
    const unhandled = [...opIds].filter((id) => !handled.has(id) && !inFlight.has(id));
    if (!isGuest && unhandled.length === 0) return;
    schedulePump();
  }

  // ---- receiving ----------------------------------------------------------------------------

  function ownerUserId(): string | null {
    return owner ? owner.accountId : store().workspaceOwnerUserId;
  }

  /** Whether the sender is the workspace's owner (role, or the room's stamped author). */
  function fromOwner(envelope: Envelope): boolean {
    const participant = useCollabStore
      .getState()
      .participants.find((p) => p.clientId === envelope.clientId);
    if (participant?.role === "owner") return true;
    const ownerId = ownerUserId();
    return ownerId !== null && envelope.op.authorUserId === ownerId;
  }

  async function onOwnerLayer(op: SyncOp): Promise<boolean> {
    if (!store().protectOwnerLayer || !CONTENT_COLLECTIONS.has(op.collection)) return false;
    const ownerId = ownerUserId();
    if (ownerId === null) return false;
    const existing = (await db.table(op.collection).get(op.entityId)) as Value | undefined;
    const layerIds = [existing?.layerId, isRecord(op.value) ? op.value.layerId : undefined];
    const doc = (await db.documents.get(op.documentId)) as Value | undefined;
    const layers = Array.isArray(doc?.layers) ? doc.layers.filter(isRecord) : [];
    return layers.some((l) => l.ownerUserId === ownerId && layerIds.includes(l.id));
  }

  /** The operation as it may be applied: identity from the room's stamp, points expanded. */
  function receivedForm(envelope: Envelope, trusted: boolean): RoomOp | null {
    const stamp = envelope.op;
    const op: RoomOp = {
      ...normalizeSyncOp(stamp),
      ...Object.fromEntries(IDENTITY_FIELDS.filter((f) => f in stamp).map((f) => [f, stamp[f]])),
    };
    if (op.collection !== "strokes" || op.action !== "put" || !isRecord(op.value)) return op;
    const value: Value = { ...op.value };
    if (!trusted) for (const field of IDENTITY_FIELDS) delete value[field];
    if (nonEmpty(stamp.authorUserId)) value.authorUserId = stamp.authorUserId;
    if (nonEmpty(stamp.authorName)) value.authorName = stamp.authorName;
    if (typeof stamp.via === "string" && VIA.has(stamp.via)) value.via = stamp.via;
    if (nonEmpty(stamp.batchId)) value.batchId = stamp.batchId;
    const stroke = strokeFromWire({ ...value, points: withSampleDefaults(value.points) });
    return stroke ? { ...op, value: stroke as unknown as Value } : null;
  }

  async function applyBatch(envelopes: readonly Envelope[], downloaded: boolean): Promise<void> {
    const fast =
      envelopes.length <= FAST_PATH_MAX && envelopes.every((e) => e.op.collection === "strokes");
    if (!fast) await flushPersistence();
    const scope = await scopePromise;
    const strokesByTarget = new Map<string, Map<string, Value | null>>();
    const patchedTargets = new Set<string>();
    let documentsChanged = false;
    let refusals = 0;
    const aiSeen: RoomOp[] = [];
    for (const envelope of envelopes) {
      const cursor = envelope.op.cursor;
      if (typeof cursor === "number" && Number.isFinite(cursor)) {
        if (downloaded) appliedCursor = Math.max(appliedCursor, cursor);
        else if (cursor <= appliedCursor) continue;
      }
      const trusted = downloaded || fromOwner(envelope);
      if (!trusted && useCollabStore.getState().permission !== "edit") {
        refusals += 1;
        continue;
      }
      const op = receivedForm(envelope, trusted);
      if (!op) {
        refusals += 1;
        continue;
      }
      if (!trusted && (await onOwnerLayer(op))) {
        refusals += 1;
        continue;
      }
      if (guest?.hold && (await guest.hold(op))) continue;
      if (fast && store().hasUnflushedWorkspaceEdit(workspaceId, op.collection, op.entityId))
        await flushPersistence();
      let check: RoomOpCheck | null;
      try {
        check = await applyRemoteOperation<RoomOpCheck>(
          db,
          op,
          scope,
          { guest: isGuest, ...(owner ? { accountId: owner.accountId } : {}) },
          async () => (await validateRoomOp(db, workspaceId, op)) ?? false,
        );
      } catch (error) {
        if (downloaded) throw error;
        check = null;
      }
      if (!check) {
        refusals += 1;
        continue;
      }
      if (op.collection === "strokes" && op.action === "patch" && check.target)
        patchedTargets.add(check.target);
      const sameTarget =
        check.target !== undefined &&
        (check.previousTarget === undefined || check.previousTarget === check.target);
      const deleteTarget = op.action === "delete" ? check.previousTarget : undefined;
      if (fast && op.collection === "strokes" && (sameTarget || deleteTarget)) {
        const target = (check.target ?? deleteTarget)!;
        let strokes = strokesByTarget.get(target);
        if (!strokes) strokesByTarget.set(target, (strokes = new Map()));
        if (op.action === "put") strokes.set(op.entityId, op.value as Value);
        else if (op.action === "patch")
          strokes.set(op.entityId, ((await db.strokes.get(op.entityId)) as Value) ?? null);
        else strokes.set(op.entityId, null);
      } else if (op.collection === "documents") documentsChanged = true;
      else if (op.collection === "spatialLinks") refreshLinks = true;
      else {
        if (check.previousTarget) refreshTargets.add(check.previousTarget);
        if (check.target) refreshTargets.add(check.target);
      }
      if (
        op.action === "put" &&
        (op.collection === "documents" || op.collection === "images" || op.collection === "clips")
      )
        addRoomBlobHashes(workspaceId, blobHashesOf(op.value));
      guest?.didApply(op);
      if (op.via === "mcp" && nonEmpty(op.batchId)) aiSeen.push(op);
    }
    if (refusals) console.warn(`[collab] ${refusals} room operation(s) refused`);
    for (const target of patchedTargets) refreshTargets.add(target);
    recordAiBatches(aiSeen);
    for (const [target, strokes] of strokesByTarget) {
      if (refreshTargets.has(target)) continue;
      const merged = store().applyRoomStrokes(
        workspaceId,
        target,
        strokes as ReadonlyMap<string, Stroke | null>,
      );
      if (!merged) refreshTargets.add(target);
    }
    scheduleWindowRefresh();
    if (documentsChanged) {
      await store().reloadLibrary(true, () => isCurrentDatabase(db));
      const s = store();
      if (
        s.hydratedWorkspaceIds.includes(workspaceId) ||
        s.hydratingWorkspaceIds.includes(workspaceId)
      )
        await s.hydrateWorkspace(workspaceId, { force: true });
    }
  }

  function recordAiBatches(ops: readonly SyncOp[]): void {
    if (!ops.length) return;
    let latest: { batchId: string; count: number; op: SyncOp } | null = null;
    for (const op of ops) {
      const batchId = op.batchId as string;
      let keys = aiBatches.get(batchId);
      if (!keys) {
        aiBatches.set(batchId, (keys = new Set()));
        while (aiBatches.size > AI_BATCHES_KEPT) aiBatches.delete(aiBatches.keys().next().value!);
      }
      const key = `${op.collection}:${op.entityId}`;
      if (keys.has(key)) continue;
      keys.add(key);
      latest = { batchId, count: keys.size, op };
    }
    if (latest)
      store().recordAiBatch({
        batchId: latest.batchId,
        count: latest.count,
        documentId: latest.op.documentId,
        timestamp: latest.op.timestamp,
      });
  }

  function scheduleWindowRefresh(delay = WINDOW_REFRESH_MS): void {
    if (refreshTimer || (!refreshTargets.size && !refreshLinks)) return;
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      void runWindowRefresh();
    }, delay);
  }

  /** A surface mid-erase keeps its strokes until the erase is committed or cancelled. */
  const erasing = (targetId: string) =>
    targetId in store().erasePreviewByTarget ||
    store().getPublishedErasePreview(targetId) !== undefined;

  async function runWindowRefresh(): Promise<void> {
    if (!alive || !isCurrentDatabase(db)) return;
    const held = [...refreshTargets].filter(erasing);
    const targets = [...refreshTargets].filter((t) => !held.includes(t));
    const links = refreshLinks;
    refreshTargets.clear();
    for (const t of held) refreshTargets.add(t);
    refreshLinks = false;
    const done =
      targets.length === 0 && !links
        ? true
        : await store()
            .refreshWindowContent(
              targets,
              links ? [workspaceId] : [],
              () => alive && isCurrentDatabase(db),
            )
            .catch(() => false);
    if (!done) {
      for (const t of targets) refreshTargets.add(t);
      refreshLinks ||= links;
    }
    if (refreshTargets.size || refreshLinks)
      scheduleWindowRefresh(held.length ? ERASE_RETRY_MS : undefined);
  }

  function onOp(envelope: Envelope): void {
    if (!isRecord(envelope) || !isRecord(envelope.op)) return;
    if (receiving) {
      receiving.push(envelope);
      return;
    }
    const batch: Envelope[] = [envelope];
    receiving = batch;
    void enqueue(async () => {
      receiving = null;
      await applyBatch(batch, false);
    });
  }

  // ---- acknowledgements and refusals --------------------------------------------------------

  function onAck(message: { opId?: unknown }): void {
    const opId = message.opId;
    if (typeof opId !== "string") return;
    const op = inFlight.get(opId);
    if (!op) return;
    inFlight.delete(opId);
    if (!isGuest) {
      addRoomBlobHashes(workspaceId, blobHashesOf(op.value));
      // The room wrote it to the owner's log on the server, as a push would have.
      void enqueue(async () => recordFirstWorkspaceWrite(db, await scopePromise, op));
      if (blocked) schedulePump();
      return;
    }
    finalising.add(opId);
    void enqueue(async () => {
      let ok = true;
      try {
        addRoomBlobHashes(workspaceId, blobHashesOf(op.value));
        const scope = await scopePromise;
        await db.transaction("rw", db.syncOpsV2, db.syncVersions, async () => {
          const key = syncVersionKey(scope, op.collection, op.entityId);
          const stored = (await db.syncVersions.get(key)) as
            { timestamp: number; opId: string } | undefined;
          const storedOp = stored ? ({ ...op, ...stored } as SyncOp) : null;
          if (!storedOp || isNewerSyncOp(op, storedOp))
            await db.syncVersions.put(syncVersionOf(scope, op) as unknown as Row);
          await db.syncOpsV2.delete(opId);
        });
      } catch {
        ok = false;
      }
      finalising.delete(opId);
      if (!ok || blocked) schedulePump();
    });
  }

  function onError(message: { opId?: unknown; code?: unknown }): void {
    if (message.code === "OWNER_LAYER_PROTECTED") {
      notice(ROOM_NOTICE.ownerLayerProtected);
      if (isGuest && !layerSwitched) {
        layerSwitched = true;
        store().setCollaborationPolicy({ isSharedWorkspace: true });
        store().createLayer(workspaceId);
      }
    }
    const opId = typeof message.opId === "string" ? message.opId : null;
    if (opId && inFlight.has(opId)) {
      inFlight.delete(opId);
      failed.add(opId);
      if (isGuest)
        void enqueue(async () => {
          await deleteQueued(opId);
          if (message.code !== "OWNER_LAYER_PROTECTED") notice(ROOM_NOTICE.refused);
          await refetchBootstrap();
        });
    }
    if (blocked) schedulePump();
  }

  // ---- connection ---------------------------------------------------------------------------

  async function refetchBootstrap(): Promise<void> {
    if (!guest || !alive) return;
    try {
      const bootstrap = await guest.fetchBootstrap();
      if (!alive) return;
      await guest.replaceBootstrap(bootstrap);
      appliedCursor = bootstrap.cursor;
    } catch (error) {
      const { status, retryAfter } = httpStatusOf(error);
      if (status === 401) return client.close("unauthorized");
      if (status === 404) return client.close("unavailable");
      const wait = Math.max(
        REFETCH_MIN_MS,
        typeof retryAfter === "number" ? retryAfter * 1000 : REFETCH_DEFAULT_MS,
      );
      if (refetchTimer) clearTimeout(refetchTimer);
      refetchTimer = setTimeout(() => {
        refetchTimer = null;
        void enqueue(refetchBootstrap);
      }, wait);
    }
  }

  function onWelcome(message: { cursor?: unknown; catchUpTruncated?: unknown }): void {
    skipRefetch =
      connectCursor !== null &&
      message.catchUpTruncated !== true &&
      typeof message.cursor === "number" &&
      message.cursor >= connectCursor;
    connectCursor = null;
  }

  function onStatus(message: { status?: unknown }): void {
    if (message.status !== "connected") {
      connected = false;
      blocked = false;
      inFlight.clear();
      handled.clear();
      if (refetchTimer) clearTimeout(refetchTimer);
      if (debounceTimer) clearTimeout(debounceTimer);
      refetchTimer = debounceTimer = null;
      return;
    }
    const skip = skipRefetch;
    skipRefetch = false;
    void enqueue(async () => {
      if (isGuest && !skip) await refetchBootstrap();
      connected = useCollabStore.getState().connectionStatus === "connected";
      schedulePump();
    });
  }

  const subscribe = client.on.bind(client) as unknown as (
    type: string,
    listener: (message: never) => void,
  ) => () => void;
  const on = <M>(type: string, listener: (message: M) => void) =>
    unsubscribers.push(subscribe(type, listener as (message: never) => void));
  on<Envelope>("op", onOp);
  on("op-ack", onAck);
  on("error", onError);
  on("welcome", onWelcome);
  on("status", onStatus);
  on("send-ready", () => schedulePump());
  on<{ permission?: unknown }>("room-config", (message) => {
    if (message.permission === "edit") schedulePump();
  });
  if (!isGuest) unsubscribers.push(onSyncRunSettled(() => schedulePump()));

  const queueWatch = liveQuery(
    async () => new Set((await db.syncOpsV2.toCollection().primaryKeys()) as string[]),
  ).subscribe({ next: onQueueChange, error: (e) => console.error("[collab] queue watch", e) });
  let lastSet = "";
  const setWatch = liveQuery(async () =>
    [...((await workspaceDocumentSet(db, workspaceId)) ?? [])].sort().join("\n"),
  ).subscribe({
    next: (set) => {
      if (set === lastSet) return;
      lastSet = set;
      generation += 1;
      schedulePump();
    },
    error: (e) => console.error("[collab] document set watch", e),
  });
  unsubscribers.push(
    () => queueWatch.unsubscribe(),
    () => setWatch.unsubscribe(),
  );

  return {
    setCursor(cursor) {
      appliedCursor = cursor;
    },
    connectFromHydrated(cursor) {
      appliedCursor = Math.max(appliedCursor, cursor);
      client.setCursor(appliedCursor);
      connectCursor = appliedCursor;
      client.connect();
    },
    applyIncremental(operations) {
      return enqueue(() =>
        applyBatch(
          operations.map((op) => ({ op })),
          true,
        ),
      );
    },
    replaceBootstrap(bootstrap) {
      return enqueue(async () => {
        await guest?.replaceBootstrap(bootstrap);
        appliedCursor = bootstrap.cursor;
      });
    },
    run(work) {
      return enqueue(work);
    },
    async stop() {
      if (!alive) return tasks;
      alive = false;
      for (const timer of [refreshTimer, debounceTimer, refetchTimer])
        if (timer) clearTimeout(timer);
      refreshTimer = debounceTimer = refetchTimer = null;
      for (const off of unsubscribers) off();
      await tasks;
    },
  };
}
