// Workspace snapshots: frozen copies of a workspace's layout, child documents,
// surface items and links, taken automatically while the user edits, by hand
// as named milestones, and as a safety copy before a restore. Images move to
// shared media records; large payloads are stored gzipped.
// This module holds taking, listing, deleting and loading them; the records,
// rows, media, automatic snapshots and the server mirror have their own.
import { kvKey } from "../db/keys";
import type { VeltoDB } from "../db/schema";
import { collectSnapshotMedia } from "./snapshotMedia";
import { syncWorkspaceDiskSnapshots } from "./snapshotReconcile";
import { applyRetention, createSnapshot, deleteSnapshots } from "./snapshotRows";
import {
  checkAccount,
  compactPayload,
  isDataUrl,
  isRecord,
  isValidPayload,
  mediaHashesOf,
  metaOf,
  moveImagesToMedia,
  packPayload,
  readWorkspaceContent,
  snapshotServices as svc,
  snapshotTables,
  SNAPSHOT_LIMITS,
  SNAPSHOT_MESSAGES,
  summaryOf,
  unpackPayload,
  type ItemsByTarget,
  type LoadedSnapshot,
  type SnapshotKind,
  type SnapshotMeta,
  type Value,
  type WorkspaceSnapshot,
} from "./snapshotRecords";

export {
  CONTENT_KEYS,
  configureSnapshotServices,
  DEFAULT_SNAPSHOT_LABELS,
  flattenTargets,
  groupByTarget,
  isValidPayload,
  mediaHashesOf,
  packPayload,
  readWorkspaceContent,
  SNAPSHOT_LIMITS,
  SNAPSHOT_MESSAGES,
  SNAPSHOT_TABLES,
  unpackPayload,
} from "./snapshotRecords";
export type {
  ContentTable,
  DiskSnapshotClient,
  ItemsByTarget,
  LoadedSnapshot,
  PayloadKey,
  RemoteSnapshot,
  SnapshotKind,
  SnapshotMeta,
  SnapshotPayload,
  SnapshotServices,
  SnapshotSummary,
  WorkspaceContent,
  WorkspaceSnapshot,
} from "./snapshotRecords";
export { collectSnapshotMedia } from "./snapshotMedia";
export { createSnapshot, deleteSnapshots } from "./snapshotRows";
export { noteWorkspaceEdit, resetWorkspaceEditCounters } from "./snapshotAuto";
export { syncWorkspaceDiskSnapshots, toServerPayload } from "./snapshotReconcile";

async function workspaceRoot(db: VeltoDB, workspaceId: string): Promise<Value> {
  const root = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!root || typeof root.parentWorkspaceId === "string")
    throw new Error(SNAPSHOT_MESSAGES.workspaceMissing);
  return root;
}

export async function takeWorkspaceSnapshot(
  workspaceId: string,
  kind: SnapshotKind,
  label?: string,
): Promise<LoadedSnapshot> {
  const s = svc();
  await s.flush();
  const db = s.db();
  const snapshot = await db.transaction("rw", snapshotTables(db), async () =>
    createSnapshot(
      db,
      await readWorkspaceContent(db, await workspaceRoot(db, workspaceId)),
      kind,
      label,
    ),
  );
  collectSnapshotMedia();
  if (kind !== "auto") void syncWorkspaceDiskSnapshots(workspaceId);
  return snapshot;
}

export async function listWorkspaceSnapshots(workspaceId: string): Promise<SnapshotMeta[]> {
  const db = svc().db();
  return db.transaction("rw", db.workspaceSnapshots, db.kv, () => applyRetention(db, workspaceId));
}

export async function deleteWorkspaceSnapshot(snapshotId: string): Promise<void> {
  const db = svc().db();
  const row = (await db.workspaceSnapshots.get(snapshotId)) as Value | undefined;
  await deleteSnapshots([snapshotId]);
  if (row && row.kind !== "auto") await syncWorkspaceDiskSnapshots(String(row.workspaceId));
}

/** Applies retention to every workspace once the non-manual snapshots pass the per-workspace limit. */
export async function pruneAllWorkspaceSnapshots(): Promise<void> {
  const db = svc().db();
  const rows = (await db.workspaceSnapshots.toArray()) as Value[];
  if (rows.filter((r) => r.kind !== "manual").length <= SNAPSHOT_LIMITS.keptPerWorkspace) return;
  for (const workspaceId of new Set(rows.map((r) => String(r.workspaceId))))
    await db.transaction("rw", db.workspaceSnapshots, db.kv, () => applyRetention(db, workspaceId));
}

// ---- loading ----------------------------------------------------------------

export async function loadSnapshot(meta: Pick<SnapshotMeta, "id">): Promise<LoadedSnapshot> {
  const db = svc().db();
  const row = (await db.workspaceSnapshots.get(meta.id)) as Value | undefined;
  if (!row) throw new Error(SNAPSHOT_MESSAGES.deleted);
  if (row.cloudOnly !== true)
    return {
      ...(row as unknown as WorkspaceSnapshot),
      payload: compactPayload(unpackPayload(row)),
    };
  const client = svc().diskSnapshots();
  if (!client) throw new Error(SNAPSHOT_MESSAGES.cloudOffline);
  await checkAccount(db);
  const remote = await client.get(String(row.id));
  if (
    !isRecord(remote) ||
    remote.id !== row.id ||
    remote.workspaceId !== row.workspaceId ||
    !isValidPayload(remote.payload)
  )
    throw new Error(SNAPSHOT_MESSAGES.cloudMismatch);
  return db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
    const current = (await db.workspaceSnapshots.get(meta.id)) as Value | undefined;
    if (!current) throw new Error(SNAPSHOT_MESSAGES.deleted);
    if (current.cloudOnly !== true)
      return {
        ...(current as unknown as WorkspaceSnapshot),
        payload: compactPayload(unpackPayload(current)),
      };
    const payload = await moveImagesToMedia(db, compactPayload(remote.payload!));
    const { cloudOnly: _cloud, ...rest } = current as unknown as WorkspaceSnapshot;
    const loaded: LoadedSnapshot = {
      ...rest,
      summary: remote.summary ?? summaryOf(payload),
      storageSource: "cloud",
      payload,
    };
    const packed = packPayload(loaded, JSON.stringify(payload));
    await db.workspaceSnapshots.put(packed as unknown as Value);
    await db.kv.put({
      key: kvKey.snapshotMeta(loaded.id),
      value: metaOf(packed as unknown as Value, { mediaHashes: mediaHashesOf(payload) }),
    });
    return loaded;
  });
}

/** The snapshot with its images' data URLs put back, for showing it. */
export async function loadSnapshotForPreview(
  meta: Pick<SnapshotMeta, "id">,
): Promise<LoadedSnapshot> {
  const snapshot = await loadSnapshot(meta);
  const db = svc().db();
  const restore = async (map: ItemsByTarget, table: "clips" | "images") => {
    const out: ItemsByTarget = {};
    for (const [target, items] of Object.entries(map)) {
      out[target] = [];
      for (const item of items) {
        if (isDataUrl(item.imageDataUrl)) {
          out[target].push(item);
          continue;
        }
        let url: unknown;
        if (typeof item.imageBlobHash === "string")
          url = (await db.kv.get(kvKey.snapshotMedia(item.imageBlobHash)))?.value;
        if (typeof url !== "string")
          url = ((await db.table(table).get(String(item.id))) as Value | undefined)?.imageDataUrl;
        out[target].push(typeof url === "string" ? { ...item, imageDataUrl: url } : item);
      }
    }
    return out;
  };
  return {
    ...snapshot,
    payload: {
      ...snapshot.payload,
      clipsByTarget: await restore(snapshot.payload.clipsByTarget, "clips"),
      imagesByTarget: await restore(snapshot.payload.imagesByTarget, "images"),
    },
  };
}
