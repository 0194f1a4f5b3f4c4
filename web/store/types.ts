// Records the store keeps per surface and the change records every edit produces.
// Item shapes are read structurally: the store needs only the fields below and
// carries the rest of each record untouched.

export interface ContentItem {
  readonly id: string;
  readonly targetId?: string;
  readonly layerId?: string;
  readonly createdAt?: number;
  readonly updatedAt?: number;
  readonly authorUserId?: string;
  readonly via?: string;
  readonly [field: string]: unknown;
}

export const CONTENT_COLLECTIONS = [
  "strokesByTarget",
  "notesByTarget",
  "clipsByTarget",
  "docRefsByTarget",
  "pageFramesByTarget",
  "imagesByTarget",
] as const;
export type ContentCollection = (typeof CONTENT_COLLECTIONS)[number];

export type ContentMap = Readonly<Record<string, readonly ContentItem[]>>;

import type { Layer, LayerMode } from "../core/layers";

export type { Layer, LayerMode };

export interface LayerState {
  readonly layers: readonly Layer[];
  readonly layerMode?: LayerMode;
  readonly activeLayerId?: string;
}

export interface LinkAnchor {
  readonly kind: string;
  readonly targetId: string;
  readonly docId?: string;
  readonly bbox?: unknown;
  /** The elements the anchor is made of (clip, card or selection ids). */
  readonly ids?: readonly string[];
  readonly page?: number;
}

export interface SpatialLink {
  readonly id: string;
  readonly workspaceId: string;
  readonly kind: string;
  readonly from: LinkAnchor;
  readonly to: LinkAnchor;
  readonly label?: string;
  readonly fromBadgeOffset?: unknown;
  readonly toBadgeOffset?: unknown;
  readonly createdAt: number;
  readonly updatedAt: number;
}

export interface Placed<T> {
  readonly entity: T;
  readonly index: number;
}

export interface ContentChange {
  readonly collection: ContentCollection;
  readonly targetId?: string;
  readonly removed: readonly Placed<ContentItem>[];
  readonly inserted: readonly Placed<ContentItem>[];
}

export interface LinksChange {
  readonly collection: "spatialLinks";
  readonly removed: readonly Placed<SpatialLink>[];
  readonly inserted: readonly Placed<SpatialLink>[];
}

export interface LayersChange {
  readonly collection: "layers";
  readonly docId: string | null;
  readonly before: LayerState;
  readonly after: LayerState;
  readonly coalesceKey?: string;
  readonly timestamp?: number;
}

export interface PdfPagesState {
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly number[];
}

export interface PdfPagesChange {
  readonly collection: "pdfPages";
  readonly docId: string;
  readonly before: PdfPagesState;
  readonly after: PdfPagesState;
}

export interface WorkspaceChange {
  readonly collection: "workspace";
  readonly workspaceId: string;
  readonly before: unknown;
  readonly after: unknown;
  readonly childTrash?: {
    readonly docId: string;
    readonly before: number | null;
    readonly after: number | null;
  };
}

export interface ToolSnapshot {
  readonly activeTool: string;
  readonly activeBrushPreset: unknown;
  readonly activeWheelSlotIndex: number;
}

export interface SelectionChange {
  readonly collection: "selection";
  readonly targetId: string;
  readonly beforeIds: readonly string[];
  readonly afterIds: readonly string[];
  readonly beforeTool?: ToolSnapshot;
  readonly afterTool?: ToolSnapshot;
}

export type ChangeRecord =
  ContentChange | LinksChange | LayersChange | PdfPagesChange | WorkspaceChange | SelectionChange;

export interface HistoryEntry {
  readonly seq: number;
  readonly changes: readonly ChangeRecord[];
}

export type HistoryStacks = Readonly<Record<string, readonly HistoryEntry[]>>;

export function isContentChange(change: ChangeRecord): change is ContentChange {
  return (CONTENT_COLLECTIONS as readonly string[]).includes(change.collection);
}

/** The library record fields the store reads. */
export interface StoreDocument {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly parentWorkspaceId?: string | null;
  readonly trashedAt?: number | null;
  readonly syncState?: string;
  readonly syncError?: string;
  readonly ownerAccountId?: string;
  readonly layers?: readonly Layer[];
  readonly layerMode?: LayerMode;
  readonly activeLayerId?: string;
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly number[];
  readonly workspace?: unknown;
  readonly pinnedOffline?: boolean;
  readonly updatedAt?: number;
  readonly [field: string]: unknown;
}
