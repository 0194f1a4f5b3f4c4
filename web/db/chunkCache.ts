// PDF sources read in byte ranges are kept as 512 KiB chunks so that a
// reopened or exported document needs no second download.
import type { Row, VeltoDB } from "./schema";
import { sha256Hex } from "./hash";

export const CHUNK_SIZE = 524_288;
export const CHUNK_CACHE_BUDGET = 524_288_000;
export const MAX_ASSEMBLY_REQUEST = 4_194_304;
export const ASSEMBLY_WORKERS = 3;
export const CHUNK_TOTAL_KEY = "pdf-chunk-cache-bytes";

export const INCOMPLETE_PDF = "PDF 数据不完整";
export const PDF_HASH_MISMATCH = "PDF 文件校验失败，请重新下载";

export interface BlobChunk {
  readonly sha256: string;
  readonly chunkIndex: number;
  readonly totalLength: number;
  readonly data: Uint8Array;
  readonly cachedAt: number;
  readonly lastAccessedAt: number;
}

export type FetchRange = (
  begin: number,
  end: number,
  signal?: AbortSignal,
  extra?: unknown,
) => Promise<Uint8Array>;

const chunkSize = (row: Row) => (row.data as Uint8Array | undefined)?.byteLength ?? 0;

function abortError(): Error {
  const err = new Error("The operation was aborted");
  err.name = "AbortError";
  return err;
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw signal.reason instanceof Error ? signal.reason : abortError();
}

/** The running chunk total; recomputed from the rows when missing or invalid. */
export async function readChunkTotal(db: VeltoDB): Promise<number> {
  const value = (await db.kv.get(CHUNK_TOTAL_KEY))?.value;
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0) return value;
  let total = 0;
  await db.blob_chunks.each((row) => {
    total += chunkSize(row);
  });
  return total;
}

/** Cuts bytes at a chunk-aligned offset into chunks and stores them within the budget. */
export async function storeChunks(
  db: VeltoDB,
  sha256: string,
  totalLength: number,
  offset: number,
  bytes: Uint8Array,
): Promise<void> {
  if (offset % CHUNK_SIZE !== 0)
    throw new Error("Chunk offset must be a multiple of the chunk size");
  const now = Date.now();
  const chunks: BlobChunk[] = [];
  for (let pos = 0; pos < bytes.byteLength; pos += CHUNK_SIZE) {
    chunks.push({
      sha256,
      chunkIndex: (offset + pos) / CHUNK_SIZE,
      totalLength,
      data: bytes.slice(pos, Math.min(pos + CHUNK_SIZE, bytes.byteLength)),
      cachedAt: now,
      lastAccessedAt: now,
    });
  }
  await db.transaction("rw", db.blob_chunks, db.kv, async () => {
    let total = await readChunkTotal(db);
    const replaced = await db.blob_chunks.bulkGet(chunks.map((c) => [sha256, c.chunkIndex]));
    const replacedBytes = replaced.reduce((sum, row) => sum + (row ? chunkSize(row) : 0), 0);
    await db.blob_chunks.bulkPut(chunks as unknown as Row[]);
    total += chunks.reduce((sum, c) => sum + c.data.byteLength, 0) - replacedBytes;
    if (total > CHUNK_CACHE_BUDGET) {
      let count = await db.blob_chunks.count();
      while (total > CHUNK_CACHE_BUDGET && count > 0) {
        const step = Math.ceil(count / 10);
        const oldest = await db.blob_chunks.orderBy("lastAccessedAt").limit(step).toArray();
        await db.blob_chunks.bulkDelete(
          oldest.map((row) => [row.sha256, row.chunkIndex] as [string, number]),
        );
        total -= oldest.reduce((sum, row) => sum + chunkSize(row), 0);
        count -= oldest.length;
        if (oldest.length === 0) break;
      }
      if (count <= 0) total = 0;
    }
    await db.kv.put({ key: CHUNK_TOTAL_KEY, value: Math.max(0, total) });
  });
}

const expectedChunkLength = (totalLength: number, index: number) =>
  Math.min(CHUNK_SIZE, totalLength - index * CHUNK_SIZE);

/** The valid cached chunks covering [begin, end), by index; touches their access time. */
export async function readCachedChunks(
  db: VeltoDB,
  sha256: string,
  totalLength: number,
  begin: number,
  end: number,
): Promise<Map<number, Uint8Array>> {
  const keys: [string, number][] = [];
  for (let i = Math.floor(begin / CHUNK_SIZE); i * CHUNK_SIZE < end; i++) keys.push([sha256, i]);
  const rows = await db.blob_chunks.bulkGet(keys);
  const found = new Map<number, Uint8Array>();
  rows.forEach((row, n) => {
    const index = keys[n]![1];
    if (!row || row.totalLength !== totalLength) return;
    if (chunkSize(row) !== expectedChunkLength(totalLength, index)) return;
    found.set(index, row.data as Uint8Array);
  });
  if (found.size > 0) {
    const now = Date.now();
    await db.blob_chunks
      .where("[sha256+chunkIndex]")
      .anyOf([...found.keys()].map((i) => [sha256, i]))
      .modify({ lastAccessedAt: now })
      .catch(() => {});
  }
  return found;
}

export async function cachedPdfLength(db: VeltoDB, sha256: string): Promise<number | undefined> {
  const first = await db.blob_chunks
    .where("[sha256+chunkIndex]")
    .between([sha256, -Infinity], [sha256, Infinity])
    .first();
  return first ? (first.totalLength as number) : undefined;
}

export async function dropCachedPdf(db: VeltoDB, sha256: string): Promise<void> {
  await db.transaction("rw", db.blob_chunks, db.kv, async () => {
    const range = db.blob_chunks
      .where("[sha256+chunkIndex]")
      .between([sha256, -Infinity], [sha256, Infinity]);
    let freed = 0;
    await range.each((row) => {
      freed += chunkSize(row);
    });
    await range.delete();
    const total = await readChunkTotal(db);
    await db.kv.put({ key: CHUNK_TOTAL_KEY, value: Math.max(0, total - freed) });
  });
}

async function readWholeBlob(db: VeltoDB, sha256: string): Promise<Blob | null> {
  const row = await db.blobs.get(sha256);
  return row?.blob instanceof Blob ? row.blob : null;
}

export function createCachedRangeReader(
  db: VeltoDB,
  sha256: string,
  totalLength: number,
  fetchRange: FetchRange,
) {
  return async (begin: number, end: number, signal?: AbortSignal, extra?: unknown) => {
    throwIfAborted(signal);
    const whole = await readWholeBlob(db, sha256).catch(() => null);
    if (whole) return new Uint8Array(await whole.slice(begin, end).arrayBuffer());
    const cached = await readCachedChunks(db, sha256, totalLength, begin, end).catch(
      () => new Map<number, Uint8Array>(),
    );
    const result = new Uint8Array(Math.max(0, end - begin));
    for (
      let start = Math.floor(begin / CHUNK_SIZE) * CHUNK_SIZE;
      start < end;
      start += CHUNK_SIZE
    ) {
      const pieceEnd = Math.min(start + CHUNK_SIZE, totalLength);
      let piece = cached.get(start / CHUNK_SIZE);
      if (!piece) {
        piece = await fetchRange(start, pieceEnd, signal, extra);
        if (piece.byteLength !== pieceEnd - start) throw new Error(INCOMPLETE_PDF);
        await storeChunks(db, sha256, totalLength, start, piece).catch(() => {});
      }
      const from = Math.max(begin, start);
      const to = Math.min(end, pieceEnd);
      result.set(piece.subarray(from - start, to - start), from - begin);
    }
    return result;
  };
}

export interface AssemblyProgress {
  readonly loaded: number;
  readonly total: number;
  readonly percent: number;
}

/** Missing chunks, joined into requests of at most 4 MiB. */
export function planMissingRanges(
  totalLength: number,
  cached: ReadonlySet<number>,
): { begin: number; end: number }[] {
  const ranges: { begin: number; end: number }[] = [];
  const count = Math.ceil(totalLength / CHUNK_SIZE);
  for (let i = 0; i < count; i++) {
    if (cached.has(i)) continue;
    const begin = i * CHUNK_SIZE;
    const end = Math.min(begin + CHUNK_SIZE, totalLength);
    const last = ranges[ranges.length - 1];
    if (last && last.end === begin && end - last.begin <= MAX_ASSEMBLY_REQUEST) last.end = end;
    else ranges.push({ begin, end });
  }
  return ranges;
}

export async function assemblePdf(
  db: VeltoDB,
  sha256: string,
  totalLength: number,
  fetchRange: FetchRange,
  signal?: AbortSignal,
  onProgress?: (progress: AssemblyProgress) => void,
): Promise<Blob> {
  throwIfAborted(signal);
  const cached = await readCachedChunks(db, sha256, totalLength, 0, totalLength).catch(
    () => new Map<number, Uint8Array>(),
  );
  const buffer = new Uint8Array(totalLength);
  let loaded = 0;
  const report = (bytes: number) => {
    loaded += bytes;
    onProgress?.({
      loaded,
      total: totalLength,
      percent: totalLength > 0 ? Math.floor((loaded * 100) / totalLength) : 100,
    });
  };
  for (const [index, data] of [...cached].sort((a, b) => a[0] - b[0])) {
    buffer.set(data, index * CHUNK_SIZE);
    report(data.byteLength);
  }
  const ranges = planMissingRanges(totalLength, new Set(cached.keys()));
  const inner = new AbortController();
  const onAbort = () => inner.abort(signal?.reason);
  signal?.addEventListener("abort", onAbort, { once: true });
  let next = 0;
  const worker = async () => {
    while (next < ranges.length) {
      throwIfAborted(inner.signal);
      const range = ranges[next++]!;
      const bytes = await fetchRange(range.begin, range.end, inner.signal);
      if (bytes.byteLength !== range.end - range.begin) throw new Error(INCOMPLETE_PDF);
      buffer.set(bytes, range.begin);
      report(bytes.byteLength);
      await storeChunks(db, sha256, totalLength, range.begin, bytes).catch(() => {});
    }
  };
  let firstError: unknown = null;
  try {
    const workers = Array.from({ length: Math.min(ASSEMBLY_WORKERS, ranges.length) }, () =>
      worker().catch((err) => {
        firstError ??= err;
        inner.abort(err);
      }),
    );
    await Promise.all(workers);
    if (firstError !== null) throw firstError;
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
  if ((await sha256Hex(buffer)) !== sha256) {
    await dropCachedPdf(db, sha256);
    throw new Error(PDF_HASH_MISMATCH);
  }
  return new Blob([buffer], { type: "application/pdf" });
}
