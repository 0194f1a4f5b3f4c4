// Cloud snapshots of single documents: after a sync run every document whose
// pushed changes are not in a snapshot yet gets one once its interval has
// passed (a failed one keeps the document dirty for the next run); an upload
// of a workspace makes one by hand.
import type { VeltoDB } from "../../db/schema";
import { isSha256 } from "../../db/hash";
import { newId } from "../../core/ids";
import { documentIdOfTarget } from "../../core/targetId";
import { normalizePageFrame, type PageFrame } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { strokeToWire } from "../../ink/compactPoints";
import type { SyncClient } from "./client";
import { isCloudQuotaError, publishQuotaNotice } from "./errors";
import { bytesToBase64 } from "./blobHash";
import { normalizeLegacyTranscription, type SyncOp, type Value } from "./ops";
import { localOnlyDocumentIds, trashedDocumentIds, type AccountSettings } from "./queue";
import {
  assertWorkspaceSyncAccount,
  CONTENT_TABLES,
  readWorkspaceSyncState,
  workspaceSyncKey,
  type WorkspaceSyncState,
} from "./scope";
import { cloudDocumentOf, missingSourceMessage, uploadBatchBlobs, type BindingCheck } from "./push";

const MINUTE_MS = 60_000;
export const AUTO_SNAPSHOT_PREFIX = "auto-";

export type DocumentState = { document: Value } & Record<(typeof CONTENT_TABLES)[number], Value[]>;

const exactTargetsOf = (id: string) => [`board:${id}`, `pdf-scratch-doc:${id}`];
const prefixesOf = (id: string) => [
  `pdf-page:${id}:`,
  `docx-page:${id}:`,
  `pdf-scratch-page:${id}:`,
  `workspace-canvas:${id}:`,
];

async function dataUrlOf(blob: Blob, fallbackType: string): Promise<string> {
  const type = blob.type || fallbackType;
  return `data:${type};base64,${bytesToBase64(new Uint8Array(await blob.arrayBuffer()))}`;
}

/** Clips and images whose picture is a stored blob carry it inline, so the snapshot stands alone. */
async function withImageData(db: VeltoDB, items: Value[]): Promise<Value[]> {
  return Promise.all(
    items.map(async (item) => {
      if (typeof item.imageDataUrl === "string" && item.imageDataUrl.startsWith("data:"))
        return item;
      const sha = [item.imageSha256, item.imageBlobHash].find(isSha256);
      if (!sha) return item;
      const row = (await db.blobs.get(sha)) as { blob?: Blob } | undefined;
      return row?.blob ? { ...item, imageDataUrl: await dataUrlOf(row.blob, "image/png") } : item;
    }),
  );
}

/** The rows on the document's own surfaces, per content table; run inside a transaction over them. */
export async function readDocumentRows(
  db: VeltoDB,
  documentId: string,
): Promise<Record<(typeof CONTENT_TABLES)[number], Value[]>> {
  const content = {} as Record<(typeof CONTENT_TABLES)[number], Value[]>;
  for (const name of CONTENT_TABLES) {
    const table = db.table<Value, string>(name);
    const rows = new Map<string, Value>();
    const found = [
      await table.where("targetId").anyOf(exactTargetsOf(documentId)).toArray(),
      ...(await Promise.all(
        prefixesOf(documentId).map((p) => table.where("targetId").startsWith(p).toArray()),
      )),
    ].flat();
    for (const row of found)
      if (documentIdOfTarget(String(row.targetId)) === documentId) rows.set(String(row.id), row);
    content[name] = [...rows.values()];
  }
  return content;
}

/** The stored document and everything on its own surfaces, or null when it is not stored. */
export async function readDocumentState(
  db: VeltoDB,
  documentId: string,
): Promise<DocumentState | null> {
  const tables = [db.documents, ...CONTENT_TABLES.map((t) => db.table(t))];
  const read = await db.transaction("r", tables, async () => {
    const document = (await db.documents.get(documentId)) as Value | undefined;
    if (!document) return null;
    return { document, content: await readDocumentRows(db, documentId) };
  });
  if (!read) return null;
  const { content } = read;
  return {
    document: cloudDocumentOf(read.document),
    strokes: content.strokes.map((s) => {
      const stroke = normalizeLegacyTranscription(s);
      return Array.isArray(stroke.points)
        ? (strokeToWire(stroke as unknown as Stroke) as unknown as Value)
        : stroke;
    }),
    notes: content.notes,
    clips: await withImageData(db, content.clips),
    images: await withImageData(db, content.images),
    docRefs: content.docRefs,
    pageFrames: content.pageFrames.map(
      (f) => normalizePageFrame(f as unknown as PageFrame) as unknown as Value,
    ),
  };
}

/** Uploads the files the state refers to; fails naming a source that is missing here too. */
async function uploadStateBlobs(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  documentId: string,
  stored: Value,
  state: DocumentState,
  signal: AbortSignal | null,
): Promise<void> {
  // Only read for the files they name: never queued.
  const put = (collection: string, value: Value): SyncOp => ({
    opId: "",
    documentId,
    collection,
    entityId: String(value.id),
    timestamp: 0,
    action: "put",
    value,
  });
  const ops = [
    put("documents", stored),
    ...state.clips.map((c) => put("clips", c)),
    ...state.images.map((i) => put("images", i)),
  ];
  const documents = new Map([[documentId, stored]]);
  const lost = await uploadBatchBlobs(settings, client, db, ops, documents, signal);
  const missing = lost.get(documentId);
  if (missing) throw new Error(missingSourceMessage(missing));
}

export const CLOUD_SNAPSHOT_MESSAGES = {
  localOnly: "仅存本地的工作区不会上传云端快照",
  trashed: "回收站中的工作区不会上传云端快照",
  missing: "找不到要创建快照的文档",
} as const;

/** Whether the document, or the workspace it belongs to, is local-only or trashed. */
async function exclusionOf(db: VeltoDB, documentId: string): Promise<string | null> {
  const doc = (await db.documents.get(documentId)) as Value | undefined;
  const parent =
    typeof doc?.parentWorkspaceId === "string"
      ? ((await db.documents.get(doc.parentWorkspaceId)) as Value | undefined)
      : undefined;
  const family = [doc, parent].filter((d): d is Value => d !== undefined);
  if (localOnlyDocumentIds(family).has(documentId)) return CLOUD_SNAPSHOT_MESSAGES.localOnly;
  if (trashedDocumentIds(family).has(documentId)) return CLOUD_SNAPSHOT_MESSAGES.trashed;
  return null;
}

/** A snapshot of the document made by hand (an upload of its workspace makes one). */
export async function createCloudSnapshot(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  documentId: string,
  signal: AbortSignal | null = null,
): Promise<void> {
  const refused = await exclusionOf(db, documentId);
  if (refused) throw new Error(refused);
  await assertWorkspaceSyncAccount(settings, db);
  const state = await readDocumentState(db, documentId);
  const stored = (await db.documents.get(documentId)) as Value | undefined;
  if (!state || !stored) throw new Error(CLOUD_SNAPSHOT_MESSAGES.missing);
  await uploadStateBlobs(settings, client, db, documentId, stored, state, signal);
  // Trashed while its files went up: nothing of it goes to the server.
  if ((await exclusionOf(db, documentId)) === CLOUD_SNAPSHOT_MESSAGES.trashed)
    throw new Error(CLOUD_SNAPSHOT_MESSAGES.trashed);
  await client.saveSnapshot(
    documentId,
    {
      id: newId(),
      createdAt: Date.now(),
      state,
    },
    signal,
  );
}

export interface AutoSnapshotOptions {
  intervalMinutes: number;
  signal?: AbortSignal | null;
  checkBinding?: BindingCheck;
  now?: () => number;
}

const isAbort = (error: unknown) =>
  typeof error === "object" && error !== null && (error as Error).name === "AbortError";

/** Runs after a sync run; returns the ids of the documents a snapshot was saved for. */
export async function uploadAutoSnapshots(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  scope: string,
  options: AutoSnapshotOptions,
): Promise<string[]> {
  const interval = options.intervalMinutes;
  if (!(interval > 0)) return [];
  const now = options.now ?? Date.now;
  const signal = options.signal ?? null;
  const check = () => {
    if (signal?.aborted) throw signal.reason;
    options.checkBinding?.();
  };
  const row = await readWorkspaceSyncState(db, scope);
  const dirty = Object.entries(row?.dirtySnapshots ?? {});
  if (!row || !dirty.length) return [];
  const all = (await db.documents.toArray()) as Value[];
  const localOnly = localOnlyDocumentIds(all);
  const trashed = trashedDocumentIds(all);
  const saved: string[] = [];

  // Changes the scope row under the same lock as the push, re-read so concurrent writes stay.
  const settle = (documentId: string, opId: string, change: (state: WorkspaceSyncState) => void) =>
    db.transaction("rw", db.kv, async () => {
      check();
      const current = await readWorkspaceSyncState(db, scope);
      if (!current) return;
      change(current);
      if (current.dirtySnapshots[documentId] === opId) delete current.dirtySnapshots[documentId];
      await db.kv.put({ key: workspaceSyncKey(scope), value: current });
    });

  for (const [documentId, opId] of dirty) {
    if (localOnly.has(documentId) || trashed.has(documentId)) continue;
    const last = row.snapshotDates[documentId];
    if (typeof last === "number" && now() - last < interval * MINUTE_MS) continue;
    try {
      check();
      const state = await readDocumentState(db, documentId);
      if (state) {
        const stored = (await db.documents.get(documentId)) as Value;
        await uploadStateBlobs(settings, client, db, documentId, stored, state, signal);
        check();
        const after = (await db.documents.get(documentId)) as Value | undefined;
        const parent =
          typeof after?.parentWorkspaceId === "string"
            ? ((await db.documents.get(after.parentWorkspaceId)) as Value | undefined)
            : undefined;
        if (!after || after.trashedAt || parent?.trashedAt) continue;
        const snapshot = {
          id: `${AUTO_SNAPSHOT_PREFIX}${opId}`,
          createdAt: now(),
          state,
        };
        await client.saveSnapshot(documentId, snapshot, signal);
      }
      await settle(documentId, opId, (current) => {
        if (state) current.snapshotDates[documentId] = now();
        delete current.snapshotFailures[documentId];
      });
      if (state) saved.push(documentId);
    } catch (error) {
      if (isAbort(error) || signal?.aborted) throw error;
      const message = error instanceof Error ? error.message : String(error);
      if (isCloudQuotaError(error)) {
        const doc = all.find((d) => d.id === documentId);
        const workspaceId =
          typeof doc?.parentWorkspaceId === "string" ? doc.parentWorkspaceId : documentId;
        publishQuotaNotice(error, workspaceId);
      }
      console.warn(`[sync] snapshot for ${documentId} failed, kept dirty for retry: ${message}`);
      await db.transaction("rw", db.kv, async () => {
        check();
        const current = await readWorkspaceSyncState(db, scope);
        if (!current || current.dirtySnapshots[documentId] !== opId) return;
        current.snapshotFailures[documentId] = { at: now(), opId, message };
        await db.kv.put({ key: workspaceSyncKey(scope), value: current });
      });
    }
  }
  return saved;
}
