// The state of the collaboration room this page is in: owner or guest, the
// share and what it allows, the connection, who is present, and what others
// are drawing, pointing at and looking at. One room client is bound at a time;
// its live messages are published at most once per frame.
import { create } from "zustand";
import type { ShareHeaders } from "../../sync/model/http";
import type { CollabRoomClient } from "./roomClient";
import {
  cursorFrom,
  followStateFrom,
  laserFrom,
  participantsFrom,
  spotlightFrom,
  strokeLiveFrom,
  viewportFrom,
  type CursorMessage,
  type LaserMessage,
  type RoomParticipant,
  type SpotlightMessage,
  type ViewportMessage,
} from "./liveMessages";
import {
  KeyedByTarget,
  LiveStrokes,
  liveSnapshot,
  type ByTarget,
  type RemoteLiveStroke,
} from "./liveStrokes";

export {
  CANCELLED_STROKE_KEEP_MS,
  ENDED_STROKE_KEEP_MS,
  LIVE_BLOCK_POINTS,
  type RemoteLiveStroke,
} from "./liveStrokes";

export type CollabMode = "idle" | "owner" | "guest";
export type ConnectionStatus = "connecting" | "connected" | "disconnected" | "closed";
export type SharePermission = "view" | "edit";

export const SWEEP_INTERVAL_MS = 1_000;
export const STALE_AFTER_MS = 10_000;
export const LASER_KEEP_MS = 1_800;
const FRAME_FALLBACK_MS = 16;

/** The share link fields the store reads; the share client's record has more. */
export interface StoreShareLink {
  readonly id: string;
  readonly workspaceId: string;
  readonly permission: string;
  readonly allowMathOcr: boolean;
  readonly expiresAt: number | null;
  readonly hasPassword: boolean;
  readonly participants?: readonly RoomParticipant[];
  readonly activeCount?: number;
  readonly protect_owner_layer?: boolean;
  readonly allow_fork_export?: boolean;
}

export interface BlobSource {
  readonly channel: string;
  readonly name: string;
  readonly sha256: string;
}

export interface StoredBlobSource extends BlobSource {
  readonly updatedAt: number;
}

/** Why the room's maths service refuses a guest, and until when. */
export interface MathServiceNotice {
  readonly message: string;
  /** Milliseconds since the epoch. */
  readonly retryAt: number;
}

export interface HydrationProgress {
  readonly phase: "idle" | "loading" | "hydrating" | "synced";
  readonly percent: number;
  readonly loadedBytes: number;
  readonly totalBytes: number;
  readonly loadedTargets: number;
  readonly totalTargets: number;
}

export interface RemoteCursor extends CursorMessage {
  readonly receivedAt: number;
}

export interface RemoteLaser extends LaserMessage {
  readonly receivedAt: number;
}

export interface CollabData {
  mode: CollabMode;
  serverUrl: string;
  shareId: string | null;
  shareToken: string | null;
  shareSessionToken: string | null;
  workspaceId: string | null;
  permission: SharePermission;
  allowMathOcr: boolean;
  expiresAt: number | null;
  hasPassword: boolean;
  connectionStatus: ConnectionStatus;
  closedReason: string | null;
  selfClientId: string | null;
  selfNickname: string;
  selfColor: string;
  participants: readonly RoomParticipant[];
  remoteCursorsByTarget: ByTarget<RemoteCursor>;
  remoteLiveStrokesByTarget: ByTarget<RemoteLiveStroke>;
  remoteLasersByTarget: ByTarget<RemoteLaser>;
  committedStrokeIdsByTarget: Readonly<Record<string, ReadonlySet<string>>>;
  /** Surface id to the document that owns it. */
  targetDocumentIds: Readonly<Record<string, string>>;
  followingClientId: string | null;
  followedViewport: ViewportMessage | null;
  followPaused: boolean;
  followers: readonly string[];
  spotlight: SpotlightMessage | null;
  mathServiceNotice: MathServiceNotice | null;
  operationNotice: string | null;
  lastBlobSource: StoredBlobSource | null;
  hydration: HydrationProgress;
  hydrationPriorityTargetId: string | null;
}

export interface CollabState extends CollabData {
  /** Workspace id to its share link, or null when it has none; survives resets. */
  activeShareByWorkspace: Readonly<Record<string, StoreShareLink | null>>;
  setActiveShare: (workspaceId: string, share: StoreShareLink | null) => void;
  setFollowingClientId: (clientId: string | null) => void;
  pauseFollow: () => void;
  resumeFollow: () => void;
  setLastBlobSource: (source: BlobSource | null) => void;
  setMathServiceNotice: (notice: MathServiceNotice | null) => void;
  setOperationNotice: (notice: string | null) => void;
  setCommittedStrokes: (
    targetId: string,
    documentId: string,
    strokeIds: ReadonlySet<string>,
  ) => void;
  clearCommittedStrokes: (targetId: string) => void;
  setHydration: (progress: HydrationProgress) => void;
  setHydrationPriorityTarget: (targetId: string | null) => void;
}

export const IDLE_HYDRATION: HydrationProgress = {
  phase: "idle",
  percent: 0,
  loadedBytes: 0,
  totalBytes: 0,
  loadedTargets: 0,
  totalTargets: 0,
};

export const INITIAL_COLLAB_STATE: CollabData = {
  mode: "idle",
  serverUrl: "",
  shareId: null,
  shareToken: null,
  shareSessionToken: null,
  workspaceId: null,
  permission: "view",
  allowMathOcr: false,
  expiresAt: null,
  hasPassword: false,
  connectionStatus: "disconnected",
  closedReason: null,
  selfClientId: null,
  selfNickname: "",
  selfColor: "",
  participants: [],
  remoteCursorsByTarget: {},
  remoteLiveStrokesByTarget: {},
  remoteLasersByTarget: {},
  committedStrokeIdsByTarget: {},
  targetDocumentIds: {},
  followingClientId: null,
  followedViewport: null,
  followPaused: false,
  followers: [],
  spotlight: null,
  mathServiceNotice: null,
  operationNotice: null,
  lastBlobSource: null,
  hydration: IDLE_HYDRATION,
  hydrationPriorityTargetId: null,
};

/** What the store needs of a room client. */
export type StoreRoomClient = Pick<
  CollabRoomClient,
  "on" | "sendFollowState" | "requestViewport" | "refreshViewport" | "disconnect"
>;

interface Binding {
  client: StoreRoomClient;
  dispose: () => void;
  /** Drops live strokes whose ids became committed in their target. */
  onCommitted: () => void;
}

let active: Binding | null = null;
const followedViewports = new Map<string, ViewportMessage>();
let echoCounter = 0;

const asPermission = (value: unknown): SharePermission => (value === "edit" ? "edit" : "view");
const asExpiry = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export const useCollabStore = create<CollabState>()((set, get) => {
  /** Counts the room's echo of our own null follow state when following stops. */
  const noteFollowChange = (wasFollowing: boolean) => {
    const s = get();
    if (wasFollowing && (s.followingClientId === null || s.followPaused)) echoCounter += 1;
  };
  const followingNow = () => get().followingClientId !== null && !get().followPaused;

  return {
    ...INITIAL_COLLAB_STATE,
    activeShareByWorkspace: {},
    setActiveShare(workspaceId, share) {
      const s = get();
      const patch: Partial<CollabState> = {
        activeShareByWorkspace: { ...s.activeShareByWorkspace, [workspaceId]: share },
      };
      if (share && s.mode === "owner" && s.shareId === share.id) {
        Object.assign(patch, {
          hasPassword: share.hasPassword === true,
          permission: asPermission(share.permission),
          allowMathOcr: share.allowMathOcr === true,
          expiresAt: asExpiry(share.expiresAt),
        });
      }
      set(patch);
    },
    setFollowingClientId(clientId) {
      const s = get();
      if (clientId !== null && clientId === s.selfClientId) return;
      if (clientId === s.followingClientId && !s.followPaused) return;
      const wasFollowing = followingNow();
      active?.client.sendFollowState(clientId);
      set({
        followingClientId: clientId,
        followPaused: false,
        followedViewport: clientId ? (followedViewports.get(clientId) ?? null) : null,
        followers: clientId ? s.followers.filter((id) => id !== clientId) : s.followers,
        spotlight: clientId && s.spotlight?.clientId === clientId ? null : s.spotlight,
      });
      noteFollowChange(wasFollowing);
      if (clientId) active?.client.requestViewport(clientId);
    },
    pauseFollow() {
      const s = get();
      if (!s.followingClientId || s.followPaused) return;
      active?.client.sendFollowState(null);
      set({ followPaused: true, followedViewport: null });
      noteFollowChange(true);
    },
    resumeFollow() {
      const target = get().followingClientId;
      if (target) get().setFollowingClientId(target);
    },
    setLastBlobSource: (source) =>
      set({ lastBlobSource: source ? { ...source, updatedAt: Date.now() } : null }),
    setMathServiceNotice: (notice) => set({ mathServiceNotice: notice }),
    setOperationNotice: (notice) => set({ operationNotice: notice }),
    setCommittedStrokes(targetId, documentId, strokeIds) {
      const s = get();
      set({
        committedStrokeIdsByTarget: { ...s.committedStrokeIdsByTarget, [targetId]: strokeIds },
        targetDocumentIds:
          s.targetDocumentIds[targetId] === documentId
            ? s.targetDocumentIds
            : { ...s.targetDocumentIds, [targetId]: documentId },
      });
      active?.onCommitted();
    },
    clearCommittedStrokes(targetId) {
      const s = get();
      if (!(targetId in s.committedStrokeIdsByTarget) && !(targetId in s.targetDocumentIds)) return;
      const { [targetId]: _ids, ...committed } = s.committedStrokeIdsByTarget;
      const { [targetId]: _doc, ...documents } = s.targetDocumentIds;
      set({ committedStrokeIdsByTarget: committed, targetDocumentIds: documents });
    },
    setHydration: (progress) => set({ hydration: progress }),
    setHydrationPriorityTarget: (targetId) => set({ hydrationPriorityTargetId: targetId }),
  };
});

export function getActiveRoomClient(): StoreRoomClient | undefined {
  return active?.client;
}

/** Guests edit only with permission "edit" while their room is not closed. */
export function canEditSharedWorkspace(
  state: Pick<CollabData, "mode" | "permission" | "connectionStatus"> = useCollabStore.getState(),
): boolean {
  if (state.mode !== "guest") return true;
  return state.permission === "edit" && state.connectionStatus !== "closed";
}

/** The headers a guest's requests carry for its share; null outside a guest session. */
export function getGuestShareAuthHeaders(): ShareHeaders | null {
  const { mode, shareToken, shareSessionToken } = useCollabStore.getState();
  if (mode !== "guest" || !shareToken) return null;
  const headers: ShareHeaders = { "X-Velto-Share-Token": shareToken };
  if (shareSessionToken) headers["X-Velto-Share-Session"] = shareSessionToken;
  return headers;
}

export interface BindOptions {
  readonly mode: "owner" | "guest";
  readonly share: StoreShareLink;
  readonly token?: string | null;
  readonly sessionToken?: string | null;
  readonly participants?: readonly RoomParticipant[];
}

/** Seams for tests: the clock and the frame. */
export interface BindSeams {
  readonly now?: () => number;
  readonly requestFrame?: (run: () => void) => () => void;
}

function defaultFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(() => run());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, FRAME_FALLBACK_MS);
  return () => clearTimeout(id);
}

const resetData = (): Partial<CollabState> => ({ ...INITIAL_COLLAB_STATE });

export function bindRoomToCollabStore(
  client: StoreRoomClient,
  serverUrl: string,
  options: BindOptions,
  seams: BindSeams = {},
): () => void {
  active?.dispose();
  const now = seams.now ?? Date.now;
  const requestFrame = seams.requestFrame ?? defaultFrame;
  const store = useCollabStore;
  const { share, mode } = options;
  followedViewports.clear();
  echoCounter = 0;
  store.setState({
    ...resetData(),
    mode,
    serverUrl,
    shareId: share.id,
    workspaceId: share.workspaceId,
    permission: asPermission(share.permission),
    allowMathOcr: share.allowMathOcr === true,
    expiresAt: asExpiry(share.expiresAt),
    hasPassword: share.hasPassword === true,
    participants: participantsFrom(mode === "owner" ? share.participants : options.participants),
    ...(mode === "guest"
      ? { shareToken: options.token ?? null, shareSessionToken: options.sessionToken ?? null }
      : {}),
  });

  const cursors = new KeyedByTarget<RemoteCursor>();
  const strokes = new LiveStrokes(() => schedule());
  const lasers = new KeyedByTarget<RemoteLaser>();
  const laserTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let cancelFrame: (() => void) | null = null;
  const unsubscribers: Array<() => void> = [];

  const publish = () => {
    cancelFrame?.();
    cancelFrame = null;
    const s = store.getState();
    const patch: Partial<CollabState> = {};
    const c = cursors.publish(s.remoteCursorsByTarget, (item) => item);
    const l = strokes.entries.publish(s.remoteLiveStrokesByTarget, liveSnapshot);
    const z = lasers.publish(s.remoteLasersByTarget, (item) => item);
    if (c) patch.remoteCursorsByTarget = c;
    if (l) patch.remoteLiveStrokesByTarget = l;
    if (z) patch.remoteLasersByTarget = z;
    if (c || l || z) store.setState(patch);
  };
  const schedule = () => {
    if (!cancelFrame) cancelFrame = requestFrame(publish);
  };

  const removeLaser = (key: string) => {
    const timer = laserTimers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    laserTimers.delete(key);
    if (lasers.remove(key)) schedule();
  };
  const isCommitted = (targetId: string, strokeId: string) =>
    store.getState().committedStrokeIdsByTarget[targetId]?.has(strokeId) === true;

  const applyPresence = (list: readonly RoomParticipant[]) => {
    const present = new Set(list.map((p) => p.clientId));
    const clientOfKey = (key: string) => key.slice(0, key.indexOf(":"));
    for (const key of [...cursors.items.keys()]) if (!present.has(key)) cursors.remove(key);
    for (const key of [...strokes.entries.items.keys()])
      if (!present.has(clientOfKey(key))) strokes.remove(key);
    for (const key of [...lasers.items.keys()])
      if (!present.has(clientOfKey(key))) removeLaser(key);
    for (const id of [...followedViewports.keys()])
      if (!present.has(id)) followedViewports.delete(id);
    const s = store.getState();
    const followedGone = s.followingClientId !== null && !present.has(s.followingClientId);
    if (followedGone && !s.followPaused) {
      client.sendFollowState(null);
      echoCounter += 1;
    }
    const patch: Partial<CollabState> = {
      participants: list,
      followers: s.followers.filter((id) => present.has(id)),
      spotlight: s.spotlight && !present.has(s.spotlight.clientId) ? null : s.spotlight,
    };
    if (followedGone)
      Object.assign(patch, {
        followingClientId: null,
        followPaused: false,
        followedViewport: null,
      });
    const shares = ownShareUpdate({
      participants: list,
      activeCount: list.length,
      permission: s.permission,
      allowMathOcr: s.allowMathOcr,
      expiresAt: s.expiresAt,
    });
    if (shares) patch.activeShareByWorkspace = shares;
    store.setState(patch);
    schedule();
  };

  /** The owner's known share entry with the room's news, when it is this share. */
  function ownShareUpdate(fields: Partial<StoreShareLink>) {
    const s = store.getState();
    const entry = s.activeShareByWorkspace[share.workspaceId];
    if (mode !== "owner" || !entry || entry.id !== s.shareId) return undefined;
    return { ...s.activeShareByWorkspace, [share.workspaceId]: { ...entry, ...fields } };
  }

  const fromOther = (clientId: string) => clientId !== store.getState().selfClientId;

  const subscribe = client.on.bind(client) as unknown as (
    type: string,
    listener: (message: never) => void,
  ) => () => void;
  const on = <M>(type: string, listener: (message: M) => void) =>
    unsubscribers.push(subscribe(type, listener as (message: never) => void));

  on<Record<string, unknown>>("welcome", (message) => {
    followedViewports.clear();
    echoCounter = 0;
    const selfClientId = typeof message.clientId === "string" ? message.clientId : null;
    const followStates =
      typeof message.followStates === "object" && message.followStates !== null
        ? (message.followStates as Record<string, unknown>)
        : {};
    const followers = Object.entries(followStates)
      .filter(([id, followed]) => followed === selfClientId && id !== selfClientId)
      .map(([id]) => id);
    store.setState({
      selfClientId,
      selfNickname: typeof message.nickname === "string" ? message.nickname : "",
      selfColor: typeof message.color === "string" ? message.color : "",
      followers,
      permission: asPermission(message.permission),
      allowMathOcr: message.allowMathOcr === true,
      expiresAt: asExpiry(message.expiresAt),
    });
    if (typeof message.viewports === "object" && message.viewports !== null) {
      for (const [id, raw] of Object.entries(message.viewports as Record<string, unknown>)) {
        const viewport = viewportFrom(raw);
        if (viewport && viewport.clientId === id) followedViewports.set(id, viewport);
      }
    }
    applyPresence(participantsFrom(message.participants));
  });
  on<{ participants?: unknown }>("presence", (message) =>
    applyPresence(participantsFrom(message.participants)),
  );
  on<{ status?: unknown; reason?: unknown }>("status", (message) => {
    const status = message.status as ConnectionStatus;
    if (!["connecting", "connected", "disconnected", "closed"].includes(status)) return;
    const previous = store.getState().connectionStatus;
    store.setState({
      connectionStatus: status,
      closedReason: typeof message.reason === "string" ? message.reason : null,
    });
    if (
      status === "closed" ||
      status === "disconnected" ||
      (status === "connecting" && previous === "connected")
    )
      applyPresence([]);
  });
  on<Record<string, unknown>>("room-config", (message) => {
    const patch: Partial<CollabState> = {
      permission: asPermission(message.permission),
      allowMathOcr: message.allowMathOcr === true,
      expiresAt: asExpiry(message.expiresAt),
      mathServiceNotice: null,
    };
    const shares = ownShareUpdate({
      permission: patch.permission!,
      allowMathOcr: patch.allowMathOcr!,
      expiresAt: patch.expiresAt!,
    });
    if (shares) patch.activeShareByWorkspace = shares;
    store.setState(patch);
  });
  on<unknown>("cursor", (raw) => {
    const message = cursorFrom(raw);
    if (!message || !fromOther(message.clientId)) return;
    cursors.put(message.clientId, { ...message, receivedAt: now() });
    schedule();
  });
  on<unknown>("stroke-live", (raw) => {
    const message = strokeLiveFrom(raw);
    if (!message || !fromOther(message.clientId)) return;
    strokes.receive(message, now(), isCommitted);
  });
  on<unknown>("laser", (raw) => {
    const message = laserFrom(raw);
    if (!message || !fromOther(message.clientId)) return;
    const key = `${message.clientId}:${message.trailId}`;
    lasers.put(key, { ...message, receivedAt: now() });
    const timer = laserTimers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    laserTimers.set(
      key,
      setTimeout(() => removeLaser(key), LASER_KEEP_MS),
    );
    schedule();
  });
  on<{ op?: unknown }>("op", (message) => {
    const op = message.op as Record<string, unknown> | undefined;
    if (!op || op.collection !== "strokes" || op.action !== "delete") return;
    const targets = store.getState().targetDocumentIds;
    for (const [key, entry] of [...strokes.entries.items]) {
      if (key.slice(key.indexOf(":") + 1) !== op.entityId) continue;
      if (targets[entry.targetId] === op.documentId) strokes.remove(key);
    }
  });
  on<unknown>("viewport", (raw) => {
    const message = viewportFrom(raw);
    if (!message || !fromOther(message.clientId)) return;
    followedViewports.set(message.clientId, message);
    const s = store.getState();
    if (s.followingClientId === message.clientId && !s.followPaused)
      store.setState({ followedViewport: message });
  });
  on<{ targetClientId?: unknown }>("viewport_request", (message) => {
    const target = message.targetClientId;
    if (target == null || target === store.getState().selfClientId) client.refreshViewport();
  });
  on<unknown>("spotlight", (raw) => {
    const message = spotlightFrom(raw);
    if (!message || !fromOther(message.clientId)) return;
    if (message.viewport && message.viewport.clientId === message.clientId)
      followedViewports.set(message.clientId, message.viewport);
    const s = store.getState();
    if (
      s.followPaused ||
      (s.followingClientId !== null && s.followingClientId !== message.clientId)
    )
      store.setState({ spotlight: message });
  });
  on<unknown>("follow_state", (raw) => {
    const message = followStateFrom(raw);
    if (!message) return;
    const s = store.getState();
    if (message.clientId === s.selfClientId) {
      if (message.followingClientId !== null) return;
      if (echoCounter > 0) echoCounter -= 1;
      else if (!s.followPaused) s.setFollowingClientId(null);
      return;
    }
    const followers = s.followers.filter((id) => id !== message.clientId);
    if (message.followingClientId !== null && message.followingClientId === s.selfClientId)
      followers.push(message.clientId);
    store.setState({ followers });
    if (
      message.followingClientId === s.selfClientId &&
      s.followingClientId === message.clientId &&
      !s.followPaused
    )
      s.setFollowingClientId(null);
  });

  const sweep = setInterval(() => {
    const limit = now() - STALE_AFTER_MS;
    for (const [key, item] of [...cursors.items]) if (item.receivedAt < limit) cursors.remove(key);
    strokes.sweep(limit);
    schedule();
  }, SWEEP_INTERVAL_MS);

  const onCommitted = () => {
    // A committed stroke is painted by the board now; the live copy goes at once.
    if (strokes.dropCommitted(isCommitted)) publish();
  };

  const binding: Binding = {
    client,
    onCommitted,
    dispose: () => {
      if (active !== binding) return;
      active = null;
      for (const off of unsubscribers) off();
      cancelFrame?.();
      cancelFrame = null;
      clearInterval(sweep);
      strokes.dispose();
      for (const timer of laserTimers.values()) clearTimeout(timer);
      laserTimers.clear();
      followedViewports.clear();
      client.disconnect();
      store.setState(resetData());
    },
  };
  active = binding;
  return binding.dispose;
}
