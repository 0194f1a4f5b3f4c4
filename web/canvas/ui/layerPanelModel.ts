// What the layers panel shows: the listed layers top first, the current layer,
// which layers hold content, and the authors of that content.
import { documentIdOfTarget } from "../../core/targetId";
import { resolvedLayerId } from "../../store/guards";
import { CONTENT_COLLECTIONS, type ContentItem, type ContentMap } from "../../store/types";
import type { Stroke } from "../../core/stroke";
import {
  AI_AUTHOR_ID,
  BASE_LAYER_ID,
  firstEditableLayer,
  isAiStroke,
  isLayerEditable,
  toolLayerId,
  type Layer,
  type LayerMode,
} from "../../core/layers";

export interface LayerPanelInput {
  readonly layers: readonly Layer[];
  readonly layerMode: LayerMode;
  readonly activeLayerId?: string;
  readonly activeTool: string;
  readonly ownerDocId: string | null;
  readonly resourceKind: string;
  readonly targetId: string;
  readonly content: Readonly<Record<(typeof CONTENT_COLLECTIONS)[number], ContentMap>>;
  /** The account the panel is seen by ("local" outside shared workspaces). */
  readonly viewerId: string | undefined;
  readonly isSharedWorkspace: boolean;
  readonly protectOwnerLayer: boolean;
  readonly workspaceOwnerUserId: string | null;
}

export interface PanelAuthor {
  readonly id: string;
  readonly name: string;
  /** Strokes of the author; undefined when only other items are theirs. */
  readonly count?: number;
  readonly isOwner: boolean;
}

export type LayerBadge = "原稿层（受保护）" | "公共协作层" | "私有草稿（仅自己可见）";

export interface PanelLayer {
  readonly layer: Layer;
  readonly isCurrent: boolean;
  readonly badge?: LayerBadge;
  readonly deletable: boolean;
}

export interface LayerPanelModel {
  readonly currentLayerId: string | undefined;
  readonly rows: readonly PanelLayer[];
  /** Catalogue layers left out as empty (automatic mode only). */
  readonly emptyCount: number;
  readonly authors: readonly PanelAuthor[];
}

/** A stable hue per author: a 32-bit string hash modulo 360. */
export function authorColor(authorId: string): string {
  let h = 0;
  for (let i = 0; i < authorId.length; i++) h = (h * 31 + authorId.charCodeAt(i)) | 0;
  return `hsl(${Math.abs(h) % 360} 72% 42%)`;
}

function badgeOf(layer: Layer, input: LayerPanelInput): LayerBadge | undefined {
  if (layer.visibility === "private") return "私有草稿（仅自己可见）";
  if (!input.isSharedWorkspace) return undefined;
  const ownersLayer =
    input.workspaceOwnerUserId !== null && layer.ownerUserId === input.workspaceOwnerUserId;
  if (input.protectOwnerLayer && ownersLayer) return "原稿层（受保护）";
  return ownersLayer ? undefined : "公共协作层";
}

export function layerPanelModel(input: LayerPanelInput, showEmpty: boolean): LayerPanelModel {
  const { layers } = input;
  const currentLayerId =
    input.layerMode === "auto"
      ? toolLayerId(input.activeTool)
      : firstEditableLayer(layers, input.activeLayerId)?.id;
  const byId = new Map(layers.map((l) => [l.id, l]));
  const used = new Set<string>();
  const authors = new Map<string, { name: string; count?: number }>();
  let aiStrokes = 0;
  const onSurface = (targetId: string) =>
    targetId === input.targetId ||
    (input.ownerDocId !== null && documentIdOfTarget(targetId) === input.ownerDocId);
  for (const collection of CONTENT_COLLECTIONS) {
    for (const [targetId, items] of Object.entries(input.content[collection])) {
      if (!onSurface(targetId)) continue;
      for (const item of items) {
        const layerId = resolvedLayerId(collection, item, layers);
        used.add(layerId);
        const isStroke = collection === "strokesByTarget";
        if (isStroke && isAiStroke(item as unknown as Stroke, layers)) aiStrokes += 1;
        addAuthor(authors, item, byId.get(layerId), isStroke, input.viewerId);
      }
    }
  }
  const isOwner = (id: string) => id === input.workspaceOwnerUserId;
  const authorList: PanelAuthor[] = [...authors].map(([id, a]) => ({
    id,
    name: a.name,
    count: a.count,
    isOwner: isOwner(id),
  }));
  if (aiStrokes > 0) {
    authorList.push({ id: AI_AUTHOR_ID, name: "AI", count: aiStrokes, isOwner: false });
  }

  const showBase = input.resourceKind === "pdf" || input.resourceKind === "docx";
  const isEmpty = (l: Layer) =>
    l.autoKey !== undefined &&
    l.id !== BASE_LAYER_ID &&
    l.id !== currentLayerId &&
    l.visible &&
    !l.locked &&
    l.opacity === 1 &&
    !used.has(l.id);
  const listed = layers.filter((l) => showBase || l.id !== BASE_LAYER_ID).reverse();
  const empty = input.layerMode === "auto" ? listed.filter(isEmpty) : [];
  const shown = showEmpty || empty.length === 0 ? listed : listed.filter((l) => !isEmpty(l));
  const rows = shown.map((layer) => ({
    layer,
    isCurrent: layer.id === currentLayerId,
    badge: badgeOf(layer, input),
    deletable:
      !layer.system &&
      !layer.locked &&
      layers.some((other) => other.id !== layer.id && isLayerEditable(other)),
  }));
  return { currentLayerId, rows, emptyCount: empty.length, authors: authorList };
}

function addAuthor(
  authors: Map<string, { name: string; count?: number }>,
  item: ContentItem,
  layer: Layer | undefined,
  isStroke: boolean,
  viewerId: string | undefined,
): void {
  const id = item.authorUserId;
  if (!id || !layer?.visible) return;
  if (layer.visibility === "private" && layer.ownerUserId !== viewerId) return;
  const entry = authors.get(id) ?? {
    name: typeof item.authorName === "string" && item.authorName ? item.authorName : id,
  };
  if (isStroke) entry.count = (entry.count ?? 0) + 1;
  authors.set(id, entry);
}
