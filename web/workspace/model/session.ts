// The cross-device hand-over record: where the user is (library or which
// workspaces, layouts, document and page), its check, and the pure steps of
// receiving, deciding and applying a record from another device.
import { isFiniteNumber, isNonEmptyString, isRecord, isSafeInteger } from "../../core/guards";
import { isDockPreset, isValidDockTree, listAllGroups } from "./dockTree";
import { findDocument } from "./documents";
import { isLive } from "./normalise";
import { isWorkspaceRoot } from "./membership";
import { resolveWorkspace } from "./resolve";
import { revealInConfig } from "./dockActions";
import { documentPageCount } from "./tabTargets";
import type { DockNode, DockPreset, ResolvedWorkspace, WorkspaceDocument } from "./types";

export const SESSION_STATE_ID = "__session_state__";
export const SESSION_STATE_KIND = "session-state";
const SESSION_COLLECTIONS = new Set(["workspaces", "sessionState"]);
const FIRST_PAGE = 1;

export interface SessionDockLayout {
  readonly dockRoot: DockNode;
  readonly activeGroupId: string;
  readonly dockPreset?: DockPreset;
}

export interface SessionState {
  readonly id: typeof SESSION_STATE_ID;
  readonly kind: typeof SESSION_STATE_KIND;
  readonly view: "library" | "workspace";
  readonly activeWorkspaceId: string | null;
  readonly openWorkspaceIds: readonly string[];
  readonly activeDocId?: string | null;
  readonly activePage?: number | null;
  readonly dockLayouts?: Readonly<Record<string, SessionDockLayout>>;
  readonly updatedAt: number;
  readonly deviceId: string;
}

/** What a page publishes; saving adds the id, kind, device and time. */
export type SessionSnapshot = Omit<SessionState, "id" | "kind" | "deviceId" | "updatedAt">;

function isLayout(value: unknown): boolean {
  if (!isRecord(value) || typeof value.activeGroupId !== "string") return false;
  if (!isValidDockTree(value.dockRoot)) return false;
  const active = value.activeGroupId;
  return (
    listAllGroups(value.dockRoot).some((g) => g.id === active) &&
    (value.dockPreset === undefined || isDockPreset(value.dockPreset))
  );
}

export function isValidSessionState(value: unknown): value is SessionState {
  if (!isRecord(value)) return false;
  const v = value;
  const optionalOrNull = (x: unknown, check: (x: unknown) => boolean) => x == null || check(x);
  return (
    v.id === SESSION_STATE_ID &&
    v.kind === SESSION_STATE_KIND &&
    (v.view === "library" || v.view === "workspace") &&
    (v.activeWorkspaceId === null || typeof v.activeWorkspaceId === "string") &&
    Array.isArray(v.openWorkspaceIds) &&
    v.openWorkspaceIds.every((id) => typeof id === "string") &&
    optionalOrNull(v.activeDocId, (x) => typeof x === "string") &&
    optionalOrNull(v.activePage, (x) => isSafeInteger(x) && x > 0) &&
    (v.dockLayouts === undefined ||
      (isRecord(v.dockLayouts) && Object.values(v.dockLayouts).every(isLayout))) &&
    isFiniteNumber(v.updatedAt) &&
    isNonEmptyString(v.deviceId)
  );
}

export interface SessionOpLike {
  readonly collection: string;
  readonly documentId: string;
  readonly entityId: string;
}

export function isSessionStateOp(op: SessionOpLike): boolean {
  return (
    SESSION_COLLECTIONS.has(op.collection) &&
    op.documentId === SESSION_STATE_ID &&
    op.entityId === SESSION_STATE_ID
  );
}

/** Whether a saved record may replace the stored local one (an older one never does). */
export function mayReplaceLocalSession(stored: unknown, record: SessionState): boolean {
  return !(isValidSessionState(stored) && stored.updatedAt > record.updatedAt);
}

/** Whether a received record is stored as the newest remote record. */
export function shouldStoreRemoteSession(record: unknown, storedRemote: unknown): boolean {
  if (!isValidSessionState(record)) return false;
  if (!isValidSessionState(storedRemote)) return true;
  if (storedRemote.updatedAt > record.updatedAt) return false;
  return !(
    storedRemote.updatedAt === record.updatedAt && storedRemote.deviceId === record.deviceId
  );
}

/** Whether a pulled delete of the record removes the stored remote one. */
export function shouldDeleteRemoteSession(storedRemote: unknown, opTimestamp: number): boolean {
  return !isValidSessionState(storedRemote) || storedRemote.updatedAt <= opTimestamp;
}

export type HandoffDecision =
  | { readonly action: "ignore" }
  | { readonly action: "notify" | "apply"; readonly remote: SessionState };

export function decideHandoff(
  remote: SessionState | null | undefined,
  deviceId: string,
  threshold: number,
  notify: boolean,
): HandoffDecision {
  if (!remote || remote.deviceId === deviceId || !(remote.updatedAt > threshold)) {
    return { action: "ignore" };
  }
  return { action: notify ? "notify" : "apply", remote };
}

/** The "handled-remote-session" entry for a remote record. */
export function handledSessionKey(deviceId: string, remote: SessionState): string {
  return JSON.stringify([deviceId, remote.deviceId, remote.updatedAt]);
}

export interface RemoteSessionCheck {
  readonly remote: unknown;
  readonly local: unknown;
  readonly handled: unknown;
  readonly deviceId: string;
  readonly libraryReady: boolean;
  readonly localLastInteractionAt: number;
  readonly userHasNavigatedLocally: boolean;
  /** Whether the id names a live workspace root on this device. */
  readonly isLiveWorkspace: (id: string) => boolean;
}

/**
 * What the check after a pull does: nothing (and marks nothing, so a later
 * sync tries again), or a decision with the key to store as handled.
 */
export type RemoteSessionStep =
  { readonly action: "none" } | (HandoffDecision & { readonly handledKey: string });

export function checkRemoteSessionStep(input: RemoteSessionCheck): RemoteSessionStep {
  const { remote } = input;
  if (!isValidSessionState(remote) || !input.libraryReady) return { action: "none" };
  const handledKey = handledSessionKey(input.deviceId, remote);
  if (input.handled === handledKey) return { action: "none" };
  const localTime = isValidSessionState(input.local) ? input.local.updatedAt : 0;
  const threshold = Math.max(input.localLastInteractionAt, localTime);
  const decision = decideHandoff(remote, input.deviceId, threshold, input.userHasNavigatedLocally);
  if (decision.action === "ignore") return { ...decision, handledKey };
  const missing =
    remote.view === "workspace" &&
    (remote.activeWorkspaceId === null || !input.isLiveWorkspace(remote.activeWorkspaceId));
  return missing ? { action: "none" } : { ...decision, handledKey };
}

// ---- publishing -------------------------------------------------------------------------

function liveRoot(documents: readonly WorkspaceDocument[], id: string | null | undefined) {
  const doc = findDocument(documents, id);
  return doc && isLive(doc) && isWorkspaceRoot(doc) ? doc : undefined;
}

function readingPage(doc: WorkspaceDocument | undefined): number | null {
  const page = isRecord(doc?.readingState) ? doc.readingState.page : undefined;
  return isSafeInteger(page) && page > 0 ? page : null;
}

const layoutOf = (config: ResolvedWorkspace): SessionDockLayout => ({
  dockRoot: config.dockRoot,
  activeGroupId: config.activeGroupId,
  ...(config.dockPreset ? { dockPreset: config.dockPreset } : {}),
});

/** Where this page is: the record a navigation publishes. */
export function sessionSnapshot(
  documents: readonly WorkspaceDocument[],
  openTabIds: readonly string[],
  activeTabId: string | null,
): SessionSnapshot {
  const dockLayouts: Record<string, SessionDockLayout> = {};
  for (const id of openTabIds) {
    const root = liveRoot(documents, id);
    if (root) dockLayouts[id] = layoutOf(resolveWorkspace(root, documents));
  }
  const active = liveRoot(documents, activeTabId);
  const activeDocId = active ? resolveWorkspace(active, documents).focusedDocId : null;
  return {
    view: active ? "workspace" : "library",
    activeWorkspaceId: active ? active.id : null,
    openWorkspaceIds: [...openTabIds],
    activeDocId,
    activePage: readingPage(findDocument(documents, activeDocId)),
    dockLayouts,
  };
}

// ---- applying ---------------------------------------------------------------------------

export interface SessionApplyPlan {
  readonly openTabIds: readonly string[];
  readonly activeTabId: string | null;
  readonly recentIds: readonly string[];
  /** Configurations to write without a sync bump (their JSON differs from the current one). */
  readonly configWrites: readonly {
    readonly workspaceId: string;
    readonly config: ResolvedWorkspace;
  }[];
  /** The document to point the reader at, and its page (clamped to its page count). */
  readonly activeDoc?: { readonly doc: WorkspaceDocument; readonly page: number | null };
}

function belongsTo(doc: WorkspaceDocument, workspaceId: string) {
  return doc.id === workspaceId || doc.parentWorkspaceId === workspaceId;
}

/** What applying a record does here, or nothing when its workspace is not on this device. */
export function planSessionApply(
  record: SessionState,
  documents: readonly WorkspaceDocument[],
  recentIds: readonly string[],
): SessionApplyPlan | undefined {
  const active =
    record.view === "workspace" ? liveRoot(documents, record.activeWorkspaceId) : undefined;
  if (record.view === "workspace" && !active) return undefined;
  const open = [...new Set(record.openWorkspaceIds.filter((id) => liveRoot(documents, id)))];
  if (active && !open.includes(active.id)) open.push(active.id);

  const configWrites: { workspaceId: string; config: ResolvedWorkspace }[] = [];
  const current = new Map<string, ResolvedWorkspace>();
  for (const id of open) {
    const root = liveRoot(documents, id)!;
    const resolved = resolveWorkspace(root, documents);
    current.set(id, resolved);
    const layout = record.dockLayouts?.[id];
    if (!layout) continue;
    const { dockPreset: _preset, ...rest } = resolved;
    const overlaid = {
      ...rest,
      dockRoot: layout.dockRoot,
      activeGroupId: layout.activeGroupId,
      ...(layout.dockPreset ? { dockPreset: layout.dockPreset } : {}),
    };
    const config = resolveWorkspace({ ...root, workspace: overlaid }, documents);
    if (JSON.stringify(config) !== JSON.stringify(resolved)) {
      configWrites.push({ workspaceId: id, config });
      current.set(id, config);
    }
  }

  let activeDoc: SessionApplyPlan["activeDoc"];
  const doc = active ? findDocument(documents, record.activeDocId) : undefined;
  if (active && doc && isLive(doc) && doc.kind !== "board" && belongsTo(doc, active.id)) {
    if (!record.dockLayouts?.[active.id]) {
      const shown = current.get(active.id)!;
      const revealed = revealInConfig(shown, `${doc.kind}-page:${doc.id}:${FIRST_PAGE}`);
      if (revealed && revealed.config !== shown) {
        const others = configWrites.filter((w) => w.workspaceId !== active.id);
        configWrites.length = 0;
        configWrites.push(...others, { workspaceId: active.id, config: revealed.config });
      }
    }
    activeDoc = { doc, page: clampSessionPage(record.activePage, documentPageCount(doc)) };
  }
  return {
    openTabIds: open,
    activeTabId: active ? active.id : null,
    recentIds: active ? [active.id, ...recentIds.filter((id) => id !== active.id)] : recentIds,
    configWrites,
    ...(activeDoc ? { activeDoc } : {}),
  };
}

/** A remote page capped at the document's page count (no cap for a count of 0). */
export function clampSessionPage(
  page: number | null | undefined,
  pageCount: number,
): number | null {
  if (!isSafeInteger(page) || page <= 0) return null;
  return pageCount > 0 ? Math.min(page, pageCount) : page;
}
