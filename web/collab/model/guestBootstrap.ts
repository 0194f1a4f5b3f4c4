// The guest database's side of a shared workspace: the bootstrap written in
// (or written over, replaying the guest's own unsent edits that are still
// newer), the blobs the room may serve, and the two-stage download's surface
// and meta chunks, which never bring back what a live operation changed.
import Dexie from "dexie";
import type { Row, VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { normalizePageFrame, type PageFrame } from "../../core/boardContent";
import { normaliseStoredStroke } from "../../db/normalise";
import { strokeFromWire } from "../../ink/compactPoints";
import {
  isValidCanvasImage,
  isValidClipCard,
  isValidDocRefCard,
  isValidNote,
  isValidPageFrame,
} from "../../canvas/model/contentValidation";
import { handwritingSearchEntries, type StrokeInput } from "../../library/model/searchEntries";
import { upsertSearchEntries } from "../../library/model/searchIndex";
import { isRecord, type SyncOp, type Value } from "../../sync/model/ops";
import { READING_DEFAULTS, applyStrokePatch, preserveLocalView } from "../../sync/model/pull";
import { isNewerThanVersion, syncVersionKey, type SyncVersion } from "../../sync/model/scope";
import type { ShareBootstrap } from "./shareClient";
import type { ShareMeta, ShareTargetContent } from "./shareDownload";

export const GUEST_SCOPE = "guest";
export const BAD_SHARE_DATA = "共享工作区数据无效";

const CONTENT = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"] as const;
type ContentName = (typeof CONTENT)[number];
const BLOB_KEYS = new Set(["sha256", "sourceSha256", "blobSha256", "imageSha256", "imageBlobHash"]);
const HEX64 = /^[0-9a-f]{64}$/;

const VALID: Record<Exclude<ContentName, "strokes">, (value: unknown) => boolean> = {
  notes: isValidNote,
  clips: isValidClipCard,
  images: isValidCanvasImage,
  docRefs: isValidDocRefCard,
  pageFrames: isValidPageFrame,
};

const guestKey = (collection: string, id: string) => syncVersionKey(GUEST_SCOPE, collection, id);
const isText = (value: unknown): value is string => typeof value === "string";

/** The workspace, and every untrashed document that is its child or one of its resources. */
export function workspaceDocumentSet(workspace: Value, documents: readonly Value[]): Set<string> {
  const id = String(workspace.id);
  const resources =
    isRecord(workspace.workspace) && Array.isArray(workspace.workspace.resources)
      ? workspace.workspace.resources.filter(isRecord)
      : [];
  const named = new Set(resources.map((r) => r.docId).filter(isText));
  const set = new Set([id]);
  for (const doc of documents) {
    if (!isText(doc.id) || (doc.trashedAt ?? null) !== null) continue;
    if (doc.parentWorkspaceId === id || named.has(doc.id)) set.add(doc.id);
  }
  return set;
}

const inSet = (set: ReadonlySet<string>, targetId: unknown) =>
  isText(targetId) && set.has(documentIdOfTarget(targetId));

function endpointBelongs(end: unknown, set: ReadonlySet<string>): boolean {
  if (!isRecord(end) || !isText(end.docId) || !isText(end.targetId)) return false;
  if (end.kind === "document") return !!end.docId && end.targetId === `doc:${end.docId}`;
  return set.has(end.docId) && inSet(set, end.targetId);
}

export function linkBelongs(link: unknown, workspaceId: string, set: ReadonlySet<string>) {
  return (
    isRecord(link) &&
    isText(link.id) &&
    link.workspaceId === workspaceId &&
    endpointBelongs(link.from, set) &&
    endpointBelongs(link.to, set)
  );
}

/** A content record from outside as the guest stores it; null when it must not be stored. */
export function guestContentRow(
  collection: ContentName,
  record: unknown,
  set: ReadonlySet<string>,
): Value | null {
  if (!isRecord(record) || !isText(record.id) || !inSet(set, record.targetId)) return null;
  if (collection === "strokes") {
    const stroke = strokeFromWire(record);
    return stroke ? normaliseStoredStroke(stroke as unknown as Value) : null;
  }
  if (collection === "pageFrames") {
    if (!isText(record.docId) || !record.docId) return null;
    const frame = normalizePageFrame(record as unknown as PageFrame) as unknown as Value;
    return isValidPageFrame(frame) ? frame : null;
  }
  return VALID[collection](record) ? record : null;
}

/** A shared document as the guest keeps it: synced, coverless, with this device's view kept. */
export function guestDocumentRow(record: Value, local: Value | undefined): Value {
  const row: Value = {
    ...record,
    trashedAt: null,
    coverDataUrl: null,
    syncState: "synced",
    readingState: {
      ...READING_DEFAULTS,
      ...(isRecord(record.readingState) ? record.readingState : {}),
    },
  };
  delete row.syncError;
  return preserveLocalView(row, local);
}

function blobHashesOf(value: unknown, out: Set<string>, depth = 0): void {
  if (depth > 16) return;
  if (Array.isArray(value)) {
    for (const item of value) blobHashesOf(item, out, depth + 1);
    return;
  }
  if (!isRecord(value)) return;
  for (const [key, field] of Object.entries(value)) {
    if (BLOB_KEYS.has(key) && isText(field) && HEX64.test(field)) out.add(field);
    else if (field !== null && typeof field === "object") blobHashesOf(field, out, depth + 1);
  }
}

/** Every blob hash a record names under the keys blobs are kept by. */
export function recordBlobHashes(record: unknown): Set<string> {
  const out = new Set<string>();
  blobHashesOf(record, out);
  return out;
}

async function rebuildHandwritingIndex(db: VeltoDB, targetIds: Iterable<string>): Promise<void> {
  for (const targetId of targetIds) {
    const strokes = await db.strokes.where("targetId").equals(targetId).toArray();
    const entries = handwritingSearchEntries(targetId, strokes as unknown as StrokeInput[]);
    await upsertSearchEntries(targetId, "handwriting", entries, db);
  }
}

const contentTables = (db: VeltoDB) => CONTENT.map((name) => db.table(name));

/** Whether a queued operation of the guest still fits the shared workspace. */
function replayable(op: SyncOp, workspaceId: string, set: ReadonlySet<string>): boolean {
  if (
    !isText(op.opId) ||
    !isText(op.documentId) ||
    !isText(op.entityId) ||
    !Number.isFinite(op.timestamp) ||
    !set.has(op.documentId)
  )
    return false;
  if (op.action === "patch")
    return op.collection === "strokes" && isRecord(op.value) && op.value.id === op.entityId;
  if (op.action !== "put" && op.action !== "delete") return false;
  if (op.action === "put" && (!isRecord(op.value) || op.value.id !== op.entityId)) return false;
  if (op.collection === "documents")
    return (
      op.entityId === op.documentId &&
      (op.action === "put" || op.entityId !== workspaceId) &&
      (op.action === "delete" || isRecord(op.value))
    );
  if (op.collection === "spatialLinks")
    return (
      op.documentId === workspaceId &&
      (op.action === "delete" || linkBelongs(op.value, workspaceId, set))
    );
  if (!(CONTENT as readonly string[]).includes(op.collection)) return false;
  return (
    op.action === "delete" ||
    (isRecord(op.value) && documentIdOfTarget(String(op.value.targetId)) === op.documentId)
  );
}

/** Writes a bootstrap into the guest database; returns the kept documents by id. */
export async function applyShareBootstrap(
  db: VeltoDB,
  bootstrap: ShareBootstrap,
  replace: boolean,
): Promise<Map<string, Value>> {
  const workspace = bootstrap.workspace as Value;
  const workspaceId = bootstrap.share?.workspaceId;
  if (
    !isRecord(workspace) ||
    !isText(workspaceId) ||
    workspace.id !== workspaceId ||
    (workspace.trashedAt ?? null) !== null ||
    (workspace.parentWorkspaceId ?? null) !== null
  )
    throw new Error(BAD_SHARE_DATA);
  const documents = (Array.isArray(bootstrap.documents) ? bootstrap.documents : []).filter(
    (d): d is Value => isRecord(d) && isText(d.id),
  );
  const set = workspaceDocumentSet(workspace, documents);
  const kept = [
    workspace,
    ...documents.filter((d) => d.id !== workspaceId && set.has(String(d.id))),
  ];
  const patchedTargets = new Set<string>();
  const tables = [
    db.documents,
    ...contentTables(db),
    db.spatialLinks,
    db.syncVersions,
    db.syncOpsV2,
  ];

  const result = await db.transaction("rw", tables, async () => {
    let pending: SyncOp[] = [];
    const local = new Map<string, Value>();
    const localIds = new Set(kept.map((d) => String(d.id)));
    if (replace) {
      pending = ((await db.syncOpsV2.toArray()) as unknown as SyncOp[]).sort((a, b) =>
        a.opId < b.opId ? -1 : a.opId > b.opId ? 1 : 0,
      );
      for (const op of pending)
        if (op.collection === "documents" && op.action === "put") localIds.add(op.entityId);
      const rows = await db.documents.bulkGet([...localIds]);
      rows.forEach((row) => row && local.set(String(row.id), row as Value));
      await Promise.all(
        [db.documents, ...contentTables(db), db.spatialLinks, db.syncVersions].map((t) =>
          t.clear(),
        ),
      );
    } else {
      const rows = await db.documents.bulkGet([...localIds]);
      rows.forEach((row) => row && local.set(String(row.id), row as Value));
    }

    // b. the winning version of every entity the share names.
    const present = new Map<string, Set<string>>();
    const mark = (collection: string, id: unknown) => {
      if (!isText(id)) return;
      let ids = present.get(collection);
      if (!ids) present.set(collection, (ids = new Set()));
      ids.add(id);
    };
    for (const doc of kept) mark("documents", doc.id);
    for (const name of [...CONTENT, "spatialLinks"] as const) {
      const list = (bootstrap as unknown as Record<string, unknown>)[name];
      if (Array.isArray(list)) for (const r of list) if (isRecord(r)) mark(name, r.id);
    }
    const versions: SyncVersion[] = [];
    for (const [collection, entries] of Object.entries(bootstrap.versions ?? {})) {
      if (!isRecord(entries)) continue;
      for (const [entityId, v] of Object.entries(entries)) {
        if (!isRecord(v) || typeof v.timestamp !== "number" || !Number.isFinite(v.timestamp))
          continue;
        if (!isText(v.opId)) continue;
        if (v.documentId !== undefined && !(isText(v.documentId) && set.has(v.documentId)))
          continue;
        versions.push({
          key: guestKey(collection, entityId),
          timestamp: v.timestamp,
          opId: v.opId,
          documentId: isText(v.documentId) ? v.documentId : "",
          deleted: !present.get(collection)?.has(entityId),
        });
      }
    }
    const stored = new Map<string, SyncVersion>();
    if (replace) await db.syncVersions.bulkPut(versions as unknown as Row[]);
    else {
      const old = (await db.syncVersions.bulkGet(versions.map((v) => v.key))) as Array<
        SyncVersion | undefined
      >;
      const newer = versions.filter((v, i) => {
        const was = old[i];
        return !was || isNewerThanVersion(v as unknown as SyncOp, was);
      });
      await db.syncVersions.bulkPut(newer as unknown as Row[]);
    }
    for (const v of versions) stored.set(v.key, v);

    // c. documents.
    const written = new Map<string, Value>();
    for (const doc of kept) {
      const row = guestDocumentRow(doc, local.get(String(doc.id)));
      written.set(String(doc.id), row);
    }
    await db.documents.bulkPut([...written.values()] as Row[]);

    // d. content of the workspace's surfaces, and its links.
    for (const name of CONTENT) {
      const list = (bootstrap as unknown as Record<string, unknown>)[name];
      if (!Array.isArray(list)) continue;
      const rows = list.map((r) => guestContentRow(name, r, set)).filter(isRecord);
      if (rows.length) await db.table(name).bulkPut(rows as Row[]);
    }
    const links = (Array.isArray(bootstrap.spatialLinks) ? bootstrap.spatialLinks : []).filter(
      (l) => linkBelongs(l, workspaceId, set),
    );
    if (links.length) await db.spatialLinks.bulkPut(links as Row[]);

    // e. the guest's own unsent edits: the newer ones again, the lost ones out of the queue.
    for (const op of pending) {
      if (!replayable(op, workspaceId, set)) continue;
      const key = guestKey(op.collection, op.entityId);
      const version = stored.get(key);
      if (version && !isNewerThanVersion(op, version)) {
        await db.syncOpsV2.delete(op.opId);
        continue;
      }
      await replayOne(db, op, local, written, set, patchedTargets);
      const next: SyncVersion = {
        key,
        timestamp: op.timestamp,
        opId: op.opId,
        documentId: op.documentId,
        deleted: op.action === "delete",
      };
      stored.set(key, next);
      await db.syncVersions.put(next as unknown as Row);
    }
    return written;
  });
  await rebuildHandwritingIndex(db, patchedTargets);
  return result;
}

async function replayOne(
  db: VeltoDB,
  op: SyncOp,
  local: Map<string, Value>,
  written: Map<string, Value>,
  set: ReadonlySet<string>,
  patchedTargets: Set<string>,
): Promise<void> {
  const table = db.table(op.collection);
  if (op.action === "delete") {
    await table.delete(op.entityId);
    if (op.collection === "documents") written.delete(op.entityId);
    return;
  }
  const value = op.value as Value;
  if (op.collection === "documents") {
    const row = guestDocumentRow(value, written.get(op.entityId) ?? local.get(op.entityId));
    await table.put(row as Row);
    written.set(op.entityId, row);
    return;
  }
  if (op.action === "patch") {
    const current = (await table.get(op.entityId)) as Value | undefined;
    if (!current || current.targetId !== value.targetId) return;
    await table.put(applyStrokePatch(current, value) as Row);
    patchedTargets.add(String(current.targetId));
    return;
  }
  const row =
    op.collection === "spatialLinks"
      ? value
      : guestContentRow(op.collection as ContentName, value, set);
  if (row) await table.put(row as Row);
}

/** The blobs the room may serve from this database for the workspace. */
export async function collectAllowedBlobHashes(
  db: VeltoDB,
  workspaceId: string,
): Promise<Set<string>> {
  return db.transaction("r", [db.documents, db.images, db.clips], async () => {
    const out = new Set<string>();
    const workspace = (await db.documents.get(workspaceId)) as Value | undefined;
    if (!workspace || (workspace.trashedAt ?? null) !== null) return out;
    const documents = (await db.documents.toArray()) as Value[];
    const set = workspaceDocumentSet(workspace, documents);
    for (const doc of documents)
      if (isText(doc.id) && set.has(doc.id) && isText(doc.sourceSha256))
        if (HEX64.test(doc.sourceSha256)) out.add(doc.sourceSha256);
    for (const table of [db.images, db.clips]) {
      await table.each((row: Value) => {
        if (row.deleted === true || !inSet(set, row.targetId)) return;
        for (const hash of recordBlobHashes(row)) out.add(hash);
      });
    }
    return out;
  });
}

/**
 * The two-stage download's writes into a guest database. A surface's chunk
 * adds only what no live operation has touched since the skeleton (a row or a
 * guest version row says so, a deletion included); a live patch of a stroke
 * whose surface has not arrived yet waits for it.
 */
export class GuestHydration {
  private readonly loadedTargets = new Set<string>();
  private readonly heldPatches = new Map<string, SyncOp[]>();
  private finished = false;

  constructor(
    private readonly db: VeltoDB,
    private readonly workspaceId: string,
  ) {}

  private async documentSet(): Promise<Set<string>> {
    const workspace = (await this.db.documents.get(this.workspaceId)) as Value | undefined;
    if (!workspace) return new Set();
    return workspaceDocumentSet(workspace, (await this.db.documents.toArray()) as Value[]);
  }

  /**
   * Keeps a live stroke patch whose stroke is not here while its surface is
   * still to come; true when kept (the caller then does not apply it).
   */
  async holdPatch(op: SyncOp): Promise<boolean> {
    if (this.finished || op.collection !== "strokes" || op.action !== "patch") return false;
    const value = op.value;
    if (!isRecord(value) || !isText(value.targetId) || this.loadedTargets.has(value.targetId))
      return false;
    if (await this.db.strokes.get(op.entityId)) return false;
    const list = this.heldPatches.get(op.entityId) ?? [];
    list.push(op);
    this.heldPatches.set(op.entityId, list);
    return true;
  }

  /** Inserts a surface's content; returns the number of rows written. */
  async hydrateTargetChunk(chunk: ShareTargetContent): Promise<number> {
    const set = await this.documentSet();
    if (!inSet(set, chunk.targetId)) throw new Error(BAD_SHARE_DATA);
    const db = this.db;
    let count = 0;
    let patched = false;
    let indexed = false;
    await db.transaction("rw", [...contentTables(db), db.syncVersions], async () => {
      for (const name of CONTENT) {
        const seen = new Set<string>();
        const rows: Value[] = [];
        for (const record of chunk[name] ?? []) {
          if (!isRecord(record) || record.targetId !== chunk.targetId) continue;
          const row = guestContentRow(name, record, set);
          if (!row || seen.has(String(row.id))) continue;
          seen.add(String(row.id));
          rows.push(row);
        }
        if (!rows.length) continue;
        // A fresh guest database holds few versions: their keys are read in one range.
        const prefix = guestKey(name, "");
        const versioned = new Set(
          (await db.syncVersions.where("key").startsWith(prefix).primaryKeys()).map((key) =>
            String(key).slice(prefix.length),
          ),
        );
        const fresh = rows.filter((row) => !versioned.has(String(row.id)));
        const patches = new Map<number, SyncOp>();
        if (name === "strokes")
          fresh.forEach((row, i) => {
            const held = this.heldPatches.get(String(row.id));
            if (!held) return;
            let stroke = row;
            for (const op of held)
              if ((op.value as Value).targetId === stroke.targetId)
                stroke = applyStrokePatch(stroke, op.value as Value);
            fresh[i] = stroke;
            patches.set(i, held.at(-1)!);
          });
        if (!fresh.length) continue;
        // Adding never replaces: a row already here (written live) makes its add fail alone.
        const failed = new Set<number>();
        try {
          await db.table(name).bulkAdd(fresh as Row[]);
        } catch (error) {
          if (!(error instanceof Dexie.BulkError)) throw error;
          for (const at of Object.keys(error.failuresByPos)) failed.add(Number(at));
        }
        for (const [i, last] of patches) {
          this.heldPatches.delete(last.entityId);
          if (failed.has(i)) continue;
          patched = true;
          await db.syncVersions.put({
            key: guestKey("strokes", last.entityId),
            timestamp: last.timestamp,
            opId: last.opId,
            documentId: last.documentId,
            deleted: false,
          } as unknown as Row);
        }
        if (
          name === "strokes" &&
          fresh.some((row, i) => !failed.has(i) && row.transcription != null)
        )
          indexed = true;
        count += fresh.length - failed.size;
      }
    });
    this.loadedTargets.add(chunk.targetId);
    // Only transcribed strokes have search entries.
    if (patched || indexed) await rebuildHandwritingIndex(db, [chunk.targetId]);
    return count;
  }

  /** Writes the meta chunk's links of the workspace; returns its blob hashes. */
  async applyMetaChunk(meta: ShareMeta): Promise<string[]> {
    const set = await this.documentSet();
    const links = (Array.isArray(meta.spatialLinks) ? meta.spatialLinks : []).filter((l) =>
      linkBelongs(l, this.workspaceId, set),
    );
    if (links.length) await this.db.spatialLinks.bulkPut(links as Row[]);
    return (Array.isArray(meta.blobHashes) ? meta.blobHashes : []).filter(isText);
  }

  /** The download ended: patches of strokes that never came are dropped. */
  finish(): void {
    this.finished = true;
    this.heldPatches.clear();
  }
}
