// The PDF reader's view state and actions: the page-list edits of a document,
// the page count of the active reader, jump requests, the companion notes'
// open and pinned state, and what a drag on a page means (clip or link).

export type PdfLinkMode = "clip" | "link";

/** A stored clip row as the store reads it. */
export interface StoredClip {
  readonly id: string;
  readonly targetId?: string;
  readonly [field: string]: unknown;
}

export interface PdfPagesPatch {
  readonly virtualPages: readonly unknown[];
  readonly hiddenPages: readonly number[];
}

export interface PdfViewData {
  readonly pdfLinkMode: PdfLinkMode;
  readonly scratchpadOpen: boolean;
}

export interface PdfViewActions {
  /** False without edit permission, for a non-PDF or unmeasured document, when nothing changes or no page would be left. */
  updatePdfPages(docId: string, pages: PdfPagesPatch): boolean;
  setPdfPageCount(count: number): void;
  clearPdfJumpRequest(nonce?: number): void;
  setScratchpadOpen(open: boolean): void;
  setScratchpadPinnedPageId(pageId: number | null): void;
  setPdfLinkMode(mode: PdfLinkMode): void;
  /**
   * A sharper image for a clip that only the database holds: written through
   * the store's pipeline (and so queued for sync) when the stored row is still
   * `stored`. False when refused.
   */
  upgradeStoredClipImage(stored: StoredClip, imageDataUrl: string): boolean;
}

export type PdfViewSlices = PdfViewData & PdfViewActions;
