// Which room operations may touch a workspace: the workspace's document set,
// spatial-link membership and the content rules of the room bridge.
import { documentIdOfTarget } from "../../core/targetId";
import type { VeltoDB } from "../../db/schema";
import { isRecord, type SyncOp, type Value } from "../../sync/model/ops";
import { CONTENT_TABLES } from "../../sync/model/scope";

export const CONTENT_COLLECTIONS: ReadonlySet<string> = new Set(CONTENT_TABLES);

export interface RoomOpCheck {
  readonly previousTarget?: string;
  readonly target?: string;
}

const text = (value: unknown): value is string => typeof value === "string";
const isTrashed = (doc: Value | undefined) => doc?.trashedAt != null && doc.trashedAt !== false;

/** The workspace, its untrashed children and the untrashed documents its resources name. */
export async function workspaceDocumentSet(
  db: VeltoDB,
  workspaceId: string,
): Promise<Set<string> | null> {
  const workspace = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!workspace || isTrashed(workspace)) return null;
  const set = new Set([workspaceId]);
  const children = (await db.documents
    .where("parentWorkspaceId")
    .equals(workspaceId)
    .toArray()) as Value[];
  for (const child of children) if (!isTrashed(child)) set.add(String(child.id));
  const resources =
    isRecord(workspace.workspace) && Array.isArray(workspace.workspace.resources)
      ? workspace.workspace.resources.filter(isRecord)
      : [];
  const named = resources.map((r) => r.docId).filter(text);
  const rows = (await db.documents.bulkGet(named)) as Array<Value | undefined>;
  for (const row of rows) if (row && !isTrashed(row)) set.add(String(row.id));
  return set;
}

function endpointDocuments(endpoint: unknown): string[] | null {
  if (!isRecord(endpoint) || !text(endpoint.docId) || !text(endpoint.targetId)) return null;
  if (endpoint.kind === "document") {
    if (!endpoint.docId || endpoint.targetId !== `doc:${endpoint.docId}`) return null;
    return [endpoint.docId];
  }
  return [endpoint.docId, documentIdOfTarget(endpoint.targetId)];
}

/** The documents a spatial link names, or null when it does not belong to the workspace. */
export function linkDocuments(link: unknown, workspaceId: string): string[] | null {
  if (!isRecord(link) || link.workspaceId !== workspaceId) return null;
  const from = endpointDocuments(link.from);
  const to = endpointDocuments(link.to);
  return from && to ? [...from, ...to] : null;
}

const ownerOfContent = (row: Value | undefined) =>
  row && text(row.targetId) ? documentIdOfTarget(row.targetId) : undefined;

/** Null when the operation is refused; otherwise the targets it leaves and reaches. */
export async function validateRoomOp(
  db: VeltoDB,
  workspaceId: string,
  op: SyncOp,
  documentSet?: ReadonlySet<string>,
): Promise<RoomOpCheck | null> {
  if (!isRecord(op) || !text(op.opId) || !text(op.documentId) || !text(op.entityId)) return null;
  if (typeof op.timestamp !== "number" || !Number.isFinite(op.timestamp)) return null;
  if (op.action !== "put" && op.action !== "delete" && op.action !== "patch") return null;
  const value = isRecord(op.value) ? op.value : undefined;
  if (op.action === "put" && value?.id !== op.entityId) return null;
  if (op.action === "patch") {
    if (op.collection !== "strokes" || value?.id !== op.entityId || !text(value.targetId))
      return null;
  }
  if (op.collection === "pageFrames" && op.action === "put" && !(text(value?.docId) && value.docId))
    return null;
  const extra: string[] = [];
  if (op.collection === "spatialLinks") {
    if (op.documentId !== workspaceId) return null;
    if (op.action === "put") {
      const docs = linkDocuments(value, workspaceId);
      if (!docs) return null;
      extra.push(...docs);
    }
  }
  const set = documentSet ?? (await workspaceDocumentSet(db, workspaceId));
  if (!set || !set.has(op.documentId)) return null;
  if (extra.some((id) => !set.has(id))) return null;

  if (op.collection === "documents") {
    if (op.entityId !== op.documentId) return null;
    if (op.action === "delete") return op.entityId === workspaceId ? null : {};
    if (op.action !== "put") return null;
    if (op.entityId === workspaceId)
      return isTrashed(value) || value?.parentWorkspaceId ? null : {};
    const parent = value?.parentWorkspaceId;
    return parent == null || parent === "" || parent === workspaceId ? {} : null;
  }
  if (op.collection === "spatialLinks") {
    const existing = (await db.spatialLinks.get(op.entityId)) as Value | undefined;
    if (existing && !linkDocuments(existing, workspaceId)) return null;
    return {};
  }
  if (!CONTENT_COLLECTIONS.has(op.collection)) return null;
  const existing = (await db.table(op.collection).get(op.entityId)) as Value | undefined;
  const previousTarget = existing && text(existing.targetId) ? existing.targetId : undefined;
  if (existing && ownerOfContent(existing) !== op.documentId) return null;
  if (op.action === "delete") return previousTarget ? { previousTarget } : {};
  if (op.action === "patch") {
    if (!existing || previousTarget !== value!.targetId) return null;
    return { previousTarget, target: previousTarget };
  }
  if (!text(value!.targetId) || documentIdOfTarget(value!.targetId) !== op.documentId) return null;
  return { ...(previousTarget ? { previousTarget } : {}), target: value!.targetId };
}
