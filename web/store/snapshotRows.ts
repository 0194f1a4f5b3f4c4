// Snapshot rows in the database: creating one with its metadata and media,
// deleting some (manual ones leave a pending server deletion), retention.
import Dexie from "dexie";
import { newId } from "../core/ids";
import { kvKey } from "../db/keys";
import type { VeltoDB } from "../db/schema";
import { collectSnapshotMedia } from "./snapshotMedia";
import {
  compactPayload,
  DEFAULT_SNAPSHOT_LABELS,
  mediaHashesOf,
  metaOf,
  moveImagesToMedia,
  packPayload,
  rawPayload,
  snapshotServices as svc,
  SNAPSHOT_LIMITS,
  summaryOf,
  textHash,
  unpackPayload,
  workspaceMetas,
  type LoadedSnapshot,
  type SnapshotKind,
  type SnapshotMeta,
  type Value,
  type WorkspaceContent,
  type WorkspaceSnapshot,
} from "./snapshotRecords";

/** Deletes rows and metadata; non-automatic ones leave a pending server deletion. */
export async function deleteSnapshots(ids: readonly string[]): Promise<void> {
  const db = svc().db();
  const outside = !Dexie.currentTransaction;
  await db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
    const rows = (await db.workspaceSnapshots.bulkGet([...ids])) as (Value | undefined)[];
    for (const row of rows) {
      if (!row) continue;
      const id = String(row.id);
      await db.workspaceSnapshots.delete(id);
      await db.kv.delete(kvKey.snapshotMeta(id));
      if (row.kind !== "auto")
        await db.kv.put({ key: kvKey.snapshotDelete(id), value: row.workspaceId });
    }
  });
  if (outside) collectSnapshotMedia();
}

export async function applyRetention(db: VeltoDB, workspaceId: string): Promise<SnapshotMeta[]> {
  const metas = await workspaceMetas(db, workspaceId);
  const dropped = metas
    .filter((m) => m.kind !== "manual")
    .slice(SNAPSHOT_LIMITS.keptPerWorkspace)
    .map((m) => m.id);
  if (dropped.length) await deleteSnapshots(dropped);
  return metas.filter((m) => !dropped.includes(m.id));
}

/** Makes a snapshot row; call inside a transaction over the snapshot tables. */
export async function createSnapshot(
  db: VeltoDB,
  content: WorkspaceContent,
  kind: SnapshotKind,
  label?: string,
): Promise<LoadedSnapshot> {
  const workspaceId = String(content.root.id);
  const metas = await workspaceMetas(db, workspaceId);
  const newest = metas[0];
  const payload = await moveImagesToMedia(db, compactPayload(rawPayload(content)));
  const text = JSON.stringify(payload);
  const contentHash = kind === "auto" ? textHash(text) : undefined;
  if (kind === "auto" && newest) {
    let newestHash = newest.contentHash;
    if (newestHash === undefined && !newest.cloudOnly) {
      const row = (await db.workspaceSnapshots.get(newest.id)) as Value | undefined;
      if (row) {
        newestHash = textHash(JSON.stringify(unpackPayload(row)));
        await db.kv.put({
          key: kvKey.snapshotMeta(newest.id),
          value: { ...newest, contentHash: newestHash },
        });
      }
    }
    if (newestHash === contentHash) {
      const row = (await db.workspaceSnapshots.get(newest.id)) as Value;
      return { ...(row as unknown as WorkspaceSnapshot), payload: unpackPayload(row) };
    }
  }
  const snapshot: LoadedSnapshot = {
    id: newId(),
    workspaceId,
    kind,
    label: label || DEFAULT_SNAPSHOT_LABELS[kind],
    createdAt: Math.max(svc().now(), (newest?.createdAt ?? -Infinity) + 1),
    summary: summaryOf(payload, newest?.summary),
    payload,
  };
  const row = packPayload(snapshot, text);
  await db.workspaceSnapshots.add(row as unknown as Value);
  await db.kv.put({
    key: kvKey.snapshotMeta(snapshot.id),
    value: metaOf(row as unknown as Value, {
      mediaHashes: mediaHashesOf(payload),
      ...(contentHash ? { contentHash } : {}),
    }),
  });
  await applyRetention(db, workspaceId);
  return snapshot;
}
