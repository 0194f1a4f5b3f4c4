// Workspace snapshots: frozen copies of a workspace's layout, child documents,
// surface items and links, taken automatically while the user edits, by hand
// as named milestones, and as a safety copy before a restore. Images move to
// shared media records; large payloads are stored gzipped.
import Dexie from "dexie";
import { gzip, ungzip } from "pako";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { newId } from "../core/ids";
import { deferWhileWriting } from "../core/deferWhileWriting";
import { kvKey } from "../db/keys";
import { normaliseStoredStroke } from "../db/normalise";
import type { VeltoDB } from "../db/schema";
import { cloudDocumentOf } from "../sync/model/push";
import type { AccountSettings } from "../sync/model/queue";
import {
  assertWorkspaceSyncAccount,
  readWorkspaceScopeContent,
  type ScopeContent,
} from "../sync/model/scope";
import { isValidDockTree } from "../workspace/model/dockTree";
import { validateBoardContent } from "./clipboard";
import { isValidDocumentRecord } from "./libraryRecords";
import { isValidPackageLink } from "./veltoPackage";

export type SnapshotKind = "auto" | "manual" | "safety";

export const DEFAULT_SNAPSHOT_LABELS: Record<SnapshotKind, string> = {
  auto: "自动快照",
  manual: "手动快照",
  safety: "恢复前自动备份",
};

export const SNAPSHOT_LIMITS = {
  /** Non-manual snapshots kept per workspace. */
  keptPerWorkspace: 40,
  /** Edits before an automatic snapshot is considered. */
  editsPerAuto: 12,
  /** At most one automatic snapshot per this span. */
  autoSpacingMs: 180_000,
  /** Wait after a recent snapshot of any kind. */
  recentRetryMs: 30_000,
  /** Payload text from this length on is gzipped. */
  gzipFromChars: 65_536,
  mediaCollectDelayMs: 100,
} as const;

export const SNAPSHOT_MESSAGES = {
  workspaceMissing: "工作区不存在",
  cloudOffline: "此快照存储在云端，请连接云端后重试",
  cloudMismatch: "云端快照与当前工作区不匹配",
  deleted: "快照已删除",
} as const;

export const CONTENT_KEYS = [
  ["strokes", "strokesByTarget"],
  ["notes", "notesByTarget"],
  ["clips", "clipsByTarget"],
  ["images", "imagesByTarget"],
  ["docRefs", "docRefsByTarget"],
  ["pageFrames", "pageFramesByTarget"],
] as const;
export type ContentTable = (typeof CONTENT_KEYS)[number][0];
export type PayloadKey = (typeof CONTENT_KEYS)[number][1];

type Value = Record<string, unknown>;
export type ItemsByTarget = Record<string, Value[]>;

export interface SnapshotPayload {
  rootDoc: Value;
  childDocs: Value[];
  strokesByTarget: ItemsByTarget;
  notesByTarget: ItemsByTarget;
  clipsByTarget: ItemsByTarget;
  imagesByTarget: ItemsByTarget;
  docRefsByTarget: ItemsByTarget;
  pageFramesByTarget: ItemsByTarget;
  spatialLinks: Value[];
}

export interface SnapshotSummary {
  totalStrokes: number;
  totalNotes: number;
  totalClips: number;
  totalLinks: number;
  strokesDelta: number;
  notesDelta: number;
  clipsDelta: number;
  linksDelta: number;
  totalDocRefs?: number;
  docRefsDelta?: number;
  totalPageFrames?: number;
  pageFramesDelta?: number;
}

export interface SnapshotMeta {
  id: string;
  workspaceId: string;
  kind: SnapshotKind;
  label: string;
  createdAt: number;
  summary: SnapshotSummary;
  storageSource?: "cloud";
  byteSize?: number;
  storageBacked?: boolean;
  cloudOnly?: boolean;
  mediaHashes?: string[];
  contentHash?: string;
}

export interface WorkspaceSnapshot extends Omit<SnapshotMeta, "mediaHashes" | "contentHash"> {
  payload?: SnapshotPayload;
  payloadGzip?: Uint8Array;
}

/** A loaded snapshot always carries its payload. */
export type LoadedSnapshot = WorkspaceSnapshot & { payload: SnapshotPayload };

/** What a server copy of a snapshot looks like to this module. */
export interface RemoteSnapshot {
  id: string;
  workspaceId: string;
  kind: SnapshotKind;
  label?: string;
  createdAt: number;
  summary?: SnapshotSummary;
  payload?: SnapshotPayload;
}

/** The sync server's snapshot store, reached only through the sync engine. */
export interface DiskSnapshotClient {
  list(workspaceId?: string): Promise<unknown>;
  get(snapshotId: string): Promise<RemoteSnapshot>;
  create(snapshot: RemoteSnapshot): Promise<RemoteSnapshot>;
  /** Resolves, or rejects with an error carrying `status` (404 = already gone). */
  remove(snapshotId: string): Promise<void>;
}

export interface SnapshotServices {
  db(): VeltoDB;
  /** Wall-clock milliseconds. */
  now(): number;
  /** Waits for pending document writes and flushes the store. */
  flush(): Promise<void>;
  isGuest(): boolean;
  /** The server's snapshot store when sync is configured, else null. */
  diskSnapshots(): DiskSnapshotClient | null;
  /** Called after an automatic snapshot was made or the server changed the list. */
  snapshotsChanged(workspaceId: string): void;
  /** Timers for media collection and automatic checks. */
  setTimeout(run: () => void, ms: number): unknown;
  /** The signed-in account, whose the local cache must be before the server is asked. */
  account?(): AccountSettings;
}

/** Refuses to mix a cache that belongs to another account with this one's server copies. */
async function checkAccount(db: VeltoDB): Promise<void> {
  const account = svc().account?.();
  if (account) await assertWorkspaceSyncAccount(account, db);
}

let services: SnapshotServices | null = null;

export function configureSnapshotServices(next: SnapshotServices): void {
  services = next;
}

function svc(): SnapshotServices {
  if (!services) throw new Error("snapshot services are not set");
  return services;
}

export const SNAPSHOT_TABLES = [
  "documents",
  "strokes",
  "notes",
  "clips",
  "images",
  "docRefs",
  "pageFrames",
  "spatialLinks",
  "workspaceSnapshots",
  "kv",
] as const;

const isRecord = (v: unknown): v is Value =>
  v !== null && typeof v === "object" && !Array.isArray(v);

// ---- content ----------------------------------------------------------------

export interface WorkspaceContent {
  root: Value;
  childDocs: Value[];
  rows: Record<ContentTable, Value[]>;
  spatialLinks: Value[];
}

/** The workspace's documents and items as stored; call inside a transaction over the tables. */
export async function readWorkspaceContent(db: VeltoDB, root: Value): Promise<WorkspaceContent> {
  const id = String(root.id);
  const childDocs = (
    (await db.documents.where("parentWorkspaceId").equals(id).toArray()) as Value[]
  ).filter((doc) => doc.id !== id);
  const scoped: ScopeContent = await readWorkspaceScopeContent(id, db);
  const rows = {} as Record<ContentTable, Value[]>;
  for (const [table] of CONTENT_KEYS) {
    const list = scoped[table] ?? [];
    rows[table] = table === "strokes" ? list.map((s) => normaliseStoredStroke(s)) : list;
  }
  return { root, childDocs, rows, spatialLinks: scoped.spatialLinks ?? [] };
}

export function groupByTarget(rows: readonly Value[]): ItemsByTarget {
  const out: ItemsByTarget = {};
  for (const row of rows) (out[String(row.targetId)] ??= []).push(row);
  return out;
}

export const flattenTargets = (map: ItemsByTarget | undefined): Value[] =>
  Object.values(map ?? {}).flat();

const ROOT_FIELDS = [
  "id",
  "workspace",
  "paperOverride",
  "scratchpadPaperOverride",
  "virtualPages",
  "hiddenPages",
  "toolWheel",
  "title",
] as const;

function rawPayload(content: WorkspaceContent): SnapshotPayload {
  const rootDoc: Value = {};
  for (const field of ROOT_FIELDS)
    if (content.root[field] !== undefined) rootDoc[field] = content.root[field];
  const payload = { rootDoc, childDocs: content.childDocs, spatialLinks: content.spatialLinks };
  for (const [table, key] of CONTENT_KEYS)
    (payload as Value)[key] = groupByTarget(content.rows[table]);
  return payload as SnapshotPayload;
}

const isDataUrl = (v: unknown): v is string =>
  typeof v === "string" && v.slice(0, 5).toLowerCase() === "data:";

const textHash = (text: string) => bytesToHex(sha256(utf8ToBytes(text)));

/**
 * Moves data-URL images into shared media records. Hashing is synchronous so
 * that it can run inside the caller's transaction without ending it.
 */
async function moveImagesToMedia(db: VeltoDB, payload: SnapshotPayload): Promise<SnapshotPayload> {
  const media = new Map<string, string>();
  const strip = (map: ItemsByTarget): ItemsByTarget => {
    const out: ItemsByTarget = {};
    for (const [target, items] of Object.entries(map)) {
      out[target] = items.map((item) => {
        if (!isDataUrl(item.imageDataUrl)) return item;
        const hash = textHash(item.imageDataUrl);
        media.set(hash, item.imageDataUrl);
        return { ...item, imageBlobHash: hash, imageDataUrl: "" };
      });
    }
    return out;
  };
  const next = {
    ...payload,
    clipsByTarget: strip(payload.clipsByTarget),
    imagesByTarget: strip(payload.imagesByTarget),
  };
  for (const [hash, url] of media) {
    const key = kvKey.snapshotMedia(hash);
    if ((await db.kv.get(key)) === undefined) await db.kv.put({ key, value: url });
  }
  return next;
}

export function mediaHashesOf(payload: SnapshotPayload): string[] {
  const hashes = new Set<string>();
  for (const item of [
    ...flattenTargets(payload.clipsByTarget),
    ...flattenTargets(payload.imagesByTarget),
  ])
    if (typeof item.imageBlobHash === "string") hashes.add(item.imageBlobHash);
  return [...hashes].sort();
}

/** Strokes in their stored form, so that equal content gives equal text. */
function compactPayload(payload: SnapshotPayload): SnapshotPayload {
  const strokes: ItemsByTarget = {};
  for (const [target, items] of Object.entries(payload.strokesByTarget ?? {}))
    strokes[target] = items.map((s) => normaliseStoredStroke(s));
  return { ...payload, strokesByTarget: strokes };
}

function summaryOf(payload: SnapshotPayload, previous?: SnapshotSummary): SnapshotSummary {
  const count = (map: ItemsByTarget | undefined) => flattenTargets(map).length;
  const totals = {
    strokes: count(payload.strokesByTarget),
    notes: count(payload.notesByTarget),
    clips: count(payload.clipsByTarget),
    links: payload.spatialLinks?.length ?? 0,
    docRefs: count(payload.docRefsByTarget),
    pageFrames: count(payload.pageFramesByTarget),
  };
  const delta = (total: number, before: number | undefined) =>
    previous ? total - (before ?? 0) : 0;
  const summary: SnapshotSummary = {
    totalStrokes: totals.strokes,
    totalNotes: totals.notes,
    totalClips: totals.clips,
    totalLinks: totals.links,
    strokesDelta: delta(totals.strokes, previous?.totalStrokes),
    notesDelta: delta(totals.notes, previous?.totalNotes),
    clipsDelta: delta(totals.clips, previous?.totalClips),
    linksDelta: delta(totals.links, previous?.totalLinks),
  };
  const docRefsDelta = delta(totals.docRefs, previous?.totalDocRefs);
  if (totals.docRefs !== 0 || docRefsDelta !== 0)
    Object.assign(summary, { totalDocRefs: totals.docRefs, docRefsDelta });
  const pageFramesDelta = delta(totals.pageFrames, previous?.totalPageFrames);
  if (totals.pageFrames !== 0 || pageFramesDelta !== 0)
    Object.assign(summary, { totalPageFrames: totals.pageFrames, pageFramesDelta });
  return summary;
}

// ---- packing ----------------------------------------------------------------

/** Gzips payloads of 65,536 characters or more when that saves space; any failure keeps the text. */
export function packPayload(snapshot: WorkspaceSnapshot, text: string): WorkspaceSnapshot {
  const { payload: _payload, payloadGzip: _gzip, ...rest } = snapshot;
  const plain = { ...rest, payload: snapshot.payload, byteSize: text.length };
  if (text.length < SNAPSHOT_LIMITS.gzipFromChars) return plain;
  try {
    const packed = gzip(text);
    if (packed.byteLength >= text.length) return plain;
    return { ...rest, payloadGzip: packed, byteSize: packed.byteLength };
  } catch {
    return plain;
  }
}

export function unpackPayload(row: Value): SnapshotPayload {
  if (isRecord(row.payload)) return row.payload as unknown as SnapshotPayload;
  const bytes = row.payloadGzip;
  if (!(bytes instanceof Uint8Array) && !(bytes instanceof ArrayBuffer))
    throw new Error("Snapshot has no payload");
  const text = new TextDecoder().decode(ungzip(new Uint8Array(bytes as ArrayBuffer)));
  return JSON.parse(text) as SnapshotPayload;
}

// ---- rows and metadata ---------------------------------------------------------

const META_FIELDS = [
  "id",
  "workspaceId",
  "kind",
  "label",
  "createdAt",
  "summary",
  "storageSource",
  "byteSize",
  "storageBacked",
  "cloudOnly",
] as const;

function metaOf(row: Value, extra: Partial<SnapshotMeta>): SnapshotMeta {
  const meta: Value = {};
  for (const field of META_FIELDS) if (row[field] !== undefined) meta[field] = row[field];
  return { ...(meta as unknown as SnapshotMeta), ...extra };
}

const newestFirst = (a: SnapshotMeta, b: SnapshotMeta) =>
  b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

/** Metadata of a workspace's snapshots, newest first, rebuilt from rows where missing. */
async function workspaceMetas(db: VeltoDB, workspaceId: string): Promise<SnapshotMeta[]> {
  const rows = (await db.workspaceSnapshots
    .where("workspaceId")
    .equals(workspaceId)
    .toArray()) as Value[];
  const stored = await db.kv.bulkGet(rows.map((row) => kvKey.snapshotMeta(String(row.id))));
  return rows
    .map((row, i) => {
      const value = stored[i]?.value;
      if (isRecord(value) && value.id === row.id) return value as unknown as SnapshotMeta;
      const cloudOnly = row.cloudOnly === true;
      const mediaHashes = cloudOnly ? [] : mediaHashesOf(unpackPayload(row));
      return metaOf(row, { mediaHashes });
    })
    .sort(newestFirst);
}

/** Deletes rows and metadata; non-automatic ones leave a pending server deletion. */
export async function deleteSnapshots(ids: readonly string[]): Promise<void> {
  const db = svc().db();
  const outside = !Dexie.currentTransaction;
  await db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
    const rows = (await db.workspaceSnapshots.bulkGet([...ids])) as (Value | undefined)[];
    for (const row of rows) {
      if (!row) continue;
      const id = String(row.id);
      await db.workspaceSnapshots.delete(id);
      await db.kv.delete(kvKey.snapshotMeta(id));
      if (row.kind !== "auto")
        await db.kv.put({ key: kvKey.snapshotDelete(id), value: row.workspaceId });
    }
  });
  if (outside) collectSnapshotMedia();
}

async function applyRetention(db: VeltoDB, workspaceId: string): Promise<SnapshotMeta[]> {
  const metas = await workspaceMetas(db, workspaceId);
  const dropped = metas
    .filter((m) => m.kind !== "manual")
    .slice(SNAPSHOT_LIMITS.keptPerWorkspace)
    .map((m) => m.id);
  if (dropped.length) await deleteSnapshots(dropped);
  return metas.filter((m) => !dropped.includes(m.id));
}

/** Makes a snapshot row; call inside a transaction over the snapshot tables. */
export async function createSnapshot(
  db: VeltoDB,
  content: WorkspaceContent,
  kind: SnapshotKind,
  label?: string,
): Promise<LoadedSnapshot> {
  const workspaceId = String(content.root.id);
  const metas = await workspaceMetas(db, workspaceId);
  const newest = metas[0];
  const payload = await moveImagesToMedia(db, compactPayload(rawPayload(content)));
  const text = JSON.stringify(payload);
  const contentHash = kind === "auto" ? textHash(text) : undefined;
  if (kind === "auto" && newest) {
    let newestHash = newest.contentHash;
    if (newestHash === undefined && !newest.cloudOnly) {
      const row = (await db.workspaceSnapshots.get(newest.id)) as Value | undefined;
      if (row) {
        newestHash = textHash(JSON.stringify(unpackPayload(row)));
        await db.kv.put({
          key: kvKey.snapshotMeta(newest.id),
          value: { ...newest, contentHash: newestHash },
        });
      }
    }
    if (newestHash === contentHash) {
      const row = (await db.workspaceSnapshots.get(newest.id)) as Value;
      return { ...(row as unknown as WorkspaceSnapshot), payload: unpackPayload(row) };
    }
  }
  const snapshot: LoadedSnapshot = {
    id: newId(),
    workspaceId,
    kind,
    label: label || DEFAULT_SNAPSHOT_LABELS[kind],
    createdAt: Math.max(svc().now(), (newest?.createdAt ?? -Infinity) + 1),
    summary: summaryOf(payload, newest?.summary),
    payload,
  };
  const row = packPayload(snapshot, text);
  await db.workspaceSnapshots.add(row as unknown as Value);
  await db.kv.put({
    key: kvKey.snapshotMeta(snapshot.id),
    value: metaOf(row as unknown as Value, {
      mediaHashes: mediaHashesOf(payload),
      ...(contentHash ? { contentHash } : {}),
    }),
  });
  await applyRetention(db, workspaceId);
  return snapshot;
}

function snapshotTables(db: VeltoDB) {
  return SNAPSHOT_TABLES.map((name) => db.table(name));
}

async function workspaceRoot(db: VeltoDB, workspaceId: string): Promise<Value> {
  const root = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!root || typeof root.parentWorkspaceId === "string")
    throw new Error(SNAPSHOT_MESSAGES.workspaceMissing);
  return root;
}

export async function takeWorkspaceSnapshot(
  workspaceId: string,
  kind: SnapshotKind,
  label?: string,
): Promise<LoadedSnapshot> {
  const s = svc();
  await s.flush();
  const db = s.db();
  const snapshot = await db.transaction("rw", snapshotTables(db), async () =>
    createSnapshot(
      db,
      await readWorkspaceContent(db, await workspaceRoot(db, workspaceId)),
      kind,
      label,
    ),
  );
  collectSnapshotMedia();
  if (kind !== "auto") void syncWorkspaceDiskSnapshots(workspaceId);
  return snapshot;
}

export async function listWorkspaceSnapshots(workspaceId: string): Promise<SnapshotMeta[]> {
  const db = svc().db();
  return db.transaction("rw", db.workspaceSnapshots, db.kv, () => applyRetention(db, workspaceId));
}

export async function deleteWorkspaceSnapshot(snapshotId: string): Promise<void> {
  const db = svc().db();
  const row = (await db.workspaceSnapshots.get(snapshotId)) as Value | undefined;
  await deleteSnapshots([snapshotId]);
  if (row && row.kind !== "auto") await syncWorkspaceDiskSnapshots(String(row.workspaceId));
}

/** Applies retention to every workspace once the non-manual snapshots pass the per-workspace limit. */
export async function pruneAllWorkspaceSnapshots(): Promise<void> {
  const db = svc().db();
  const rows = (await db.workspaceSnapshots.toArray()) as Value[];
  if (rows.filter((r) => r.kind !== "manual").length <= SNAPSHOT_LIMITS.keptPerWorkspace) return;
  for (const workspaceId of new Set(rows.map((r) => String(r.workspaceId))))
    await db.transaction("rw", db.workspaceSnapshots, db.kv, () => applyRetention(db, workspaceId));
}

// ---- loading ----------------------------------------------------------------

export async function loadSnapshot(meta: Pick<SnapshotMeta, "id">): Promise<LoadedSnapshot> {
  const db = svc().db();
  const row = (await db.workspaceSnapshots.get(meta.id)) as Value | undefined;
  if (!row) throw new Error(SNAPSHOT_MESSAGES.deleted);
  if (row.cloudOnly !== true)
    return {
      ...(row as unknown as WorkspaceSnapshot),
      payload: compactPayload(unpackPayload(row)),
    };
  const client = svc().diskSnapshots();
  if (!client) throw new Error(SNAPSHOT_MESSAGES.cloudOffline);
  await checkAccount(db);
  const remote = await client.get(String(row.id));
  if (
    !isRecord(remote) ||
    remote.id !== row.id ||
    remote.workspaceId !== row.workspaceId ||
    !isValidPayload(remote.payload)
  )
    throw new Error(SNAPSHOT_MESSAGES.cloudMismatch);
  return db.transaction("rw", db.workspaceSnapshots, db.kv, async () => {
    const current = (await db.workspaceSnapshots.get(meta.id)) as Value | undefined;
    if (!current) throw new Error(SNAPSHOT_MESSAGES.deleted);
    if (current.cloudOnly !== true)
      return {
        ...(current as unknown as WorkspaceSnapshot),
        payload: compactPayload(unpackPayload(current)),
      };
    const payload = await moveImagesToMedia(db, compactPayload(remote.payload!));
    const { cloudOnly: _cloud, ...rest } = current as unknown as WorkspaceSnapshot;
    const loaded: LoadedSnapshot = {
      ...rest,
      summary: remote.summary ?? summaryOf(payload),
      storageSource: "cloud",
      payload,
    };
    const packed = packPayload(loaded, JSON.stringify(payload));
    await db.workspaceSnapshots.put(packed as unknown as Value);
    await db.kv.put({
      key: kvKey.snapshotMeta(loaded.id),
      value: metaOf(packed as unknown as Value, { mediaHashes: mediaHashesOf(payload) }),
    });
    return loaded;
  });
}

/** The snapshot with its images' data URLs put back, for showing it. */
export async function loadSnapshotForPreview(
  meta: Pick<SnapshotMeta, "id">,
): Promise<LoadedSnapshot> {
  const snapshot = await loadSnapshot(meta);
  const db = svc().db();
  const restore = async (map: ItemsByTarget, table: "clips" | "images") => {
    const out: ItemsByTarget = {};
    for (const [target, items] of Object.entries(map)) {
      out[target] = [];
      for (const item of items) {
        if (isDataUrl(item.imageDataUrl)) {
          out[target].push(item);
          continue;
        }
        let url: unknown;
        if (typeof item.imageBlobHash === "string")
          url = (await db.kv.get(kvKey.snapshotMedia(item.imageBlobHash)))?.value;
        if (typeof url !== "string")
          url = ((await db.table(table).get(String(item.id))) as Value | undefined)?.imageDataUrl;
        out[target].push(typeof url === "string" ? { ...item, imageDataUrl: url } : item);
      }
    }
    return out;
  };
  return {
    ...snapshot,
    payload: {
      ...snapshot.payload,
      clipsByTarget: await restore(snapshot.payload.clipsByTarget, "clips"),
      imagesByTarget: await restore(snapshot.payload.imagesByTarget, "images"),
    },
  };
}

/** A payload from outside: every record passes the same checks as any other outside record. */
export function isValidPayload(value: unknown): value is SnapshotPayload {
  if (!isRecord(value) || !isRecord(value.rootDoc) || typeof value.rootDoc.id !== "string")
    return false;
  const root = value.rootDoc;
  if (root.workspace !== undefined && !isRecord(root.workspace)) return false;
  if (isRecord(root.workspace) && root.workspace.dockRoot !== undefined)
    if (!isValidDockTree(root.workspace.dockRoot)) return false;
  if (!Array.isArray(value.childDocs) || !value.childDocs.every(isValidDocumentRecord))
    return false;
  if (!Array.isArray(value.spatialLinks) || !value.spatialLinks.every(isValidPackageLink))
    return false;
  const items: Record<string, unknown[]> = {};
  for (const [table, key] of CONTENT_KEYS) {
    const map = value[key];
    items[table] = [];
    if (map === undefined) continue;
    if (!isRecord(map)) return false;
    for (const [target, list] of Object.entries(map)) {
      if (!Array.isArray(list) || !list.every((i) => isRecord(i) && i.targetId === target))
        return false;
      items[table]!.push(...list);
    }
  }
  return validateBoardContent(items) !== null;
}

// ---- media collection ------------------------------------------------------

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

// ---- automatic snapshots -----------------------------------------------------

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
  if (!services || services.isGuest()) return;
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

// ---- server reconciliation -----------------------------------------------------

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

function emptyPayload(workspaceId: string): SnapshotPayload {
  return {
    rootDoc: { id: workspaceId },
    childDocs: [],
    strokesByTarget: {},
    notesByTarget: {},
    clipsByTarget: {},
    imagesByTarget: {},
    docRefsByTarget: {},
    pageFramesByTarget: {},
    spatialLinks: [],
  };
}
