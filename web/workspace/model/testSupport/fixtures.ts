// Small library records and dock trees for the workspace model's tests.
import type { DockGroup, DockNode, DockTab, WorkspaceDocument } from "../types";

export const SHA = "a".repeat(64);

export function doc(id: string, fields: Partial<WorkspaceDocument> = {}): WorkspaceDocument {
  return {
    id,
    kind: "pdf",
    title: `${id}.pdf`,
    createdAt: 1,
    trashedAt: null,
    pageCount: 10,
    ...fields,
  };
}

export function board(id: string, fields: Partial<WorkspaceDocument> = {}): WorkspaceDocument {
  return doc(id, { kind: "board", title: id, pageCount: 1, ...fields });
}

export function child(id: string, workspaceId: string, fields: Partial<WorkspaceDocument> = {}) {
  return doc(id, { parentWorkspaceId: workspaceId, ...fields });
}

export const tab = (id: string, fields: Partial<DockTab> = {}): DockTab => ({
  id,
  kind: "canvas",
  canvasId: id,
  ...fields,
});

export const group = (
  id: string,
  tabs: DockTab[] = [],
  activeTabId = tabs[0]?.id ?? null,
): DockGroup => ({
  type: "group",
  id,
  tabs,
  activeTabId,
});

export const split = (
  id: string,
  children: DockNode[],
  sizes = children.map(() => 100 / children.length),
  direction: "horizontal" | "vertical" = "horizontal",
): DockNode => ({ type: "split", id, direction, children, sizes });
