// Workspace snapshot records: their types and limits, the services they run
// on, reading a workspace's content, preparing and packing payloads, the
// metadata records, and the checks a payload from outside must pass.
import { gzip, ungzip } from "pako";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { kvKey } from "../db/keys";
import { normaliseStoredStroke } from "../db/normalise";
import type { VeltoDB } from "../db/schema";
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

export type Value = Record<string, unknown>;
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
export async function checkAccount(db: VeltoDB): Promise<void> {
  const account = snapshotServices().account?.();
  if (account) await assertWorkspaceSyncAccount(account, db);
}

let services: SnapshotServices | null = null;

/** Whether the services are set (before boot nothing is counted). */
export const hasSnapshotServices = () => services !== null;

export function configureSnapshotServices(next: SnapshotServices): void {
  services = next;
}

export function snapshotServices(): SnapshotServices {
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

export function snapshotTables(db: VeltoDB) {
  return SNAPSHOT_TABLES.map((name) => db.table(name));
}

export const isRecord = (v: unknown): v is Value =>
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

export function rawPayload(content: WorkspaceContent): SnapshotPayload {
  const rootDoc: Value = {};
  for (const field of ROOT_FIELDS)
    if (content.root[field] !== undefined) rootDoc[field] = content.root[field];
  const payload = { rootDoc, childDocs: content.childDocs, spatialLinks: content.spatialLinks };
  for (const [table, key] of CONTENT_KEYS)
    (payload as Value)[key] = groupByTarget(content.rows[table]);
  return payload as SnapshotPayload;
}

export const isDataUrl = (v: unknown): v is string =>
  typeof v === "string" && v.slice(0, 5).toLowerCase() === "data:";

export const textHash = (text: string) => bytesToHex(sha256(utf8ToBytes(text)));

/**
 * Moves data-URL images into shared media records. Hashing is synchronous so
 * that it can run inside the caller's transaction without ending it.
 */
export async function moveImagesToMedia(
  db: VeltoDB,
  payload: SnapshotPayload,
): Promise<SnapshotPayload> {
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
export function compactPayload(payload: SnapshotPayload): SnapshotPayload {
  const strokes: ItemsByTarget = {};
  for (const [target, items] of Object.entries(payload.strokesByTarget ?? {}))
    strokes[target] = items.map((s) => normaliseStoredStroke(s));
  return { ...payload, strokesByTarget: strokes };
}

export function summaryOf(payload: SnapshotPayload, previous?: SnapshotSummary): SnapshotSummary {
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

export function metaOf(row: Value, extra: Partial<SnapshotMeta>): SnapshotMeta {
  const meta: Value = {};
  for (const field of META_FIELDS) if (row[field] !== undefined) meta[field] = row[field];
  return { ...(meta as unknown as SnapshotMeta), ...extra };
}

export const newestFirst = (a: SnapshotMeta, b: SnapshotMeta) =>
  b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

/** Metadata of a workspace's snapshots, newest first, rebuilt from rows where missing. */
export async function workspaceMetas(db: VeltoDB, workspaceId: string): Promise<SnapshotMeta[]> {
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

export function emptyPayload(workspaceId: string): SnapshotPayload {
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
