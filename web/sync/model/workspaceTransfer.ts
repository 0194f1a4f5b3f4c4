// Workspace content requests: the gzip snapshot baseline and the NDJSON
// stream of batches. What to do with their content is the download's business.
import { SyncHttpError, SyncStallError, toAbortError } from "./errors";
import { DEFAULT_IDLE_TIMEOUT_MS, isSameHttpOrigin, withDeadline, type Requester } from "./http";
import { isAcceptableStorageUrl } from "./blobReads";
import { isRecord, type SyncOp, type Value } from "./ops";
import { Inflate } from "pako";
import { strokeFromWire } from "../../ink/compactPoints";
import { newId } from "../../core/ids";
import { sha256Hex } from "../../db/hash";

const BASELINE_FILE_MS = 45_000;
const STREAM_BATCH_SIZE = 400;

export interface SnapshotMeta {
  snapshot_available?: boolean;
  snapshot_cursor?: number;
  head_cursor?: number;
  download_url?: string;
  checksum_sha256?: string;
}

export interface BaselineReply {
  mode: "snapshot";
  workspaceId: string;
  cursor: number;
  documentIds: string[];
  snapshot: { cursor: number; payload: Value };
}

export type StreamEvent =
  | {
      type: "meta";
      workspaceId: string;
      documentIds: string[];
      cursor: number;
      snapshotCursor: number;
    }
  | { type: "batch"; collection: string; items: Value[]; versions?: Value; deletes?: Value[] }
  | { type: "ops"; operations: SyncOp[] }
  | { type: "done"; cursor: number; snapshotCursor: number; deltaIncluded: boolean }
  | (Value & { type: string });

const safeInt = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value);

/** Strokes from outside in their expanded form; one that does not decode is dropped whole. */
function expandStrokes(items: unknown[]): Value[] {
  return items.filter(isRecord).flatMap((item) => {
    const stroke = strokeFromWire(item);
    return stroke ? [stroke as unknown as Value] : [];
  });
}

function expandOperations(operations: unknown[]): SyncOp[] {
  return operations.filter(isRecord).flatMap((op) => {
    if (op.collection !== "strokes" || op.action !== "put" || !isRecord(op.value))
      return [op as unknown as SyncOp];
    const [value] = expandStrokes([op.value]);
    return value ? [{ ...(op as unknown as SyncOp), value }] : [];
  });
}

/** The most a snapshot file may inflate to; a bigger one is refused, not held in memory. */
export const SNAPSHOT_MAX_INFLATED_BYTES = 1_073_741_824;

const overCeiling = (ceiling: number) =>
  new Error(`workspace snapshot inflates past ${ceiling} bytes`);

/** The inflated pieces of a gzip file by the page's decompression stream, stopped past `ceiling`. */
async function streamInflate(bytes: Uint8Array, ceiling: number): Promise<Uint8Array[]> {
  const reader = new Blob([bytes as BlobPart])
    .stream()
    .pipeThrough(new DecompressionStream("gzip"))
    .getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > ceiling) {
      await reader.cancel();
      throw overCeiling(ceiling);
    }
    parts.push(value);
  }
  return parts;
}

/** The same by pako, for pages without `DecompressionStream`. */
function pakoInflate(bytes: Uint8Array, ceiling: number): Uint8Array[] {
  const parts: Uint8Array[] = [];
  let total = 0;
  const inflator = new Inflate();
  inflator.onData = (chunk: Uint8Array) => {
    total += chunk.byteLength;
    // Thrown out of `push`: nothing past the ceiling is inflated.
    if (total > ceiling) throw overCeiling(ceiling);
    // pako may reuse its output buffer for the next piece.
    parts.push(chunk.slice());
  };
  inflator.push(bytes, true);
  if (inflator.err) throw new Error(`workspace snapshot is not gzip: ${inflator.msg}`);
  return parts;
}

export type InflateEngine = "stream" | "pako";

/** A gzip file's bytes, refused past `ceiling`; the page's own engine unless told. */
export async function gunzip(
  bytes: Uint8Array,
  ceiling = SNAPSHOT_MAX_INFLATED_BYTES,
  engine: InflateEngine = typeof DecompressionStream === "function" ? "stream" : "pako",
): Promise<Uint8Array> {
  const parts =
    engine === "stream" ? await streamInflate(bytes, ceiling) : pakoInflate(bytes, ceiling);
  const out = new Uint8Array(parts.reduce((n, part) => n + part.byteLength, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

/** The snapshot file and the cursors around it, or null when the server has no usable one. */
export async function pullWorkspaceBaseline(
  requester: Requester,
  workspaceId: string,
  signal?: AbortSignal | null,
  ceiling = SNAPSHOT_MAX_INFLATED_BYTES,
): Promise<BaselineReply | null> {
  const id = encodeURIComponent(workspaceId);
  try {
    const meta = await requester.requestJson<SnapshotMeta>(
      `/api/sync/workspace/${id}?mode=meta`,
      "GET",
      undefined,
      signal,
    );
    if (!isRecord(meta) || meta.snapshot_available !== true) return null;
    const { snapshot_cursor: snapshotCursor, head_cursor: headCursor, download_url: url } = meta;
    if (
      !safeInt(snapshotCursor) ||
      !safeInt(headCursor) ||
      snapshotCursor < 0 ||
      snapshotCursor > headCursor
    )
      return null;
    if (typeof url !== "string" || !url) return null;

    const compressed = await withDeadline(
      signal,
      async (inner) => {
        const absolute = new URL(url, `${requester.base}/`);
        const basePath = new URL(requester.base).pathname.replace(/\/$/, "");
        const ownPath = `${basePath}/api/sync/workspace/${id}/snapshots/`;
        let response: Response;
        if (
          isSameHttpOrigin(absolute.href, requester.base) &&
          absolute.pathname.startsWith(ownPath)
        ) {
          const path = absolute.pathname.slice(basePath.length) + absolute.search;
          response = await requester.request(path, { signal: inner }).catch((error: unknown) => {
            throw error instanceof SyncHttpError
              ? new SyncHttpError(error.status, { detail: "工作区快照下载失败" })
              : error;
          });
        } else {
          if (!isAcceptableStorageUrl(absolute.href, requester.base)) return null;
          response = await fetch(absolute.href, {
            signal: inner,
            credentials: "omit",
            cache: "no-store",
            redirect: "error",
            referrerPolicy: "no-referrer",
          });
          if (!response.ok)
            throw new SyncHttpError(response.status, { detail: "工作区快照下载失败" });
        }
        return new Uint8Array(await response.arrayBuffer());
      },
      BASELINE_FILE_MS,
    );
    if (!compressed) return null;
    const bytes = await gunzip(compressed, ceiling);
    if (
      typeof meta.checksum_sha256 === "string" &&
      (await sha256Hex(bytes)) !== meta.checksum_sha256.toLowerCase()
    ) {
      throw new Error("工作区快照校验失败");
    }
    const payload: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (!isRecord(payload) || payload.cursor !== snapshotCursor) return null;
    const documentIds = Array.isArray(payload.documentIds) ? payload.documentIds : [];
    if (!documentIds.includes(workspaceId)) return null;
    return {
      mode: "snapshot",
      workspaceId,
      cursor: headCursor,
      documentIds: documentIds.filter((d): d is string => typeof d === "string"),
      snapshot: { cursor: snapshotCursor, payload },
    };
  } catch {
    if (signal?.aborted) throw toAbortError(signal);
    return null;
  }
}

export interface StreamOptions {
  focusTarget?: string;
  cold: boolean;
  signal?: AbortSignal | null;
}

/** The NDJSON stream of a workspace, one event per line; every wait has the stall watchdog. */
export async function* streamWorkspace(
  requester: Requester,
  workspaceId: string,
  options: StreamOptions,
): AsyncGenerator<StreamEvent> {
  const requestId = newId();
  const idleMs = requester.options.idleTimeoutMs ?? DEFAULT_IDLE_TIMEOUT_MS;
  const controller = new AbortController();
  const started = Date.now();
  let stalled: SyncStallError | null = null;
  const onAbort = () => controller.abort(toAbortError(options.signal));
  options.signal?.addEventListener("abort", onAbort, { once: true });

  /** One wait under the watchdog. */
  const watched = async <T>(step: Promise<T>): Promise<T> => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stall = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        stalled = new SyncStallError("pull", Date.now() - started, requestId);
        controller.abort(stalled);
        reject(stalled);
      }, idleMs);
    });
    try {
      return await Promise.race([step, stall]);
    } finally {
      clearTimeout(timer);
    }
  };

  const query = new URLSearchParams();
  if (options.focusTarget) query.set("focusTarget", options.focusTarget);
  query.set("cold", options.cold ? "true" : "false");
  query.set("batchSize", String(STREAM_BATCH_SIZE));
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    const response = await watched(
      requester.request(`/api/sync/workspace/${encodeURIComponent(workspaceId)}/stream?${query}`, {
        headers: { Accept: "application/x-ndjson", "X-Client-Request-Id": requestId },
        signal: controller.signal,
      }),
    );
    const decoder = new TextDecoder();
    let pending = "";
    const lines = function* (text: string, final: boolean) {
      pending += text;
      const parts = pending.split("\n");
      pending = final ? "" : parts.pop()!;
      for (const line of parts) if (line.trim()) yield line;
    };
    if (!response.body) {
      yield* parseLines(lines(await watched(response.text()), true));
      return;
    }
    reader = response.body.getReader();
    for (;;) {
      const { done, value } = await watched(reader.read());
      if (done) {
        yield* parseLines(lines(decoder.decode(), true));
        return;
      }
      yield* parseLines(lines(decoder.decode(value, { stream: true }), false));
    }
  } catch (error) {
    if (stalled) throw stalled;
    if (options.signal?.aborted) throw toAbortError(options.signal);
    throw error;
  } finally {
    options.signal?.removeEventListener("abort", onAbort);
    void reader?.cancel().catch(() => undefined);
  }
}

function* parseLines(lines: Iterable<string>): Generator<StreamEvent> {
  for (const line of lines) {
    const event: unknown = JSON.parse(line);
    if (!isRecord(event) || typeof event.type !== "string") continue;
    if (event.type === "ops" && Array.isArray(event.operations)) {
      yield { ...event, operations: expandOperations(event.operations) } as StreamEvent;
    } else if (
      event.type === "batch" &&
      event.collection === "strokes" &&
      Array.isArray(event.items)
    ) {
      yield { ...event, items: expandStrokes(event.items) } as StreamEvent;
    } else {
      yield event as StreamEvent;
    }
  }
}
