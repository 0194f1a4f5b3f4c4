// Background rewrite of strokes whose transcription still lists `strokeIds`,
// in the strokes table and in queued operations. Failures are left for a
// later request to retry.
import type { VeltoDB } from "../../db/schema";
import { hasLegacyTranscription, isRecord, normalizeLegacyTranscription, type Value } from "./ops";

const FIRST_DELAY_MS = 3_000;
const LATER_DELAY_MS = 25;
const IDLE_TIMEOUT_MS = 250;
const PER_TRANSACTION = 32;
const SWEEP_DELAY_MS = 5_000;
export const LEGACY_SWEEP_DONE_KEY = "maintenance:legacy-stroke-ids-cleaned:v1";

interface Pending {
  strokeIds: Set<string>;
  opIds: Set<string>;
  timer: ReturnType<typeof setTimeout> | null;
  requested: boolean;
}

const pendingByDb = new WeakMap<VeltoDB, Pending>();

function pendingOf(db: VeltoDB): Pending {
  let pending = pendingByDb.get(db);
  if (!pending) {
    pending = { strokeIds: new Set(), opIds: new Set(), timer: null, requested: false };
    pendingByDb.set(db, pending);
  }
  return pending;
}

export function queueLegacyStrokeCleanup(
  db: VeltoDB,
  ids: { strokeIds?: string[]; opIds?: string[] },
): void {
  const pending = pendingOf(db);
  for (const id of ids.strokeIds ?? []) pending.strokeIds.add(id);
  for (const id of ids.opIds ?? []) pending.opIds.add(id);
  if (pending.timer) return;
  const delay = pending.requested ? LATER_DELAY_MS : FIRST_DELAY_MS;
  pending.requested = true;
  pending.timer = setTimeout(() => {
    pending.timer = null;
    const run = () => void drainLegacyStrokeCleanup(db).catch(() => undefined);
    if (typeof requestIdleCallback === "function")
      requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
    else run();
  }, delay);
}

async function rewriteStrokes(db: VeltoDB, ids: string[]): Promise<void> {
  await db.transaction("rw", db.strokes, async () => {
    const rows = await db.strokes.bulkGet(ids);
    const changed = rows
      .filter(hasLegacyTranscription)
      .map((row) => normalizeLegacyTranscription(row as Value));
    if (changed.length) await db.strokes.bulkPut(changed);
  });
}

async function rewriteOps(db: VeltoDB, ids: string[]): Promise<void> {
  await db.transaction("rw", db.syncOps, async () => {
    const rows = await db.syncOps.bulkGet(ids);
    const changed = rows
      .filter((row): row is Value => isRecord(row) && hasLegacyTranscription(row.value))
      .map((row) => ({ ...row, value: normalizeLegacyTranscription(row.value as Value) }));
    if (changed.length) await db.syncOps.bulkPut(changed);
  });
}

/** Rewrites everything requested so far, 32 rows per transaction. */
export async function drainLegacyStrokeCleanup(db: VeltoDB): Promise<void> {
  const pending = pendingOf(db);
  const strokeIds = [...pending.strokeIds];
  const opIds = [...pending.opIds];
  pending.strokeIds.clear();
  pending.opIds.clear();
  try {
    for (let i = 0; i < strokeIds.length; i += PER_TRANSACTION) {
      await rewriteStrokes(db, strokeIds.slice(i, i + PER_TRANSACTION));
    }
    for (let i = 0; i < opIds.length; i += PER_TRANSACTION)
      await rewriteOps(db, opIds.slice(i, i + PER_TRANSACTION));
  } catch (error) {
    for (const id of strokeIds) pending.strokeIds.add(id);
    for (const id of opIds) pending.opIds.add(id);
    throw error;
  }
}

/** The one-time sweep over both tables, 32 rows at a time; marks itself done. */
export async function sweepLegacyStrokes(db: VeltoDB): Promise<void> {
  if ((await db.kv.get(LEGACY_SWEEP_DONE_KEY))?.value === true) return;
  for (const table of [db.strokes, db.syncOps]) {
    let last: string | null = null;
    for (;;) {
      const page: Value[] = await (
        last === null ? table.orderBy(":id") : table.where(":id").above(last)
      )
        .limit(PER_TRANSACTION)
        .toArray();
      if (page.length === 0) break;
      last = String(table === db.strokes ? page[page.length - 1]!.id : page[page.length - 1]!.opId);
      if (table === db.strokes)
        await rewriteStrokes(
          db,
          page.filter(hasLegacyTranscription).map((r) => String(r.id)),
        );
      else
        await rewriteOps(
          db,
          page.filter((r) => hasLegacyTranscription(r.value)).map((r) => String(r.opId)),
        );
    }
  }
  await db.kv.put({ key: LEGACY_SWEEP_DONE_KEY, value: true });
}

/** Starts the sweep a while after the library has loaded. */
export function scheduleLegacyStrokeSweep(db: VeltoDB): () => void {
  const timer = setTimeout(
    () => void sweepLegacyStrokes(db).catch(() => undefined),
    SWEEP_DELAY_MS,
  );
  return () => clearTimeout(timer);
}
