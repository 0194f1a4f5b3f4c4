// The small rules behind a workspace's chrome: the page a companion tab
// shows and pins, the top bar's page well, and the AI-edit notice.
import { isSafeInteger } from "../../core/guards";
import { pageListOf } from "./tabTargets";
import type { DockTab, WorkspaceDocument } from "./types";

const isPositive = (v: unknown): v is number => isSafeInteger(v) && v > 0;

export interface CompanionPin {
  /** The page the header names. */
  readonly pageNumber: number;
  readonly pinned: boolean;
  /** What a toggle pins: null unpins, else the page id at the current position. */
  readonly toggleTo: number | null;
}

/** A reader's position in a document: the one reported, else where it was read last, else 1. */
export function documentPage(doc: WorkspaceDocument | undefined, current: number | undefined) {
  const reading = (doc?.readingState as { page?: unknown } | undefined)?.page;
  return isPositive(current) ? current : isPositive(reading) ? reading : 1;
}

/**
 * The pin header of a companion tab. `current` is the reader's position in the
 * document when one is known; a pinned tab names where its page sits now.
 */
export function companionPin(
  tab: DockTab,
  doc: WorkspaceDocument | undefined,
  current: number | undefined,
): CompanionPin {
  const page = documentPage(doc, current);
  const list = doc ? pageListOf(doc) : [];
  const pinned = tab.followMode === "pinned";
  if (pinned) {
    const index = isPositive(tab.pinnedPage) ? list.findIndex((p) => p.id === tab.pinnedPage) : -1;
    const pageNumber =
      index >= 0
        ? index + 1
        : isPositive(tab.pinnedPageNumber)
          ? tab.pinnedPageNumber
          : isPositive(tab.pinnedPage)
            ? tab.pinnedPage
            : page;
    return { pageNumber, pinned, toggleTo: null };
  }
  return { pageNumber: page, pinned, toggleTo: list[page - 1]?.id ?? page };
}

export interface PageWell {
  /** The page as shown: 0 while there are no pages. */
  readonly page: number;
  readonly count: number;
  readonly label: string;
  readonly previousDisabled: boolean;
  readonly nextDisabled: boolean;
}

export function pageWell(page: number, count: number): PageWell {
  const pages = isSafeInteger(count) && count > 0 ? count : 0;
  const shown = pages === 0 ? 0 : isSafeInteger(page) ? page : 1;
  return {
    page: shown,
    count: pages,
    label: `第 ${shown} 页，共 ${pages} 页`,
    previousDisabled: shown <= 1,
    nextDisabled: shown >= pages,
  };
}

/** Where a step of the page well goes: always a page of the document. */
export function clampPage(page: number, count: number): number {
  return Math.max(1, Math.min(Math.max(1, count), Math.trunc(page)));
}

export interface AiBatchNoticeLike {
  readonly count: number;
  readonly documentId?: string;
  readonly undo?: { readonly status: string; readonly message?: string };
}

export interface AiBatchPillState {
  readonly text: string;
  readonly pending: boolean;
  /** The undo button is gone once the undo went through. */
  readonly undoShown: boolean;
  readonly undone: boolean;
}

/** The AI-edit pill of a workspace, or null when its notice is not about this workspace. */
export function aiBatchPill(
  notice: AiBatchNoticeLike | null | undefined,
  documentIds: ReadonlySet<string>,
): AiBatchPillState | null {
  if (!notice || !(notice.count > 0)) return null;
  if (notice.documentId === undefined || !documentIds.has(notice.documentId)) return null;
  const status = notice.undo?.status;
  const pending = status === "pending";
  const text =
    notice.undo && !pending && notice.undo.message
      ? notice.undo.message
      : `AI 已完成 ${notice.count} 项编辑`;
  return { text, pending, undoShown: status !== "success", undone: status === "success" };
}
