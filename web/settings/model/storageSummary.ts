// The storage manager's figures: the summary the sync server answers, the
// same shape built from the local database, and the quota meter's reading.
import type { Row } from "../../db/schema";
import { documentBlobHashes } from "../../db/onDemandCache";
import { TRASH_RETENTION_MS } from "../../library/model/trash";

export interface StorageWorkspace {
  readonly workspace_id: string;
  readonly title: string;
  readonly bytes: number;
  readonly blob_count: number;
  readonly trashed_at: number | null;
  readonly expires_at: number | null;
}

export interface StorageSummary {
  readonly quota_bytes: number;
  readonly unlimited: boolean;
  readonly used_bytes: number;
  readonly velto_used_bytes: number;
  readonly sonnel_used_bytes: number;
  readonly trash_bytes: number;
  readonly max_file_bytes: number;
  readonly workspaces: readonly StorageWorkspace[];
}

export type StorageView = "local" | "server";

export const DEFAULT_QUOTA_BYTES = 53_687_091_200;
export const DEFAULT_MAX_FILE_BYTES = 524_288_000;

const num = (value: unknown, fallback = 0) =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback;

/** A server answer as the manager reads it: missing or wrong-typed figures fall back. */
export function readStorageSummary(value: unknown): StorageSummary {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const workspaces = Array.isArray(v.workspaces) ? v.workspaces : [];
  return {
    quota_bytes: num(v.quota_bytes, DEFAULT_QUOTA_BYTES),
    unlimited: v.unlimited === true,
    used_bytes: num(v.used_bytes),
    velto_used_bytes: num(v.velto_used_bytes, num(v.used_bytes)),
    sonnel_used_bytes: num(v.sonnel_used_bytes),
    trash_bytes: num(v.trash_bytes),
    max_file_bytes: num(v.max_file_bytes, DEFAULT_MAX_FILE_BYTES),
    workspaces: workspaces.flatMap((w: Record<string, unknown> | null) =>
      w && typeof w.workspace_id === "string"
        ? [
            {
              workspace_id: w.workspace_id,
              title: typeof w.title === "string" ? w.title : "",
              bytes: num(w.bytes),
              blob_count: num(w.blob_count),
              trashed_at: typeof w.trashed_at === "number" ? w.trashed_at : null,
              expires_at: typeof w.expires_at === "number" ? w.expires_at : null,
            },
          ]
        : [],
    ),
  };
}

/**
 * The local view: one entry per top-level document with the blobs its
 * family refers to and holds here; the totals count every local blob.
 */
export function localStorageSummary(
  documents: readonly Row[],
  blobSizes: ReadonlyMap<string, number>,
): StorageSummary {
  const children = new Map<string, Row[]>();
  for (const doc of documents) {
    const parent = doc.parentWorkspaceId;
    if (typeof parent === "string") children.set(parent, [...(children.get(parent) ?? []), doc]);
  }
  const workspaces: StorageWorkspace[] = [];
  for (const doc of documents) {
    if (typeof doc.parentWorkspaceId === "string") continue;
    const id = String(doc.id);
    const hashes = new Set<string>();
    for (const member of [doc, ...(children.get(id) ?? [])]) {
      for (const hash of documentBlobHashes(member)) hashes.add(hash);
      // The cache's own list leaves out a detached source and a pack's PDF.
      const detached = (member.workspace as Row | undefined)?.detachedSourceSha256;
      const pdf = (member.thumbnailPacks as Row | undefined)?.pdfSha256;
      for (const hash of [detached, pdf]) if (typeof hash === "string") hashes.add(hash);
    }
    let bytes = 0;
    let count = 0;
    for (const hash of hashes) {
      const size = blobSizes.get(hash);
      if (size === undefined) continue;
      bytes += size;
      count += 1;
    }
    const trashedAt = typeof doc.trashedAt === "number" ? doc.trashedAt : null;
    workspaces.push({
      workspace_id: id,
      title: typeof doc.title === "string" ? doc.title : "",
      bytes,
      blob_count: count,
      trashed_at: trashedAt,
      expires_at: trashedAt === null ? null : trashedAt + TRASH_RETENTION_MS,
    });
  }
  const used = [...blobSizes.values()].reduce((sum, size) => sum + size, 0);
  return {
    quota_bytes: DEFAULT_QUOTA_BYTES,
    unlimited: false,
    used_bytes: used,
    velto_used_bytes: used,
    sonnel_used_bytes: 0,
    trash_bytes: workspaces.reduce((sum, w) => sum + (w.trashed_at === null ? 0 : w.bytes), 0),
    max_file_bytes: DEFAULT_MAX_FILE_BYTES,
    workspaces,
  };
}

export interface QuotaMeter {
  readonly level: "normal" | "warning" | "critical";
  /** This product's and the sibling product's share of the bar, in percent. */
  readonly velto: number;
  readonly sonnel: number;
}

export function quotaMeter(summary: StorageSummary, view: StorageView): QuotaMeter {
  const quota = summary.quota_bytes || DEFAULT_QUOTA_BYTES;
  const ratio = summary.used_bytes / quota;
  // No quota applies to an unlimited account, so nothing can be near it.
  const level =
    view === "local" || summary.unlimited
      ? "normal"
      : ratio >= 0.95
        ? "critical"
        : ratio >= 0.8
          ? "warning"
          : "normal";
  const velto =
    view === "local"
      ? summary.used_bytes > 0
        ? 100
        : 0
      : summary.unlimited
        ? 65
        : Math.min(100, (summary.velto_used_bytes / Math.max(1, quota)) * 100);
  const sonnel = summary.unlimited
    ? 0
    : Math.min(100 - velto, (summary.sonnel_used_bytes / Math.max(1, quota)) * 100);
  return { level, velto, sonnel };
}

/** The library document's storage state, as the workspace list labels it. */
export function storageStateLabel(doc: Row | undefined): string {
  if (doc?.pinnedOffline === true || doc?.syncState === "pinned-offline") return "固定离线";
  if (doc?.syncState === "local-only") return "仅存本地";
  if (doc?.syncState === "cloud-only") return "仅留云端";
  return "已同步";
}
