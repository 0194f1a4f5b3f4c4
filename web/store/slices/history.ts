// Undo and redo: every edit is applied through the change records and pushed
// as one entry on the stack of its surface or of its workspace; the selection
// is part of the history too.
import { workspaceIdOfTarget } from "../../core/targetId";
import { canEditSharedWorkspace } from "../../collab/model/useCollabStore";
import { allowedSelectionIds, applyChanges, invertChange } from "../applyChanges";
import { deepEqual, workspaceKeyOf } from "../guards";
import { clearStack, coalesceLayerEdit, pickSide, popEntry, pushEntry, topOf } from "../history";
import type {
  ChangeRecord,
  HistoryActions,
  HistoryData,
  HistoryEntry,
  SelectionChange,
  VelData,
} from "../types";
import { noteWorkspaceEdit } from "../snapshots";
import type { SliceContext } from "./context";
import type { WorkspaceStructure } from "./workspaceTypes";

export const INITIAL_HISTORY_DATA: HistoryData = {
  undoByTarget: {},
  redoByTarget: {},
  workspaceUndoById: {},
  workspaceRedoById: {},
};

export const canEditNow = () => canEditSharedWorkspace();

function isWorkspaceMember(state: VelData, targetId: string, workspaceId: string): boolean {
  return workspaceIdOfTarget(state.documents, targetId) === workspaceId;
}

export function createHistorySlice({ get, set, persistence }: SliceContext): HistoryActions {
  /** One counter orders the entries of all stacks. */
  let historySeq = 0;

  function commit(entry: HistoryEntry, targetId: string | null, workspaceId: string | null) {
    const state = get();
    let undoByTarget = state.undoByTarget;
    let redoByTarget = state.redoByTarget;
    let workspaceUndoById = state.workspaceUndoById;
    let workspaceRedoById = state.workspaceRedoById;
    const surfaces = new Set<string>();
    for (const change of entry.changes) {
      if ("targetId" in change && change.targetId) surfaces.add(change.targetId);
    }
    if (targetId !== null) {
      surfaces.add(targetId);
      undoByTarget = pushEntry(undoByTarget, targetId, entry);
      for (const t of surfaces) {
        redoByTarget = clearStack(redoByTarget, t);
        workspaceRedoById = clearStack(workspaceRedoById, workspaceIdOfTarget(state.documents, t));
      }
    } else if (workspaceId !== null) {
      const top = topOf(workspaceUndoById, workspaceId);
      const merged = coalesceLayerEdit(top, entry);
      workspaceUndoById = pushEntry(
        merged ? popEntry(workspaceUndoById, workspaceId) : workspaceUndoById,
        workspaceId,
        merged ?? entry,
      );
      workspaceRedoById = clearStack(workspaceRedoById, workspaceId);
      for (const t of Object.keys(redoByTarget)) {
        if (isWorkspaceMember(state, t, workspaceId)) redoByTarget = clearStack(redoByTarget, t);
      }
    }
    set({ undoByTarget, redoByTarget, workspaceUndoById, workspaceRedoById });
    if (entry.changes.some((c) => c.collection !== "selection")) {
      const id =
        workspaceId ?? (targetId !== null ? workspaceIdOfTarget(state.documents, targetId) : null);
      if (id !== null) noteWorkspaceEdit(id);
    }
  }

  function applyAndRecord(
    targetId: string,
    changes: readonly ChangeRecord[],
    workspaceId: string | null,
  ): boolean {
    if (!canEditNow()) return false;
    const kept = changes.filter(
      (c) => !("removed" in c) || c.removed.length > 0 || c.inserted.length > 0,
    );
    if (kept.length === 0) return false;
    const before = get();
    const result = applyChanges(before, targetId, kept, false, persistence());
    const { droppedLinks, touchedTargets: _t, touchedDocuments: _d, ...patch } = result;
    set(patch);
    let list = kept;
    const explicit = new Set(
      kept.flatMap((c) =>
        c.collection === "spatialLinks" ? c.removed.map((p) => p.entity.id) : [],
      ),
    );
    const dropped = droppedLinks.filter((l) => !explicit.has(l.id));
    if (dropped.length > 0) {
      const linkChange: ChangeRecord = {
        collection: "spatialLinks",
        removed: dropped.map((entity) => ({
          entity,
          index: before.spatialLinks.findIndex((l) => l.id === entity.id),
        })),
        inserted: [],
      };
      const at = kept.findIndex((c) => c.collection === "layers");
      list = at < 0 ? [...kept, linkChange] : [...kept.slice(0, at), linkChange, ...kept.slice(at)];
    }
    historySeq += 1;
    commit({ seq: historySeq, changes: list }, workspaceId === null ? targetId : null, workspaceId);
    if (kept.some((c) => c.collection !== "selection")) persistence().scheduleFlush();
    return true;
  }

  function step(direction: "undo" | "redo", targetId?: string, workspaceId?: string): boolean {
    const from = direction === "undo" ? ("undoByTarget" as const) : ("redoByTarget" as const);
    const to = direction === "undo" ? ("redoByTarget" as const) : ("undoByTarget" as const);
    const wFrom =
      direction === "undo" ? ("workspaceUndoById" as const) : ("workspaceRedoById" as const);
    const wTo =
      direction === "undo" ? ("workspaceRedoById" as const) : ("workspaceUndoById" as const);
    for (;;) {
      const state = get();
      const key = workspaceKeyOf(state, targetId, workspaceId);
      const surfaceTop = topOf(state[from], targetId);
      const workspaceTop = topOf(state[wFrom], key);
      const side = pickSide(surfaceTop, workspaceTop, direction);
      if (side === null) return false;
      const entry = (side === "surface" ? surfaceTop : workspaceTop)!;
      const stackKey = side === "surface" ? targetId! : key;
      const popped = popEntry(state[side === "surface" ? from : wFrom], stackKey);
      set(side === "surface" ? { [from]: popped } : { [wFrom]: popped });
      const only = entry.changes.length === 1 ? entry.changes[0] : undefined;
      if (only?.collection === "selection") {
        const wanted = direction === "undo" ? only.beforeIds : only.afterIds;
        const target = allowedSelectionIds(get(), only.targetId, wanted);
        if (deepEqual(target, get().selectionByTarget[only.targetId] ?? [])) continue;
      }
      const applyTarget = side === "surface" ? targetId! : key;
      const {
        droppedLinks: _l,
        touchedTargets: _t,
        touchedDocuments: _d,
        ...patch
      } = applyChanges(get(), applyTarget, entry.changes, direction === "undo", persistence());
      const after = get();
      const stacks = side === "surface" ? to : wTo;
      set({ ...patch, [stacks]: pushEntry(after[stacks], stackKey, entry) });
      persistence().scheduleFlush();
      // A workspace's structure is written by its own path, child documents included.
      const applied =
        direction === "undo" ? [...entry.changes].reverse().map(invertChange) : entry.changes;
      for (const change of applied) {
        if (change.collection !== "workspace") continue;
        const { docId, after: trashedAt } = change.childTrash ?? {};
        void get()
          .restoreWorkspaceStructure(
            change.workspaceId,
            change.after as WorkspaceStructure,
            docId !== undefined ? { docId, trashedAt: trashedAt ?? null } : undefined,
          )
          .catch(() => {});
      }
      return true;
    }
  }

  return {
    canEdit: canEditNow,

    setTargetSelection(targetId, ids, options = {}) {
      const state = get();
      const next = [...new Set(ids)];
      const current = state.selectionByTarget[targetId] ?? [];
      const previous = options.previousIds ? [...new Set(options.previousIds)] : current;
      if (deepEqual(next, current)) return;
      const allowed = allowedSelectionIds(state, targetId, next);
      const selectionByTarget = { ...state.selectionByTarget };
      if (allowed.length > 0) selectionByTarget[targetId] = allowed;
      else delete selectionByTarget[targetId];
      set({ selectionByTarget });
      if (options.recordHistory === false || previous.length === 0 || !canEditNow()) return;
      if (deepEqual(previous, next)) return;
      const change: SelectionChange = {
        collection: "selection",
        targetId,
        beforeIds: previous,
        afterIds: next,
      };
      historySeq += 1;
      commit({ seq: historySeq, changes: [change] }, targetId, null);
    },

    recordTargetEdit: (targetId, changes) => applyAndRecord(targetId, changes, null),
    recordWorkspaceEdit: (workspaceId, changes) =>
      applyAndRecord(workspaceId, changes, workspaceId),

    recordWorkspaceStructureEdit(workspaceId, before, after, childTrash) {
      if (!canEditNow()) return false;
      if (deepEqual(before, after) && (!childTrash || childTrash.before === childTrash.after))
        return false;
      historySeq += 1;
      commit(
        {
          seq: historySeq,
          changes: [{ collection: "workspace", workspaceId, before, after, childTrash }],
        },
        null,
        workspaceId,
      );
      return true;
    },

    undo: (targetId, workspaceId) => step("undo", targetId, workspaceId),
    redo: (targetId, workspaceId) => step("redo", targetId, workspaceId),
  };
}
