// Restoring a workspace (or one page) to a snapshot: a safety snapshot first,
// then the differences in verified batches, the sync operations queued with
// the last check, and every written batch rolled back when anything fails.
import { documentIdOfTarget, targetBelongsToDocument } from "../core/targetId";
import { normaliseStoredStroke } from "../db/normalise";
import type { Table } from "dexie";
import type { VeltoDB } from "../db/schema";
import { makeOp } from "../sync/model/ops";
import { enqueueSyncOps } from "../sync/model/queue";
import { queueableOps } from "./queueableOps";
import { workspaceScopeOf } from "../sync/model/scope";
import {
  CONTENT_KEYS,
  createSnapshot,
  flattenTargets,
  loadSnapshot,
  readWorkspaceContent,
  SNAPSHOT_MESSAGES,
  SNAPSHOT_TABLES,
  type LoadedSnapshot,
  type SnapshotSummary,
} from "./snapshots";
import { withWorkspaceSyncLock } from "../core/workspaceSyncLock";

type Value = Record<string, unknown>;

export const RESTORE_MESSAGES = {
  busy: "正在恢复快照",
  databaseSwitched: "恢复期间工作区数据库已切换",
  missing: "工作区快照不存在",
  pageOutside: "页面不属于此工作区",
  conflict: "快照记录与当前工作区之外的数据冲突",
  changed: "恢复期间数据发生变化",
} as const;

export const RESTORE_BATCH = 100;

export type RestoreScope = "workspace" | "page";
export type RestoreTable = "documents" | (typeof CONTENT_KEYS)[number][0] | "spatialLinks";

export interface RestoreProgress {
  collection: RestoreTable;
  processed: number;
  total: number;
}

export interface RestoreOptions {
  signal?: AbortSignal;
  onProgress?: (progress: RestoreProgress) => void;
}

export interface RestoreServices {
  db(): VeltoDB;
  now(): number;
  flush(): Promise<void>;
  /** Server reconciliation and the store's reload; the sync run provides both. */
  afterRestore(workspaceId: string, scope: RestoreScope): Promise<void>;
  /** Called when the restore failed after writing, with the database still current. */
  afterRollback(workspaceId: string): Promise<void>;
}

export type RollbackOutcome = "restored" | "failed";

export class SnapshotRestoreError extends Error {
  constructor(
    message: string,
    readonly rollback: RollbackOutcome,
    readonly rollbackProblem: unknown,
    aborted: boolean,
    override readonly cause?: unknown,
  ) {
    super(message);
    this.name = aborted ? "AbortError" : "SnapshotRestoreError";
  }
}

export class SnapshotRestoreRefreshError extends Error {
  override readonly name = "SnapshotRestoreRefreshError";
}

interface Step {
  id: string;
  before: Value | null;
  after: Value | null;
  /** The document its sync operation names; the operation is built at the end. */
  documentId: string;
}

interface Plan {
  table: RestoreTable;
  steps: Step[];
}

/** Rows compared in the form they are stored in, with keys in a fixed order. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v) && !(v instanceof Uint8Array)
      ? Object.fromEntries(Object.entries(v as Value).sort(([a], [b]) => (a < b ? -1 : 1)))
      : v,
  );
}

const storedForm = (table: RestoreTable, row: Value): Value =>
  table === "strokes" ? normaliseStoredStroke(row) : row;

export function sameRow(table: RestoreTable, a: Value | null, b: Value | null): boolean {
  if (a === b) return true;
  if (a === null || b === null) return false;
  const left = storedForm(table, a);
  const right = storedForm(table, b);
  // Rows read back keep their key order, so the plain text settles most comparisons.
  return JSON.stringify(left) === JSON.stringify(right) || canonical(left) === canonical(right);
}
/** Which current strokes the snapshot also has, which are new, and which it had that are gone. */
export function compareSnapshotStrokes(
  current: readonly Value[],
  snapshot: readonly Value[],
): { addedIds: string[]; removedStrokes: Value[]; unchangedIds: string[] } {
  const byId = new Map(snapshot.map((s) => [String(s.id), s]));
  const addedIds: string[] = [];
  const unchangedIds: string[] = [];
  for (const stroke of current) {
    const id = String(stroke.id);
    const other = byId.get(id);
    if (other !== undefined && sameRow("strokes", stroke, other)) unchangedIds.push(id);
    else addedIds.push(id);
  }
  const unchanged = new Set(unchangedIds);
  return {
    addedIds,
    unchangedIds,
    removedStrokes: snapshot.filter((s) => !unchanged.has(String(s.id))),
  };
}

const DELTA_LABELS: ReadonlyArray<[keyof SnapshotSummary, string]> = [
  ["strokesDelta", "笔迹"],
  ["notesDelta", "笔记"],
  ["clipsDelta", "摘录"],
  ["docRefsDelta", "文档引用卡"],
  ["pageFramesDelta", "PDF 页框"],
  ["linksDelta", "关联"],
];

/** The summary's non-zero differences as chips, in a fixed order. */
export function snapshotDeltaChips(summary: Partial<SnapshotSummary> | undefined): string[] {
  const chips: string[] = [];
  for (const [field, label] of DELTA_LABELS) {
    const n = Number(summary?.[field] ?? 0);
    if (Number.isFinite(n) && n !== 0) chips.push(`${n > 0 ? "+" : ""}${n} ${label}`);
  }
  return chips;
}

export function formatSnapshotDelta(summary: Partial<SnapshotSummary> | undefined): string {
  const chips = snapshotDeltaChips(summary);
  return chips.length ? chips.join(" · ") : "无变化";
}

// ---- planning -----------------------------------------------------------------

/** A canvas surface of the workspace, or a page of it or of one of its documents. */
function isWorkspacePage(root: Value, children: readonly Value[], targetId: unknown): boolean {
  if (typeof targetId !== "string") return false;
  const docs = [root, ...children];
  if (workspaceScopeOf(String(root.id), docs).exactTargets.has(targetId)) return true;
  return docs.some((doc) =>
    targetBelongsToDocument(targetId, {
      id: String(doc.id),
      kind: String(doc.kind),
    }),
  );
}

const KEEPS_STORAGE_MODE = new Set(["local-only", "cloud-only", "pinned-offline"]);

function planOf(
  table: RestoreTable,
  current: readonly Value[],
  target: readonly Value[],
  documentIdOf: (row: Value) => string,
): Plan {
  const now = new Map(current.map((r) => [String(r.id), r]));
  const want = new Map(target.map((r) => [String(r.id), r]));
  const steps: Step[] = [];
  // In key order, so that each batch spans a narrow key range (see readRows).
  for (const id of [...now.keys()].sort()) {
    const before = now.get(id)!;
    if (!want.has(id)) steps.push({ id, before, after: null, documentId: documentIdOf(before) });
  }
  for (const id of [...want.keys()].sort()) {
    const after = want.get(id)!;
    const before = now.get(id) ?? null;
    if (!sameRow(table, before, after))
      steps.push({ id, before, after, documentId: documentIdOf(after) });
  }
  return { table, steps };
}

interface Planned {
  plans: Plan[];
  safety: LoadedSnapshot;
  /** The restore's time, which every written row's sync operation carries. */
  time: number;
}

async function planRestore(
  db: VeltoDB,
  snapshot: LoadedSnapshot,
  workspaceId: string,
  scope: RestoreScope,
  targetId: string | undefined,
  now: number,
): Promise<Planned> {
  const row = (await db.workspaceSnapshots.get(snapshot.id)) as Value | undefined;
  if (!row || row.workspaceId !== workspaceId) throw new Error(RESTORE_MESSAGES.missing);
  const root = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!root || typeof root.parentWorkspaceId === "string")
    throw new Error(SNAPSHOT_MESSAGES.workspaceMissing);
  const current = await readWorkspaceContent(db, root);
  const payload = snapshot.payload;
  const snapshotChildren = [
    ...new Map(
      payload.childDocs
        .filter((d) => d.parentWorkspaceId === workspaceId && d.id !== workspaceId)
        .map((d) => [String(d.id), d]),
    ).values(),
  ];
  if (scope === "page" && !isWorkspacePage(root, current.childDocs, targetId))
    throw new Error(RESTORE_MESSAGES.pageOutside);
  const safety = await createSnapshot(db, current, "safety");
  const T = Math.max(
    now,
    Number(root.updatedAt ?? 0) + 1,
    ...[...current.childDocs, ...snapshotChildren].map((d) => Number(d.updatedAt ?? 0) + 1),
  );
  const plans: Plan[] = [];
  const inPage = (r: Value) => scope === "workspace" || r.targetId === targetId;
  if (scope === "workspace") {
    const { title, ...rootFields } = payload.rootDoc;
    const newRoot = { ...root, ...rootFields, ...(typeof title === "string" ? { title } : {}) };
    const byId = new Map([root, ...current.childDocs].map((d) => [String(d.id), d]));
    const stamp = (doc: Value): Value => {
      const { syncError: _e, ...rest } = doc;
      const was = byId.get(String(doc.id))?.syncState;
      const syncState =
        typeof was === "string" && KEEPS_STORAGE_MODE.has(was)
          ? was
          : root.syncState === "local-only"
            ? "local-only"
            : "unsynced";
      return { ...rest, updatedAt: T, syncState };
    };
    const plan = planOf(
      "documents",
      [root, ...current.childDocs],
      [newRoot, ...snapshotChildren],
      (d) => String(d.id),
    );
    // Only documents that differ get the restore's time and state.
    plan.steps = plan.steps.map((step) =>
      step.after ? { ...step, after: stamp(step.after) } : step,
    );
    plans.push(plan);
  }
  for (const [table, key] of CONTENT_KEYS) {
    plans.push(
      planOf(
        table,
        current.rows[table].filter(inPage),
        flattenTargets(payload[key]).filter(inPage),
        (r) => documentIdOfTarget(String(r.targetId)),
      ),
    );
  }
  const linkInPage = (l: Value) =>
    scope === "workspace" ||
    [l.from, l.to].some((a) => (a as Value | undefined)?.targetId === targetId);
  plans.push(
    planOf(
      "spatialLinks",
      current.spatialLinks.filter(linkInPage),
      payload.spatialLinks.filter(linkInPage),
      () => workspaceId,
    ),
  );
  return { plans: plans.filter((p) => p.steps.length > 0), safety, time: T };
}

// ---- writing ------------------------------------------------------------------

const running = new Set<string>();

/** Stands for a row that exists but whose value nobody needs; never written. */
const PRESENT_UNREAD: Value = Object.freeze({});

/** A key range is read whole only while it holds at most this many rows per wanted one. */
const RANGE_READ_SLACK = 3;

/**
 * The stored rows of `ids`, in their order. One request per key is
 * slow in IndexedDB, so a narrow key range is read whole: its keys first, then
 * its values only when a row must be compared (`needsValue`), not just found absent.
 */
async function readRows(
  table: Table<Value, string>,
  ids: readonly string[],
  needsValue: (index: number) => boolean,
): Promise<(Value | undefined)[]> {
  if (ids.length < 2) return table.bulkGet([...ids]);
  let low = ids[0]!;
  let high = low;
  for (const id of ids) {
    if (id < low) low = id;
    if (id > high) high = id;
  }
  const range = () => table.where(":id").between(low, high, true, true);
  const keys = (await range().primaryKeys()) as unknown[];
  const present = new Set(keys.filter((k): k is string => typeof k === "string"));
  // The keys already answer where no value is needed; a batch's writes may be queued behind them.
  if (!ids.some((id, i) => present.has(id) && needsValue(i)))
    return ids.map((id) => (present.has(id) ? PRESENT_UNREAD : undefined));
  if (keys.length > ids.length * RANGE_READ_SLACK) return table.bulkGet([...ids]);
  const byId = new Map((await range().toArray()).map((row) => [String(row.id), row]));
  return ids.map((id) => byId.get(id));
}

const abortReason = (signal: AbortSignal) =>
  signal.reason instanceof Error ? signal.reason : new DOMException("Aborted", "AbortError");

/** A turn of the event loop without the clamped delay of nested timers. */
function yieldToLoop(): Promise<void> {
  if (typeof MessageChannel === "undefined")
    return new Promise<void>((resolve) => setTimeout(resolve, 0));
  return new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * The written steps per table, deletions apart from puts: each group is one
 * narrow key range, read at once where one transaction checks them all.
 */
function writtenByTable(written: readonly Plan[]): Plan[] {
  const out: Plan[] = [];
  for (const { table, steps } of written) {
    let group = out.find((g) => g.table === table);
    if (!group) out.push((group = { table, steps: [] }));
    group.steps.push(...steps);
  }
  return out.flatMap(({ table, steps }) =>
    [steps.filter((s) => !s.after), steps.filter((s) => s.after)]
      .filter((part) => part.length > 0)
      .map((part) => ({ table, steps: part })),
  );
}

/**
 * One batch, inside its own transaction: its rows re-read and checked
 * against what the plan saw, then written. Where every row only has to be
 * absent, the writes go out right behind the read of the keys instead of a
 * round trip later; a present row then aborts the transaction, which takes
 * them back.
 */
async function writeBatch(
  table: Table<Value, string>,
  name: RestoreTable,
  batch: readonly Step[],
): Promise<void> {
  const ids = batch.map((s) => s.id);
  const puts = batch.filter((s) => s.after).map((s) => s.after!);
  const deletes = batch.filter((s) => !s.after).map((s) => s.id);
  const verify = (rows: readonly (Value | undefined)[]) =>
    batch.forEach((step, i) => {
      const row = rows[i] ?? null;
      if (row && !step.before) throw new Error(RESTORE_MESSAGES.conflict);
      if (!sameRow(name, row, step.before)) throw new Error(RESTORE_MESSAGES.changed);
    });
  if (deletes.length === 0 && batch.every((s) => s.before === null)) {
    const reading = readRows(table, ids, () => false);
    const writing = table.bulkPut(puts);
    // Rejected with the abort when the read finds a row; that error is the one told.
    writing.catch(() => {});
    verify(await reading);
    await writing;
    return;
  }
  verify(await readRows(table, ids, (i) => batch[i]!.before !== null));
  if (deletes.length) await table.bulkDelete(deletes);
  if (puts.length) await table.bulkPut(puts);
}

export async function restoreWorkspaceSnapshot(
  services: RestoreServices,
  workspaceId: string,
  snapshotId: string,
  scope: RestoreScope,
  targetId?: string,
  options: RestoreOptions = {},
): Promise<{ safetySnapshot: LoadedSnapshot }> {
  const db = services.db();
  if (running.has(db.name)) throw new Error(RESTORE_MESSAGES.busy);
  running.add(db.name);
  try {
    return await withWorkspaceSyncLock(options.signal, () =>
      runRestore(services, db, workspaceId, snapshotId, scope, targetId, options),
    );
  } finally {
    running.delete(db.name);
  }
}

async function runRestore(
  services: RestoreServices,
  db: VeltoDB,
  workspaceId: string,
  snapshotId: string,
  scope: RestoreScope,
  targetId: string | undefined,
  { signal, onProgress }: RestoreOptions,
): Promise<{ safetySnapshot: LoadedSnapshot }> {
  const check = () => {
    if (signal?.aborted) throw abortReason(signal);
    if (services.db() !== db) throw new Error(RESTORE_MESSAGES.databaseSwitched);
  };
  check();
  await services.flush();
  check();
  const meta = (await db.workspaceSnapshots.get(snapshotId)) as Value | undefined;
  if (!meta || meta.workspaceId !== workspaceId) throw new Error(RESTORE_MESSAGES.missing);
  const snapshot = await loadSnapshot({ id: snapshotId });
  check();
  const tables = SNAPSHOT_TABLES.map((n) => db.table(n));
  const { plans, safety, time } = await db.transaction("rw", tables, () =>
    planRestore(db, snapshot, workspaceId, scope, targetId, services.now()),
  );
  const written: { table: RestoreTable; steps: Step[] }[] = [];
  try {
    for (const plan of plans) {
      const table = db.table<Value, string>(plan.table);
      for (let start = 0; start < plan.steps.length; start += RESTORE_BATCH) {
        check();
        const batch = plan.steps.slice(start, start + RESTORE_BATCH);
        await db.transaction("rw", table, () => writeBatch(table, plan.table, batch));
        written.push({ table: plan.table, steps: batch });
        onProgress?.({
          collection: plan.table,
          processed: Math.min(start + batch.length, plan.steps.length),
          total: plan.steps.length,
        });
        await yieldToLoop();
      }
    }
    check();
    const touched = [...new Set(written.map((w) => w.table))].map((n) => db.table(n));
    await db.transaction("rw", [...touched, db.syncOpsV2, db.documents], async () => {
      for (const { table, steps } of writtenByTable(written)) {
        const rows = await readRows(
          db.table<Value, string>(table),
          steps.map((s) => s.id),
          (i) => steps[i]!.after !== null,
        );
        steps.forEach((step, i) => {
          if (!sameRow(table, (rows[i] as Value | undefined) ?? null, step.after))
            throw new Error(RESTORE_MESSAGES.changed);
        });
      }
      const steps = written.flatMap((w) => w.steps.map((step) => ({ table: w.table, step })));
      const documentOps = steps
        .filter((s) => s.table === "documents")
        .map(({ step }) => makeOp("documents", step.id, step.id, step.after ?? undefined, time));
      const ops = await queueableOps(
        db,
        documentOps,
        steps.filter((s) => s.table !== "documents"),
        (s) => s.step.documentId,
        ({ table, step }) => makeOp(table, step.documentId, step.id, step.after ?? undefined, time),
      );
      await enqueueSyncOps(ops, db.syncOpsV2);
    });
  } catch (error) {
    if (written.length === 0) throw error;
    let rollback: RollbackOutcome = "restored";
    let rollbackProblem: unknown = null;
    try {
      const touched = [...new Set(written.map((w) => w.table))].map((n) => db.table(n));
      await db.transaction("rw", touched, async () => {
        for (const { table, steps } of writtenByTable([...written].reverse())) {
          const t = db.table<Value, string>(table);
          const rows = await readRows(
            t,
            steps.map((s) => s.id),
            (i) => steps[i]!.after !== null,
          );
          const puts: Value[] = [];
          const deletes: string[] = [];
          for (const [i, step] of steps.entries()) {
            if (!sameRow(table, (rows[i] as Value | undefined) ?? null, step.after)) {
              rollback = "failed";
              continue;
            }
            if (step.before) puts.push(step.before);
            else deletes.push(step.id);
          }
          if (deletes.length) await t.bulkDelete(deletes);
          if (puts.length) await t.bulkPut(puts);
        }
      });
    } catch (problem) {
      rollback = "failed";
      rollbackProblem = problem;
    }
    if (services.db() === db) await services.afterRollback(workspaceId).catch(() => {});
    const message = error instanceof Error ? error.message : String(error);
    throw new SnapshotRestoreError(message, rollback, rollbackProblem, !!signal?.aborted, error);
  }
  if (services.db() === db) {
    try {
      await services.afterRestore(workspaceId, scope);
    } catch (error) {
      throw new SnapshotRestoreRefreshError(error instanceof Error ? error.message : String(error));
    }
  }
  return { safetySnapshot: safety };
}
