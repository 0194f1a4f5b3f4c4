// Library records: documents and folders, their creation and update rules,
// and the check applied to a document record that comes from outside.
import { isValidLayerList } from "../core/layers";
import { isValidPaper, PAPER_PATTERNS } from "../core/paper";
import { newId } from "../core/ids";
import {
  isBoolean,
  isFiniteNumber,
  isNonEmptyString,
  isOneOf,
  isRecord,
  isSafeInteger,
  optional,
  type UnknownRecord,
} from "../core/guards";
import { accountKey, type WorkspaceSettings } from "./appSettings";

export type DocumentKind = "board" | "pdf" | "docx";

export const SYNC_STATES = [
  "synced",
  "syncing",
  "unsynced",
  "error",
  "local-only",
  "cloud-only",
  "pinned-offline",
] as const;
export type SyncState = (typeof SYNC_STATES)[number];

export interface ReadingState {
  readonly page: number;
  readonly scrollY: number;
  readonly zoom: number;
  readonly cameraX: number;
  readonly cameraY: number;
  readonly scratchpadOpen: boolean;
  readonly scratchpadSplitRatio: number;
  readonly marginPx?: number;
}

export const DEFAULT_READING_STATE: ReadingState = {
  page: 1,
  scrollY: 0,
  zoom: 1,
  cameraX: 0,
  cameraY: 0,
  scratchpadOpen: false,
  scratchpadSplitRatio: 0.34,
};

export interface DocumentRecord {
  readonly id: string;
  readonly title: string;
  readonly kind: DocumentKind;
  readonly folderId: string | null;
  readonly tags: readonly string[];
  readonly starred: boolean;
  readonly pinned: boolean;
  readonly trashedAt: number | null;
  readonly coverDataUrl: string | null;
  readonly syncState: SyncState;
  readonly syncError?: string;
  readonly pinnedOffline?: boolean;
  readonly onDemandCachedAt?: number | null;
  readonly sourceSha256: string | null;
  readonly sourceLocalOnly?: boolean;
  readonly pageCount: number;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly lastOpenedAt: number;
  readonly readingState: ReadingState;
  readonly ownerAccountId?: string;
  readonly parentWorkspaceId?: string;
  /** Fields owned by other parts of the system (papers, layers, workspace, ...). */
  readonly [field: string]: unknown;
}

export interface FolderRecord {
  readonly id: string;
  readonly name: string;
  readonly parentId: string | null;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly ownerAccountId?: string;
}

export const LIBRARY_DEFAULTS = {
  documents: [] as readonly DocumentRecord[],
  folders: [] as readonly FolderRecord[],
  openTabIds: [] as readonly string[],
  activeTabId: null as string | null,
  recentIds: [] as readonly string[],
  libraryReady: false,
};

type OwnerSettings = Pick<WorkspaceSettings, "defaultSyncMode" | "authToken" | "accountId">;

export interface NewDocumentOptions {
  readonly kind: DocumentKind;
  readonly title: string;
  readonly id?: string;
  readonly now: number;
  readonly settings: OwnerSettings;
  /** False for a guest's temporary database: no owner is recorded there. */
  readonly mainDatabase: boolean;
}

function ownerOf(settings: OwnerSettings, mainDatabase: boolean): string | undefined {
  return mainDatabase && settings.defaultSyncMode !== "local" ? accountKey(settings) : undefined;
}

export function newDocumentRecord(options: NewDocumentOptions): DocumentRecord {
  const owner = ownerOf(options.settings, options.mainDatabase);
  return {
    id: options.id ?? newId(),
    title: options.title,
    kind: options.kind,
    folderId: null,
    tags: [],
    starred: false,
    pinned: false,
    trashedAt: null,
    coverDataUrl: null,
    syncState: options.settings.defaultSyncMode === "local" ? "local-only" : "unsynced",
    sourceSha256: null,
    pageCount: options.kind === "board" ? 1 : 0,
    createdAt: options.now,
    updatedAt: options.now,
    lastOpenedAt: 0,
    readingState: DEFAULT_READING_STATE,
    ...(owner !== undefined ? { ownerAccountId: owner } : {}),
  };
}

export interface NewFolderOptions {
  readonly name: string;
  readonly parent?: FolderRecord | null;
  readonly now: number;
  readonly settings: OwnerSettings;
  readonly mainDatabase: boolean;
}

export function newFolderRecord(options: NewFolderOptions): FolderRecord {
  const owner = options.parent?.ownerAccountId ?? ownerOf(options.settings, options.mainDatabase);
  return {
    id: newId(),
    name: options.name,
    parentId: options.parent?.id ?? null,
    createdAt: options.now,
    updatedAt: options.now,
    ...(owner !== undefined ? { ownerAccountId: owner } : {}),
  };
}

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return (
    ka.length === kb.length &&
    ka.every((k) => sameValue((a as UnknownRecord)[k], (b as UnknownRecord)[k]))
  );
}

/**
 * A user's change of a document. `updatedAt` always grows, even for two
 * changes in one millisecond; a change that alters nothing returns the record.
 */
export function applyDocumentChange(
  doc: DocumentRecord,
  change: Partial<DocumentRecord>,
  now: number,
): DocumentRecord {
  const keys = Object.keys(change);
  if (keys.every((key) => sameValue(change[key], doc[key]))) return doc;
  const { syncError: _cleared, ...rest } = { ...doc, ...change };
  return {
    ...rest,
    updatedAt: Math.max(now, doc.updatedAt + 1),
    syncState: doc.syncState === "local-only" ? "local-only" : "unsynced",
  } as DocumentRecord;
}

// ---- validation of records from outside ------------------------------------------------

const SHA256_HEX = /^[0-9a-f]{64}$/;
const COVER_DATA_URL = /^data:image\/(?:png|webp|jpeg);base64,[A-Za-z0-9+/]*={0,2}$/;
const MAX_PAGE_COUNT = 100_000;
const MAX_MARGIN_PX = 320;
const ARTBOARD_PRESETS = [
  "infinite",
  "a4-portrait",
  "a4-landscape",
  "a3-portrait",
  "16:9",
  "4:3",
  "custom",
] as const;

const isKind = isOneOf<DocumentKind>(["board", "pdf", "docx"]);
const isSyncState = isOneOf(SYNC_STATES);
const isArtboardPreset = isOneOf(ARTBOARD_PRESETS);
const isPattern = isOneOf(PAPER_PATTERNS);
const isStringOrNull = (v: unknown) => v === null || typeof v === "string";
const isTimeOrNull = (v: unknown) => v === null || isFiniteNumber(v);
const within = (v: unknown, min: number, max: number) => isFiniteNumber(v) && v >= min && v <= max;

function isValidReadingState(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const r = value;
  return (
    Number.isInteger(r.page) &&
    (r.page as number) >= 1 &&
    within(r.scrollY, 0, Infinity) &&
    within(r.zoom, 0.1, 5) &&
    isFiniteNumber(r.cameraX) &&
    isFiniteNumber(r.cameraY) &&
    isBoolean(r.scratchpadOpen) &&
    isFiniteNumber(r.scratchpadSplitRatio) &&
    r.scratchpadSplitRatio > 0 &&
    r.scratchpadSplitRatio < 1 &&
    optional(r.marginPx, (m) => within(m, 0, MAX_MARGIN_PX))
  );
}

function isValidArtboard(value: unknown): boolean {
  return (
    isRecord(value) &&
    isArtboardPreset(value.preset) &&
    isFiniteNumber(value.width) &&
    isFiniteNumber(value.height) &&
    optional(value.x, isFiniteNumber) &&
    optional(value.y, isFiniteNumber)
  );
}

function isValidVirtualPages(value: unknown, pageCount: number): boolean {
  return (
    Array.isArray(value) &&
    value.every(
      (page) =>
        isRecord(page) &&
        isSafeInteger(page.id) &&
        page.id > pageCount &&
        isSafeInteger(page.afterPage) &&
        page.afterPage >= 0 &&
        isPattern(page.paper) &&
        optional(page.paperConfig, isValidPaper),
    )
  );
}

function isValidHiddenPages(value: unknown, pageCount: number): boolean {
  if (!Array.isArray(value)) return false;
  let previous = 0;
  for (const page of value) {
    if (!isSafeInteger(page) || page <= previous || page > pageCount) return false;
    previous = page;
  }
  return true;
}

/**
 * Whether a document record from a backup may be stored. Any wrong field
 * rejects it whole. Thumbnail packs, the tool wheel and the workspace
 * configuration are checked or repaired by their owners, and fields this check
 * does not know pass through.
 */
export function isValidDocumentRecord(value: unknown): value is DocumentRecord {
  if (!isRecord(value)) return false;
  const d = value;
  const pageCount = d.pageCount;
  if (!isSafeInteger(pageCount) || pageCount < 0 || pageCount > MAX_PAGE_COUNT) return false;
  const sha = d.sourceSha256;
  const shaOk =
    d.kind === "board"
      ? sha === null || (typeof sha === "string" && SHA256_HEX.test(sha))
      : typeof sha === "string" && SHA256_HEX.test(sha);
  return (
    isNonEmptyString(d.id) &&
    typeof d.title === "string" &&
    isKind(d.kind) &&
    isStringOrNull(d.folderId) &&
    Array.isArray(d.tags) &&
    d.tags.every((t) => typeof t === "string") &&
    isBoolean(d.starred) &&
    isBoolean(d.pinned) &&
    isTimeOrNull(d.trashedAt) &&
    (d.coverDataUrl === null ||
      (typeof d.coverDataUrl === "string" && COVER_DATA_URL.test(d.coverDataUrl))) &&
    isSyncState(d.syncState) &&
    optional(d.syncError, (e) => typeof e === "string") &&
    optional(d.pinnedOffline, isBoolean) &&
    optional(d.onDemandCachedAt, isTimeOrNull) &&
    shaOk &&
    optional(d.sourceLocalOnly, isBoolean) &&
    isFiniteNumber(d.createdAt) &&
    isFiniteNumber(d.updatedAt) &&
    isFiniteNumber(d.lastOpenedAt) &&
    isValidReadingState(d.readingState) &&
    optional(d.paper, isValidPaper) &&
    optional(d.paperOverride, isValidPaper) &&
    optional(d.scratchpadPaperOverride, isValidPaper) &&
    optional(d.layers, isValidLayerList) &&
    optional(d.layerMode, (m) => m === "auto" || m === "manual") &&
    optional(d.activeLayerId, isNonEmptyString) &&
    optional(d.artboard, isValidArtboard) &&
    optional(d.virtualPages, (p) => isValidVirtualPages(p, pageCount)) &&
    optional(d.hiddenPages, (p) => isValidHiddenPages(p, pageCount)) &&
    optional(d.ownerAccountId, (o) => typeof o === "string") &&
    optional(d.parentWorkspaceId, (o) => typeof o === "string")
  );
}

export { isValidLayerList } from "../core/layers";
export { isValidPaper } from "../core/paper";
