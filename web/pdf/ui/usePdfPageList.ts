// The reader's page list and its edits: note pages inserted, re-papered and
// deleted, PDF pages hidden. A document in the library keeps its list in the
// store (and so in the store's undo); a loose document keeps it in the pane,
// with an undo of the pane's own.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { workspaceIdOfDocument, pdfPageTarget } from "../../core/targetId";
import type { Paper } from "../../core/paper";
import { CONTENT_COLLECTIONS } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import { buildPageList, type VirtualPage } from "../model/pageList";
import {
  changeNotePaper,
  deletePages,
  insertNotePage,
  nextNotePageId,
  usedPageIds,
  type PageListChange,
} from "../model/pageEdits";
import type { PdfPageOps } from "./pdfWorkspaceTypes";
import { useLatest } from "./useLatest";

const TOAST_MS = 4000;
const NO_PAGES: readonly VirtualPage[] = [];
const NO_NUMBERS: readonly number[] = [];

export interface Toast {
  readonly text: string;
  readonly undo?: () => void;
  readonly id: number;
}

interface Step {
  readonly before: PageListChange;
  readonly after: PageListChange;
}

export const isTextField = (el: EventTarget | null) =>
  el instanceof Element &&
  el.closest("input, textarea, select, button, a, [contenteditable]") !== null;

interface PageListOptions {
  readonly docId: string;
  readonly pageCount: number;
  readonly readOnly: boolean;
  readonly focused: boolean;
  readonly organizerOpen: boolean;
  readonly virtualPages?: readonly VirtualPage[];
  readonly hiddenPages?: readonly number[];
  readonly onVirtualPagesChange?: (pages: readonly VirtualPage[]) => void;
  readonly registerPageOps?: (ops: PdfPageOps | null) => void;
  /** The index of the current page: a note page goes in after it. */
  readonly currentIndex: number;
}

export function usePdfPageList(options: PageListOptions) {
  const { docId, pageCount, readOnly, focused, organizerOpen, currentIndex } = options;
  const doc = useVelStore((s) => s.documents.find((d) => d.id === docId));
  const inLibrary = doc !== undefined;

  const [localHidden, setLocalHidden] = useState<readonly number[]>(options.hiddenPages ?? []);
  const storedVirtual = doc?.virtualPages as readonly VirtualPage[] | undefined;
  const storedHidden = doc?.hiddenPages as readonly number[] | undefined;
  const virtualPages = options.virtualPages ?? storedVirtual ?? NO_PAGES;
  const hiddenPages = inLibrary ? (storedHidden ?? NO_NUMBERS) : localHidden;
  const entries = useMemo(
    () => buildPageList(pageCount, virtualPages, hiddenPages),
    [pageCount, virtualPages, hiddenPages],
  );

  const [toast, setToast] = useState<Toast | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showToast = useCallback((text: string, undo?: () => void) => {
    clearTimeout(toastTimer.current);
    setToast({ text, ...(undo ? { undo } : {}), id: Date.now() });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const paneUndo = useRef<Step[]>([]);
  const paneRedo = useRef<Step[]>([]);
  const lastInserted = useRef(0);
  /** The note page inserted last, for the reader to scroll to once it is laid out. */
  const insertedIdRef = useRef<number | null>(null);
  const onVirtualPagesChange = useLatest(options.onVirtualPagesChange);
  const stateRef = useLatest({ pageCount, virtualPages, hiddenPages });
  const workspaceId = workspaceIdOfDocument(useVelStore.getState().documents, docId);
  const currentRef = useLatest(currentIndex);
  const currentEntry = entries[Math.min(currentIndex, entries.length - 1)];
  // Read when undoing, so the edit callbacks (and the frames given them) stay
  // the same while the current page changes.
  const currentTargetRef = useLatest(pdfPageTarget(docId, currentEntry?.id ?? 1));

  const setLocal = useCallback(
    (change: PageListChange) => {
      setLocalHidden(change.hiddenPages);
      onVirtualPagesChange.current?.(change.virtualPages);
    },
    [onVirtualPagesChange],
  );
  const step = useCallback(
    (from: Step[], to: Step[], side: keyof Step) => {
      const taken = from.pop();
      if (!taken) return false;
      to.push(taken);
      setLocal(taken[side]);
      return true;
    },
    [setLocal],
  );
  const undoPages = useCallback(() => {
    if (inLibrary) return useVelStore.getState().undo(currentTargetRef.current, workspaceId);
    return step(paneUndo.current, paneRedo.current, "before");
  }, [inLibrary, currentTargetRef, workspaceId, step]);
  const redoPages = useCallback(() => {
    if (inLibrary) return useVelStore.getState().redo(currentTargetRef.current, workspaceId);
    return step(paneRedo.current, paneUndo.current, "after");
  }, [inLibrary, currentTargetRef, workspaceId, step]);

  const apply = useCallback(
    (change: PageListChange, notice: string | null) => {
      if (readOnly || !useVelStore.getState().canEdit()) return false;
      if (buildPageList(pageCount, change.virtualPages, change.hiddenPages).length === 0)
        return false;
      if (inLibrary) {
        if (!useVelStore.getState().updatePdfPages(docId, change)) return false;
      } else {
        const before = {
          virtualPages: [...stateRef.current.virtualPages],
          hiddenPages: [...stateRef.current.hiddenPages],
        };
        paneUndo.current.push({ before, after: change });
        paneRedo.current = [];
        setLocal(change);
      }
      if (notice) showToast(notice, () => void undoPages());
      return true;
    },
    [readOnly, pageCount, inLibrary, showToast, docId, stateRef, setLocal, undoPages],
  );

  const insertNote = useCallback(
    (pattern: string, paperConfig?: Paper, after?: number) => {
      const s = stateRef.current;
      const store = useVelStore.getState();
      const targets: string[] = [];
      for (const c of CONTENT_COLLECTIONS) targets.push(...Object.keys(store[c]));
      const linkEnds = store.spatialLinks.flatMap((l) => [l.from.targetId, l.to.targetId]);
      const id = nextNotePageId(
        s.pageCount,
        s.virtualPages,
        usedPageIds(docId, targets, linkEnds),
        lastInserted.current,
      );
      const { change, position } = insertNotePage(
        s,
        pattern,
        paperConfig,
        after ?? currentRef.current + 1,
        id,
      );
      if (!apply(change, `已在第 ${position} 页后插入笔记页`)) return false;
      lastInserted.current = id;
      insertedIdRef.current = id;
      return true;
    },
    [stateRef, docId, currentRef, apply],
  );
  const removePages = useCallback(
    (ids: readonly number[]) => {
      const result = deletePages(stateRef.current, ids);
      return result ? apply(result.change, `已删除 ${result.count} 页`) : false;
    },
    [apply, stateRef],
  );
  const changePaper = useCallback(
    (id: number, paper: Paper) => {
      const change = changeNotePaper(stateRef.current, id, paper);
      return change ? apply(change, null) : false;
    },
    [apply, stateRef],
  );
  const registerPageOps = options.registerPageOps;
  useEffect(() => {
    registerPageOps?.({ insertNotePage: insertNote });
    return () => registerPageOps?.(null);
  }, [registerPageOps, insertNote]);

  // A loose document's edits are undone from the keyboard here; the store's
  // own undo covers documents in the library.
  useEffect(() => {
    if (inLibrary || readOnly || !focused || organizerOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || isTextField(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === "z" && !e.shiftKey) {
        if (undoPages()) e.preventDefault();
      } else if (key === "y" || (key === "z" && e.shiftKey)) {
        if (redoPages()) e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [inLibrary, readOnly, focused, organizerOpen, undoPages, redoPages]);

  return {
    doc,
    inLibrary,
    entries,
    insertedIdRef,
    toast,
    dismissToast: () => setToast(null),
    insertNote,
    removePages,
    changePaper,
    undoPages,
    redoPages,
  };
}
