// Which workspaces' content the store holds: a workspace is read into memory
// when it is asked for and leaves again (after its edits are written) once
// more than two are held, unless it is active, pinned, loading or just asked
// for. Everything is kept per database handle and dropped when it changes.
import { readStoredLink } from "../links";
import type { VeltoDB } from "../../db/schema";
import { accountKey } from "../appSettings";
import {
  isTargetInScope,
  listWorkspaceDocuments,
  readWorkspaceScopeContent,
  workspaceScopeOf,
  CONTENT_TABLES,
  type ScopeContent,
  type WorkspaceScope,
} from "../../sync/model/scope";
import { TABLE_OF, type DirtyCollection } from "../persistence";
import { storeDatabase } from "../services";
import {
  CONTENT_COLLECTIONS,
  type ContentCollection,
  type ContentItem,
  type ContentMap,
  type HistoryStacks,
  type SpatialLink,
  type VelState,
} from "../types";
import { mainDatabase } from "../../db/database";
import type { SliceContext } from "./context";
import {
  dropHistoryEntries,
  groupLoadedRows,
  mergeLinks,
  mergeSurface,
  shiftSurfaceHistory,
  surfacesInScope,
  touchesWorkspace,
} from "./hydrationMerge";
import { createRemoteMerge, type RemoteRows } from "./remoteMerge";
import { errorMessage, findLibraryDocument } from "./workspaceShared";
import type { WorkspaceActions } from "./workspaceTypes";

/** Workspaces held beyond the active, pinned, loading and just requested ones. */
export const HYDRATED_LIMIT = 2;

interface Entry {
  request: number;
  pins: number;
  inFlight?: Promise<void>;
  deleted?: boolean;
  scope?: WorkspaceScope;
  targets: Set<string>;
  /** Rows of a remote batch sequence still running, and their documents. */
  remoteRows?: RemoteRows;
  remoteDocumentIds?: Set<string>;
}

interface HydrationRecord {
  readonly db: VeltoDB;
  readonly entries: Map<string, Entry>;
  activeId: string | null;
}

type HydrationPart = Pick<
  WorkspaceActions,
  | "hydrateWorkspace"
  | "evictWorkspaceFromMemory"
  | "setActiveWorkspaceId"
  | "pinWorkspace"
  | "forgetHydratedWorkspaces"
  | "beginRemoteWorkspaceBatches"
  | "applyRemoteWorkspaceBatch"
  | "finishRemoteWorkspaceBatches"
  | "hasUnflushedWorkspaceEdit"
  | "applyRoomStrokes"
>;

interface ReadResult {
  readonly scope: WorkspaceScope;
  readonly content: ScopeContent;
}

const without = (list: readonly string[], id: string) => list.filter((x) => x !== id);

export function createHydrationSlice(context: SliceContext): HydrationPart {
  const { get, set, persistence } = context;
  let record: HydrationRecord | null = null;
  let requests = 0;

  function currentRecord(): HydrationRecord {
    const db = storeDatabase();
    if (!record || record.db !== db) record = { db, entries: new Map(), activeId: null };
    return record;
  }

  function entryOf(rec: HydrationRecord, id: string): Entry {
    let entry = rec.entries.get(id);
    if (!entry) rec.entries.set(id, (entry = { request: 0, pins: 0, targets: new Set() }));
    return entry;
  }

  const request = (entry: Entry) => (entry.request = ++requests);

  async function readScope(db: VeltoDB, workspaceId: string): Promise<ReadResult> {
    const tables = [db.documents, db.spatialLinks, ...CONTENT_TABLES.map((name) => db.table(name))];
    return db.transaction("r", tables, async () => {
      const scope = workspaceScopeOf(workspaceId, await listWorkspaceDocuments(workspaceId, db));
      return { scope, content: await readWorkspaceScopeContent(workspaceId, db) };
    });
  }

  /** Reads until no write happened meanwhile; nothing when the caller stopped wanting it. */
  async function readConsistently(db: VeltoDB, workspaceId: string, wanted: () => boolean) {
    for (;;) {
      const epoch = persistence().writeEpoch;
      const result = await readScope(db, workspaceId);
      if (!wanted()) return null;
      if (persistence().writeEpoch === epoch && !persistence().isFlushing()) return result;
      await persistence()
        .flushPersistence()
        .catch(() => {});
      if (!wanted()) return null;
    }
  }

  /** Whether another hydrated workspace holds the surface. */
  function heldElsewhere(rec: HydrationRecord, workspaceId: string, target: string): boolean {
    for (const id of get().hydratedWorkspaceIds) {
      if (id === workspaceId) continue;
      const other = rec.entries.get(id);
      if (other?.targets.has(target)) return true;
      if (other?.scope && isTargetInScope(other.scope, target)) return true;
    }
    return false;
  }

  function applyLoad(rec: HydrationRecord, workspaceId: string, entry: Entry, read: ReadResult) {
    const state = get();
    const pipeline = persistence();
    const firstLoad = !state.hydratedWorkspaceIds.includes(workspaceId);
    const previousTargets = [...entry.targets].filter((t) => !heldElsewhere(rec, workspaceId, t));
    const patch: Partial<Record<ContentCollection, ContentMap>> = {};
    let undoByTarget: HistoryStacks = state.undoByTarget;
    let redoByTarget: HistoryStacks = state.redoByTarget;
    let workspaceUndoById: HistoryStacks = state.workspaceUndoById;
    let workspaceRedoById: HistoryStacks = state.workspaceRedoById;
    const changedSurfaces = new Set<string>();
    const targets = new Set<string>();
    // Rows of a remote batch sequence not yet on disk, under the edits made here.
    const overlay = (collection: DirtyCollection) => {
      const unwritten = pipeline.unwrittenEntities(collection);
      const remote = entry.remoteRows?.get(collection);
      return remote && remote.size > 0 ? new Map([...remote, ...unwritten]) : unwritten;
    };
    for (const collection of CONTENT_COLLECTIONS) {
      const rows = read.content[TABLE_OF[collection] as (typeof CONTENT_TABLES)[number]] ?? [];
      const loaded = groupLoadedRows(
        rows as unknown as ContentItem[],
        overlay(collection),
        read.scope,
      );
      const current = state[collection];
      const next: Record<string, readonly ContentItem[]> = { ...current };
      for (const t of [...surfacesInScope(current, read.scope), ...previousTargets]) {
        if (!loaded.has(t) && t in next) {
          if (next[t]!.length > 0) changedSurfaces.add(t);
          delete next[t];
        }
      }
      for (const [t, rowsOfSurface] of loaded) {
        targets.add(t);
        const merged = mergeSurface(current[t], rowsOfSurface, firstLoad);
        next[t] = merged.items;
        if (merged.changed) changedSurfaces.add(t);
        if (merged.shift > 0) {
          undoByTarget = shiftSurfaceHistory(undoByTarget, true, t, merged.shift);
          redoByTarget = shiftSurfaceHistory(redoByTarget, true, t, merged.shift);
          workspaceUndoById = shiftSurfaceHistory(workspaceUndoById, false, t, merged.shift);
          workspaceRedoById = shiftSurfaceHistory(workspaceRedoById, false, t, merged.shift);
        }
      }
      const same =
        Object.keys(next).length === Object.keys(current).length &&
        Object.keys(next).every((t) => next[t] === current[t]);
      if (!same) patch[collection] = next;
    }
    if (!firstLoad && changedSurfaces.size > 0) {
      const touches = (_c: unknown, target: string | undefined) =>
        target !== undefined && changedSurfaces.has(target);
      undoByTarget = dropHistoryEntries(undoByTarget, true, touches);
      redoByTarget = dropHistoryEntries(redoByTarget, true, touches);
      workspaceUndoById = dropHistoryEntries(workspaceUndoById, false, touches);
      workspaceRedoById = dropHistoryEntries(workspaceRedoById, false, touches);
    }
    const spatialLinks = mergeLinks(
      state.spatialLinks,
      workspaceId,
      ((read.content.spatialLinks ?? []) as unknown as SpatialLink[]).map(readStoredLink),
      overlay("spatialLinks"),
    );
    entry.scope = read.scope;
    entry.targets = targets;
    set({
      ...(patch as Partial<VelState>),
      undoByTarget,
      redoByTarget,
      workspaceUndoById,
      workspaceRedoById,
      spatialLinks,
      hydratedWorkspaceIds: [...without(state.hydratedWorkspaceIds, workspaceId), workspaceId],
    });
  }

  function stillValid(rec: HydrationRecord, id: string, entry: Entry): boolean {
    return (
      storeDatabase() === rec.db &&
      record === rec &&
      rec.entries.get(id) === entry &&
      !entry.deleted
    );
  }

  function load(rec: HydrationRecord, workspaceId: string, entry: Entry): Promise<void> {
    const previous = entry.inFlight;
    const run = (async () => {
      if (previous) await previous.catch(() => {});
      if (!stillValid(rec, workspaceId, entry)) return;
      if (!get().hydrated) await get().hydrateFromDb();
      const doc = findLibraryDocument(get().documents, workspaceId);
      const owner = doc?.ownerAccountId;
      if (rec.db === mainDatabase() && owner && owner !== accountKey(get().workspaceSettings))
        return;
      set({
        hydratingWorkspaceIds: [...without(get().hydratingWorkspaceIds, workspaceId), workspaceId],
      });
      try {
        const read = await readConsistently(rec.db, workspaceId, () =>
          stillValid(rec, workspaceId, entry),
        );
        if (read && stillValid(rec, workspaceId, entry)) applyLoad(rec, workspaceId, entry, read);
      } finally {
        if (storeDatabase() === rec.db)
          set({ hydratingWorkspaceIds: without(get().hydratingWorkspaceIds, workspaceId) });
      }
    })();
    entry.inFlight = run;
    return run.finally(() => {
      if (entry.inFlight === run) entry.inFlight = undefined;
    });
  }

  function isErasing(target: string): boolean {
    return get().erasePreviewByTarget[target] !== undefined;
  }

  /** The surfaces of a workspace that no other hydrated workspace holds. */
  function ownSurfaces(rec: HydrationRecord, workspaceId: string, entry: Entry): Set<string> {
    const state = get();
    const surfaces = new Set(entry.targets);
    if (entry.scope) {
      for (const c of CONTENT_COLLECTIONS)
        for (const t of surfacesInScope(state[c], entry.scope)) surfaces.add(t);
      for (const t of surfacesInScope(
        state.selectionByTarget as unknown as ContentMap,
        entry.scope,
      ))
        surfaces.add(t);
    }
    for (const t of surfaces) if (heldElsewhere(rec, workspaceId, t)) surfaces.delete(t);
    return surfaces;
  }

  async function evictWorkspaceFromMemory(
    workspaceId: string,
    options: { deleted?: boolean; documents?: readonly Readonly<Record<string, unknown>>[] } = {},
    onlyWhenExtra = false,
  ): Promise<boolean> {
    const rec = currentRecord();
    const entry = entryOf(rec, workspaceId);
    if (options.deleted) entry.deleted = true;
    if (!entry.scope && options.documents) {
      entry.scope = workspaceScopeOf(workspaceId, options.documents as Record<string, unknown>[]);
    }
    const asked = entry.request;
    await persistence().flushPersistence();
    if (storeDatabase() !== rec.db || record !== rec || rec.entries.get(workspaceId) !== entry)
      return false;
    const state = get();
    if (!options.deleted) {
      const busy =
        rec.activeId === workspaceId ||
        entry.pins > 0 ||
        entry.inFlight !== undefined ||
        entry.request !== asked ||
        (onlyWhenExtra && state.hydratedWorkspaceIds.length <= HYDRATED_LIMIT);
      if (busy) return false;
    }
    const surfaces = ownSurfaces(rec, workspaceId, entry);
    const unwritten = persistence().unwrittenTargets();
    if ([...surfaces].some((t) => unwritten.has(t))) return false;
    if (persistence().hasUnwrittenLinks(workspaceId)) return false;
    if (!options.deleted && [...surfaces].some(isErasing)) return false;

    const patch: Record<string, unknown> = {};
    for (const c of CONTENT_COLLECTIONS) {
      const current = state[c];
      if (![...surfaces].some((t) => t in current)) continue;
      const next = { ...current };
      for (const t of surfaces) delete next[t];
      patch[c] = next;
    }
    const dropKeys = <T>(map: Readonly<Record<string, T>>, keys: Iterable<string>) => {
      const next = { ...map };
      for (const key of keys) delete next[key];
      return next;
    };
    const documentIds = entry.scope?.docIds ?? new Set([workspaceId]);
    const touches = (c: Parameters<typeof touchesWorkspace>[0], target: string | undefined) =>
      touchesWorkspace(c, target, workspaceId, documentIds, surfaces);
    set({
      ...(patch as Partial<VelState>),
      selectionByTarget: dropKeys(state.selectionByTarget, surfaces),
      erasePreviewByTarget: dropKeys(state.erasePreviewByTarget, surfaces),
      undoByTarget: dropHistoryEntries(dropKeys(state.undoByTarget, surfaces), true, touches),
      redoByTarget: dropHistoryEntries(dropKeys(state.redoByTarget, surfaces), true, touches),
      workspaceUndoById: dropHistoryEntries(
        dropKeys(state.workspaceUndoById, [workspaceId]),
        false,
        touches,
      ),
      workspaceRedoById: dropHistoryEntries(
        dropKeys(state.workspaceRedoById, [workspaceId]),
        false,
        touches,
      ),
      spatialLinks: state.spatialLinks.filter((l) => l.workspaceId !== workspaceId),
      hydratedWorkspaceIds: without(state.hydratedWorkspaceIds, workspaceId),
      hydratingWorkspaceIds: without(state.hydratingWorkspaceIds, workspaceId),
    });
    if (options.deleted) {
      entry.scope = undefined;
      entry.targets = new Set();
    } else {
      rec.entries.delete(workspaceId);
    }
    return true;
  }

  /** Evicts the least recently requested workspaces that may go while more than two are held. */
  async function keepMemorySmall(justRequested?: string, protect: readonly string[] = []) {
    const rec = currentRecord();
    const tried = new Set<string>();
    try {
      while (get().hydratedWorkspaceIds.length > HYDRATED_LIMIT) {
        const candidate = get().hydratedWorkspaceIds.find((id) => {
          const entry = rec.entries.get(id);
          return (
            id !== justRequested &&
            id !== rec.activeId &&
            !protect.includes(id) &&
            !tried.has(id) &&
            (entry?.pins ?? 0) === 0 &&
            entry?.inFlight === undefined
          );
        });
        if (candidate === undefined) return;
        tried.add(candidate);
        await evictWorkspaceFromMemory(candidate, {}, true);
      }
    } catch (err) {
      set({ persistenceError: errorMessage(err) });
    }
  }

  const remote = createRemoteMerge(context, {
    entry: (id) => currentRecord().entries.get(id),
    ensureEntry: (id) => entryOf(currentRecord(), id),
    activeId: () => currentRecord().activeId,
  });

  return {
    ...remote,

    async hydrateWorkspace(workspaceId, options = {}) {
      const rec = currentRecord();
      const entry = entryOf(rec, workspaceId);
      request(entry);
      if (entry.deleted) return;
      const hydrated = get().hydratedWorkspaceIds.includes(workspaceId);
      if (!options.force && hydrated) {
        set({
          hydratedWorkspaceIds: [...without(get().hydratedWorkspaceIds, workspaceId), workspaceId],
        });
        if (entry.inFlight) await entry.inFlight.catch(() => {});
      } else if (!options.force && entry.inFlight) {
        await entry.inFlight;
      } else {
        await load(rec, workspaceId, entry);
      }
      await keepMemorySmall(workspaceId, options.protectWorkspaceIds);
    },

    evictWorkspaceFromMemory: (workspaceId, options, onlyWhenExtra) =>
      evictWorkspaceFromMemory(workspaceId, options, onlyWhenExtra),

    setActiveWorkspaceId(workspaceId) {
      const rec = currentRecord();
      rec.activeId = workspaceId;
      if (workspaceId !== null) request(entryOf(rec, workspaceId));
      void keepMemorySmall(workspaceId ?? undefined);
    },

    forgetHydratedWorkspaces() {
      // A new record: loads still running for the old one find themselves no longer valid.
      record = null;
      persistence().stopTrackingTouchedKeys();
      const empty: Record<string, unknown> = {};
      for (const c of CONTENT_COLLECTIONS) empty[c] = {};
      set({
        ...(empty as Partial<VelState>),
        selectionByTarget: {},
        erasePreviewByTarget: {},
        undoByTarget: {},
        redoByTarget: {},
        workspaceUndoById: {},
        workspaceRedoById: {},
        spatialLinks: [],
        hydratedWorkspaceIds: [],
        hydratingWorkspaceIds: [],
      });
    },

    pinWorkspace(workspaceId) {
      const rec = currentRecord();
      const entry = entryOf(rec, workspaceId);
      request(entry);
      entry.pins += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        entry.pins -= 1;
        void keepMemorySmall();
      };
    },
  };
}
