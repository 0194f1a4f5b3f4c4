// Automatic snapshots: edits are counted per workspace, and once enough have
// been made and the last snapshot is old enough, one is taken while the pen rests.
import { deferWhileWriting } from "../core/deferWhileWriting";
import { collectSnapshotMedia } from "./snapshotMedia";
import { applyRetention, createSnapshot } from "./snapshotRows";
import {
  hasSnapshotServices,
  readWorkspaceContent,
  snapshotServices as svc,
  snapshotTables,
  SNAPSHOT_LIMITS,
  workspaceMetas,
  type Value,
} from "./snapshotRecords";

interface EditCounter {
  edits: number;
  running: boolean;
  nextCheckAt: number;
}

const counters = new Map<string, EditCounter>();

export function resetWorkspaceEditCounters(): void {
  counters.clear();
}

/** Counts one recorded edit; enough edits, spaced widely enough, make an automatic snapshot. */
export function noteWorkspaceEdit(workspaceId: string): void {
  if (!hasSnapshotServices() || svc().isGuest()) return;
  const counter = counters.get(workspaceId) ?? { edits: 0, running: false, nextCheckAt: 0 };
  counters.set(workspaceId, counter);
  counter.edits += 1;
  if (counter.running || counter.edits < SNAPSHOT_LIMITS.editsPerAuto) return;
  if (svc().now() < counter.nextCheckAt) return;
  counter.running = true;
  queueMicrotask(() =>
    deferWhileWriting(`time-machine-auto:${workspaceId}`, () => {
      void autoCheck(workspaceId, counter).finally(() => {
        counter.running = false;
      });
    }),
  );
}

async function autoCheck(workspaceId: string, counter: EditCounter): Promise<void> {
  const s = svc();
  const seen = counter.edits;
  let created = false;
  try {
    await s.flush();
    const db = s.db();
    await db.transaction("rw", snapshotTables(db), async () => {
      const now = s.now();
      const metas = await applyRetention(db, workspaceId);
      const newest = metas[0];
      if (newest && now - newest.createdAt < SNAPSHOT_LIMITS.autoSpacingMs) {
        counter.nextCheckAt = Math.max(
          now + SNAPSHOT_LIMITS.recentRetryMs,
          newest.createdAt + SNAPSHOT_LIMITS.autoSpacingMs,
        );
        return;
      }
      const root = (await db.documents.get(workspaceId)) as Value | undefined;
      if (!root || typeof root.parentWorkspaceId === "string" || root.trashedAt) {
        counters.delete(workspaceId);
        return;
      }
      const before = metas.length;
      const snapshot = await createSnapshot(db, await readWorkspaceContent(db, root), "auto");
      counter.edits = Math.max(0, counter.edits - seen);
      counter.nextCheckAt = snapshot.createdAt + SNAPSHOT_LIMITS.autoSpacingMs;
      created =
        (await workspaceMetas(db, workspaceId)).length > before || snapshot.id !== newest?.id;
    });
    if (created) {
      collectSnapshotMedia();
      s.snapshotsChanged(workspaceId);
    }
  } catch {
    // An automatic snapshot that fails is tried again after later edits.
  }
}
