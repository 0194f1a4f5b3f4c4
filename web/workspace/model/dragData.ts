// Drag data of the dock and the explorer. It may come from another window or
// another program, so it is read field by field: a wrong shape, another
// workspace or an id this workspace does not hold is no payload at all.
import { findDockGroup } from "./dockTree";
import type { DockNode, ResourceGroup, WorkspaceResource } from "./types";

export const DOCK_TAB_MIME = "application/x-velto-dock-tab";
export const RESOURCE_MIME = "application/x-velto-resource";
export const FOLDER_MIME = "application/x-velto-workspace-folder";

export interface DockTabDrag {
  readonly workspaceId: string;
  readonly groupId: string;
  readonly tabId: string;
  readonly title: string;
}

export interface ResourceDrag {
  readonly workspaceId: string;
  readonly resourceId: string;
}

export interface FolderDrag {
  readonly workspaceId: string;
  readonly groupId: string;
}

/** What the checks read of the workspace a drop lands in. */
export interface DropScope {
  readonly workspaceId: string;
  readonly dockRoot?: DockNode;
  readonly resources: readonly WorkspaceResource[];
  readonly groups?: readonly ResourceGroup[];
}

function record(value: unknown): Record<string, unknown> | undefined {
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

export function readDockTabDrag(raw: unknown, scope: DropScope): DockTabDrag | undefined {
  const r = record(raw);
  const workspaceId = text(r?.workspaceId);
  const groupId = text(r?.groupId);
  const tabId = text(r?.tabId);
  if (!r || workspaceId !== scope.workspaceId || !groupId || !tabId) return undefined;
  const group = scope.dockRoot ? findDockGroup(scope.dockRoot, groupId) : undefined;
  const tab = group?.tabs.find((t) => t.id === tabId);
  if (!tab) return undefined;
  return { workspaceId, groupId, tabId, title: typeof r.title === "string" ? r.title : "" };
}

export function readResourceDrag(raw: unknown, scope: DropScope): ResourceDrag | undefined {
  const r = record(raw);
  const workspaceId = text(r?.workspaceId);
  const resourceId = text(r?.resourceId);
  if (workspaceId !== scope.workspaceId || !resourceId) return undefined;
  return scope.resources.some((res) => res.id === resourceId)
    ? { workspaceId, resourceId }
    : undefined;
}

export function readFolderDrag(raw: unknown, scope: DropScope): FolderDrag | undefined {
  const r = record(raw);
  const workspaceId = text(r?.workspaceId);
  const groupId = text(r?.groupId);
  if (workspaceId !== scope.workspaceId || !groupId) return undefined;
  return (scope.groups ?? []).some((g) => g.id === groupId) ? { workspaceId, groupId } : undefined;
}

/** Whether `groupId` is `folderId` or lies inside it. */
export function isFolderWithin(
  groups: readonly ResourceGroup[],
  groupId: string | null,
  folderId: string,
): boolean {
  const seen = new Set<string>();
  let current = groupId;
  while (current && !seen.has(current)) {
    if (current === folderId) return true;
    seen.add(current);
    current = groups.find((g) => g.id === current)?.parentId ?? null;
  }
  return false;
}
