// Names the workspace view shows for resources, tabs and pane positions.
import { COMPANION_LABEL, PRIMARY_CANVAS_LABEL, stripDocumentExtension } from "./resources";
import type { DockPreset, DockTab, WorkspaceDocument, WorkspaceResource } from "./types";

const TYPE_LABELS: Readonly<Record<string, string>> = {
  pdf: "PDF",
  pptx: "PPTX",
  docx: "DOCX",
  canvas: "全局画布",
  companion: "随页笔记",
  blockdoc: "块文档",
  video: "视频",
  image: "图片",
  web: "网页",
};

/** By `sourceType`, else `kind`. */
export function resourceTypeLabel(
  resource: Pick<WorkspaceResource, "kind" | "sourceType">,
): string {
  return (
    (resource.sourceType && TYPE_LABELS[resource.sourceType]) ||
    TYPE_LABELS[resource.kind] ||
    resource.kind
  );
}

const POSITION_LABELS: Readonly<Record<DockPreset, readonly string[]>> = {
  single: ["全"],
  "split-2": ["左", "右"],
  "t-3": ["左上", "左下", "右"],
  "cols-3": ["左", "中", "右"],
  "grid-2x2": ["左上", "左下", "右上", "右下"],
};

/** The label of the group at `index` (tree order): by the preset, else its number from 1. */
export function panePositionLabel(preset: DockPreset | undefined, index: number): string {
  return (preset && POSITION_LABELS[preset][index]) || String(index + 1);
}

/** A tab's title: "随页笔记" for notes; the resource's label, or its document's title without
 * extension while the tab's own title is that label; "全局画布" without a resource. */
export function dockTabTitle(
  tab: DockTab,
  resource: WorkspaceResource | undefined,
  documents: readonly WorkspaceDocument[],
): string {
  if (tab.kind === "companion-notes") return COMPANION_LABEL;
  if (!resource) return PRIMARY_CANVAS_LABEL;
  if (tab.title === undefined || tab.title === resource.label) {
    const doc = resource.docId ? documents.find((d) => d.id === resource.docId) : undefined;
    if (doc?.title) return stripDocumentExtension(doc.title);
  }
  return resource.label;
}
