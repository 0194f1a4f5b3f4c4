// Where a PDF's bytes come from, cheapest first: the local copy (a guest
// room's cache, else the main blob table), then the sync server, where a large
// blob that supports ranges is read lazily through a range transport and
// anything else is downloaded whole. Every whole download is checked against
// the blob's SHA-256 before anyone sees it.
import { useCollabStore } from "../../collab/model/useCollabStore";
import { PDF_HASH_MISMATCH, createCachedRangeReader } from "../../db/chunkCache";
import { currentDatabase } from "../../db/database";
import { sha256Hex } from "../../db/hash";
import type { RoomBlobHandle } from "../../db/imageLoader";
import {
  evictOnDemandCacheLru,
  recordOnDemandCacheAccess,
  touchWorkspaceOnDemandCache,
} from "../../db/onDemandCache";
import { getRoomBlobCache } from "../../db/roomBlobCache";
import { downloadDocumentBlob } from "../../sync/model/blobDownload";
import type { BlobHead, DownloadProgress, RequestPriority } from "../../sync/model/blobReads";
import { createSyncClient } from "../../sync/model/client";
import { SyncHttpError, toAbortError } from "../../sync/model/errors";
import { anySignal, type ShareHeaders, type SyncClientOptions } from "../../sync/model/http";
import { assertWorkspaceSyncAccount } from "../../sync/model/scope";
import { syncSeams } from "../../sync/model/seams";
import { VelPdfRangeTransport } from "./velPdfRangeTransport";

export interface PdfSource {
  readonly mode: "bytes" | "range";
  readonly bytes?: Uint8Array;
  readonly rangeTransport?: VelPdfRangeTransport;
  readonly totalLength?: number;
  readonly channel: "local" | "direct" | "range";
  readonly fallbackDownload?: (signal?: AbortSignal) => Promise<Uint8Array>;
}

/** The account form, or the guest form with share headers and no token. */
export type PdfSourceClient =
  | Pick<SyncClientOptions, "serverUrl" | "authToken" | "accountId">
  | { readonly serverUrl: string; readonly shareHeaders: ShareHeaders };

export interface PdfSourceOptions {
  readonly docId: string;
  readonly workspaceId?: string;
  readonly name: string;
  readonly sha256: string;
  readonly onProgress?: (progress: DownloadProgress) => void;
  readonly signal?: AbortSignal;
  readonly shareHeaders?: ShareHeaders;
}

/** An owner without a room cache reads blobs above this size by ranges. */
export const RANGE_THRESHOLD_BYTES = 1_048_576;

const shareTokenOf = (client: SyncClientOptions) => client.shareHeaders?.["X-Velto-Share-Token"];

function throwIfAborted(signal: AbortSignal | null | undefined): void {
  if (signal?.aborted) throw toAbortError(signal);
}

function openRoomCache(
  client: SyncClientOptions,
  guest: boolean,
  options: PdfSourceOptions,
): RoomBlobHandle | undefined {
  const room = useCollabStore.getState();
  const headers = client.shareHeaders;
  const eligible = guest
    ? room.mode === "guest" &&
      headers?.["X-Velto-Share-Token"] === room.shareToken &&
      (headers?.["X-Velto-Share-Session"] ?? null) === room.shareSessionToken
    : room.mode === "owner";
  if (!eligible || client.serverUrl !== room.serverUrl) return undefined;
  return getRoomBlobCache(options.sha256, options.docId, options.workspaceId, (source) =>
    useCollabStore.getState().setLastBlobSource(source),
  );
}

const asBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

export async function openPdfSourceWithWaterfall(
  client: PdfSourceClient,
  options: PdfSourceOptions,
): Promise<PdfSource> {
  const effective: SyncClientOptions = {
    authToken: "",
    ...client,
    ...(options.shareHeaders ? { shareHeaders: options.shareHeaders } : {}),
  };
  const guest = !!shareTokenOf(effective);
  const { sha256, name, docId } = options;
  const room = openRoomCache(effective, guest, options);
  throwIfAborted(options.signal);

  const db = currentDatabase();
  const onDemandId = options.workspaceId ?? docId;
  let onDemand = false;
  let local: Blob | undefined;
  if (guest) {
    local = room ? await room.read() : undefined;
  } else {
    const row = await db.blobs.get(sha256);
    if (row?.blob instanceof Blob) local = row.blob;
    const doc = await db.documents.get(onDemandId);
    if (doc?.syncState === "cloud-only") {
      onDemand = true;
      await touchWorkspaceOnDemandCache(db, onDemandId).catch(() => {});
    }
  }
  if (local) {
    room?.markSource("local", name);
    return { mode: "bytes", bytes: await asBytes(local), channel: "local" };
  }

  if (!guest) await assertWorkspaceSyncAccount(effective, db);
  throwIfAborted(options.signal);
  const working = room ? anySignal([options.signal, room.signal]) : options.signal;
  const sync = createSyncClient(effective);

  let head: BlobHead | null = null;
  try {
    head = await sync.headBlob(sha256, working);
  } catch (error) {
    throwIfAborted(working);
    const status = error instanceof SyncHttpError ? error.status : null;
    if (status === 401 || (guest && (status === 403 || status === 429))) throw error;
  }

  const fullDownload = async (extra?: AbortSignal): Promise<Uint8Array> => {
    const signal = extra ? anySignal([working, extra]) : working;
    throwIfAborted(signal);
    if (room) {
      const cached = await room.read();
      if (cached) return asBytes(cached);
    }
    const blob =
      guest || room
        ? await sync.downloadBlob(sha256, options.onProgress, { signal: signal ?? null })
        : await downloadDocumentBlob(effective, sha256, options.onProgress, {
            documentId: docId,
            name,
            signal: signal ?? null,
          });
    if (onDemand) {
      await recordOnDemandCacheAccess(db, onDemandId, sha256, blob.size, "pdf").catch(() => {});
      void evictOnDemandCacheLru(db, {
        ...syncSeams.onDemandCacheLimits(),
        activeWorkspaceId: onDemandId,
      }).catch(() => {});
    }
    const bytes = await asBytes(blob);
    if (guest || room) {
      // The account path verifies inside its download; these bodies are checked here.
      if ((await sha256Hex(bytes)) !== sha256) throw new Error(PDF_HASH_MISMATCH);
      throwIfAborted(signal);
      if (room) {
        await room.write(blob).catch(() => {});
        room.markSource("direct", name);
      }
    }
    return bytes;
  };

  const threshold = guest || room ? 0 : RANGE_THRESHOLD_BYTES;
  const length = head?.contentLength ?? null;
  if (!onDemand && head?.exists && head.acceptRanges && length !== null && length > threshold) {
    const reader = sync.createBlobRangeReader(sha256, "pdf_range", length);
    const cacheDb = guest ? room?.db : db;
    const read = cacheDb
      ? createCachedRangeReader(cacheDb, sha256, length, (begin, end, signal, priority) =>
          reader(begin, end, signal, priority as RequestPriority),
        )
      : reader;
    const rangeTransport = new VelPdfRangeTransport(length, (begin, end, signal, priority) =>
      read(begin, end, working ? anySignal([working, signal]) : signal, priority),
    );
    room?.markSource("range", name);
    return {
      mode: "range",
      rangeTransport,
      totalLength: length,
      channel: "range",
      fallbackDownload: fullDownload,
    };
  }
  return { mode: "bytes", bytes: await fullDownload(), channel: "direct" };
}
