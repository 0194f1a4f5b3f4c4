// Sync operations: how they are made, compared, merged and normalised.
import { newId } from "../../core/ids";
import { normaliseStoredStroke, normaliseSyncOp, strokeSetHash } from "../../db/normalise";
import { strokeToWire } from "../../ink/compactPoints";
import type { Stroke } from "../../core/stroke";

export { strokeSetHash };

export type SyncAction = "put" | "patch" | "delete";

export interface SyncConflictRecord {
  code: string;
  opId?: string;
  collection?: string;
  clientRequestId?: string;
  attempts: number;
  at: number;
}

export interface SyncOp {
  opId: string;
  documentId: string;
  collection: string;
  entityId: string;
  timestamp: number;
  action: SyncAction;
  value?: unknown;
  deviceId?: string;
  cursor?: number;
  batchId?: string;
  lastConflict?: SyncConflictRecord;
  ownerAccountId?: string;
}

export type Value = Record<string, unknown>;

export const isRecord = (value: unknown): value is Value =>
  value !== null && typeof value === "object" && !Array.isArray(value);

export const entityKey = (op: Pick<SyncOp, "collection" | "entityId">) =>
  `${op.collection}:${op.entityId}`;

let lastOpCounter = 0;

/** Put and delete ids: a per-page millisecond counter, so one page's ids sort by creation. */
export function nextOrderedOpId(now = Date.now()): string {
  lastOpCounter = Math.max(lastOpCounter + 1, now);
  return `${String(lastOpCounter).padStart(16, "0")}-${newId()}`;
}

export function makeSyncOp(
  collection: string,
  documentId: string,
  entityId: string,
  value?: unknown,
  timestamp: number = Date.now(),
): SyncOp {
  const opId = nextOrderedOpId();
  if (value === undefined || value === null) {
    return { opId, documentId, collection, entityId, timestamp, action: "delete" };
  }
  let stored = value;
  if (
    collection === "strokes" &&
    isRecord(value) &&
    Array.isArray(value.points) &&
    value.points.length > 0
  ) {
    stored = strokeToWire(value as unknown as Stroke);
  }
  return normalizeSyncOp({
    opId,
    documentId,
    collection,
    entityId,
    timestamp,
    action: "put",
    value: stored,
  });
}

/** Older callers know the same builder by this name. */
export const makeOp = makeSyncOp;

export function makePatchOp(
  collection: string,
  documentId: string,
  entityId: string,
  patch: Value,
  timestamp: number = Date.now(),
): SyncOp {
  return normalizeSyncOp({
    opId: newId(),
    documentId,
    collection,
    entityId,
    timestamp,
    action: "patch",
    value: patch,
  });
}

export const STROKE_PATCH_FIELDS = [
  "cluster_id",
  "dirty",
  "transcription",
  "transcriptionFingerprint",
  "updatedAt",
];

/** Whether a changed stroke can travel as a patch: only recognition fields differ. */
export function isStrokePatchChange(previous: Value, next: Value): boolean {
  if (previous.id !== next.id || previous.targetId !== next.targetId) return false;
  const keys = new Set([...Object.keys(previous), ...Object.keys(next)]);
  for (const key of keys) {
    if (STROKE_PATCH_FIELDS.includes(key)) continue;
    if (JSON.stringify(previous[key]) !== JSON.stringify(next[key])) return false;
  }
  return true;
}

export function strokePatchValue(stroke: Value): Value {
  const patch: Value = {
    id: stroke.id,
    targetId: stroke.targetId,
    updatedAt: stroke.updatedAt,
    cluster_id: stroke.cluster_id,
    dirty: stroke.dirty,
  };
  if (isRecord(stroke.transcription)) {
    const transcription = { ...stroke.transcription };
    if (transcription.clusterId === stroke.cluster_id) delete transcription.clusterId;
    if (transcription.updatedAt === stroke.updatedAt) delete transcription.updatedAt;
    patch.transcription = transcription;
  } else {
    patch.transcription = stroke.transcription;
  }
  if (stroke.transcriptionFingerprint !== undefined)
    patch.transcriptionFingerprint = stroke.transcriptionFingerprint;
  return patch;
}

export function isNewerSyncOp(a: SyncOp, b: SyncOp | null | undefined): boolean {
  if (!b) return true;
  if (a.timestamp !== b.timestamp) return a.timestamp > b.timestamp;
  return a.opId > b.opId;
}

/** Merges an older and a newer operation of one entity. */
export function mergeSyncOps(a: SyncOp | null | undefined, b: SyncOp): SyncOp {
  if (!a) return b;
  if (a.collection !== b.collection || a.entityId !== b.entityId || a.documentId !== b.documentId)
    return b;
  if (a.action === "delete" || b.action === "delete") return b;
  if (a.action === "put" && b.action === "patch" && isRecord(a.value) && isRecord(b.value)) {
    return { ...b, action: "put", value: { ...a.value, ...b.value } };
  }
  if (a.action === "patch" && b.action === "patch" && isRecord(a.value) && isRecord(b.value)) {
    return { ...b, value: { ...a.value, ...b.value } };
  }
  return b;
}

export function hasLegacyTranscription(stroke: unknown): boolean {
  return isRecord(stroke) && isRecord(stroke.transcription) && "strokeIds" in stroke.transcription;
}

/** Replaces a transcription's old `strokeIds` list by its count and hash. */
export const normalizeLegacyTranscription = (stroke: Value): Value => normaliseStoredStroke(stroke);

/** Page frames and legacy strokes normalised; every other operation comes back as it is. */
export const normalizeSyncOp = (op: SyncOp): SyncOp => normaliseSyncOp(op);

/** The form kept in the queue: also without a document's cover picture. */
export function queueFormOf(op: SyncOp): SyncOp {
  const normal = normalizeSyncOp(op);
  if (normal.collection !== "documents" || normal.action !== "put" || !isRecord(normal.value))
    return normal;
  if (!("coverDataUrl" in normal.value)) return normal;
  const { coverDataUrl: _cover, ...value } = normal.value;
  return { ...normal, value };
}

/**
 * Records and their versions (entity id -> `documentId`, `timestamp`,
 * `opId`) as the operations that bring a device to them: a put per record,
 * a delete per version without one. `ownerOf` names the document when the
 * version does not (the record is null for a delete).
 */
export function recordOperations(
  collection: string,
  records: readonly unknown[],
  versions: Value,
  ownerOf: (record: Value | null, id: string) => string,
): SyncOp[] {
  const ops: SyncOp[] = [];
  const seen = new Set<string>();
  const versionOf = (id: string) => (isRecord(versions[id]) ? (versions[id] as Value) : {});
  const opIdOf = (version: Value) => (typeof version.opId === "string" ? version.opId : "");
  const ownerIn = (version: Value, record: Value | null, id: string) =>
    typeof version.documentId === "string" && version.documentId
      ? version.documentId
      : ownerOf(record, id);
  for (const record of records) {
    if (!isRecord(record) || typeof record.id !== "string") continue;
    seen.add(record.id);
    const version = versionOf(record.id);
    const time = [version.timestamp, record.updatedAt, record.createdAt].find(
      (t): t is number => typeof t === "number",
    );
    ops.push({
      opId: opIdOf(version),
      documentId: ownerIn(version, record, record.id),
      collection,
      entityId: record.id,
      timestamp: time ?? 0,
      action: "put",
      value: record,
    });
  }
  for (const id of Object.keys(versions)) {
    const version = versionOf(id);
    if (seen.has(id) || !isRecord(versions[id])) continue;
    ops.push({
      opId: opIdOf(version),
      documentId: ownerIn(version, null, id),
      collection,
      entityId: id,
      timestamp: typeof version.timestamp === "number" ? version.timestamp : 0,
      action: "delete",
    });
  }
  return ops;
}
