// Media records of snapshots: images kept once under "snapshot-media:" and
// dropped once no snapshot refers to them.
import { deferWhileWriting } from "../core/deferWhileWriting";
import { kvKey } from "../db/keys";
import type { VeltoDB } from "../db/schema";
import {
  isRecord,
  mediaHashesOf,
  snapshotServices as svc,
  SNAPSHOT_LIMITS,
  unpackPayload,
  type Value,
} from "./snapshotRecords";

const collecting = new Map<string, { running: boolean; again: boolean }>();

/** Drops media records no snapshot refers to; one run per database, repeated once when asked meanwhile. */
export function collectSnapshotMedia(): void {
  const s = svc();
  const db = s.db();
  const state = collecting.get(db.name) ?? { running: false, again: false };
  collecting.set(db.name, state);
  if (state.running) {
    state.again = true;
    return;
  }
  state.running = true;
  s.setTimeout(() => {
    deferWhileWriting(`snapshot-media-gc:${db.name}`, () => {
      void runCollection(db).finally(() => {
        state.running = false;
        if (state.again) {
          state.again = false;
          if (svc().db() === db) collectSnapshotMedia();
        }
      });
    });
  }, SNAPSHOT_LIMITS.mediaCollectDelayMs);
}

async function runCollection(db: VeltoDB): Promise<void> {
  if (svc().db() !== db || !db.isOpen()) return;
  try {
    await db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
      const referenced = new Set<string>();
      const rows = (await db.workspaceSnapshots.toArray()) as Value[];
      const metas = await db.kv.bulkGet(rows.map((r) => kvKey.snapshotMeta(String(r.id))));
      rows.forEach((row, i) => {
        const meta = metas[i]?.value;
        const hashes =
          isRecord(meta) && Array.isArray(meta.mediaHashes)
            ? (meta.mediaHashes as string[])
            : row.cloudOnly === true
              ? []
              : mediaHashesOf(unpackPayload(row));
        for (const hash of hashes) referenced.add(hash);
      });
      const keys = (await db.kv
        .where("key")
        .startsWith("snapshot-media:")
        .primaryKeys()) as string[];
      const unused = keys.filter((key) => !referenced.has(key.slice("snapshot-media:".length)));
      if (unused.length) await db.kv.bulkDelete(unused);
    });
  } catch {
    // Collection is housekeeping; the next request runs it again.
  }
}
