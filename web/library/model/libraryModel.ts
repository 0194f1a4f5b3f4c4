// What the library lists and how: the filter record, the per-entry summary
// the cards and filters read, sorting, the folder tree, folder colours, the
// relative time text and the effective cloud state. Plain functions over the
// store's document and folder records.
import { listAllGroups } from "../../workspace/model/dockTree";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { isSourceResource, resourceDocumentId } from "../../workspace/model/resources";
import type { Artboard } from "../../core/paper";
import type { WorkspaceDocument, WorkspaceResource } from "../../workspace/model/types";

/** A library record as the library reads it. */
export interface LibraryEntry {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly folderId?: string | null;
  readonly tags?: readonly string[];
  readonly starred?: boolean;
  readonly pinned?: boolean;
  readonly trashedAt?: number | null;
  readonly coverDataUrl?: string | null;
  readonly syncState?: string;
  readonly pinnedOffline?: boolean;
  readonly sourceSha256?: string | null;
  readonly createdAt?: number;
  readonly updatedAt?: number;
  readonly lastOpenedAt?: number;
  readonly parentWorkspaceId?: string | null;
  readonly workspace?: unknown;
  readonly [field: string]: unknown;
}

export interface LibraryFolder {
  readonly id: string;
  readonly name: string;
  readonly parentId: string | null;
  readonly [field: string]: unknown;
}

export type LibraryFilter =
  | { readonly kind: "all" | "recent" | "starred" | "shared" | "trash" }
  | { readonly kind: "folder" | "tag"; readonly value: string };

export type LibraryCategory = "all" | "workspace" | "boards" | "pdf";
export type SortKey = "recent" | "updated" | "created" | "title";
export type ViewMode = "grid" | "list";

export const CATEGORY_LABELS: Record<LibraryCategory, string> = {
  all: "全部",
  workspace: "工作区",
  boards: "纯画布",
  pdf: "PDF",
};

export const SORT_LABELS: Record<SortKey, string> = {
  recent: "最近打开",
  updated: "最近修改",
  created: "创建时间",
  title: "名称",
};

export interface DocumentSummary {
  readonly category: Exclude<LibraryCategory, "all">;
  readonly sources: readonly WorkspaceResource[];
  readonly reader: LibraryEntry | null;
  readonly badge: string;
  readonly paneCount: number;
  readonly artboard: Artboard | null;
  readonly relatedDocIds: readonly string[];
  readonly hashes: readonly string[];
  readonly cover: LibraryEntry;
}

const isLive = (doc: LibraryEntry) => doc.trashedAt == null;
const isTopLevel = (doc: LibraryEntry) => !doc.parentWorkspaceId;
const asModel = (docs: readonly LibraryEntry[]) => docs as unknown as readonly WorkspaceDocument[];

function summarize(
  doc: LibraryEntry,
  children: readonly LibraryEntry[],
  all: readonly LibraryEntry[],
): DocumentSummary {
  const config = resolveWorkspace(doc as unknown as WorkspaceDocument, asModel(all));
  const sources = config.resources.filter(isSourceResource);
  const canvases = config.resources.filter((r) => r.kind === "canvas");
  const groups = config.groups ?? [];
  const olderSinglePdf =
    doc.workspace == null && doc.kind === "pdf" && sources.length === 1 && children.length === 0;
  const category =
    config.mode === "quick-pdf" || olderSinglePdf
      ? "pdf"
      : sources.length === 0 && canvases.length > 0 && groups.length === 0
        ? "boards"
        : "workspace";
  const family = [doc, ...children];
  const first = sources[0];
  const readerId = first ? (first.docId ?? resourceDocumentId(first)) : null;
  const reader =
    category === "pdf" && readerId !== null
      ? (family.find((d) => d.id === readerId) ?? null)
      : null;
  const badge = [
    sources.length ? `${sources.length} 资料` : "",
    groups.length ? `${groups.length} 分组` : "",
    canvases.length ? `${canvases.length} 画布` : "",
  ]
    .filter(Boolean)
    .join(" · ");
  return {
    category,
    sources,
    reader,
    badge,
    paneCount: listAllGroups(config.dockRoot).length,
    artboard: canvases[0]?.artboard ?? (doc.artboard as Artboard | undefined) ?? null,
    relatedDocIds: family.map((d) => d.id),
    hashes: family.flatMap((d) => (typeof d.sourceSha256 === "string" ? [d.sourceSha256] : [])),
    cover: reader ?? family.find((d) => d.coverDataUrl) ?? doc,
  };
}

/** Summaries of every top-level document (or of the given ids), children grouped by parent. */
export function summarizeLibrary(
  documents: readonly LibraryEntry[],
  ids?: readonly string[],
): Map<string, DocumentSummary> {
  const wanted = ids ? new Set(ids) : null;
  const children = new Map<string, LibraryEntry[]>();
  for (const doc of documents) {
    const parent = doc.parentWorkspaceId;
    if (!parent || !isLive(doc)) continue;
    const list = children.get(parent);
    if (list) list.push(doc);
    else children.set(parent, [doc]);
  }
  const result = new Map<string, DocumentSummary>();
  for (const doc of documents) {
    if (!isTopLevel(doc) || (wanted && !wanted.has(doc.id))) continue;
    result.set(doc.id, summarize(doc, children.get(doc.id) ?? [], documents));
  }
  return result;
}

const zhCollator = new Intl.Collator("zh-CN");
const defaultCollator = new Intl.Collator();
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function recentComparator(a: LibraryEntry, b: LibraryEntry): number {
  return (
    num(b.lastOpenedAt) - num(a.lastOpenedAt) ||
    num(b.updatedAt) - num(a.updatedAt) ||
    defaultCollator.compare(a.title, b.title)
  );
}

const COMPARATORS: Record<SortKey, (a: LibraryEntry, b: LibraryEntry) => number> = {
  recent: recentComparator,
  updated: (a, b) => num(b.updatedAt) - num(a.updatedAt),
  created: (a, b) => num(b.createdAt) - num(a.createdAt),
  title: (a, b) => zhCollator.compare(a.title, b.title),
};

/** A sorted copy: pinned first, then by the key (stable). */
export function sortLibrary<T extends LibraryEntry>(documents: readonly T[], key: SortKey): T[] {
  const compare = COMPARATORS[key];
  return [...documents].sort(
    (a, b) => Number(b.pinned === true) - Number(a.pinned === true) || compare(a, b),
  );
}

/** Live documents of the recent list, pinned first, then in the list's order. */
export function recentDocuments<T extends LibraryEntry>(
  documents: readonly T[],
  recentIds: readonly string[],
): T[] {
  const byId = new Map(documents.map((d) => [d.id, d]));
  const listed = recentIds.flatMap((id) => {
    const doc = byId.get(id);
    return doc && isLive(doc) ? [doc] : [];
  });
  return [...listed.filter((d) => d.pinned === true), ...listed.filter((d) => d.pinned !== true)];
}

/** The text the filter field matches against: NFKC, lower case, trimmed. */
export const normaliseQuery = (text: string) => text.normalize("NFKC").toLowerCase().trim();

export interface FilterInput<T extends LibraryEntry> {
  readonly documents: readonly T[];
  readonly filter: LibraryFilter;
  readonly sort: SortKey;
  readonly category: LibraryCategory;
  readonly query: string;
  readonly recentIds: readonly string[];
  readonly summaries: ReadonlyMap<string, DocumentSummary>;
}

/** The top-level entries the library shows, in order. */
export function filterLibrary<T extends LibraryEntry>(input: FilterInput<T>): T[] {
  const { filter, summaries } = input;
  const top = input.documents.filter(isTopLevel);
  let shown: T[];
  if (filter.kind === "recent") shown = recentDocuments(top, input.recentIds);
  else if (filter.kind === "trash")
    shown = sortLibrary(
      top.filter((d) => !isLive(d)),
      input.sort,
    );
  else {
    const matches = (d: T) => {
      switch (filter.kind) {
        case "starred":
          return d.starred === true;
        case "folder":
          return (d.folderId ?? null) === filter.value;
        case "tag":
          return (d.tags ?? []).includes(filter.value);
        case "shared":
          return false;
        default:
          return true;
      }
    };
    shown = sortLibrary(
      top.filter((d) => isLive(d) && matches(d)),
      input.sort,
    );
  }
  const query = normaliseQuery(input.query);
  if (query) {
    shown = shown.filter((d) =>
      normaliseQuery(`${d.title} ${(d.tags ?? []).join(" ")} ${d.kind}`).includes(query),
    );
  }
  if (filter.kind !== "trash" && input.category !== "all") {
    shown = shown.filter((d) => summaries.get(d.id)?.category === input.category);
  }
  return shown;
}

/** A folder's direct subfolders whose names contain the filter text, by name. */
export function visibleSubfolders<F extends LibraryFolder>(
  folders: readonly F[],
  parentId: string,
  query: string,
): F[] {
  const text = normaliseQuery(query);
  return folders
    .filter((f) => f.parentId === parentId && normaliseQuery(f.name).includes(text))
    .sort((a, b) => defaultCollator.compare(a.name, b.name));
}

export interface FolderRow<F extends LibraryFolder> {
  readonly folder: F;
  readonly depth: number;
}

/** Folders depth-first by name; orphans count as roots, cycles are broken by name. */
export function folderTreeOrder<F extends LibraryFolder>(folders: readonly F[]): FolderRow<F>[] {
  const sorted = [...folders].sort((a, b) => defaultCollator.compare(a.name, b.name));
  const ids = new Set(sorted.map((f) => f.id));
  const childrenOf = new Map<string | null, F[]>();
  for (const folder of sorted) {
    const parent = folder.parentId !== null && ids.has(folder.parentId) ? folder.parentId : null;
    const list = childrenOf.get(parent);
    if (list) list.push(folder);
    else childrenOf.set(parent, [folder]);
  }
  const rows: FolderRow<F>[] = [];
  const seen = new Set<string>();
  const walk = (folder: F, depth: number) => {
    if (seen.has(folder.id)) return;
    seen.add(folder.id);
    rows.push({ folder, depth });
    for (const child of childrenOf.get(folder.id) ?? []) walk(child, depth + 1);
  };
  for (const root of childrenOf.get(null) ?? []) walk(root, 0);
  for (const folder of sorted) walk(folder, 0);
  return rows;
}

/** The ids of a folder and all its descendants. */
export function folderTreeIds(folderId: string, folders: readonly LibraryFolder[]): Set<string> {
  const set = new Set([folderId]);
  for (let grew = true; grew;) {
    grew = false;
    for (const f of folders) {
      if (f.parentId !== null && set.has(f.parentId) && !set.has(f.id)) {
        set.add(f.id);
        grew = true;
      }
    }
  }
  return set;
}

/** Documents of a folder and its subfolders, in the recent order. */
export function documentsInFolderTree<T extends LibraryEntry>(
  folder: LibraryFolder | null | undefined,
  folders: readonly LibraryFolder[],
  documents: readonly T[],
): T[] {
  if (!folder) return [];
  const ids = folderTreeIds(folder.id, folders);
  return sortLibrary(
    documents.filter((d) => typeof d.folderId === "string" && ids.has(d.folderId)),
    "recent",
  );
}

/** Java's String.hashCode over the first UTF-16 unit of each code point, |h| mod m. */
export function stableIdHash(text: string, modulus: number): number {
  let h = 0;
  for (const ch of text) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  return Math.abs(h) % modulus;
}

export const FOLDER_COLORS = [
  "#007AFF",
  "#0D9488",
  "#D97706",
  "#DC2626",
  "#2563EB",
  "#9E4873",
  "#367144",
  "#64748B",
] as const;

export const folderColor = (folderId: string) => FOLDER_COLORS[stableIdHash(folderId, 8)]!;

const TIME_STEPS: readonly [Intl.RelativeTimeFormatUnit, number][] = [
  ["second", 60],
  ["minute", 60],
  ["hour", 24],
  ["day", 7],
  ["week", 4.35],
  ["month", 12],
];
const relativeFormat = new Intl.RelativeTimeFormat("zh-CN", { numeric: "auto" });

/** "刚刚", "3 分钟前", "昨天" …; "—" for a time that is missing, zero or negative. */
export function formatRelativeTime(time: unknown, now = Date.now()): string {
  if (typeof time !== "number" || !Number.isFinite(time) || time <= 0) return "—";
  let value = Math.round((time - now) / 1000);
  for (const [unit, limit] of TIME_STEPS) {
    if (Math.abs(value) < limit) {
      return unit === "second" ? "刚刚" : relativeFormat.format(Math.round(value), unit);
    }
    value /= limit;
  }
  return relativeFormat.format(Math.round(value), "year");
}

/** The time a card shows: the latest of changed, opened and created. */
export const cardTime = (doc: LibraryEntry) =>
  Math.max(num(doc.updatedAt), num(doc.lastOpenedAt), num(doc.createdAt));

export type CloudState =
  "local-only" | "pinned-offline" | "cloud-only" | "synced" | "syncing" | "error" | "unsynced";

const CLOUD_STATES: readonly CloudState[] = [
  "local-only",
  "pinned-offline",
  "cloud-only",
  "synced",
  "syncing",
  "error",
  "unsynced",
];

export const CLOUD_STATE_LABELS: Record<CloudState, string> = {
  "local-only": "仅存本地",
  "pinned-offline": "固定离线",
  "cloud-only": "仅留云端",
  synced: "已同步",
  syncing: "同步中",
  error: "同步失败",
  unsynced: "待同步",
};

/**
 * The state a card shows. A missing local file means the cloud holds the only
 * copy only for a document that was fully uploaded; any other keeps its state.
 */
export function effectiveCloudState(
  doc: LibraryEntry,
  syncEnabled: boolean,
  blobMissing: boolean,
): CloudState {
  const state = CLOUD_STATES.find((s) => s === doc.syncState) ?? "unsynced";
  if (doc.pinnedOffline === true || state === "pinned-offline") return "pinned-offline";
  if (state === "local-only" || (!syncEnabled && state === "unsynced")) return "local-only";
  if (state === "cloud-only" || (syncEnabled && blobMissing && state === "synced"))
    return "cloud-only";
  return state;
}

/** Tags from the edit field: split at ASCII and full-width commas, trimmed, unique. */
export function parseTags(text: string): string[] {
  const tags: string[] = [];
  for (const part of text.split(/[,，]/)) {
    const tag = part.trim();
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

/** Distinct tags of the live top-level documents, in code unit order. */
export function libraryTags(documents: readonly LibraryEntry[]): string[] {
  const tags = new Set<string>();
  for (const doc of documents) {
    if (isTopLevel(doc) && isLive(doc)) for (const tag of doc.tags ?? []) tags.add(tag);
  }
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARACTERS = /[\u0000-\u001f\u007f/\\<>:"|?*]/g;

/**
 * The file name a detached draft is saved under. The title is the server's
 * text: it loses path separators, control and reserved characters and
 * leading dots, and at most 100 characters are kept.
 */
export function draftFileName(title: unknown, draftId: string): string {
  const cleaned =
    typeof title === "string"
      ? [
          ...title
            .replace(UNSAFE_NAME_CHARACTERS, "")
            .replace(/^[.\s]+/, "")
            .trim(),
        ]
          .slice(0, 100)
          .join("")
          .trim()
      : "";
  return `${cleaned || "private-draft"}-${[...draftId].slice(0, 8).join("").replace(UNSAFE_NAME_CHARACTERS, "")}.json`;
}

/** Days until a detached draft expires (at least 1); `expiresAt` is in Unix seconds. */
export const draftDaysLeft = (expiresAt: number, now: number) =>
  Math.max(1, Math.ceil((expiresAt * 1000 - now) / 86_400_000));
