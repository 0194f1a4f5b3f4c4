// A guest's download of a shared workspace. Two stages by default: a light
// skeleton that lets the shared view open at once, then the content surface by
// surface (the one being looked at first) and the operations since. Servers
// without the skeleton serve a single-stage bundle of a snapshot and
// operations; when that fails too, the plain bootstrap. Chunks are named by
// the SHA-256 of the bytes the HTTP layer delivers, so the browser may cache them.
import { concatBytes, normalizeServerUrl, withDeadline } from "../../sync/model/http";
import { toAbortError } from "../../sync/model/errors";
import type { SyncOp } from "../../sync/model/ops";
import { strokeFromWire } from "../../ink/compactPoints";
import { isSha256, sha256Hex } from "../../db/hash";
import {
  CollabHttpError,
  getShareBootstrap,
  getShareBundleManifest,
  getShareSkeleton,
  type ShareBootstrap,
  type ShareSkeleton,
  type SkeletonProgress,
} from "./shareClient";
import { cacheSnapshot, readCachedSnapshot, snapshotCacheKey } from "./shareSnapshotCache";

export {
  SNAPSHOT_CACHE_BUDGET,
  SNAPSHOT_CACHE_PREFIX,
  snapshotCacheKey,
} from "./shareSnapshotCache";

type Json = Record<string, unknown>;

export const SHARE_CHUNK_BYTES = 65_536;
const CHUNK_DEADLINE_MS = 30_000;
const SNAPSHOT_PARALLEL = 6;
const TARGET_PARALLEL = 4;
/** Session-cache budget of all bundle snapshots, counted as 2 bytes per character. */
const SKELETON_ENCODINGS = new Set(["identity", "gzip", "zstd"]);
const BUNDLE_ENCODINGS = new Set(["identity", "gzip"]);
const ACTIONS = new Set(["put", "delete", "patch"]);
const CONTENT_LISTS = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"] as const;
const SNAPSHOT_LISTS = [
  "documents",
  "strokes",
  "notes",
  "clips",
  "images",
  "spatialLinks",
  "blobHashes",
  "participants",
] as const;

export const BAD_SKELETON = "Invalid share skeleton manifest";
export const BAD_SKELETON_TARGET = "Invalid share skeleton target manifest";
export const BAD_CHUNK_HASH = "Invalid share chunk hash";
export const CHUNK_CHECKSUM = "Share chunk checksum failed";
export const SEGMENT_LENGTH = "Share chunk segment length mismatch";
export const TARGET_MISMATCH = "Share target chunk did not match its manifest";
export const ENTITY_COUNT = "Share target entity count mismatch";
export const BAD_OPERATION = "Invalid share operation chunk";
export const OPERATION_TAIL = "Share operation tail is incomplete";
export const HYDRATION_BYTES = "Share skeleton hydration byte count mismatch";
export const BUNDLE_CHECKSUM = "分享分片校验失败";
export const BAD_BUNDLE = "分享清单无效";
export const BAD_SNAPSHOT = "分享快照无效";
export const BAD_INCREMENTAL = "分享增量无效";
export const INCREMENTAL_TAIL = "分享增量不完整";
const chunkRequestFailed = (status: number) => `Share chunk request failed (${status})`;
const bundleRequestFailed = (status: number) => `分享分片请求失败（${status}）`;

export interface HydrationProgress {
  phase: "idle" | "loading" | "hydrating" | "synced";
  percent: number;
  loadedBytes: number;
  totalBytes: number;
  loadedTargets: number;
  totalTargets: number;
}

/** One drawing surface's content from the skeleton download. */
export interface ShareTargetContent {
  targetId: string;
  strokes: Json[];
  notes: Json[];
  clips: Json[];
  images: Json[];
  docRefs: Json[];
  pageFrames: Json[];
}

export interface ShareMeta {
  spatialLinks?: unknown[];
  blobHashes?: unknown[];
  [field: string]: unknown;
}

type MaybePromise = void | Promise<void>;

export interface ShareDownloadHandlers {
  onStage1Progress?: (progress: SkeletonProgress) => MaybePromise;
  /** May be called a second time with a replacement. */
  onSnapshot?: (bootstrap: ShareBootstrap) => MaybePromise;
  onSkeleton?: (skeleton: ShareSkeleton) => MaybePromise;
  onStage2Progress?: (progress: HydrationProgress) => MaybePromise;
  onMeta?: (meta: ShareMeta) => MaybePromise;
  onTarget?: (target: ShareTargetContent) => MaybePromise;
  getPriorityTarget?: () => string | null | undefined;
  onIncremental?: (operations: SyncOp[]) => MaybePromise;
}

export interface ShareDownloadResult {
  cursor: number;
  source: "bundle" | "bootstrap";
  skeleton: boolean;
}

/** A handler's own failure: it ends the download instead of falling back. */
class HandlerFailure extends Error {
  constructor(readonly inner: unknown) {
    super("share download handler failed");
  }
}

async function call<A extends unknown[]>(
  handler: ((...args: A) => MaybePromise) | undefined,
  ...args: A
): Promise<void> {
  if (!handler) return;
  try {
    await handler(...args);
  } catch (error) {
    throw new HandlerFailure(error);
  }
}

const isRecord = (value: unknown): value is Json =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
const isText = (value: unknown): value is string => typeof value === "string";

/** A segment of `bytes` bytes split into chunks of `chunkBytes`: one hash per chunk. */
export function fitsChunkList(chunks: unknown, bytes: unknown, chunkBytes: number): boolean {
  return Array.isArray(chunks) && isCount(bytes) && chunks.length === Math.ceil(bytes / chunkBytes);
}

function chunkSizeOf(manifest: Json): number | null {
  const size = manifest.chunkBytes ?? SHARE_CHUNK_BYTES;
  return isCount(size) && size > 0 ? size : null;
}

function checkAbort(signal: AbortSignal | null | undefined): void {
  if (signal?.aborted) throw toAbortError(signal);
}

interface ChunkContext {
  base: string;
  token: string;
  sessionToken: string | null;
  encoding: string;
  signal: AbortSignal | null;
}

/** One chunk as delivered; the status reaches `failed` for a refused request. */
async function fetchChunk(
  context: ChunkContext,
  hash: unknown,
  failed: (status: number) => string,
): Promise<{ hash: string; bytes: Uint8Array }> {
  if (!isSha256(hash)) throw new Error(BAD_CHUNK_HASH);
  const headers: Record<string, string> = { "X-Velto-Share-Token": context.token };
  if (context.sessionToken) headers["X-Velto-Share-Session"] = context.sessionToken;
  const url =
    `${context.base}/api/share/${encodeURIComponent(context.token)}/bundle/chunk/${hash}` +
    `?encoding=${encodeURIComponent(context.encoding)}`;
  const bytes = await withDeadline(
    context.signal,
    async (signal) => {
      // Named by their hash, chunks may come from the browser's HTTP cache.
      const response = await fetch(url, {
        headers,
        credentials: "omit",
        redirect: "error",
        referrerPolicy: "no-referrer",
        signal,
      });
      if (!response.ok) throw new Error(failed(response.status));
      return new Uint8Array(await response.arrayBuffer());
    },
    CHUNK_DEADLINE_MS,
  );
  return { hash, bytes };
}

async function verified(
  chunk: { hash: string; bytes: Uint8Array },
  failure: string,
): Promise<Uint8Array> {
  if ((await sha256Hex(chunk.bytes)) !== chunk.hash) throw new Error(failure);
  return chunk.bytes;
}

function parseStrict(bytes: Uint8Array, failure: string): unknown {
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new Error(failure);
  }
}

/** Expands a stroke put's points; null when the operation is not one the guest can store. */
function checkedOperation(value: unknown, after: number, upTo: number): SyncOp | null {
  if (!isRecord(value)) return null;
  const cursor = value.cursor;
  if (!isCount(cursor) || cursor <= after || cursor > upTo) return null;
  if (
    !isText(value.opId) ||
    !isText(value.documentId) ||
    !isText(value.collection) ||
    !isText(value.entityId) ||
    typeof value.timestamp !== "number" ||
    !Number.isFinite(value.timestamp) ||
    !ACTIONS.has(value.action as string)
  )
    return null;
  const op = value as unknown as SyncOp;
  if (op.collection === "strokes" && op.action === "put") {
    const stroke = strokeFromWire(op.value);
    if (!stroke) return null;
    return { ...op, value: stroke };
  }
  return op;
}

/** Splits a stream of operation chunks into checked lines. */
class OperationLines {
  private readonly decoder = new TextDecoder("utf-8", { fatal: true });
  private rest = "";
  constructor(
    private cursor: number,
    private readonly upTo: number,
    private readonly failure: string,
  ) {}

  push(bytes: Uint8Array): SyncOp[] {
    let text: string;
    try {
      text = this.decoder.decode(bytes, { stream: true });
    } catch {
      throw new Error(this.failure);
    }
    const lines = (this.rest + text).split("\n");
    this.rest = lines.pop()!;
    const out: SyncOp[] = [];
    for (const line of lines) {
      if (!line.trim()) continue;
      let parsed: unknown;
      try {
        parsed = JSON.parse(line);
      } catch {
        throw new Error(this.failure);
      }
      const op = checkedOperation(parsed, this.cursor, this.upTo);
      if (!op) throw new Error(this.failure);
      this.cursor = op.cursor!;
      out.push(op);
    }
    return out;
  }

  /** Whether text is left after the last complete line. */
  finish(): boolean {
    try {
      this.rest += this.decoder.decode();
    } catch {
      throw new Error(this.failure);
    }
    return this.rest.trim() !== "";
  }
}

// --- two stages --------------------------------------------------------------------------------

interface TargetEntry {
  targetId: string;
  entityCount: number;
  chunks: unknown[];
  bytes: number;
}

interface SkeletonManifest {
  cursor: number;
  encoding: string;
  chunkBytes: number;
  metaChunks: unknown[];
  metaBytes: number;
  targets: TargetEntry[];
  opChunks: unknown[];
  opBytes: number;
}

function checkSkeleton(skeleton: unknown): SkeletonManifest {
  if (
    !isRecord(skeleton) ||
    !isRecord(skeleton.share) ||
    !isText(skeleton.share.id) ||
    !isRecord(skeleton.workspace) ||
    !isText(skeleton.workspace.id) ||
    !isCount(skeleton.cursor) ||
    !Array.isArray(skeleton.documents) ||
    !Array.isArray(skeleton.participants) ||
    !Array.isArray(skeleton.blobHashes) ||
    !isRecord(skeleton.bundle)
  )
    throw new Error(BAD_SKELETON);
  const m = skeleton.bundle;
  if (
    m.workspaceId !== skeleton.workspace.id ||
    m.shareId !== skeleton.share.id ||
    !SKELETON_ENCODINGS.has(m.encoding as string) ||
    !Array.isArray(m.targets)
  )
    throw new Error(BAD_SKELETON);
  const chunkBytes = chunkSizeOf(m);
  if (chunkBytes === null || !isCount(m.cursor) || m.cursor < skeleton.cursor)
    throw new Error(BAD_SKELETON_TARGET);
  const metaBytes = m.metaBytes ?? 0;
  const metaChunks = m.metaChunks ?? [];
  if (
    !fitsChunkList(metaChunks, metaBytes, chunkBytes) ||
    !fitsChunkList(m.opChunks, m.opBytes, chunkBytes)
  )
    throw new Error(BAD_SKELETON_TARGET);
  const seen = new Set<string>();
  const targets = m.targets.map((entry): TargetEntry => {
    if (
      !isRecord(entry) ||
      !isText(entry.targetId) ||
      !entry.targetId ||
      seen.has(entry.targetId) ||
      !isCount(entry.entityCount) ||
      !fitsChunkList(entry.chunks, entry.bytes, chunkBytes)
    )
      throw new Error(BAD_SKELETON_TARGET);
    seen.add(entry.targetId);
    return entry as unknown as TargetEntry;
  });
  return {
    cursor: m.cursor,
    encoding: m.encoding as string,
    chunkBytes,
    metaChunks: metaChunks as unknown[],
    metaBytes: metaBytes as number,
    targets,
    opChunks: m.opChunks as unknown[],
    opBytes: m.opBytes as number,
  };
}

/** The target segment's content of its own surface; throws when it is not that segment. */
export function targetContentOf(value: unknown, entry: TargetEntry): ShareTargetContent {
  if (!isRecord(value) || value.targetId !== entry.targetId) throw new Error(TARGET_MISMATCH);
  const out = { targetId: entry.targetId } as ShareTargetContent;
  let count = 0;
  for (const name of CONTENT_LISTS) {
    const list = value[name] ?? [];
    if (!Array.isArray(list)) throw new Error(TARGET_MISMATCH);
    const own = list.filter(
      (record): record is Json => isRecord(record) && record.targetId === entry.targetId,
    );
    count += own.length;
    out[name] =
      name === "strokes" ? own.map((s) => strokeFromWire(s) as Json | null).filter(isRecord) : own;
  }
  if (count !== entry.entityCount) throw new Error(ENTITY_COUNT);
  return out;
}

class Stage2 {
  loadedBytes = 0;
  loadedTargets = 0;
  constructor(
    private readonly totalBytes: number,
    readonly totalTargets: number,
    private readonly report: ShareDownloadHandlers["onStage2Progress"],
  ) {}

  progress(phase: "hydrating" | "synced" = "hydrating"): Promise<void> {
    const percent =
      phase === "synced" || this.totalBytes === 0
        ? 100
        : Math.min(100, Math.floor((this.loadedBytes / this.totalBytes) * 100));
    return call(this.report, {
      phase,
      percent,
      loadedBytes: this.loadedBytes,
      totalBytes: this.totalBytes,
      loadedTargets: phase === "synced" ? this.totalTargets : this.loadedTargets,
      totalTargets: this.totalTargets,
    });
  }
}

async function fetchSegment(
  context: ChunkContext,
  chunks: readonly unknown[],
  bytes: number,
  stage: Stage2,
): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let received = 0;
  for (const hash of chunks) {
    const body = await verified(
      await fetchChunk(context, hash, chunkRequestFailed),
      CHUNK_CHECKSUM,
    );
    parts.push(body);
    received += body.byteLength;
    stage.loadedBytes += body.byteLength;
    await stage.progress();
  }
  if (received !== bytes) throw new Error(SEGMENT_LENGTH);
  return parts.length === 1 ? parts[0]! : concatBytes(parts);
}

async function twoStage(
  context: ChunkContext,
  skeleton: ShareSkeleton,
  handlers: ShareDownloadHandlers,
): Promise<ShareDownloadResult> {
  const manifest = checkSkeleton(skeleton);
  context.encoding = manifest.encoding;
  const snapshot: ShareBootstrap = {
    share: skeleton.share,
    cursor: skeleton.cursor,
    workspace: skeleton.workspace,
    documents: skeleton.documents,
    allowedResourceIds: skeleton.allowedResourceIds ?? null,
    participants: skeleton.participants,
    blobHashes: skeleton.blobHashes,
    strokes: [],
    notes: [],
    clips: [],
    images: [],
    spatialLinks: [],
    pageFrames: [],
    docRefs: [],
  };
  await call(handlers.onSnapshot, snapshot);
  await call(handlers.onSkeleton, skeleton);
  const totalBytes =
    manifest.metaBytes + manifest.targets.reduce((n, t) => n + t.bytes, 0) + manifest.opBytes;
  const stage = new Stage2(totalBytes, manifest.targets.length, handlers.onStage2Progress);
  await stage.progress();

  if (manifest.metaBytes > 0) {
    const bytes = await fetchSegment(context, manifest.metaChunks, manifest.metaBytes, stage);
    const meta = parseStrict(bytes, TARGET_MISMATCH);
    if (!isRecord(meta)) throw new Error(TARGET_MISMATCH);
    await call(handlers.onMeta, meta as ShareMeta);
  }

  const waiting = [...manifest.targets];
  const take = (targetId: string | null | undefined) => {
    const at = targetId ? waiting.findIndex((t) => t.targetId === targetId) : -1;
    return at >= 0 ? waiting.splice(at, 1)[0]! : null;
  };
  const load = async (entry: TargetEntry) => {
    const bytes = await fetchSegment(context, entry.chunks, entry.bytes, stage);
    return targetContentOf(parseStrict(bytes, TARGET_MISMATCH), entry);
  };
  const handOver = async (content: ShareTargetContent) => {
    await call(handlers.onTarget, content);
    stage.loadedTargets += 1;
    await stage.progress();
  };
  const first =
    take(skeleton.initialTargetId) ?? take(handlers.getPriorityTarget?.()) ?? waiting.shift();
  if (first) await handOver(await load(first));
  while (waiting.length) {
    checkAbort(context.signal);
    const priority = take(handlers.getPriorityTarget?.()) ?? waiting.shift()!;
    await handOver(await load(priority));
    checkAbort(context.signal);
    const batch = waiting.splice(0, TARGET_PARALLEL);
    if (!batch.length) break;
    const loaded = await Promise.all(batch.map(load));
    const now = handlers.getPriorityTarget?.();
    const order = [...loaded.keys()].sort(
      (a, b) => Number(batch[b]!.targetId === now) - Number(batch[a]!.targetId === now) || a - b,
    );
    for (const i of order) await handOver(loaded[i]!);
  }

  const lines = new OperationLines(skeleton.cursor, manifest.cursor, BAD_OPERATION);
  let received = 0;
  for (const hash of manifest.opChunks) {
    checkAbort(context.signal);
    const body = await verified(
      await fetchChunk(context, hash, chunkRequestFailed),
      CHUNK_CHECKSUM,
    );
    received += body.byteLength;
    stage.loadedBytes += body.byteLength;
    const ops = lines.push(body);
    if (ops.length) await call(handlers.onIncremental, ops);
    await stage.progress();
  }
  if (lines.finish()) throw new Error(OPERATION_TAIL);
  if (received !== manifest.opBytes) throw new Error(HYDRATION_BYTES);
  await stage.progress("synced");
  return { cursor: manifest.cursor, source: "bundle", skeleton: true };
}

// --- single stage --------------------------------------------------------------------------------

interface BundleManifest {
  encoding: string;
  chunkBytes: number;
  shareId: string;
  workspaceId: string;
  cursor: number;
  snapshotChunks: unknown[];
  snapshotBytes: number;
  opChunks: unknown[];
  opBytes: number;
}

function checkBundle(value: unknown): BundleManifest {
  if (!isRecord(value)) throw new Error(BAD_BUNDLE);
  const encoding = value.encoding ?? "identity";
  const chunkBytes = chunkSizeOf(value);
  if (
    !BUNDLE_ENCODINGS.has(encoding as string) ||
    chunkBytes === null ||
    !isText(value.shareId) ||
    !isText(value.workspaceId) ||
    !isCount(value.cursor) ||
    !fitsChunkList(value.snapshotChunks, value.snapshotBytes, chunkBytes) ||
    (value.snapshotBytes as number) === 0 ||
    !fitsChunkList(value.opChunks, value.opBytes, chunkBytes)
  )
    throw new Error(BAD_BUNDLE);
  return { ...(value as unknown as BundleManifest), encoding: encoding as string, chunkBytes };
}

function isSnapshotOf(value: unknown, manifest: BundleManifest): value is ShareBootstrap {
  return (
    isRecord(value) &&
    isRecord(value.share) &&
    value.share.id === manifest.shareId &&
    isRecord(value.workspace) &&
    value.workspace.id === manifest.workspaceId &&
    isCount(value.cursor) &&
    value.cursor <= manifest.cursor &&
    SNAPSHOT_LISTS.every((name) => Array.isArray(value[name]))
  );
}

async function fetchBundleChunk(
  context: ChunkContext,
  hash: unknown,
  expected: number,
): Promise<Uint8Array> {
  const chunk = await fetchChunk(context, hash, bundleRequestFailed);
  if (chunk.bytes.byteLength !== expected) throw new Error(BUNDLE_CHECKSUM);
  return verified(chunk, BUNDLE_CHECKSUM);
}

const chunkLength = (index: number, count: number, total: number, size: number) =>
  index < count - 1 ? size : total - size * (count - 1);

async function singleStage(
  context: ChunkContext,
  handlers: ShareDownloadHandlers,
): Promise<ShareDownloadResult> {
  let raw: unknown;
  try {
    raw = await getShareBundleManifest(
      context.base,
      context.token,
      context.sessionToken,
      context.signal,
    );
  } catch (error) {
    if (error instanceof CollabHttpError)
      throw new Error(bundleRequestFailed(error.status), { cause: error });
    throw error;
  }
  const manifest = checkBundle(raw);
  context.encoding = manifest.encoding;
  const hashes = manifest.snapshotChunks;
  const key = hashes.every(isSha256) ? await snapshotCacheKey(context.token, hashes) : null;
  let snapshot = key
    ? readCachedSnapshot(key, (value): value is ShareBootstrap => isSnapshotOf(value, manifest))
    : null;
  let text: string | null = null;
  if (!snapshot) {
    const count = hashes.length;
    const parts: Uint8Array[] = new Array<Uint8Array>(count);
    for (let at = 0; at < count; at += SNAPSHOT_PARALLEL) {
      checkAbort(context.signal);
      const slice = hashes.slice(at, at + SNAPSHOT_PARALLEL);
      const bodies = await Promise.all(
        slice.map((hash, i) =>
          fetchBundleChunk(
            context,
            hash,
            chunkLength(at + i, count, manifest.snapshotBytes, manifest.chunkBytes),
          ),
        ),
      );
      bodies.forEach((body, i) => (parts[at + i] = body));
    }
    try {
      text = new TextDecoder("utf-8", { fatal: true }).decode(concatBytes(parts));
      snapshot = JSON.parse(text) as ShareBootstrap;
    } catch {
      throw new Error(BAD_SNAPSHOT);
    }
    if (!isSnapshotOf(snapshot, manifest)) throw new Error(BAD_SNAPSHOT);
  }
  await call(handlers.onSnapshot, snapshot);
  if (text !== null && key) cacheSnapshot(key, text);

  const lines = new OperationLines(snapshot.cursor, manifest.cursor, BAD_INCREMENTAL);
  const count = manifest.opChunks.length;
  for (let i = 0; i < count; i++) {
    checkAbort(context.signal);
    const length = chunkLength(i, count, manifest.opBytes, manifest.chunkBytes);
    const body = await fetchBundleChunk(context, manifest.opChunks[i], length);
    const ops = lines.push(body);
    if (ops.length) await call(handlers.onIncremental, ops);
  }
  if (lines.finish()) throw new Error(INCREMENTAL_TAIL);
  return { cursor: manifest.cursor, source: "bundle", skeleton: false };
}

/** Downloads a shared workspace into the handlers: skeleton, else bundle, else bootstrap. */
export async function downloadSharedWorkspace(
  serverUrl: string,
  token: string,
  sessionToken: string | null | undefined,
  signal: AbortSignal | null | undefined,
  handlers: ShareDownloadHandlers,
): Promise<ShareDownloadResult> {
  const context: ChunkContext = {
    base: normalizeServerUrl(serverUrl),
    token,
    sessionToken: sessionToken ?? null,
    encoding: "identity",
    signal: signal ?? null,
  };
  try {
    let skeleton: ShareSkeleton | null = null;
    try {
      skeleton = await getShareSkeleton(context.base, token, {
        sessionToken: context.sessionToken,
        signal: context.signal,
        onProgress: (progress) => void handlers.onStage1Progress?.(progress),
      });
    } catch (error) {
      if (!(error instanceof CollabHttpError) || error.status !== 404) throw error;
    }
    if (skeleton) return await twoStage(context, skeleton, handlers);
    checkAbort(context.signal);
    try {
      return await singleStage(context, handlers);
    } catch (error) {
      if (error instanceof HandlerFailure || context.signal?.aborted) throw error;
      if (isAbortError(error)) throw error;
    }
    const bootstrap = await getShareBootstrap(context.base, token, context.sessionToken, signal);
    await call(handlers.onSnapshot, bootstrap);
    return { cursor: bootstrap.cursor, source: "bootstrap", skeleton: false };
  } catch (error) {
    if (error instanceof HandlerFailure) throw error.inner;
    if (context.signal?.aborted) throw toAbortError(context.signal);
    throw error;
  }
}

const isAbortError = (error: unknown) => error instanceof Error && error.name === "AbortError";
