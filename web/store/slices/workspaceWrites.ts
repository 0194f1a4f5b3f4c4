// Library documents change through one small path: the store at once, the
// database on one queue per page (a job never overtakes an earlier one), a
// sync operation for every change other devices must see, and a message to
// the other windows. Reading positions are written in batches.
import Dexie from "dexie";
import { isRecord } from "../../core/guards";
import { boardTarget, scratchDocTarget } from "../../core/targetId";
import { mainDatabase } from "../../db/database";
import { withQuotaRecovery } from "../../db/quotaRecovery";
import { abortUploadsFor } from "../../sync/model/blobUpload";
import { makeOp } from "../../sync/model/ops";
import { enqueueSyncOps } from "../../sync/model/queue";
import { mergeStoredWorkspace } from "../../workspace/model/configEdits";
import { pageIdForDocument } from "../../workspace/model/tabTargets";
import { accountKey } from "../appSettings";
import { KEEPS_SYNC_STATE } from "../applyChanges";
import { deepEqual } from "../guards";
import { DEFAULT_READING_STATE } from "../libraryRecords";
import { storeDatabase, storeService } from "../services";
import type { StoreDocument } from "../types";
import type { SliceContext } from "./context";
import { cameraStore } from "./workspaceViewState";
import {
  abortError,
  errorMessage,
  findLibraryDocument,
  isGuestMode,
  mayEdit,
  modelDocument,
  publishOnBus,
  updatedAtOf,
  withoutUndefined,
} from "./workspaceShared";
import type { LibraryDocument, WorkspaceActions } from "./workspaceTypes";

export const WORKSPACE_SWITCHED = "工作区已切换";
export const READING_STATE_DELAY_MS = 180;
const MAX_MARGIN_PX = 320;
const CAMERA_FIELDS = ["cameraX", "cameraY", "zoom"] as const;
/** Patched fields whose change other windows must repaint. */
const SURFACE_FIELDS = [
  "layers",
  "layerMode",
  "activeLayerId",
  "paper",
  "paperOverride",
  "scratchpadPaperOverride",
];

type Patch = Readonly<Record<string, unknown>>;
type Row = Record<string, unknown>;

/** A shallow merge; the margin is clamped and the scratch-pad cameras merge entry by entry. */
export function mergeReadingState(current: unknown, patch: Patch): Record<string, unknown> {
  const base = isRecord(current) ? current : {};
  const next: Record<string, unknown> = { ...base, ...patch };
  if ("marginPx" in patch) {
    const px = patch.marginPx;
    next.marginPx =
      typeof px === "number" && Number.isFinite(px) ? Math.min(MAX_MARGIN_PX, Math.max(0, px)) : 0;
  }
  if (isRecord(patch.pageScratchpadCameras)) {
    next.pageScratchpadCameras = {
      ...(isRecord(base.pageScratchpadCameras) ? base.pageScratchpadCameras : {}),
      ...patch.pageScratchpadCameras,
    };
  }
  return next;
}

const readingStateOf = (doc: LibraryDocument) =>
  isRecord(doc.readingState) ? doc.readingState : DEFAULT_READING_STATE;

/** A child document of a workspace is local-only with it, else unsynced. */
export const childSyncState = (root: Readonly<Record<string, unknown>> | undefined) =>
  root?.syncState === "local-only" ? "local-only" : "unsynced";

/** The state a changed document takes: unsynced, unless it is in a storage mode (local-only and the like). */
export function changedSyncState(doc: Readonly<Record<string, unknown>> | undefined): string {
  const state = doc?.syncState;
  return typeof state === "string" && KEEPS_SYNC_STATE.has(state) ? state : "unsynced";
}

export type DocumentWrites = Pick<
  WorkspaceActions,
  | "enqueueWorkspaceWrite"
  | "hasPendingWorkspaceWrites"
  | "waitForWorkspaceWrites"
  | "writeDocumentRecord"
  | "updateDocument"
  | "setReadingState"
  | "patchReadingState"
  | "flushReadingState"
>;

export interface DocumentWriteInternals {
  readonly actions: DocumentWrites;
  /** Jobs queued since the page started: a read that saw it unchanged saw every write. */
  queuedJobs(): number;
  /**
   * Counts an operation that prepares a write (hashing a file, say) as pending
   * until it settles, so a flush started meanwhile waits for it.
   */
  track<T>(operation: Promise<T>): Promise<T>;
  /** Waits for the queue to drain, not for tracked operations (which may be the caller). */
  drainQueue(): Promise<void>;
  /** The reading-state changes not yet written, by document. */
  pendingReadingState(docId: string): Patch | undefined;
  /** Posts "vel-target-updated" for a document's shown surface. */
  publishTargetUpdated(doc: LibraryDocument, scratchpadPaper: boolean): void;
}

export function createDocumentWrites(
  context: SliceContext,
  hooks: { publishSession(): void; closeTrashed(ids: readonly string[]): void },
): DocumentWriteInternals {
  const { get, set } = context;
  let chain: Promise<void> = Promise.resolve();
  let running = 0;
  let queued = 0;
  const pendingReading = new Map<string, Patch>();
  /** Reading-state changes being written now. */
  const writingReading = new Map<string, Patch>();
  let readingTimer: unknown = null;
  const tracked = new Set<Promise<unknown>>();
  /** Workspaces to announce when a transaction completes, by outermost transaction. */
  const announced = new WeakMap<object, Set<string>>();

  const clock = () => storeService("clock");

  function enqueueWorkspaceWrite<T>(job: () => Promise<T>): Promise<T> {
    const db = storeDatabase();
    running += 1;
    queued += 1;
    const run = chain.then(() => {
      if (storeDatabase() !== db) throw abortError(WORKSPACE_SWITCHED);
      return withQuotaRecovery(job, {
        db,
        activeWorkspaceId: storeService("activeWorkspaceId")(),
      });
    });
    chain = run.then(
      () => {
        running -= 1;
      },
      () => {
        running -= 1;
      },
    );
    return run.catch((err: unknown) => {
      set({ persistenceError: errorMessage(err) });
      throw err;
    });
  }

  function announceWorkspace(workspaceId: string): void {
    if (isGuestMode()) return;
    const message = { type: "workspace-state-updated", workspaceId } as const;
    let tx = Dexie.currentTransaction;
    if (!tx || tx.db !== storeDatabase()) {
      publishOnBus(message);
      return;
    }
    while (tx.parent) tx = tx.parent;
    let pending = announced.get(tx);
    if (!pending) {
      const ids = new Set<string>();
      pending = ids;
      announced.set(tx, ids);
      tx.on("complete", () => {
        for (const id of ids) publishOnBus({ type: "workspace-state-updated", workspaceId: id });
      });
    }
    pending.add(workspaceId);
  }

  async function writeDocumentRecord(doc: LibraryDocument, queueSync = true): Promise<void> {
    const db = storeDatabase();
    await db.transaction("rw", db.documents, db.syncOpsV2, async () => {
      const stored = await db.documents.get(doc.id);
      const parentId = (doc.parentWorkspaceId ?? stored?.parentWorkspaceId) as string | undefined;
      const parent = parentId ? await db.documents.get(parentId) : undefined;
      const localOnly = stored?.syncState === "local-only" || parent?.syncState === "local-only";
      const row: Row = localOnly
        ? { ...doc, syncState: "local-only", pinnedOffline: false, onDemandCachedAt: null }
        : { ...doc };
      if (db === mainDatabase()) {
        const owner =
          (stored?.ownerAccountId as string | undefined) ??
          (parent?.ownerAccountId as string | undefined) ??
          (localOnly
            ? undefined
            : ((doc.ownerAccountId as string | undefined) ?? accountKey(get().workspaceSettings)));
        if (owner) row.ownerAccountId = owner;
        else delete row.ownerAccountId;
      }
      const clean = withoutUndefined(row);
      await db.documents.put(clean);
      if (queueSync) {
        const stamp = updatedAtOf(clean as LibraryDocument) || Date.now();
        await enqueueSyncOps([makeOp("documents", doc.id, doc.id, clean, stamp)], db.syncOpsV2);
      }
      announceWorkspace(parentId ?? doc.id);
    });
  }

  function publishTargetUpdated(doc: LibraryDocument, scratchpadPaper: boolean): void {
    const targetId = scratchpadPaper
      ? scratchDocTarget(doc.id)
      : doc.kind === "board"
        ? boardTarget(doc.id)
        : `${doc.kind}-page:${doc.id}:${pageIdForDocument(modelDocument(doc))}`;
    publishOnBus({
      type: "vel-target-updated",
      workspaceId: (doc.parentWorkspaceId as string | undefined) || doc.id,
      targetId,
      docId: doc.id,
      updatedAt: updatedAtOf(doc) || Date.now(),
    });
  }

  function replaceInStore(next: LibraryDocument): void {
    set({
      documents: get().documents.map((d) => (d.id === next.id ? (next as StoreDocument) : d)),
    });
  }

  function updateDocument(id: string, patch: Patch, bump = true): Promise<void> {
    if (bump && !mayEdit()) return Promise.resolve();
    const current = findLibraryDocument(get().documents, id);
    if (!current) return Promise.resolve();
    if (Object.keys(patch).every((key) => Object.is(patch[key], current[key])))
      return Promise.resolve();
    const stamp = Math.max(Date.now(), updatedAtOf(current) + 1);
    const bumped = (doc: LibraryDocument | Row, at: number) => ({
      ...doc,
      ...patch,
      updatedAt: at,
      syncState: changedSyncState(doc),
      syncError: undefined,
    });
    replaceInStore(
      withoutUndefined(bump ? bumped(current, stamp) : { ...current, ...patch }) as LibraryDocument,
    );
    if (typeof patch.trashedAt === "number") {
      const ids = [
        id,
        ...get()
          .documents.filter((d) => d.parentWorkspaceId === id)
          .map((d) => d.id),
      ];
      abortUploadsFor(ids);
      hooks.closeTrashed([id]);
    }
    return enqueueWorkspaceWrite(async () => {
      const db = storeDatabase();
      let written: LibraryDocument | undefined;
      await db.transaction("rw", db.documents, db.syncOpsV2, async () => {
        const stored = await db.documents.get(id);
        if (!stored) return;
        const merged = bump
          ? bumped(stored, Math.max(stamp, updatedAtOf(stored as LibraryDocument) + 1))
          : { ...stored, ...patch };
        written = mergeStoredWorkspace(
          withoutUndefined(merged) as LibraryDocument,
          stored as LibraryDocument,
        );
        await writeDocumentRecord(written, bump);
      });
      if (written && bump && SURFACE_FIELDS.some((key) => key in patch)) {
        publishTargetUpdated(written, "scratchpadPaperOverride" in patch);
      }
    });
  }

  function patchReadingState(docId: string, patch: Patch, publishSession = false): void {
    const doc = findLibraryDocument(get().documents, docId);
    if (!doc) return;
    const current = readingStateOf(doc);
    const merged = mergeReadingState(current, patch);
    if (deepEqual(merged, current)) return;
    pendingReading.set(docId, mergeReadingState(pendingReading.get(docId), patch));
    replaceInStore({ ...doc, readingState: merged });
    const timers = clock();
    if (readingTimer !== null) timers.clearTimeout(readingTimer);
    readingTimer = timers.setTimeout(() => {
      readingTimer = null;
      void flushReadingState();
    }, READING_STATE_DELAY_MS);
    if (publishSession && "page" in patch && merged.page !== current.page) {
      const active = get().activeTabId;
      if (active !== null && (docId === active || doc.parentWorkspaceId === active)) {
        hooks.publishSession();
      }
    }
  }

  function setReadingState(docId: string, patch: Patch): void {
    const doc = findLibraryDocument(get().documents, docId);
    const hasCamera = CAMERA_FIELDS.some((key) => key in patch);
    const workspaceBoard = doc?.kind === "board" && isRecord(doc.workspace);
    if (
      !isGuestMode() &&
      ((workspaceBoard && hasCamera) || "cameraX" in patch || "cameraY" in patch)
    ) {
      const target = boardTarget(docId);
      const loaded = cameraStore().load(
        target,
        modelDocument(doc ?? { id: docId, title: "", kind: "board" }),
      );
      const pick = (key: string, fallback: number) =>
        typeof patch[key] === "number" ? (patch[key] as number) : fallback;
      cameraStore().save(target, {
        x: pick("cameraX", loaded.x),
        y: pick("cameraY", loaded.y),
        zoom: pick("zoom", loaded.zoom),
      });
      const rest = { ...patch } as Row;
      for (const key of CAMERA_FIELDS) delete rest[key];
      if (Object.keys(rest).length > 0) patchReadingState(docId, rest, true);
      return;
    }
    patchReadingState(docId, patch, true);
  }

  async function flushReadingState(): Promise<void> {
    if (readingTimer !== null) clock().clearTimeout(readingTimer);
    readingTimer = null;
    if (pendingReading.size === 0) return;
    const taken = new Map(pendingReading);
    pendingReading.clear();
    for (const [docId, patch] of taken) writingReading.set(docId, patch);
    const guest = isGuestMode();
    await enqueueWorkspaceWrite(async () => {
      const db = storeDatabase();
      await db.transaction("rw", db.documents, db.syncOpsV2, async () => {
        for (const [docId, patch] of taken) {
          const stored = await db.documents.get(docId);
          if (!stored) continue;
          const readingState = mergeReadingState(stored.readingState, patch);
          const quiet =
            guest ||
            (!stored.parentWorkspaceId && isRecord(stored.workspace) && !("marginPx" in patch));
          if (quiet) {
            await db.documents.put({ ...stored, readingState });
          } else {
            const next = {
              ...(stored as LibraryDocument),
              readingState,
              updatedAt: Math.max(Date.now(), updatedAtOf(stored as LibraryDocument) + 1),
            };
            await writeDocumentRecord(next, true);
          }
        }
      });
    })
      .catch(() => {
        // Written with the next flush, under what changed since.
        for (const [docId, patch] of taken) {
          const newer = pendingReading.get(docId);
          pendingReading.set(docId, newer ? mergeReadingState(patch, newer) : patch);
        }
      })
      .finally(() => {
        for (const [docId, patch] of taken) {
          if (writingReading.get(docId) === patch) writingReading.delete(docId);
        }
      });
  }

  async function drainQueue(): Promise<void> {
    await flushReadingState();
    while (running > 0) await chain;
  }

  async function waitForWorkspaceWrites(): Promise<void> {
    do {
      await Promise.allSettled([...tracked]);
      await drainQueue();
    } while (tracked.size > 0 || running > 0);
  }

  function track<T>(operation: Promise<T>): Promise<T> {
    tracked.add(operation);
    const forget = () => void tracked.delete(operation);
    operation.then(forget, forget);
    return operation;
  }

  return {
    actions: {
      enqueueWorkspaceWrite,
      hasPendingWorkspaceWrites: () => running > 0 || pendingReading.size > 0 || tracked.size > 0,
      waitForWorkspaceWrites,
      writeDocumentRecord,
      updateDocument,
      setReadingState,
      patchReadingState,
      flushReadingState,
    },
    queuedJobs: () => queued,
    track,
    drainQueue,
    pendingReadingState(docId) {
      const writing = writingReading.get(docId);
      const pending = pendingReading.get(docId);
      return writing && pending ? mergeReadingState(writing, pending) : (pending ?? writing);
    },
    publishTargetUpdated,
  };
}
