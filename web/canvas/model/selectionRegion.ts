// What a lasso, a rectangle or a tap selects on one surface, the anchors of
// spatial links that go with it, and the box a selection is framed by.
import {
  bboxCorners,
  contentBounds,
  itemCorners,
  type BoardContent,
  type CanvasItem,
  type Note,
} from "../../core/boardContent";
import type { BBox, Point, Stroke } from "../../core/stroke";
import {
  polygonAreaInBox,
  polygonsMeet,
  pointInPolygon,
  transformBox,
  type Transform,
} from "../../core/transform";
import { strokePolylines } from "../../ink/shapeSnapping";
import { pointsBounds } from "../../ink/strokeBounds";
import { boxesMeet, unionBox } from "../../render/tileGrid";
import { pointInShape } from "../../ink/shapeTool";

export const ANCHOR_KEY_PREFIX = "spatial-anchor:";
/** The share of an object's box a region must cover to take it. */
export const COVER_SHARE = 0.55;

export interface AnchorLike {
  readonly targetId: string;
  readonly bbox?: unknown;
  readonly elementIds?: readonly string[];
  readonly kind?: string;
  /** The badge's displacement in world units. */
  readonly badgeOffset?: { readonly dx: number; readonly dy: number };
}

export interface LinkLike {
  readonly id: string;
  readonly kind?: string;
  readonly from: AnchorLike;
  readonly to: AnchorLike;
}

export interface LinkEnd<L extends LinkLike = LinkLike> {
  readonly link: L;
  readonly side: "from" | "to";
  readonly local: AnchorLike;
  readonly remote: AnchorLike;
}

export const anchorKey = (side: "from" | "to", linkId: string) =>
  `${ANCHOR_KEY_PREFIX}${side}:${linkId}`;

export function isBox(value: unknown): value is BBox {
  if (typeof value !== "object" || value === null) return false;
  const b = value as Record<string, unknown>;
  return ["minX", "minY", "maxX", "maxY"].every((k) => Number.isFinite(b[k]));
}

/** The ends of the links that lie on the target. */
export function linkEndsOnTarget<L extends LinkLike>(
  links: readonly L[],
  targetId: string,
): LinkEnd<L>[] {
  const out: LinkEnd<L>[] = [];
  for (const link of links) {
    if (link.from.targetId === targetId)
      out.push({ link, side: "from", local: link.from, remote: link.to });
    if (link.to.targetId === targetId)
      out.push({ link, side: "to", local: link.to, remote: link.from });
  }
  return out;
}

/** Toggles an id (additive) or makes it the whole list. */
export function toggleSelection(ids: readonly string[], id: string, additive: boolean): string[] {
  if (!additive) return [id];
  return ids.includes(id) ? ids.filter((i) => i !== id) : [...ids, id];
}

const listsOf = (c: BoardContent): readonly (readonly { id: string }[])[] => [
  c.strokes,
  c.notes,
  c.clips,
  c.images,
  c.docRefs ?? [],
  c.pageFrames,
];

export const contentIds = (c: BoardContent): string[] =>
  listsOf(c).flatMap((l) => l.map((i) => i.id));

export const strokeAndNoteIds = (c: BoardContent): string[] => [
  ...c.strokes.map((s) => s.id),
  ...c.notes.map((n) => n.id),
];

export const isMixedSelection = (c: BoardContent): boolean =>
  c.strokes.length + c.notes.length > 0 &&
  c.clips.length + c.images.length + (c.docRefs?.length ?? 0) + c.pageFrames.length > 0;

/** Page frames by z, images, clips, cards. */
export function cardLikeObjects(c: BoardContent): CanvasItem[] {
  return [
    ...[...c.pageFrames].sort((a, b) => a.z - b.z),
    ...c.images,
    ...c.clips,
    ...(c.docRefs ?? []),
  ];
}

/** The box of a content and of its anchors' boxes. */
export function selectionBox(
  c: BoardContent,
  anchors: readonly AnchorLike[] = [],
): BBox | undefined {
  let box = contentBounds(c);
  for (const a of anchors) if (isBox(a.bbox)) box = unionBox(box, a.bbox);
  return box;
}

/** The share of a box the region covers; a box without area counts as covered. */
export function coveredShare(region: readonly Point[], box: BBox): number {
  const area = (box.maxX - box.minX) * (box.maxY - box.minY);
  if (!(area > 0)) return 1;
  return polygonAreaInBox(region, box) / area;
}

export function strokeMeetsRegion(stroke: Stroke, region: readonly Point[]): boolean {
  const shape = stroke.shape;
  const area = shape && (shape.fillMode !== "stroke" || shape.maskReveal === true);
  if (area && region.some((p) => pointInShape(shape, p))) return true;
  return strokePolylines(stroke).some(
    (line) => line.length > 0 && polygonsMeet(line, region, area),
  );
}

export interface RegionInput {
  readonly region: readonly Point[];
  /** Strokes whose boxes meet the region's box, on editable layers. */
  readonly strokes: readonly Stroke[];
  /** Objects on editable layers. */
  readonly objects: BoardContent;
  /** The rank of an object's layer (higher is above). */
  readonly rank: (item: CanvasItem) => number;
}

/** The ids a region selects, in the order strokes, notes, then card-like objects. */
export function selectRegion(input: RegionInput): string[] {
  const { region, objects, rank } = input;
  const box = pointsBounds(region);
  const ids: string[] = [];
  for (const s of input.strokes) if (strokeMeetsRegion(s, region)) ids.push(s.id);
  for (const n of objects.notes) if (polygonsMeet(itemCorners(n), region, true)) ids.push(n.id);
  const cards = cardLikeObjects(objects);
  let qualified = false;
  for (const item of cards) {
    const itemBox = pointsBounds(itemCorners(item));
    if (boxesMeet(itemBox, box) && coveredShare(region, itemBox) >= COVER_SHARE) {
      ids.push(item.id);
      qualified = true;
    }
  }
  if (ids.length > 0 || qualified) return ids;
  let best: CanvasItem | undefined;
  for (const item of cards) {
    if (!polygonsMeet(itemCorners(item), region, true)) continue;
    if (!best || rank(item) >= rank(best)) best = item;
  }
  return best ? [best.id] : [];
}

/** The anchor keys a region adds to the ids it selected. */
export function selectAnchorsInRegion(
  region: readonly Point[],
  selected: readonly string[],
  ends: readonly LinkEnd[],
): string[] {
  const chosen = new Set(selected);
  const keys: string[] = [];
  for (const end of ends) {
    const elements = end.local.elementIds ?? [];
    if (elements.some((id) => chosen.has(id))) {
      keys.push(anchorKey(end.side, end.link.id));
      continue;
    }
    if (elements.length > 0 && selected.length > 0) continue;
    const box = end.local.bbox;
    if (!isBox(box)) continue;
    if (polygonsMeet(bboxCorners(box), region, true) && coveredShare(region, box) >= COVER_SHARE)
      keys.push(anchorKey(end.side, end.link.id));
  }
  return keys;
}

export interface AnchorChange {
  readonly linkId: string;
  readonly side: "from" | "to";
  readonly bbox: BBox;
  readonly badgeOffset?: { readonly dx: number; readonly dy: number };
}

/** The selected anchors' boxes and badge offsets after T. */
export function transformAnchors(ends: readonly LinkEnd[], t: Transform): AnchorChange[] {
  return ends.flatMap((end) => {
    const box = end.local.bbox;
    if (!isBox(box)) return [];
    const offset = end.local.badgeOffset;
    return [
      {
        linkId: end.link.id,
        side: end.side,
        bbox: transformBox(t, box),
        ...(offset && Number.isFinite(offset.dx) && Number.isFinite(offset.dy)
          ? {
              badgeOffset: {
                dx: t.a * offset.dx + t.c * offset.dy,
                dy: t.b * offset.dx + t.d * offset.dy,
              },
            }
          : {}),
      },
    ];
  });
}

// ---- tap --------------------------------------------------------------------------

export interface TapInput {
  readonly at: Point;
  readonly zoom: number;
  /** Notes on editable layers. */
  readonly notes: readonly Note[];
  /** The topmost stroke hit within the tolerance on an editable layer, by rank then paint order. */
  readonly strokeAt: (at: Point, tolerance: number) => Stroke | undefined;
  /** Card-like objects on editable layers. */
  readonly objects: BoardContent;
  readonly rank: (item: CanvasItem | Stroke) => number;
}

export const TAP_TOLERANCE_PX = 6;

const contains = (item: CanvasItem, p: Point) => pointInPolygon(p, itemCorners(item));

function topmost<T extends CanvasItem>(
  items: readonly T[],
  at: Point,
  rank: (i: T) => number,
): T | undefined {
  let best: T | undefined;
  for (const item of items) {
    if (contains(item, at) && (!best || rank(item) >= rank(best))) best = item;
  }
  return best;
}

/** The id a tap at a point hits, or nothing. */
export function selectAt(input: TapInput): string | undefined {
  const { at, rank } = input;
  const note = topmost(input.notes, at, rank);
  const stroke = input.strokeAt(at, TAP_TOLERANCE_PX / input.zoom);
  if (note && (!stroke || rank(note) >= rank(stroke))) return note.id;
  if (stroke) return stroke.id;
  const frames = [...input.objects.pageFrames].sort((a, b) => a.z - b.z);
  let frame: CanvasItem | undefined;
  for (const f of frames) if (contains(f, at)) frame = f;
  const lastContaining = (list: readonly CanvasItem[]) =>
    [...list].reverse().find((o) => contains(o, at));
  const other =
    lastContaining(input.objects.docRefs ?? []) ??
    lastContaining(input.objects.clips) ??
    lastContaining(input.objects.images);
  if (frame && (!other || rank(frame) > rank(other))) return frame.id;
  return other?.id ?? frame?.id;
}

/** The new list after a tap: additive toggles, otherwise the hit alone (or nothing). */
export function tapSelection(
  previous: readonly string[],
  hit: string | undefined,
  additive: boolean,
): string[] {
  if (hit === undefined) return additive ? [...previous] : [];
  return toggleSelection(previous, hit, additive);
}
