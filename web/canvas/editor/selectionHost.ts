// The selection of one canvas as the store holds it: the records the ids
// resolve to, the anchors that go with them, what a region or a tap picks,
// and the one store call that commits a transform.
import type {
  BoardContent,
  CanvasImage,
  CanvasItem,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "../../core/boardContent";
import { itemCorners } from "../../core/boardContent";
import {
  authorFilter,
  isLayerEditable,
  isStrokeSelectable,
  resolveItemLayer,
  resolveNoteLayer,
  resolveStrokeLayer,
  type Layer,
} from "../../core/layers";
import type { BBox, Point, Stroke } from "../../core/stroke";
import type { Transform } from "../../core/transform";
import { alignMovedBoxes } from "../../ink/shapeSnapping";
import { strokeHitsPoint } from "../../ink/strokeIndex";
import { pointsBounds } from "../../ink/strokeBounds";
import { useVelStore } from "../../store/useVelStore";
import type { ContentItem, SpatialLink } from "../../store/types";
import {
  anchorKey,
  linkEndsOnTarget,
  selectAnchorsInRegion,
  selectAt,
  selectionBox,
  selectRegion,
  transformAnchors,
  type LinkEnd,
} from "../model/selectionRegion";
import type { StrokeViewIndex } from "../model/strokeViewIndex";
import { applyTransformToContent } from "../model/transformContent";

export interface SelectionView {
  readonly targetId: string;
  readonly layers: readonly Layer[];
  readonly zoom: number;
  readonly index: StrokeViewIndex;
  readonly magnetic: boolean;
}

export interface ResolvedSelection {
  readonly ids: readonly string[];
  readonly content: BoardContent;
  readonly ends: readonly LinkEnd<SpatialLink>[];
  readonly box: BBox | undefined;
}

const EMPTY_IDS: readonly string[] = [];
const isDocRefLink = (link: SpatialLink) => link.id.startsWith("doc-ref-link:");

type State = ReturnType<typeof useVelStore.getState>;

function listOf<T>(state: State, key: keyof State, targetId: string): readonly T[] {
  const map = state[key] as Readonly<Record<string, readonly unknown[]>>;
  return (map[targetId] ?? []) as readonly T[];
}

/** Objects on layers that are shown and unlocked. */
function editableObjects(state: State, targetId: string, layers: readonly Layer[]) {
  const editable = (id: string) => isLayerEditable(layers.find((l) => l.id === id));
  const items = <T extends CanvasItem>(key: keyof State) =>
    listOf<T>(state, key, targetId).filter((i) => editable(resolveItemLayer(i as never, layers)));
  return {
    notes: listOf<Note>(state, "notesByTarget", targetId).filter((n) =>
      editable(resolveNoteLayer(n, layers)),
    ),
    clips: items<ClipCard>("clipsByTarget"),
    images: items<CanvasImage>("imagesByTarget"),
    docRefs: items<DocRefCard>("docRefsByTarget"),
    pageFrames: items<PageFrame>("pageFramesByTarget"),
  };
}

export class SelectionHost {
  private cache:
    | {
        ids: readonly string[];
        state: State;
        view: SelectionView;
        // The index takes the store's strokes after the store changes: a read in
        // between must not keep the strokes from before a move.
        shown: readonly Stroke[];
        resolved: ResolvedSelection;
      }
    | undefined;

  constructor(private readonly view: () => SelectionView) {}

  private get state(): State {
    return useVelStore.getState();
  }

  ids(): readonly string[] {
    return this.state.selectionByTarget[this.view().targetId] ?? EMPTY_IDS;
  }

  /** The selected records on shown, unlocked layers (strokes in paint order) and their anchors. */
  resolve(): ResolvedSelection {
    const state = this.state;
    const view = this.view();
    const ids = this.ids();
    const c = this.cache;
    const shown = view.index.shown;
    if (c && c.ids === ids && c.state === state && c.view === view && c.shown === shown) {
      return c.resolved;
    }
    const wanted = new Set(ids);
    const { targetId, layers } = view;
    const passes = authorFilter(state.hiddenAuthorIds, layers);
    const strokes: Stroke[] = [];
    for (const id of ids) {
      const at = view.index.order.get(id);
      const s = at === undefined ? undefined : view.index.shown[at];
      if (s?.id === id && isStrokeSelectable(s, layers, passes)) strokes.push(s);
    }
    strokes.sort((a, b) => (view.index.order.get(a.id) ?? 0) - (view.index.order.get(b.id) ?? 0));
    const objects = editableObjects(state, targetId, layers);
    const pick = <T extends { id: string }>(list: readonly T[]) =>
      list.filter((i) => wanted.has(i.id));
    const content: BoardContent = {
      strokes,
      notes: pick(objects.notes),
      clips: pick(objects.clips),
      images: pick(objects.images),
      docRefs: pick(objects.docRefs),
      pageFrames: pick(objects.pageFrames),
    };
    const ends = linkEndsOnTarget(state.spatialLinks, targetId).filter(
      (end) => !isDocRefLink(end.link) && wanted.has(anchorKey(end.side, end.link.id)),
    );
    const resolved = {
      ids,
      content,
      ends,
      box: selectionBox(
        content,
        ends.map((e) => e.local),
      ),
    };
    this.cache = { ids, state, view, shown, resolved };
    return resolved;
  }

  set(
    ids: readonly string[],
    options?: { recordHistory?: boolean; previousIds?: readonly string[] },
  ) {
    this.state.setTargetSelection(this.view().targetId, ids, options);
  }

  private rank(layers: readonly Layer[]) {
    return (item: CanvasItem | Stroke): number => {
      const id =
        "points" in item
          ? resolveStrokeLayer(item, layers)
          : "content" in item
            ? resolveNoteLayer(item as Note, layers)
            : resolveItemLayer(item as never, layers);
      return layers.findIndex((l) => l.id === id);
    };
  }

  /** The ids a lasso or rectangle picks: records first, then the anchors of the surface's links. */
  inRegion(region: readonly Point[]): string[] {
    if (region.length === 0) return [];
    const view = this.view();
    const state = this.state;
    const box = pointsBounds(region);
    const passes = authorFilter(state.hiddenAuthorIds, view.layers);
    const strokes = view.index
      .visible(box)
      .filter((s) => isStrokeSelectable(s, view.layers, passes));
    const objects = editableObjects(state, view.targetId, view.layers);
    const ids = selectRegion({
      region,
      strokes,
      objects: { strokes: [], ...objects },
      rank: this.rank(view.layers),
    });
    const ends = linkEndsOnTarget(state.spatialLinks, view.targetId).filter(
      (end) => !isDocRefLink(end.link),
    );
    return [...ids, ...selectAnchorsInRegion(region, ids, ends)];
  }

  /** The id a tap at a world point hits. */
  at(point: Point): string | undefined {
    const view = this.view();
    const state = this.state;
    const passes = authorFilter(state.hiddenAuthorIds, view.layers);
    const rank = this.rank(view.layers);
    const objects = editableObjects(state, view.targetId, view.layers);
    return selectAt({
      at: point,
      zoom: view.zoom,
      notes: objects.notes,
      objects: { strokes: [], ...objects },
      rank,
      strokeAt: (p, tolerance) => {
        const box = {
          minX: p.x - tolerance,
          minY: p.y - tolerance,
          maxX: p.x + tolerance,
          maxY: p.y + tolerance,
        };
        const hits = view.index
          .visible(box)
          .filter(
            (s) => isStrokeSelectable(s, view.layers, passes) && strokeHitsPoint(s, p, tolerance),
          );
        let best: Stroke | undefined;
        for (const s of hits) if (!best || rank(s) >= rank(best)) best = s;
        return best;
      },
    });
  }

  /** Snaps the move of a selection holding page frames onto other objects' edges. */
  alignMove(dx: number, dy: number): { x: number; y: number } {
    const view = this.view();
    const { content } = this.resolve();
    if (!view.magnetic || content.pageFrames.length === 0) return { x: dx, y: dy };
    const boxOf = (item: CanvasItem): BBox => pointsBounds(itemCorners(item));
    const selected = new Set(this.ids());
    const objects = editableObjects(this.state, view.targetId, view.layers);
    const others = [
      ...objects.notes,
      ...objects.clips,
      ...objects.images,
      ...objects.docRefs,
      ...objects.pageFrames,
    ]
      .filter((i) => !selected.has(i.id))
      .map(boxOf);
    return alignMovedBoxes(content.pageFrames.map(boxOf), others, { x: dx, y: dy }, view.zoom);
  }

  /** Stores the transform of the selected records and anchors as one undo step. */
  commit(t: Transform, scaled: boolean): boolean {
    const { content, ends } = this.resolve();
    const state = this.state;
    const moved = applyTransformToContent(content, t, scaled && !state.selectionLockStrokeWidth);
    const anchors = transformAnchors(ends, t).map((change) => {
      const end = ends.find((e) => e.link.id === change.linkId && e.side === change.side)!;
      return {
        linkId: change.linkId,
        side: change.side,
        anchor: {
          ...end.local,
          bbox: change.bbox,
          ...(change.badgeOffset ? { badgeOffset: change.badgeOffset } : {}),
        },
      };
    });
    const items = (list: readonly unknown[]) => list as unknown as readonly ContentItem[];
    return state.transformSelection(
      this.view().targetId,
      {
        strokes: items(moved.strokes),
        notes: items(moved.notes),
        clips: items(moved.clips),
        images: items(moved.images),
        docRefs: items(moved.docRefs),
        pageFrames: items(moved.pageFrames),
      },
      anchors as never,
    );
  }
}
