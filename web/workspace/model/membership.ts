// Which documents and surfaces belong to a workspace.
import { documentIdOfTarget } from "../../core/targetId";
import { canvasTargetOf, isSourceResource, resourceDocumentId } from "./resources";
import type { WorkspaceConfig, WorkspaceDocument } from "./types";

const CANVAS_SURFACE = /^(board|workspace-canvas|pdf-scratch-doc):/;
const DOCUMENT_ANCHOR = "doc:";

/** A workspace root is a document without a parent workspace. */
export function isWorkspaceRoot(doc: Pick<WorkspaceDocument, "parentWorkspaceId">): boolean {
  return !doc.parentWorkspaceId;
}

/** The workspace id and its child documents' ids. */
export function workspaceDocumentIds(
  workspaceId: string,
  documents: readonly WorkspaceDocument[],
): string[] {
  const ids = new Set<string>([workspaceId]);
  for (const doc of documents) if (doc.parentWorkspaceId === workspaceId) ids.add(doc.id);
  return [...ids];
}

export function isTargetInWorkspace(
  targetId: string,
  workspaceId: string,
  documentIds: Iterable<string>,
): boolean {
  if (targetId.startsWith("workspace-canvas:")) {
    return targetId.startsWith(`workspace-canvas:${workspaceId}:`);
  }
  const owner = documentIdOfTarget(targetId);
  for (const id of documentIds) if (id === owner) return true;
  return false;
}

export interface WorkspaceItemRef {
  readonly targetId?: string;
  readonly resourceId?: string;
}

/** Whether an item or link anchor still has a place in the configuration. */
export function workspaceTargetFilter(
  config: Pick<WorkspaceConfig, "resources">,
): (item: WorkspaceItemRef) => boolean {
  const resourceIds = new Set(config.resources.map((r) => r.id));
  const canvasTargets = new Set(
    config.resources.map(canvasTargetOf).filter((t) => t !== undefined),
  );
  const sourceDocs = new Set(config.resources.filter(isSourceResource).map(resourceDocumentId));
  return (item) => {
    if (item.resourceId !== undefined) return resourceIds.has(item.resourceId);
    const target = item.targetId;
    if (target === undefined) return false;
    if (target.startsWith(DOCUMENT_ANCHOR)) return true;
    if (CANVAS_SURFACE.test(target)) return canvasTargets.has(target);
    return sourceDocs.has(documentIdOfTarget(target));
  };
}
