// The mobile reader's plain rules: when it shows, what it offers and lists,
// and which photos it takes.
import { useEffect, useState } from "react";
import type { Note } from "../core/boardContent";
import { documentIdOfTarget, parseTargetId, targetKind } from "../core/targetId";
import type { ContentMap } from "../store/types";
import type { WorkspaceDocument, WorkspaceResource } from "../workspace/model/types";
import { isMobileReader } from "../workspace/model/explorer";
import { pageListOf } from "../workspace/model/tabTargets";

export const MOBILE_READER_PANE = "mobile-reader";

const KIND_LABELS: Readonly<Record<string, string>> = {
  canvas: "画布",
  companion: "笔记",
  pdf: "PDF",
  docx: "DOCX",
  image: "图片",
  video: "视频",
  blockdoc: "块文档",
  web: "网页",
};

/** The resources the reader offers: every one but web pages, as "kind · label". */
export function readerResources(
  resources: readonly WorkspaceResource[],
): { readonly resource: WorkspaceResource; readonly label: string }[] {
  return resources
    .filter((r) => r.kind !== "web")
    .map((r) => ({ resource: r, label: `${KIND_LABELS[r.kind] ?? r.kind} · ${r.label}` }));
}

/** Every note on the drawing surfaces of the given documents, newest first. */
export function readerNotes(notesByTarget: ContentMap, documentIds: ReadonlySet<string>): Note[] {
  const notes: Note[] = [];
  for (const [key, items] of Object.entries(notesByTarget)) {
    const target = parseTargetId(key);
    if (!target || targetKind(target) === "doc" || !documentIds.has(documentIdOfTarget(target)))
      continue;
    for (const item of items) {
      const note = item as unknown as Note;
      if (typeof note.content === "string" && note.content.trim()) notes.push(note);
    }
  }
  const stamp = (n: Note) => (Number.isFinite(n.updatedAt) ? n.updatedAt : n.createdAt);
  return notes.sort((a, b) => stamp(b) - stamp(a));
}

export const RESOURCE_MISSING = "关联资料不可用";

/** The camera that shows the bounds centred in a view, no closer than 1:1. */
export function cameraOnBounds(
  bounds: {
    readonly x: number;
    readonly y: number;
    readonly width: number;
    readonly height: number;
  },
  view: { readonly width: number; readonly height: number },
): { x: number; y: number; zoom: number } {
  const margin = 24;
  const fit = Math.min(
    (view.width - 2 * margin) / Math.max(bounds.width, 1),
    (view.height - 2 * margin) / Math.max(bounds.height, 1),
  );
  const zoom = Math.max(0.05, Math.min(1, fit));
  return {
    x: view.width / 2 - (bounds.x + bounds.width / 2) * zoom,
    y: view.height / 2 - (bounds.y + bounds.height / 2) * zoom,
    zoom,
  };
}

/**
 * The page a reference to a PDF names, as a position in the reader's page list:
 * its number, else the place of its page id, else the first page.
 */
export function referencedPage(
  ref: { readonly pageNumber?: number; readonly pageId?: number },
  doc: WorkspaceDocument | undefined,
): number {
  const n = ref.pageNumber;
  if (typeof n === "number" && Number.isSafeInteger(n) && n > 0) return n;
  if (doc && ref.pageId !== undefined) {
    const at = pageListOf(doc).findIndex((e) => e.id === ref.pageId);
    if (at >= 0) return at + 1;
  }
  return 1;
}

export const INVALID_PHOTO = "请选择有效的照片";

/** Only a non-empty image is a photo. */
export function photoProblem(file: File): string | null {
  return file.size > 0 && file.type.startsWith("image/") ? null : INVALID_PHOTO;
}

/**
 * Whether the window shows the reader: the page's `mobile` flag, else its
 * width, read again on every resize and history step. Switching to the
 * desktop holds until the page is reloaded.
 */
export function useMobileMode(win: Window = window): {
  readonly isMobileMode: boolean;
  readonly dismiss: () => void;
} {
  const [mobile, setMobile] = useState(() => isMobileReader(win.location.search, win.innerWidth));
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    const update = () => setMobile(isMobileReader(win.location.search, win.innerWidth));
    win.addEventListener("resize", update);
    win.addEventListener("popstate", update);
    return () => {
      win.removeEventListener("resize", update);
      win.removeEventListener("popstate", update);
    };
  }, [win]);
  return { isMobileMode: mobile && !dismissed, dismiss: () => setDismissed(true) };
}
