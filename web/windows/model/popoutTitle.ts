// The name a popped-out tab goes by: in its window's title and header, and
// in the main window's recall entries.
import type { DockTab, DockTabKind } from "../../workspace/model/types";

const KIND_TITLES: Readonly<Record<DockTabKind, string>> = {
  pdf: "PDF",
  docx: "DOCX",
  "companion-notes": "随页笔记",
  canvas: "全局画布",
  video: "视频",
  image: "图片",
  web: "网页",
  blockdoc: "块文档",
};

export function popoutTitleOf(tab: DockTab, resourceLabel?: string): string {
  if (tab.kind === "companion-notes") return KIND_TITLES["companion-notes"];
  return resourceLabel || tab.title || KIND_TITLES[tab.kind];
}

export const popoutDocumentTitle = (label: string) => `${label} · Velto`;
