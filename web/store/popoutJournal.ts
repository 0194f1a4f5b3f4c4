// The main window's side of the pop-out journal: replays the edits a closing
// pop-out window left in browser storage into the database, exactly once.
import type { Row, VeltoDB } from "../db/schema";
import { documentIdOfTarget, workspaceIdOfDocument, type TargetOwner } from "../core/targetId";
import { POPOUT_KEY_PREFIX } from "./persistence";
import { STROKE_PATCH_FIELDS, isNewerSyncOp, type SyncOp } from "../sync/model/ops";
import { enqueueSyncOps } from "../sync/model/queue";
import type { MultiWindowBus } from "../platform/multiWindowBus";

const JOURNAL_TABLES: Record<string, string> = {
  strokes: "strokes",
  notes: "notes",
  clips: "clips",
  docRefs: "docRefs",
  pageFrames: "pageFrames",
  images: "images",
  spatialLinks: "spatialLinks",
  toolPresets: "toolSets",
};

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function isJournalOp(value: unknown): value is SyncOp {
  if (!isRecord(value)) return false;
  const { opId, documentId, entityId, collection, action, timestamp } = value;
  if (typeof opId !== "string" || typeof documentId !== "string" || typeof entityId !== "string")
    return false;
  if (typeof collection !== "string" || !(collection in JOURNAL_TABLES)) return false;
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp)) return false;
  if (action === "delete") return true;
  if (action === "patch") return collection === "strokes" && isRecord(value.value);
  return action === "put" && isRecord(value.value) && value.value.id === entityId;
}

export interface ReplayResult {
  /** Touched surface → its owning document. */
  readonly targets: ReadonlyMap<string, string>;
  readonly workspaces: ReadonlySet<string>;
}

const NOTHING: ReplayResult = { targets: new Map(), workspaces: new Set() };

export interface JournalContext {
  readonly db: VeltoDB;
  readonly storage: Storage | null;
}

/** Whether the stored version of an entity (its queued op, else its row) is newer than the op. */
async function isStale(db: VeltoDB, op: SyncOp, row: Row | undefined): Promise<boolean> {
  const queued = (await db.syncOpsV2
    .where("[collection+entityId]")
    .equals([op.collection, op.entityId])
    .toArray()) as unknown as SyncOp[];
  if (queued.some((q) => q.opId !== op.opId && isNewerSyncOp(q, op))) return true;
  return typeof row?.updatedAt === "number" && row.updatedAt > op.timestamp;
}

export async function replayPopoutJournal(
  winId: string,
  ctx: JournalContext,
): Promise<ReplayResult> {
  const key = POPOUT_KEY_PREFIX + winId;
  let text: string | null;
  try {
    text = ctx.storage?.getItem(key) ?? null;
  } catch {
    return NOTHING;
  }
  if (text === null) {
    await ctx.db.kv.delete(key);
    return NOTHING;
  }
  let journal: unknown;
  try {
    journal = JSON.parse(text);
  } catch {
    journal = null;
  }
  if (
    !isRecord(journal) ||
    typeof journal.writerId !== "string" ||
    !Array.isArray(journal.batches)
  ) {
    // A journal of another shape can never be replayed: drop it rather than keep it for ever.
    removeIfUnchanged(ctx.storage, key, text);
    return NOTHING;
  }
  const writerId = journal.writerId;
  const batches = journal.batches as unknown[];
  const targets = new Map<string, string>();
  const workspaces = new Set<string>();
  const db = ctx.db;
  const tables = [...new Set(Object.values(JOURNAL_TABLES)), "kv", "syncOpsV2"];
  await db.transaction("rw", tables, async () => {
    for (const batch of batches) {
      if (!isRecord(batch) || !Number.isSafeInteger(batch.revision) || !Array.isArray(batch.ops))
        continue;
      const revision = batch.revision as number;
      if (Array.isArray(batch.targetIds)) {
        for (const t of batch.targetIds)
          if (typeof t === "string") targets.set(t, documentIdOfTarget(t));
      }
      const checkpoint = (await db.kv.get(key))?.value as Record<string, unknown> | undefined;
      const applied =
        checkpoint?.writerId === writerId &&
        typeof checkpoint.revision === "number" &&
        checkpoint.revision >= revision;
      const toQueue: SyncOp[] = [];
      for (const op of batch.ops) {
        if (!isJournalOp(op)) continue;
        const table = db.table<Row, string>(JOURNAL_TABLES[op.collection]!);
        const row = await table.get(op.entityId);
        const entity = op.action === "put" ? (op.value as Row) : row;
        if (entity && typeof entity.targetId === "string")
          targets.set(entity.targetId, op.documentId);
        if (op.collection === "spatialLinks") workspaces.add(op.documentId);
        if (applied) continue;
        if (await isStale(db, op, row)) continue;
        if (op.action === "delete") await table.delete(op.entityId);
        else if (op.action === "patch") {
          if (!row) continue;
          const value = op.value as Row;
          const patch: Row = {};
          for (const field of STROKE_PATCH_FIELDS) if (field in value) patch[field] = value[field];
          await table.put({ ...row, ...patch });
        } else await table.put(op.value as Row);
        toQueue.push(op);
      }
      if (applied) continue;
      await enqueueSyncOps(toQueue, db.syncOpsV2);
      await db.kv.put({ key, value: { winId, writerId, revision } });
    }
  });
  removeIfUnchanged(ctx.storage, key, text);
  return { targets, workspaces };
}

function removeIfUnchanged(storage: Storage | null, key: string, text: string): void {
  try {
    if (storage?.getItem(key) === text) storage.removeItem(key);
  } catch {
    // A later replay will see it again.
  }
}

/** Replays, then makes every window re-read what changed. */
export async function applyPopoutJournal(
  winId: string,
  ctx: JournalContext & {
    readonly bus: MultiWindowBus;
    readonly documents: readonly TargetOwner[];
    readonly refresh?: (
      targets: ReadonlyMap<string, string>,
      workspaces: ReadonlySet<string>,
    ) => void;
  },
): Promise<ReplayResult> {
  const result = await replayPopoutJournal(winId, ctx);
  if (result.targets.size === 0 && result.workspaces.size === 0) return result;
  ctx.refresh?.(result.targets, result.workspaces);
  const updatedAt = Date.now();
  for (const [targetId, docId] of result.targets) {
    ctx.bus.publish({
      type: "vel-target-updated",
      workspaceId: workspaceIdOfDocument(ctx.documents, docId),
      targetId,
      docId,
      updatedAt,
    });
  }
  for (const workspaceId of result.workspaces) {
    ctx.bus.publish({ type: "spatial-links-updated", workspaceId });
  }
  return result;
}
