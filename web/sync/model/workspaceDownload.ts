// A workspace whose content this device never held (it only knows its
// metadata from a bootstrap) is fetched when it is opened: the server's
// operations of its documents up to the scope's cursor, applied like a pull.
import type { VeltoDB } from "../../db/schema";
import { isRecord, type Value } from "./ops";
import { pullFromCursor, type PullContext } from "./pull";
import {
  emptyWorkspaceSyncState,
  readWorkspaceSyncState,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";

export type WorkspaceDownloadState = "ready" | "cached" | "required";

async function documentsOf(db: VeltoDB, workspaceId: string): Promise<Value[]> {
  const all = (await db.documents.toArray()) as Value[];
  return all.filter((d) => d.id === workspaceId || d.parentWorkspaceId === workspaceId);
}

export async function workspaceDownloadState(
  db: VeltoDB,
  scope: string,
  workspaceId: string,
): Promise<WorkspaceDownloadState> {
  const row = await readWorkspaceSyncState(db, scope);
  const root = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!row || !row.metadataBootstrapped || !isRecord(root) || root.syncState === "local-only")
    return "ready";
  if (workspaceId in row.remoteHydratedWorkspaces) return "ready";
  // A re-bootstrap makes even a workspace made here stale: another device may have written since.
  if (workspaceId in row.cachedWorkspaces) return "cached";
  if (workspaceId in row.localWorkspaces) return "ready";
  // Only what the server holds can be missing here: a workspace made here and not yet pushed is whole.
  const version = (await db.syncVersions.get(syncVersionKey(scope, "documents", workspaceId))) as
    { deleted?: boolean } | undefined;
  return version && !version.deleted ? "required" : "ready";
}

/** Downloads the workspace's content when this device lacks it; resolves with the state reached. */
export async function ensureWorkspaceSynced(
  context: PullContext,
  workspaceId: string,
): Promise<WorkspaceDownloadState> {
  const { db, scope } = context;
  if ((await workspaceDownloadState(db, scope, workspaceId)) === "ready") return "ready";
  const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
  const documentIds = new Set((await documentsOf(db, workspaceId)).map((d) => String(d.id)));
  await pullFromCursor(context, 0, { workspaceId, documentIds, until: row.cursor });
  await db.transaction("rw", db.kv, async () => {
    context.checkBinding?.();
    const current = (await readWorkspaceSyncState(db, scope)) ?? row;
    const cached = { ...current.cachedWorkspaces };
    delete cached[workspaceId];
    await writeWorkspaceSyncState(db, scope, {
      ...current,
      cachedWorkspaces: cached,
      remoteHydratedWorkspaces: { ...current.remoteHydratedWorkspaces, [workspaceId]: Date.now() },
    });
  });
  return workspaceDownloadState(db, scope, workspaceId);
}
