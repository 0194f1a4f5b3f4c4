// Reading blobs from the sync server: the share-aware fetch with the guest
// fallback, the range check, the range reader over direct addresses, and
// downloads with progress.
import { SyncHttpError, toAbortError } from "./errors";
import { concatBytes, isSameHttpOrigin, type Requester } from "./http";

export interface BlobHead {
  exists: boolean;
  contentLength: number | null;
  acceptRanges: boolean;
  etag?: string;
  contentType?: string;
}

export interface BlobAddress {
  direct: boolean;
  url: string;
  expires_at: number;
  supports_range: boolean;
  size: number;
}

export interface RangeResult {
  bytes: Uint8Array;
  totalLength: number | null;
  status: 200 | 206;
}

export interface DownloadProgress {
  loaded: number;
  total: number | null;
  percent: number | null;
}

export type BlobPurpose = "pdf_range" | "thumbnail" | "export";
export type RequestPriority = "high" | "low" | "auto";

const ADDRESS_REUSE_MARGIN_MS = 300_000;
const DOWNLOAD_FAILED = "文件下载失败";
const INCOMPLETE = "文件数据不完整";
const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/** A digits-only header value as a safe integer, else null. */
export function headerInteger(value: string | null): number | null {
  if (value === null || !/^\d+$/.test(value)) return null;
  const n = Number(value);
  return Number.isSafeInteger(n) ? n : null;
}

/** Storage addresses from the server are followed only over https, to the server itself, or on this machine. */
export function isAcceptableStorageUrl(url: string, base: string): boolean {
  try {
    const parsed = new URL(url);
    if (parsed.username || parsed.password) return false;
    if (parsed.protocol === "https:") return true;
    return (
      isSameHttpOrigin(url, base) ||
      (parsed.protocol === "http:" && LOOPBACK_HOST.test(parsed.hostname))
    );
  } catch {
    return false;
  }
}

const mediaType = (response: Response) =>
  (response.headers.get("Content-Type") ?? "").split(";")[0]!.trim().toLowerCase();

function isNotABlob(response: Response): boolean {
  const type = mediaType(response);
  if (type === "text/html") return true;
  return (
    type === "application/json" &&
    response.headers.get("Accept-Ranges")?.trim().toLowerCase() !== "bytes" &&
    !response.headers.get("ETag")
  );
}

const cancelBody = (response: Response) => void response.body?.cancel().catch(() => undefined);
const isCallerAbort = (signal: AbortSignal | null | undefined) => !!signal?.aborted;

/** Hashes whose owner path failed for a share; later reads go straight to the guest path. */
const guestPathHashes = new Set<string>();

export function shareAwareBlobFetch(
  requester: Requester,
  sha: string,
  init: RequestInit & { signal?: AbortSignal | null },
): Promise<Response> {
  const ownerPath = `/api/blobs/${sha}`;
  const shareToken = requester.options.shareHeaders?.["X-Velto-Share-Token"];
  if (!shareToken) return requester.request(ownerPath, init);
  const memo = `${shareToken}\u0000${sha}`;
  const guestPath = `/api/share/${encodeURIComponent(shareToken)}/blobs/${sha}`;
  const wantsRange = new Headers(init.headers).has("Range");
  const method = (init.method ?? "GET").toUpperCase();
  return (async () => {
    let fallback: Response | null = null;
    if (!guestPathHashes.has(memo)) {
      try {
        const response = await requester.request(ownerPath, init, true);
        if (isNotABlob(response)) {
          cancelBody(response);
        } else if (
          (method === "HEAD" &&
            response.headers.get("Accept-Ranges")?.trim().toLowerCase() !== "bytes") ||
          (wantsRange && response.status !== 206)
        ) {
          fallback = response;
        } else {
          return response;
        }
      } catch (error) {
        if (isCallerAbort(init.signal)) throw error;
        const status = error instanceof SyncHttpError ? error.status : null;
        if (status !== null && status < 500 && ![401, 403, 404, 405].includes(status)) throw error;
      }
    }
    try {
      const response = await requester.request(guestPath, init, true);
      if (fallback) cancelBody(fallback);
      guestPathHashes.add(memo);
      return response;
    } catch (error) {
      if (isCallerAbort(init.signal)) throw error;
      if (fallback) return fallback;
      throw error;
    }
  })();
}

/** Checks a ranged answer against the request [begin, end]. */
export function checkRangeResponse(
  status: number,
  body: Uint8Array,
  contentRange: string | null,
  begin: number,
  end: number,
): RangeResult {
  if (status === 200) {
    return { bytes: body.slice(begin, end + 1), totalLength: body.length, status: 200 };
  }
  if (status !== 206) throw new SyncHttpError(status, { detail: DOWNLOAD_FAILED });
  const match = contentRange ? /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(contentRange.trim()) : null;
  let totalLength: number | null = null;
  if (match) {
    const a = Number(match[1]);
    const b = Number(match[2]);
    totalLength = match[3] === "*" ? null : Number(match[3]);
    const valid =
      a === begin &&
      b === begin + body.length - 1 &&
      b <= end &&
      (totalLength === null || b < totalLength);
    if (!valid) throw new Error(INCOMPLETE);
  }
  return { bytes: body, totalLength, status: 206 };
}

async function readBytes(response: Response): Promise<Uint8Array> {
  return new Uint8Array(await response.arrayBuffer());
}

export interface RangedFetch {
  result: RangeResult;
  /** The whole body when the server ignored the range. */
  whole: Uint8Array | null;
}

export async function fetchBlobRange(
  requester: Requester,
  sha: string,
  begin: number,
  endInclusive: number,
  signal?: AbortSignal | null,
  priority?: RequestPriority,
): Promise<RangedFetch> {
  const response = await shareAwareBlobFetch(requester, sha, {
    headers: { Range: `bytes=${begin}-${endInclusive}` },
    signal: signal ?? null,
    ...(priority ? { priority } : {}),
  } as RequestInit);
  const body = await readBytes(response);
  const result = checkRangeResponse(
    response.status,
    body,
    response.headers.get("Content-Range"),
    begin,
    endInclusive,
  );
  return { result, whole: response.status === 200 ? body : null };
}

export type RangeReader = (
  begin: number,
  endExclusive: number,
  signal?: AbortSignal | null,
  priority?: RequestPriority,
) => Promise<Uint8Array>;

export interface RangeReaderDeps {
  requester: Requester;
  getBlobUrl(
    sha: string,
    purpose: BlobPurpose,
    signal?: AbortSignal | null,
  ): Promise<BlobAddress | null>;
}

/** Reads exact byte ranges of one blob, preferring a reused direct address. */
export function createBlobRangeReader(
  deps: RangeReaderDeps,
  sha: string,
  purpose: BlobPurpose = "pdf_range",
  totalLength?: number,
): RangeReader {
  let address: BlobAddress | null = null;
  let noDirect = false;
  let asking: Promise<BlobAddress | null> | null = null;
  // A server that ignores Range sends the whole blob; keep it rather than fetch it per slice.
  let whole: Uint8Array | null = null;

  const currentAddress = async (signal?: AbortSignal | null): Promise<BlobAddress | null> => {
    if (noDirect) return null;
    if (address && Date.now() < address.expires_at * 1000 - ADDRESS_REUSE_MARGIN_MS) return address;
    asking ??= deps
      .getBlobUrl(sha, purpose, signal)
      .then((found) => {
        if (found && !found.supports_range) {
          noDirect = true;
          found = null;
        }
        address = found;
        return found;
      })
      .finally(() => {
        asking = null;
      });
    return asking;
  };

  const exact = (result: RangeResult, begin: number, endExclusive: number): Uint8Array => {
    const known = totalLength !== undefined && result.totalLength !== null;
    if (
      result.bytes.length !== endExclusive - begin ||
      (known && result.totalLength !== totalLength)
    ) {
      throw new Error(INCOMPLETE);
    }
    return result.bytes;
  };

  return async (begin, endExclusive, signal, priority) => {
    if (signal?.aborted) throw toAbortError(signal);
    if (whole) {
      return exact(
        { bytes: whole.slice(begin, endExclusive), totalLength: whole.length, status: 200 },
        begin,
        endExclusive,
      );
    }
    const end = endExclusive - 1;
    let direct: BlobAddress | null = null;
    try {
      direct = await currentAddress(signal);
    } catch (error) {
      if (isCallerAbort(signal)) throw error;
    }
    if (direct && (totalLength === undefined || direct.size === totalLength)) {
      try {
        const response = await deps.requester.signedFetch(direct.url, {
          headers: { Range: `bytes=${begin}-${end}` },
          signal: signal ?? null,
          ...(priority ? { priority } : {}),
        } as RequestInit);
        if (response.status !== 206) {
          cancelBody(response);
          if (response.status === 200) noDirect = true;
          throw new SyncHttpError(response.status, { detail: DOWNLOAD_FAILED });
        }
        const body = await readBytes(response);
        return exact(
          checkRangeResponse(206, body, response.headers.get("Content-Range"), begin, end),
          begin,
          endExclusive,
        );
      } catch {
        if (isCallerAbort(signal)) throw toAbortError(signal);
        if (address === direct) address = null;
      }
    }
    const fetched = await fetchBlobRange(deps.requester, sha, begin, end, signal, priority);
    if (fetched.whole) whole = fetched.whole;
    return exact(fetched.result, begin, endExclusive);
  };
}

/** Reads a response body with progress reports; the Blob carries the response's type. */
export async function readWithProgress(
  response: Response,
  onProgress?: (progress: DownloadProgress) => void,
): Promise<Blob> {
  const total = response.headers.get("Content-Encoding")
    ? null
    : headerInteger(response.headers.get("Content-Length"));
  const type = response.headers.get("Content-Type") ?? "";
  const report = (loaded: number, final: boolean) => {
    let percent: number | null = null;
    if (total !== null)
      percent = total === 0 ? (final ? 100 : 0) : Math.min(100, (loaded / total) * 100);
    onProgress?.({ loaded, total, percent });
  };
  report(0, false);
  if (!response.body) {
    const bytes = await readBytes(response);
    report(bytes.length, true);
    return new Blob([bytes as BlobPart], { type });
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    loaded += value.length;
    report(loaded, false);
  }
  if (loaded === 0) report(0, true);
  return new Blob([concatBytes(chunks) as BlobPart], { type });
}
