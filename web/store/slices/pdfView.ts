// The PDF reader's actions on the store: page-list edits as undoable changes
// of the document's workspace, the active reader's page count and jumps, the
// companion notes' state and the meaning of a drag on a page.
import { isRecord, isSafeInteger } from "../../core/guards";
import { isValidPaper, PAPER_PATTERNS } from "../../core/paper";
import { workspaceIdOfDocument } from "../../core/targetId";
import { buildPageList } from "../../pdf/model/pageList";
import { deepEqual, documentOf } from "../guards";
import type { PdfPagesChange, PdfPagesState } from "../types";
import type { SliceContext } from "./context";
import { canEditNow } from "./history";
import type { PdfViewActions, PdfViewData, StoredClip } from "./pdfViewTypes";

export const INITIAL_PDF_VIEW_DATA: PdfViewData = {
  pdfLinkMode: "clip",
  scratchpadOpen: false,
};

const PATTERNS: readonly string[] = PAPER_PATTERNS;

/** The stored form of a note-page list, or null when an entry could not be stored. */
function validVirtualPages(pages: readonly unknown[], pageCount: number): unknown[] | null {
  const seen = new Set<number>();
  for (const page of pages) {
    if (!isRecord(page) || !isSafeInteger(page.id) || page.id <= pageCount) return null;
    if (seen.has(page.id)) return null;
    if (!isSafeInteger(page.afterPage) || page.afterPage < 0) return null;
    if (typeof page.paper !== "string" || !PATTERNS.includes(page.paper)) return null;
    if (page.paperConfig !== undefined && !isValidPaper(page.paperConfig)) return null;
    seen.add(page.id);
  }
  return [...pages];
}

/** Ascending distinct PDF pages of 1..pageCount, or null when one lies outside. */
function validHiddenPages(pages: readonly unknown[], pageCount: number): number[] | null {
  const out = new Set<number>();
  for (const page of pages) {
    if (!isSafeInteger(page) || page < 1 || page > pageCount) return null;
    out.add(page);
  }
  return [...out].sort((a, b) => a - b);
}

const wholeCount = (count: unknown) =>
  typeof count === "number" && Number.isFinite(count) && count > 0 ? Math.trunc(count) : 0;

export function createPdfViewSlice({ get, set, persistence }: SliceContext): PdfViewActions {
  return {
    updatePdfPages(docId, { virtualPages, hiddenPages }) {
      if (!canEditNow()) return false;
      const state = get();
      const doc = documentOf(state, docId);
      if (!doc || doc.kind !== "pdf" || doc.trashedAt != null) return false;
      // An import stores 0 until the reader reported the count; ids are judged against it.
      const pageCount = doc.pageCount;
      if (!isSafeInteger(pageCount) || pageCount < 1) return false;
      if (!Array.isArray(virtualPages) || !Array.isArray(hiddenPages)) return false;
      const nextVirtual = validVirtualPages(virtualPages, pageCount);
      const nextHidden = validHiddenPages(hiddenPages, pageCount);
      if (!nextVirtual || !nextHidden) return false;
      const before: PdfPagesState = {
        virtualPages: doc.virtualPages ?? [],
        hiddenPages: doc.hiddenPages ?? [],
      };
      const after: PdfPagesState = { virtualPages: nextVirtual, hiddenPages: nextHidden };
      if (deepEqual(before, after)) return false;
      if (buildPageList(pageCount, nextVirtual, nextHidden).length === 0) return false;
      const change: PdfPagesChange = { collection: "pdfPages", docId, before, after };
      return get().recordWorkspaceEdit(workspaceIdOfDocument(state.documents, docId), [change]);
    },

    setPdfPageCount(count) {
      const pdfPageCount = wholeCount(count);
      const state = get();
      const clamp = (page: number) => (pdfPageCount > 0 ? Math.min(pdfPageCount, page) : page);
      const jump = state.pdfJumpRequest;
      const jumpForActive =
        jump !== null && (jump.docId === undefined || jump.docId === state.activePdfDocId);
      set({
        pdfPageCount,
        pdfCurrentPage: clamp(state.pdfCurrentPage),
        pdfJumpRequest: jump && jumpForActive ? { ...jump, page: clamp(jump.page) } : jump,
      });
    },

    clearPdfJumpRequest(nonce) {
      const jump = get().pdfJumpRequest;
      if (jump && (nonce === undefined || jump.nonce === nonce)) set({ pdfJumpRequest: null });
    },

    setScratchpadOpen(open) {
      if (get().scratchpadOpen !== (open === true)) set({ scratchpadOpen: open === true });
    },

    setScratchpadPinnedPageId(pageId) {
      const next = isSafeInteger(pageId) && pageId > 0 ? pageId : null;
      if (get().scratchpadPinnedPageId !== next) set({ scratchpadPinnedPageId: next });
    },

    setPdfLinkMode(mode) {
      if ((mode === "clip" || mode === "link") && get().pdfLinkMode !== mode) {
        set({ pdfLinkMode: mode });
      }
    },

    upgradeStoredClipImage(stored: StoredClip, imageDataUrl: string) {
      if (!canEditNow()) return false;
      const targetId = stored.targetId;
      if (typeof targetId !== "string" || !imageDataUrl.startsWith("data:image/")) return false;
      // A clip the store holds is upgraded in place by updateClipCard.
      if ((get().clipsByTarget[targetId] ?? []).some((c) => c.id === stored.id)) return false;
      const upgraded = { ...stored, imageDataUrl };
      persistence().recordContent("clipsByTarget", targetId, [stored], [upgraded]);
      persistence().scheduleFlush();
      return true;
    },
  };
}
