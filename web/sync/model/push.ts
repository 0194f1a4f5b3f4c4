// The push: the account's queued operations go to the server in bounded
// batches, blobs first, and leave the queue only once their batch was taken.
import type { Row, VeltoDB } from "../../db/schema";
import { strokeToWire } from "../../ink/compactPoints";
import type { Stroke } from "../../core/stroke";
import {
  mergeStoredWorkspace,
  type StoredWorkspaceDocument,
} from "../../workspace/model/configEdits";
import type { SyncClient } from "./client";
import { isCloudQuotaError, publishQuotaNotice, SyncHttpError } from "./errors";
import { entityKey, isRecord, type SyncOp, type Value } from "./ops";
import { localOnlyDocumentIds, readAccountSyncOperations, type AccountSettings } from "./queue";
import {
  emptyWorkspaceSyncState,
  readWorkspaceSyncState,
  syncVersionKey,
  type SyncVersion,
} from "./scope";
import { uploadBlob } from "./blobUpload";
import { deleteSent, recordSent, SentRecorder } from "./pushRecords";

export const PUSH_BATCH_OPS = 75;
export const PUSH_BATCH_BYTES = 1_572_864;
const CHECK_BLOBS_AT_ONCE = 250;
const HEX64 = /^[0-9a-f]{64}$/;
/** Collections an older server may refuse; refusing them does not stop the others. */
export const OPTIONAL_COLLECTIONS = new Set([
  "workspaces",
  "spatialLinks",
  "toolPresets",
  "settings",
  "preferences",
  "sessionState",
  "docRefs",
  "pageFrames",
]);
export const SESSION_STATE_ID = "__session_state__";

export interface PushProgress {
  stage: "push";
  batchIndex: number;
  batchCount: number;
  opsProcessed: number;
  opsTotal: number;
  cursor: number;
}

export interface ShareOptions {
  workspaceId: string;
  signal?: AbortSignal | null;
}

/** Checks, before every write of a run, that the account session is still the one it began in. */
export type BindingCheck = () => void;

type DocumentValue = Value & StoredWorkspaceDocument;
/** The stored workspace's detached source and folders kept under a document update. */
export const mergeWorkspaceValue = (next: Value, stored: Value | undefined): Value =>
  mergeStoredWorkspace(next as DocumentValue, stored as DocumentValue | undefined);

export const missingSourceMessage = (sha: string) => `同步源文件缺失（${sha.slice(0, 12)}）`;

const resourcesOf = (doc: Value): Value[] => {
  const list = isRecord(doc.workspace) ? doc.workspace.resources : undefined;
  return Array.isArray(list) ? list.filter(isRecord) : [];
};

/** The document as the server keeps it: nothing of this device's own state. */
export function cloudDocumentOf(doc: Value): Value {
  const {
    ownerAccountId: _owner,
    pinnedOffline: _pinned,
    onDemandCachedAt: _cached,
    syncError: _error,
    ...rest
  } = doc;
  const out: Value = { ...rest, syncState: "synced", coverDataUrl: null };
  if (isRecord(doc.workspace)) {
    const resources = resourcesOf(doc)
      .filter((r) => !(r.sourceLocalOnly && !r.externalSource))
      .map((r) => {
        if (!r.externalSource) return r;
        const {
          blobId: _blob,
          originalSourceSha256: _original,
          sourceLocalOnly: _local,
          ...kept
        } = r;
        return kept;
      });
    out.workspace = { ...doc.workspace, resources };
  }
  if (doc.sourceLocalOnly) {
    delete out.sourceLocalOnly;
    delete out.thumbnailPacks;
    out.sourceSha256 = null;
    if (isRecord(out.workspace)) {
      const { detachedSourceSha256: _detached, ...workspace } = out.workspace;
      out.workspace = workspace;
    }
  }
  return out;
}

/** What is sent for an operation. */
export function cloudFormOf(op: SyncOp): SyncOp {
  const { ownerAccountId: _owner, lastConflict: _conflict, cursor: _cursor, ...rest } = op;
  const out: SyncOp = { ...rest };
  if (op.action !== "put" || !isRecord(op.value)) return out;
  if (op.collection === "documents") out.value = cloudDocumentOf(op.value);
  else if (op.collection === "folders") {
    const { ownerAccountId: _folderOwner, ...folder } = op.value;
    out.value = folder;
  } else if (op.collection === "strokes" && Array.isArray(op.value.points)) {
    out.value = strokeToWire(op.value as unknown as Stroke);
  } else if (
    (op.collection === "clips" || op.collection === "images") &&
    typeof op.value.imageDataUrl === "string" &&
    op.value.imageDataUrl.startsWith("data:")
  ) {
    out.value = { ...op.value, imageDataUrl: "" };
  }
  return out;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Batches of at most 75 operations and 1,572,864 bytes; a larger operation goes alone. */
export function planBatches(ops: readonly SyncOp[]): SyncOp[][] {
  const batches: SyncOp[][] = [];
  let current: SyncOp[] = [];
  let bytes = 0;
  for (const op of ops) {
    const size = utf8Length(JSON.stringify(cloudFormOf(op)));
    if (current.length && (current.length >= PUSH_BATCH_OPS || bytes + size > PUSH_BATCH_BYTES)) {
      batches.push(current);
      current = [];
      bytes = 0;
    }
    current.push(op);
    bytes += size;
  }
  if (current.length) batches.push(current);
  return batches;
}

const isUntouchedDefaultOp = (op: SyncOp) =>
  op.collection === "documents" && op.entityId === "default" && op.timestamp === 0;

const isSessionOp = (op: SyncOp) =>
  (op.collection === "workspaces" || op.collection === "sessionState") &&
  op.entityId === SESSION_STATE_ID;

interface BlobNeed {
  sha: string;
  documentId: string;
  workspaceId: string;
  name?: string;
  resourceId?: string;
  /** Sent only when stored here; never holds its document back. */
  optional?: true;
}

function blobNeedsOf(op: SyncOp, documents: Map<string, Value>): BlobNeed[] {
  if (op.action !== "put" || !isRecord(op.value)) return [];
  const value = op.value;
  if (op.collection === "documents") {
    if (value.syncState === "local-only" || value.trashedAt) return [];
    const workspaceId =
      typeof value.parentWorkspaceId === "string" ? value.parentWorkspaceId : op.entityId;
    const needs: BlobNeed[] = [];
    if (
      !value.sourceLocalOnly &&
      typeof value.sourceSha256 === "string" &&
      HEX64.test(value.sourceSha256)
    )
      needs.push({
        sha: value.sourceSha256,
        documentId: op.entityId,
        workspaceId,
        ...(typeof value.title === "string" ? { name: value.title } : {}),
      });
    // The detached source and the thumbnail packs of the source, so that freeing this
    // device's space later finds the server holding every file of the document.
    if (!value.sourceLocalOnly) {
      const optional = (sha: unknown) => {
        if (typeof sha === "string" && HEX64.test(sha))
          needs.push({ sha, documentId: op.entityId, workspaceId, optional: true });
      };
      if (isRecord(value.workspace)) optional(value.workspace.detachedSourceSha256);
      const packs = value.thumbnailPacks;
      if (isRecord(packs) && packs.pdfSha256 === value.sourceSha256 && Array.isArray(packs.batches))
        packs.batches.forEach(optional);
    }
    for (const r of resourcesOf(value)) {
      if (r.externalSource || r.sourceLocalOnly) continue;
      if (
        (r.kind === "image" || r.kind === "video") &&
        typeof r.blobId === "string" &&
        HEX64.test(r.blobId)
      )
        needs.push({
          sha: r.blobId,
          documentId: op.entityId,
          workspaceId,
          resourceId: String(r.id),
          ...(typeof r.label === "string" ? { name: r.label } : {}),
        });
    }
    return needs;
  }
  if (op.collection === "clips" || op.collection === "images") {
    const sha = [value.imageSha256, value.imageBlobHash].find(
      (v): v is string => typeof v === "string" && HEX64.test(v),
    );
    if (!sha) return [];
    const owner = documents.get(op.documentId);
    const workspaceId =
      typeof owner?.parentWorkspaceId === "string" ? owner.parentWorkspaceId : op.documentId;
    return [{ sha, documentId: op.documentId, workspaceId }];
  }
  return [];
}

/**
 * Uploads what the batch refers to and the server lacks. Returns the hashes
 * that are missing here as well, so their documents can be held back.
 */
export async function uploadBatchBlobs(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  batch: readonly SyncOp[],
  documents: Map<string, Value>,
  signal?: AbortSignal | null,
): Promise<Map<string, string>> {
  const needs = batch.flatMap((op) => blobNeedsOf(op, documents));
  const lost = new Map<string, string>();
  if (!needs.length) return lost;
  const hashes = [...new Set(needs.map((n) => n.sha))];
  const missing = new Set<string>();
  for (let i = 0; i < hashes.length; i += CHECK_BLOBS_AT_ONCE)
    for (const sha of await client.checkBlobs(hashes.slice(i, i + CHECK_BLOBS_AT_ONCE), signal))
      missing.add(sha);
  for (const need of needs) {
    if (!missing.has(need.sha)) continue;
    missing.delete(need.sha);
    const row = (await db.blobs.get(need.sha)) as { blob?: Blob } | undefined;
    if (!row?.blob) {
      if (!need.optional) lost.set(need.documentId, need.sha);
      continue;
    }
    await uploadBlob(settings, {
      sha256: need.sha,
      blob: row.blob,
      documentId: need.documentId,
      workspaceId: need.workspaceId,
      ...(need.resourceId ? { resourceId: need.resourceId } : {}),
      ...(need.name ? { name: need.name } : {}),
      signal: signal ?? null,
    });
  }
  return lost;
}

function unknownCollectionRefusal(error: unknown, batch: readonly SyncOp[]): Set<string> | null {
  if (!(error instanceof SyncHttpError) || error.status !== 422 || !error.validationIssues?.length)
    return null;
  const refused = new Set<string>();
  for (const issue of error.validationIssues) {
    if (!isRecord(issue) || issue.type !== "literal_error" || !Array.isArray(issue.loc))
      return null;
    const [where, list, index, field] = issue.loc as unknown[];
    const op = typeof index === "number" ? batch[index] : undefined;
    if (where !== "body" || list !== "operations" || field !== "collection" || !op) return null;
    if (!OPTIONAL_COLLECTIONS.has(op.collection)) return null;
    refused.add(op.collection);
  }
  return refused;
}

/**
 * Pushes the account's queue; resolves true when anything was pushed. A
 * document whose source is missing everywhere is held back while the rest goes
 * up, and the push then fails naming the source.
 */
export async function pushAccountOperations(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  scope: string,
  options: {
    share?: ShareOptions;
    onProgress?: (progress: PushProgress) => void;
    signal?: AbortSignal | null;
    checkBinding?: BindingCheck;
    trashedIds?: () => ReadonlySet<string>;
  } = {},
): Promise<boolean> {
  const { share, onProgress, signal } = options;
  const check = () => {
    if (signal?.aborted) throw signal.reason;
    options.checkBinding?.();
  };
  check();
  const documents = new Map(
    ((await db.documents.toArray()) as Value[]).map((doc) => [String(doc.id), doc]),
  );
  let queue = await readAccountSyncOperations(settings, db);
  // The untouched empty default board is never pushed.
  const defaultBoard = documents.get("default");
  const untouched = !defaultBoard || (defaultBoard.kind === "board" && !defaultBoard.updatedAt);
  const dropped = queue.filter((op) => isUntouchedDefaultOp(op) && untouched);
  if (dropped.length) {
    if (!share) await deleteSent(db, dropped);
    queue = queue.filter((op) => !dropped.includes(op));
  }
  queue = await Promise.all(
    queue.map(async (op) => {
      if (op.collection !== "documents" || op.action !== "put" || !isRecord(op.value)) return op;
      const workspace = op.value.workspace;
      if (!isRecord(workspace) || "groups" in workspace) return op;
      return { ...op, value: mergeWorkspaceValue(op.value, documents.get(op.entityId)) };
    }),
  );
  const session = queue.find(isSessionOp);
  let ops = queue.filter((op) => !isSessionOp(op) && !op.lastConflict);
  if (share) {
    ops = ops.filter(
      (op) =>
        op.documentId === share.workspaceId ||
        documents.get(op.documentId)?.parentWorkspaceId === share.workspaceId,
    );
    ops.sort(
      (a, b) =>
        Number(b.entityId === share.workspaceId && b.collection === "documents") -
        Number(a.entityId === share.workspaceId && a.collection === "documents"),
    );
  }
  const trashed = new Set(
    [...documents.values()]
      .filter(
        (d) =>
          d.trashedAt ||
          (typeof d.parentWorkspaceId === "string" &&
            documents.get(d.parentWorkspaceId)?.trashedAt),
      )
      .map((d) => String(d.id)),
  );
  for (const id of options.trashedIds?.() ?? []) trashed.add(id);
  // Only a trashed document's operations look at their versions.
  const ofTrashed = ops.filter((op) => trashed.has(op.documentId));
  const versions = new Map(
    (
      (await db.syncVersions.bulkGet(
        ofTrashed.map((op) => syncVersionKey(scope, op.collection, op.entityId)),
      )) as Array<SyncVersion | undefined>
    ).map((v, i) => [entityKey(ofTrashed[i]!), v]),
  );
  const eligible = (op: SyncOp) => {
    if (!trashed.has(op.documentId)) return true;
    // The put that records the trashing goes up while the server knows the document.
    const stored = documents.get(op.documentId);
    const version = versions.get(entityKey(op));
    return (
      op.collection === "documents" &&
      op.action === "put" &&
      isRecord(op.value) &&
      op.value.trashedAt === stored?.trashedAt &&
      !!version &&
      !version.deleted
    );
  };
  ops = ops.filter(eligible);

  const batches = planBatches(ops);
  const opsTotal = ops.length;
  let opsProcessed = 0;
  let refusedCollections = new Set<string>();
  const heldDocuments = new Map<string, string>();
  let pushed = false;
  let sessionSent = session === undefined;
  const state = async () => (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
  // A push moves no cursor: the one read here, or by the latest recording, is reported.
  let cursor = (await state()).cursor;
  const report = (batchIndex: number) =>
    onProgress?.({
      stage: "push",
      batchIndex,
      batchCount: batches.length,
      opsProcessed,
      opsTotal,
      cursor,
    });
  const recorder = new SentRecorder(async (sent) => {
    cursor = await recordSent(db, scope, sent, options.checkBinding);
  });
  const localOnly = localOnlyDocumentIds([...documents.values()]);
  /** Sends a batch, leaving out collections the server refuses; resolves with what it took. */
  async function sendBatch(sending: SyncOp[]): Promise<SyncOp[]> {
    let batch = sending;
    for (;;) {
      try {
        const sessionValue = !sessionSent && session ? session.value : undefined;
        const reply = await client.pushOperations(batch.map(cloudFormOf), sessionValue, signal);
        if (sessionValue !== undefined && isRecord(reply?.sessionState)) sessionSent = true;
        return batch;
      } catch (error) {
        const refused =
          refusedCollections.size === 0 ? unknownCollectionRefusal(error, batch) : null;
        if (refused) {
          refusedCollections = refused;
          batch = batch.filter((op) => !refused.has(op.collection));
          if (batch.length) continue;
          return batch;
        }
        if (isCloudQuotaError(error)) {
          const first = documents.get(batch[0]!.documentId);
          publishQuotaNotice(
            error,
            typeof first?.parentWorkspaceId === "string"
              ? first.parentWorkspaceId
              : batch[0]!.documentId,
          );
        }
        if (error instanceof SyncHttpError && error.status === 409)
          await markConflicts(db, batch, error);
        throw error;
      }
    }
  }

  try {
    for (let index = 0; index < batches.length; index++) {
      check();
      recorder.throwIfFailed();
      let batch = batches[index]!.filter(
        (op) => !localOnly.has(op.documentId) && !refusedCollections.has(op.collection),
      );
      report(index + 1);
      const lost = await uploadBatchBlobs(settings, client, db, batch, documents, signal);
      for (const [documentId, sha] of lost) heldDocuments.set(documentId, sha);
      batch = batch.filter((op) => !heldDocuments.has(op.documentId));
      if (!batch.length) continue;
      check();
      batch = await sendBatch(batch);
      // Recorded while the next batch is on its way; the server has taken this one.
      if (batch.length) recorder.add(batch);
      pushed = true;
      opsProcessed += batch.length;
      report(index + 1);
    }
  } catch (error) {
    await recorder.settle();
    throw error;
  }
  await recorder.drain();

  if (session && !sessionSent) {
    check();
    // A server without the session endpoint keeps it queued for a later one.
    let missing = false;
    await client.putSessionState(session.value, () => void (missing = true), signal);
    sessionSent = !missing;
  }
  if (session && sessionSent) await deleteSent(db, [session]);
  if (heldDocuments.size) {
    const sha = [...heldDocuments.values()][0]!;
    throw new Error(missingSourceMessage(sha));
  }
  return pushed;
}

async function markConflicts(
  db: VeltoDB,
  batch: readonly SyncOp[],
  error: SyncHttpError,
): Promise<void> {
  const conflict = error.conflict ?? {
    code: "conflict",
    opId: batch[0]!.opId,
    collection: batch[0]!.collection,
  };
  await db.transaction("rw", db.syncOpsV2, async () => {
    for (const op of batch) {
      const row = (await db.syncOpsV2.get(op.opId)) as unknown as SyncOp | undefined;
      if (!row) continue;
      const attempts = (row.lastConflict?.attempts ?? 0) + 1;
      await db.syncOpsV2.put({
        ...row,
        lastConflict: {
          ...conflict,
          ...(error.clientRequestId ? { clientRequestId: error.clientRequestId } : {}),
          attempts,
          at: Date.now(),
        },
      } as unknown as Row);
    }
  });
}
