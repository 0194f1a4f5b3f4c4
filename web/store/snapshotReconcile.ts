// Mirroring milestones and safety copies with the sync server's snapshot
// store: listed ones recorded here, pending deletions sent, local ones uploaded.
import { kvKey } from "../db/keys";
import { cloudDocumentOf } from "../sync/model/push";
import { applyRetention } from "./snapshotRows";
import {
  checkAccount,
  DEFAULT_SNAPSHOT_LABELS,
  emptyPayload,
  isRecord,
  mediaHashesOf,
  metaOf,
  snapshotServices as svc,
  summaryOf,
  unpackPayload,
  type RemoteSnapshot,
  type SnapshotKind,
  type SnapshotPayload,
  type SnapshotSummary,
  type Value,
} from "./snapshotRecords";

let reconciling: Promise<void> = Promise.resolve();

const statusOf = (error: unknown) =>
  isRecord(error) && typeof error.status === "number" ? error.status : undefined;

/** A payload as the server keeps it: its documents without this device's own state and sources. */
export function toServerPayload(payload: SnapshotPayload): SnapshotPayload {
  return {
    ...payload,
    rootDoc: cloudDocumentOf(payload.rootDoc),
    childDocs: payload.childDocs.map(cloudDocumentOf),
  };
}

/** Mirrors milestones and safety copies with the server; never fails its caller. */
export function syncWorkspaceDiskSnapshots(workspaceId?: string): Promise<void> {
  const run = reconciling.then(() => reconcileOnce(workspaceId)).catch(() => {});
  reconciling = run;
  return run;
}

function isRemoteSnapshot(value: unknown): value is RemoteSnapshot {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.workspaceId === "string" &&
    (value.kind === "auto" || value.kind === "manual" || value.kind === "safety") &&
    Number.isFinite(value.createdAt)
  );
}

async function reconcileOnce(workspaceId?: string): Promise<void> {
  const s = svc();
  const client = s.diskSnapshots();
  if (!client || s.isGuest()) return;
  const db = s.db();
  await checkAccount(db);
  const listed = await client.list(workspaceId);
  if (s.db() !== db || !Array.isArray(listed)) return;
  const remote = listed.filter(isRemoteSnapshot);
  const onServer = new Set(remote.map((r) => r.id));
  const touched = new Set<string>();
  await db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
    for (const item of remote) {
      if (item.kind === "auto" || (workspaceId && item.workspaceId !== workspaceId)) continue;
      if (await db.kv.get(kvKey.snapshotDelete(item.id))) continue;
      const row = (await db.workspaceSnapshots.get(item.id)) as Value | undefined;
      const base: Value = row ?? {
        id: item.id,
        workspaceId: item.workspaceId,
        kind: item.kind,
        label: item.label || DEFAULT_SNAPSHOT_LABELS[item.kind],
        createdAt: item.createdAt,
        summary: item.summary ?? summaryOf(emptyPayload(item.workspaceId)),
        cloudOnly: true,
      };
      const next: Value = { ...base, storageSource: "cloud" };
      await db.workspaceSnapshots.put(next);
      await db.kv.put({
        key: kvKey.snapshotMeta(item.id),
        value: metaOf(next, {
          mediaHashes: next.cloudOnly === true ? [] : mediaHashesOf(unpackPayload(next)),
        }),
      });
      touched.add(item.workspaceId);
    }
    for (const id of touched) await applyRetention(db, id);
  });
  const pending = await db.kv.where("key").startsWith("snapshot-delete:").toArray();
  for (const record of pending) {
    if (workspaceId && record.value !== workspaceId) continue;
    const id = record.key.slice("snapshot-delete:".length);
    try {
      await client.remove(id);
      await db.kv.delete(record.key);
    } catch (error) {
      if (statusOf(error) === 404) await db.kv.delete(record.key);
    }
    touched.add(String(record.value));
  }
  const pendingIds = new Set(pending.map((r) => r.key.slice("snapshot-delete:".length)));
  const locals = (
    (workspaceId
      ? await db.workspaceSnapshots.where("workspaceId").equals(workspaceId).toArray()
      : await db.workspaceSnapshots.toArray()) as Value[]
  ).filter(
    (r) =>
      r.kind !== "auto" &&
      r.cloudOnly !== true &&
      !onServer.has(String(r.id)) &&
      !pendingIds.has(String(r.id)),
  );
  for (const row of locals) {
    const owner = (await db.documents.get(String(row.workspaceId))) as Value | undefined;
    if (!owner || owner.syncState === "local-only" || owner.trashedAt) continue;
    try {
      const answer = await client.create({
        id: String(row.id),
        workspaceId: String(row.workspaceId),
        kind: row.kind as SnapshotKind,
        label: String(row.label),
        createdAt: Number(row.createdAt),
        summary: row.summary as SnapshotSummary,
        payload: toServerPayload(unpackPayload(row)),
      });
      await db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
        const current = (await db.workspaceSnapshots.get(String(row.id))) as Value | undefined;
        if (!current) return;
        const next = {
          ...current,
          ...(isRecord(answer) && answer.summary ? { summary: answer.summary } : {}),
          storageSource: "cloud",
        };
        await db.workspaceSnapshots.put(next);
        const meta = (await db.kv.get(kvKey.snapshotMeta(String(row.id))))?.value;
        await db.kv.put({
          key: kvKey.snapshotMeta(String(row.id)),
          value: { ...(isRecord(meta) ? meta : {}), ...metaOf(next, {}) },
        });
      });
      touched.add(String(row.workspaceId));
    } catch {
      // Uploads are retried by the next run.
    }
  }
  for (const id of touched) s.snapshotsChanged(id);
}
