// Reads one page's thumbnail out of a document's packs: the pack's header
// once per reader, then exactly the bytes of the one image, from the local
// blob table or by ranged requests to the sync server.
import { useCollabStore } from "../../collab/model/useCollabStore";
import { currentDatabase } from "../../db/database";
import { isSha256 } from "../../db/hash";
import type { VeltoDB } from "../../db/schema";
import { createSyncClient } from "../../sync/model/client";
import type { RequestPriority } from "../../sync/model/blobReads";
import { toAbortError } from "../../sync/model/errors";
import type { ShareHeaders, SyncClientOptions } from "../../sync/model/http";
import {
  isWebp,
  packHeaderSize,
  parseThumbnailPack,
  thumbnailEntryRange,
  thumbnailSlot,
  type ThumbnailPackHeader,
} from "./thumbnailPack";

export interface ThumbnailPacks {
  readonly pdfSha256: string;
  readonly batches: readonly string[];
}

export interface ThumbnailPackReaderDeps {
  readonly db?: () => VeltoDB;
  /** The account's sync client options when sync is enabled with a server; else null. */
  readonly accountClient?: () => Pick<
    SyncClientOptions,
    "serverUrl" | "authToken" | "accountId"
  > | null;
}

type ReadRange = (
  begin: number,
  end: number,
  signal?: AbortSignal | null,
  priority?: RequestPriority,
) => Promise<Uint8Array>;

interface OpenPack {
  readonly header: ThumbnailPackHeader;
  readonly read: ReadRange;
}

function guestShareHeaders(): { serverUrl: string; shareHeaders: ShareHeaders } | null {
  const room = useCollabStore.getState();
  if (room.mode !== "guest" || !room.shareToken || !room.serverUrl) return null;
  const shareHeaders: ShareHeaders = { "X-Velto-Share-Token": room.shareToken };
  if (room.shareSessionToken) shareHeaders["X-Velto-Share-Session"] = room.shareSessionToken;
  return { serverUrl: room.serverUrl, shareHeaders };
}

async function byteSource(sha256: string, deps: ThumbnailPackReaderDeps): Promise<ReadRange> {
  const row = await (deps.db ?? currentDatabase)().blobs.get(sha256);
  if (row?.blob instanceof Blob) {
    const blob = row.blob;
    return async (begin, end) => new Uint8Array(await blob.slice(begin, end).arrayBuffer());
  }
  const guest = guestShareHeaders();
  const client = guest ? { ...guest, authToken: "" } : deps.accountClient?.();
  if (!client) throw new Error("Offline");
  return createSyncClient(client).createBlobRangeReader(sha256, "thumbnail");
}

async function openPack(
  sha256: string,
  count: number,
  deps: ThumbnailPackReaderDeps,
): Promise<OpenPack> {
  const read = await byteSource(sha256, deps);
  const header = parseThumbnailPack(await read(0, packHeaderSize(count)));
  if (header.pageCount !== count) throw new Error("Unexpected thumbnail count");
  return { header, read };
}

function webpDataUrl(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return `data:image/webp;base64,${btoa(text)}`;
}

export type ThumbnailRead = (page: number, signal?: AbortSignal) => Promise<string>;

/** Nothing when the packs were made from another file; else a reader of page thumbnails. */
export function createThumbnailPackReader(
  pdfSha256: string,
  thumbnailPacks: ThumbnailPacks | null | undefined,
  pageCount: number,
  deps: ThumbnailPackReaderDeps = {},
): ThumbnailRead | undefined {
  if (thumbnailPacks?.pdfSha256 !== pdfSha256 || !Array.isArray(thumbnailPacks.batches)) {
    return undefined;
  }
  const batches = thumbnailPacks.batches;
  const opened = new Map<number, Promise<OpenPack>>();
  return async (page, signal) => {
    const slot = thumbnailSlot(page, pageCount);
    const sha256 = batches[slot.pack];
    if (!isSha256(sha256) || sha256 === pdfSha256) throw new Error("Missing thumbnail pack");
    let pack = opened.get(slot.pack);
    if (!pack) {
      pack = openPack(sha256, slot.count, deps);
      pack.catch(() => {});
      opened.set(slot.pack, pack);
    }
    const { header, read } = await pack;
    if (signal?.aborted) throw toAbortError(signal);
    const { start, endInclusive } = thumbnailEntryRange(header, slot.image);
    const bytes = await read(start, endInclusive + 1, signal ?? null, "low");
    if (bytes.length !== endInclusive + 1 - start || !isWebp(bytes)) {
      throw new Error("Invalid WebP thumbnail");
    }
    return webpDataUrl(bytes);
  };
}
