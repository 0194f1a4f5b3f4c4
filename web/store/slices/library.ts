// The library in the store: its first load and its reloads (with the
// one-time migration of legacy scratch surfaces into canvases), the workspace
// tabs with their per-device record, and the tool wheel each workspace keeps.
import { isRecord } from "../../core/guards";
import { mainDatabase } from "../../db/database";
import type { VeltoDB } from "../../db/schema";
import { evictOnDemandCacheLru, touchWorkspaceOnDemandCache } from "../../db/onDemandCache";
import { DEFAULT_ON_DEMAND_MAX_BYTES, DEFAULT_ON_DEMAND_TTL_DAYS } from "../../db/onDemandCache";
import {
  normalizeToolWheel,
  replaceClipWithFinePen,
  restoreClipSlot,
  toolWheelFromState,
  type ToolWheel,
} from "../../pen-tools/model/toolWheel";
import { abortUploadsFor } from "../../sync/model/blobUpload";
import { compactSyncQueue, QUEUE_LIMIT } from "../../sync/model/queue";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { CONTENT_TABLES } from "../../sync/model/scope";
import { childDocuments } from "../../workspace/model/documents";
import { findLegacyScratchTargets } from "../../workspace/model/legacyScratch";
import { normaliseWorkspaceConfig } from "../../workspace/model/normalise";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { isSourceResource } from "../../workspace/model/resources";
import { accountKey } from "../appSettings";
import { deepEqual } from "../guards";
import { ownedDocuments } from "../libraryOwnership";
import { isValidDocumentRecord } from "../libraryRecords";
import { storeDatabase } from "../services";
import type { LibraryActions, LibraryData, StoreDocument, VelState } from "../types";
import type { SliceContext } from "./context";
import { refreshWindowContent } from "./windowContent";
import type { DocumentWriteInternals } from "./workspaceWrites";
import { mergeReadingState } from "./workspaceWrites";
import {
  errorMessage,
  findLibraryDocument,
  isGuestMode,
  liveWorkspaceRoot,
  modelDocument,
  modelDocuments,
} from "./workspaceShared";
import type { LibraryDocument, OpenTabsPatch, WorkspaceActions } from "./workspaceTypes";

export const WORKSPACE_SESSION_KEY = "workspace-session";

export const INITIAL_LIBRARY_DATA: LibraryData = {
  folders: [],
  openTabIds: [],
  recentIds: [],
  libraryReady: false,
};

type Row = Readonly<Record<string, unknown>>;

const isFolder = (row: Row) =>
  typeof row.id === "string" &&
  typeof row.name === "string" &&
  (row.parentId === null || typeof row.parentId === "string");

const idList = (value: unknown) =>
  Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];

/** Pinned first, then the most recently opened, then the most recently changed, then by title. */
export function compareLibraryOrder(a: LibraryDocument, b: LibraryDocument): number {
  const pinned = Number(b.pinned === true) - Number(a.pinned === true);
  if (pinned) return pinned;
  const opened = Number(b.lastOpenedAt ?? 0) - Number(a.lastOpenedAt ?? 0);
  if (opened) return opened;
  const changed = Number(b.updatedAt ?? 0) - Number(a.updatedAt ?? 0);
  if (changed) return changed;
  return String(a.title).localeCompare(String(b.title));
}

/** The tool wheel the store holds now. */
export function currentToolWheel(state: VelState): ToolWheel {
  const preset = state.activeBrushPreset;
  if (isRecord(preset) && typeof preset.id === "string") {
    return toolWheelFromState({
      activeTool: state.activeTool,
      activeBrushPreset: preset as never,
      brushSlots: state.brushSlots,
      wheelSlots: state.wheelSlots,
      activeWheelSlotIndex: state.activeWheelSlotIndex,
      ...(state.activeToolSetId !== undefined ? { activeToolSetId: state.activeToolSetId } : {}),
    });
  }
  return normalizeToolWheel({
    activeTool: state.activeTool,
    wheelSlots: state.wheelSlots,
    brushSlots: state.brushSlots,
    activeWheelSlotIndex: state.activeWheelSlotIndex,
    activeToolSetId: state.activeToolSetId,
  });
}

/** Whether the workspace holds a PDF or DOCX resource. */
export const workspaceHasSource = (doc: LibraryDocument, documents: readonly LibraryDocument[]) =>
  resolveWorkspace(modelDocument(doc), modelDocuments(documents)).resources.some(isSourceResource);

type LibraryPart = LibraryActions &
  Pick<
    WorkspaceActions,
    | "initLibrary"
    | "clearAccountWorkspaceMemory"
    | "reloadLibrary"
    | "loadDocumentsWithLegacyMigration"
    | "applyWorkspaceToolWheel"
    | "loadWorkspaceToolWheel"
    | "openTab"
    | "goToLibrary"
    | "closeOpenTab"
    | "moveOpenTab"
    | "setOpenTabs"
    | "pruneRecentDocuments"
    | "activateWorkspace"
  >;

export interface LibraryInternals {
  readonly actions: LibraryPart;
  /** The default wheel of a workspace: the PDF flavour when it holds a PDF or DOCX. */
  defaultToolWheelFor(doc: LibraryDocument, documents: readonly LibraryDocument[]): ToolWheel;
}

export function createLibrarySlice(
  context: SliceContext,
  writes: DocumentWriteInternals,
): LibraryInternals {
  const { get, set } = context;
  let initialising: Promise<void> | null = null;

  const owner = () => accountKey(get().workspaceSettings);
  const isMain = (db: VeltoDB) => db === mainDatabase();

  async function readDocuments(db: VeltoDB): Promise<LibraryDocument[]> {
    const rows = (await db.documents.toArray()).filter(isValidDocumentRecord);
    const docs = rows as unknown as StoreDocument[];
    return (isMain(db) ? ownedDocuments(docs, owner()) : docs) as LibraryDocument[];
  }

  /**
   * The probed surfaces that hold anything, by workspace: an end of one of the
   * workspace's links, or one content row (one key suffices). One query per table.
   */
  async function surfacesWithContent(
    db: VeltoDB,
    probes: readonly { root: LibraryDocument; targets: readonly string[] }[],
  ): Promise<Map<string, Set<string>>> {
    const all = [...new Set(probes.flatMap((p) => p.targets))];
    const withRows = new Set<string>();
    for (const name of CONTENT_TABLES) {
      const keys = await db.table(name).where("targetId").anyOf(all).keys();
      for (const key of keys) withRows.add(String(key));
    }
    const roots = probes.map((p) => p.root.id);
    const links = await db.spatialLinks.where("workspaceId").anyOf(roots).toArray();
    const linkEnds = new Map<string, Set<string>>();
    for (const link of links) {
      const ends = linkEnds.get(String(link.workspaceId)) ?? new Set<string>();
      for (const anchor of [link.from, link.to]) {
        if (isRecord(anchor) && typeof anchor.targetId === "string") ends.add(anchor.targetId);
      }
      linkEnds.set(String(link.workspaceId), ends);
    }
    return new Map(
      probes.map(({ root, targets }) => {
        const ends = linkEnds.get(root.id);
        return [root.id, new Set(targets.filter((t) => withRows.has(t) || ends?.has(t)))];
      }),
    );
  }

  async function loadDocumentsWithLegacyMigration(
    workspaceId?: string,
  ): Promise<LibraryDocument[] | null> {
    const db = storeDatabase();
    const epoch = sessionGuard().sessionEpoch();
    const current = () => storeDatabase() === db && sessionGuard().sessionEpoch() === epoch;
    for (;;) {
      const documents = await readDocuments(db);
      if (!current()) return null;
      const roots = documents.filter(
        (d) =>
          d.trashedAt == null && !d.parentWorkspaceId && (!workspaceId || d.id === workspaceId),
      );
      const model = modelDocuments(documents);
      const probes = roots
        .map((root) => {
          const children = childDocuments(root.id, model);
          // The stored configuration as checked and normalised is enough to name the surfaces.
          const config = isRecord(root.workspace)
            ? normaliseWorkspaceConfig(root.workspace, modelDocument(root), children).config
            : resolveWorkspace(modelDocument(root), model);
          return { root, ...findLegacyScratchTargets(config, modelDocument(root), children) };
        })
        .filter((p) => p.legacyTargets.length > 0);
      if (probes.length === 0) return documents;
      const tables = [db.spatialLinks, ...CONTENT_TABLES.map((t) => db.table(t))];
      const existing = await db.transaction("r", tables, async () => {
        const found = await surfacesWithContent(
          db,
          probes.map((p) => ({
            root: p.root,
            targets: p.primaryTarget ? [...p.legacyTargets, p.primaryTarget] : p.legacyTargets,
          })),
        );
        // The primary canvas's own surface counts only beside an existing legacy one.
        for (const p of probes) {
          const set = found.get(p.root.id)!;
          if (p.primaryTarget && !p.legacyTargets.some((t) => set.has(t)))
            set.delete(p.primaryTarget);
        }
        return found;
      });
      // Without a surface that holds content nothing becomes a canvas: the root stays as it is.
      const changed = probes.flatMap(({ root }) => {
        const found = existing.get(root.id)!;
        if (found.size === 0) return [];
        const config = resolveWorkspace(modelDocument(root), model, found);
        const current = isRecord(root.workspace)
          ? root.workspace
          : resolveWorkspace(modelDocument(root), model);
        return JSON.stringify(config) === JSON.stringify(current)
          ? []
          : [{ ...root, workspace: config } as LibraryDocument];
      });
      if (changed.length === 0) return documents;
      const affected = new Set(changed.map((d) => d.id));
      for (const doc of documents) {
        if (typeof doc.parentWorkspaceId === "string" && affected.has(doc.parentWorkspaceId))
          affected.add(doc.id);
      }
      const written = await db.transaction("rw", db.documents, async () => {
        const again = await readDocuments(db);
        if (!current()) return null;
        const rowsOf = (list: readonly LibraryDocument[]) =>
          JSON.stringify(list.filter((d) => affected.has(d.id)));
        if (rowsOf(again) !== rowsOf(documents)) return null;
        for (const doc of changed) await db.documents.put(doc);
        const byId = new Map(changed.map((d) => [d.id, d]));
        return again.map((d) => byId.get(d.id) ?? d);
      });
      if (!current()) return null;
      if (written) return written;
    }
  }

  /** Documents and folders read with no write queued during the read. */
  async function readAfterWrites(db: VeltoDB, current: () => boolean) {
    for (;;) {
      await writes.actions.waitForWorkspaceWrites();
      if (!current()) return null;
      const before = writes.queuedJobs();
      const [documents, folders] = await Promise.all([
        loadDocumentsWithLegacyMigration(),
        db.folders.toArray(),
      ]);
      if (documents === null || !current()) return null;
      if (writes.queuedJobs() === before) return { documents, folders: folders as Row[] };
    }
  }

  function defaultToolWheelFor(doc: LibraryDocument, documents: readonly LibraryDocument[]) {
    const state = get();
    const base = state.lastActiveToolWheel ?? currentToolWheel(state);
    return workspaceHasSource(doc, documents)
      ? restoreClipSlot(base)
      : replaceClipWithFinePen(base);
  }

  const actions: LibraryPart = {
    initLibrary() {
      if (get().libraryReady) return Promise.resolve();
      initialising ??= (async () => {
        await get().hydrateFromDb();
        const db = storeDatabase();
        const epoch = sessionGuard().sessionEpoch();
        const account = owner();
        const [documents, folders, session, queued] = await Promise.all([
          loadDocumentsWithLegacyMigration(),
          db.folders.toArray(),
          db.kv.get(WORKSPACE_SESSION_KEY),
          db.syncOpsV2.count(),
        ]);
        if (
          documents === null ||
          storeDatabase() !== db ||
          sessionGuard().sessionEpoch() !== epoch ||
          owner() !== account
        )
          return;
        if (queued > QUEUE_LIMIT) {
          const all = [...(await db.documents.toArray()), ...folders];
          const foreign = all.some((r) => r.ownerAccountId && r.ownerAccountId !== account);
          if (!foreign) await compactSyncQueue(db).catch(() => {});
        }
        const stored = isRecord(session?.value) ? session.value : {};
        const live = (id: string) => liveWorkspaceRoot(documents, id) !== undefined;
        const openTabIds = idList(stored.openTabIds).filter(live);
        const storedActive = stored.activeTabId;
        const activeTabId =
          storedActive === null
            ? null
            : typeof storedActive === "string" && openTabIds.includes(storedActive)
              ? storedActive
              : (openTabIds.at(-1) ?? null);
        set({
          documents: documents as StoreDocument[],
          folders: folders.filter(isFolder),
          openTabIds,
          activeTabId,
          recentIds: idList(stored.recentIds).filter(live),
          libraryReady: true,
        });
        if (activeTabId !== null) {
          actions.activateWorkspace(activeTabId);
          actions.applyWorkspaceToolWheel(activeTabId);
        }
      })().finally(() => {
        initialising = null;
      });
      return initialising;
    },

    async clearAccountWorkspaceMemory() {
      get().forgetHydratedWorkspaces();
      get().forgetClipboard();
      initialising = null;
      set({ ...INITIAL_LIBRARY_DATA, documents: [], activeTabId: null });
    },

    async reloadLibrary(force = false, isCurrent = () => true) {
      const db = storeDatabase();
      const epoch = sessionGuard().sessionEpoch();
      const account = owner();
      const current = () =>
        storeDatabase() === db &&
        sessionGuard().sessionEpoch() === epoch &&
        owner() === account &&
        isCurrent();
      const read = await readAfterWrites(db, current);
      if (!read) return false;
      const { documents, folders } = read;
      const state = get();
      const previous = new Map(state.documents.map((d) => [d.id, d]));
      const now = new Map(documents.map((d) => [d.id, d]));
      const gone = state.documents
        .filter((d) => d.trashedAt == null)
        .filter((d) => !now.has(d.id) || now.get(d.id)!.trashedAt != null)
        .map((d) => d.id);
      if (gone.length > 0) abortUploadsFor(gone);
      const nextDocuments = documents.map((doc) => {
        const pending = writes.pendingReadingState(doc.id);
        const withPending = pending
          ? { ...doc, readingState: mergeReadingState(doc.readingState, pending) }
          : doc;
        const old = previous.get(doc.id);
        return old && deepEqual(old, withPending) ? old : (withPending as StoreDocument);
      });
      const live = (id: string) => liveWorkspaceRoot(nextDocuments, id) !== undefined;
      const openTabIds = state.openTabIds.filter(live);
      // The library stays shown (no active tab); only a vanished active tab falls back.
      const activeTabId =
        state.activeTabId === null || openTabIds.includes(state.activeTabId)
          ? state.activeTabId
          : (openTabIds.at(-1) ?? null);
      const recentIds = state.recentIds.filter(live);
      const nextFolders = folders.filter(isFolder);
      const same =
        nextDocuments.length === state.documents.length &&
        nextDocuments.every((d, i) => d === state.documents[i]) &&
        deepEqual(nextFolders, state.folders) &&
        deepEqual(openTabIds, state.openTabIds) &&
        deepEqual(recentIds, state.recentIds) &&
        activeTabId === state.activeTabId;
      if (same) return true;
      const wheelBefore = findLibraryDocument(state.documents, activeTabId)?.toolWheel;
      set({
        documents: nextDocuments,
        folders: deepEqual(nextFolders, state.folders) ? state.folders : nextFolders,
        openTabIds,
        activeTabId,
        recentIds,
      });
      const wheelAfter = findLibraryDocument(nextDocuments, activeTabId)?.toolWheel;
      if (activeTabId !== null) {
        if (activeTabId !== state.activeTabId) actions.activateWorkspace(activeTabId);
        if (activeTabId !== state.activeTabId || !deepEqual(wheelBefore, wheelAfter))
          actions.applyWorkspaceToolWheel(activeTabId, force);
      }
      return true;
    },

    loadDocumentsWithLegacyMigration,

    loadWorkspaceToolWheel(wheel) {
      const w = normalizeToolWheel(wheel);
      const preset = w.brushSlots.find((p) => p.id === w.activeBrushId) ?? w.brushSlots[0] ?? null;
      set({
        activeTool: w.activeTool,
        wheelSlots: w.wheelSlots,
        brushSlots: w.brushSlots,
        activeWheelSlotIndex: w.activeWheelSlotIndex,
        activeBrushPreset: preset,
        activeToolSetId: w.activeToolSetId,
      });
    },

    applyWorkspaceToolWheel(docId, persistDefault = true) {
      const doc = findLibraryDocument(get().documents, docId);
      const stored = doc?.toolWheel;
      actions.loadWorkspaceToolWheel(isRecord(stored) ? stored : currentToolWheel(get()));
      set({ lastToolWheelBeforePreset: null });
      const hasIndex = isRecord(stored) && typeof stored.activeWheelSlotIndex === "number";
      if (doc && !hasIndex && persistDefault && !isGuestMode()) {
        void writes.actions
          .updateDocument(docId, { toolWheel: currentToolWheel(get()) }, false)
          .catch(() => {});
      }
    },

    setOpenTabs(patch: OpenTabsPatch, publishSession = false) {
      const before = get().activeTabId;
      const tabChanged = patch.activeTabId !== undefined && patch.activeTabId !== before;
      // The time machine belongs to the workspace it was opened on.
      if (tabChanged && (get().timeMachineOpen || get().timeMachinePreview))
        get().setTimeMachineOpen(false);
      set(patch as Partial<VelState>);
      const after = get();
      if (tabChanged) {
        if (patch.activeTabId === null) after.setActiveWorkspaceId(null);
        else {
          actions.activateWorkspace(patch.activeTabId);
          actions.applyWorkspaceToolWheel(patch.activeTabId);
        }
      }
      const record = {
        openTabIds: [...after.openTabIds],
        activeTabId: after.activeTabId,
        recentIds: [...after.recentIds],
      };
      void writes.actions
        .enqueueWorkspaceWrite(() =>
          storeDatabase().kv.put({ key: WORKSPACE_SESSION_KEY, value: record }),
        )
        .catch(() => {});
      if (publishSession) after.publishSession();
    },

    openTab(id) {
      const state = get();
      if (!liveWorkspaceRoot(state.documents, id)) return;
      actions.setOpenTabs(
        {
          openTabIds: state.openTabIds.includes(id) ? state.openTabIds : [...state.openTabIds, id],
          activeTabId: id,
          recentIds: [id, ...state.recentIds.filter((r) => r !== id)],
        },
        true,
      );
      void writes.actions.updateDocument(id, { lastOpenedAt: Date.now() }, false).catch(() => {});
      const db = storeDatabase();
      const settings = get().workspaceSettings;
      const limit = (value: unknown, fallback: number) =>
        typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback;
      void (async () => {
        await touchWorkspaceOnDemandCache(db, id);
        await evictOnDemandCacheLru(db, {
          maxBytes: limit(settings.onDemandCacheMaxBytes, DEFAULT_ON_DEMAND_MAX_BYTES),
          ttlDays: limit(settings.onDemandCacheTtlDays, DEFAULT_ON_DEMAND_TTL_DAYS),
          activeWorkspaceId: id,
        });
      })().catch(() => {});
    },

    goToLibrary() {
      actions.setOpenTabs({ activeTabId: null }, true);
    },

    closeOpenTab(id) {
      const { openTabIds, activeTabId } = get();
      const at = openTabIds.indexOf(id);
      if (at < 0) return;
      const rest = openTabIds.filter((t) => t !== id);
      const nextActive = activeTabId === id ? (rest[at] ?? rest.at(-1) ?? null) : activeTabId;
      actions.setOpenTabs({ openTabIds: rest, activeTabId: nextActive }, true);
    },

    moveOpenTab(id, otherId) {
      const { openTabIds } = get();
      const from = openTabIds.indexOf(id);
      const to = openTabIds.indexOf(otherId);
      if (from < 0 || to < 0 || id === otherId) return;
      const next = openTabIds.filter((t) => t !== id);
      next.splice(to, 0, id);
      actions.setOpenTabs({ openTabIds: next }, true);
    },

    pruneRecentDocuments(id) {
      const { recentIds, documents } = get();
      const next =
        id !== undefined
          ? recentIds.filter((r) => r !== id)
          : recentIds.filter((r) => findLibraryDocument(documents, r)?.pinned === true);
      if (next.length !== recentIds.length) actions.setOpenTabs({ recentIds: next });
    },

    activateWorkspace(id) {
      const state = get();
      state.setActiveWorkspaceId(id);
      state.hydrateWorkspace(id).catch((err) => set({ persistenceError: errorMessage(err) }));
    },

    refreshWindowContent: (targetIds, workspaceIds, keepGoing) =>
      refreshWindowContent(context, targetIds, workspaceIds, keepGoing),
  };
  return { actions, defaultToolWheelFor };
}
