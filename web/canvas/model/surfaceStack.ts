// How one surface is stacked on screen: which canvas layers share a stroke
// canvas, where the object worlds of cards and notes sit between them, the
// pixel ratio every canvas of the stack can afford, and the settled zoom the
// tile caches draw at.
import type { BoardContent } from "../../core/boardContent";
import {
  AI_LAYER_ID,
  BASE_LAYER_ID,
  resolveItemLayer,
  resolveNoteLayer,
  resolveStrokeLayer,
  type Layer,
} from "../../core/layers";
import type { TimerSeam } from "../../ink/holdToSnap";

export type SurfaceGroup =
  | {
      readonly kind: "strokes";
      readonly layerIds: readonly string[];
      /** Set for the highlighter's own group. */
      readonly blend?: "multiply" | "screen";
    }
  | { readonly kind: "pdf" | "cards" | "notes"; readonly layerId: string };

const HIGHLIGHTER_LAYER = "tool:highlighter";
const SYSTEM_LAYERS: ReadonlySet<string> = new Set([
  BASE_LAYER_ID,
  "tool:images",
  "tool:text",
  AI_LAYER_ID,
]);

interface LayerUse {
  strokes: boolean;
  notes: boolean;
  cards: boolean;
  pdf: boolean;
}

function layerUses(content: BoardContent, layers: readonly Layer[]): Map<string, LayerUse> {
  const uses = new Map<string, LayerUse>();
  const of = (id: string) => {
    let u = uses.get(id);
    if (!u) uses.set(id, (u = { strokes: false, notes: false, cards: false, pdf: false }));
    return u;
  };
  for (const s of content.strokes) of(resolveStrokeLayer(s, layers)).strokes = true;
  for (const n of content.notes) of(resolveNoteLayer(n, layers)).notes = true;
  for (const i of content.images) of(resolveItemLayer(i, layers)).cards = true;
  for (const d of content.docRefs ?? []) of(resolveItemLayer(d, layers)).cards = true;
  for (const c of content.clips) of(resolveItemLayer(c, layers)).pdf = true;
  for (const f of content.pageFrames) of(resolveItemLayer(f, layers)).pdf = true;
  return uses;
}

/**
 * The stack from the bottom up. Layers holding clips or page frames put their
 * objects under every stroke group; highlighter ink blends over what is below it.
 */
export function surfaceGroups(
  content: BoardContent,
  layers: readonly Layer[],
  activeLayerId: string | undefined,
  manualLayers: boolean,
  darkPaper: boolean,
): SurfaceGroup[] {
  const uses = layerUses(content, layers);
  const groups: SurfaceGroup[] = [];
  const lowered: SurfaceGroup[] = [];
  let open: string[] | undefined;
  const close = () => {
    open = undefined;
  };
  for (const layer of layers) {
    if (!layer.visible) continue;
    const use = uses.get(layer.id);
    if (use?.cards || use?.pdf) {
      close();
      const target = use.pdf ? lowered : groups;
      if (use.pdf) target.push({ kind: "pdf", layerId: layer.id });
      target.push({ kind: "cards", layerId: layer.id });
    }
    const active = manualLayers && layer.id === activeLayerId;
    if (layer.id === HIGHLIGHTER_LAYER) {
      close();
      groups.push({
        kind: "strokes",
        layerIds: [layer.id],
        blend: darkPaper ? "screen" : "multiply",
      });
    } else {
      const system = SYSTEM_LAYERS.has(layer.id) || layer.isPdfImportLayer === true;
      if (!system || use?.strokes || active) {
        if (!open) {
          open = [];
          groups.push({ kind: "strokes", layerIds: open });
        }
        open.push(layer.id);
      }
    }
    if (use?.notes) {
      close();
      groups.push({ kind: "notes", layerId: layer.id });
    }
  }
  let first = groups.findIndex((g) => g.kind === "strokes");
  if (first < 0) {
    groups.unshift({ kind: "strokes", layerIds: [] });
    first = 0;
  }
  groups.splice(first, 0, ...lowered);
  return groups;
}

/** "under", "between" or "over" the stroke groups, for an object world's class. */
export function objectWorldPlace(
  groups: readonly SurfaceGroup[],
  index: number,
): "under" | "between" | "over" {
  const strokeAt = groups.flatMap((g, i) => (g.kind === "strokes" ? [i] : []));
  if (index < strokeAt[0]!) return "under";
  if (index > strokeAt[strokeAt.length - 1]!) return "over";
  return "between";
}

const BUDGET = {
  infinite: { one: 16_000_000, all: 64_000_000 },
  finite: { one: 6_000_000, all: 24_000_000 },
};
const MAX_CANVAS_SIDE = 8192;

/** The pixel ratio of every canvas in the stack, bounded so all of them together stay affordable. */
export function stackPixelRatio(
  width: number,
  height: number,
  strokeGroups: number,
  paper: boolean,
  finite: boolean,
  devicePixelRatio: number | undefined,
): number {
  const dpr = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const area = width * height;
  if (!(area > 0)) return dpr;
  const budget = finite ? BUDGET.finite : BUDGET.infinite;
  const canvases = strokeGroups + 2 + (paper ? 1 : 0);
  return Math.min(
    dpr,
    Math.sqrt(budget.one / area),
    Math.sqrt(budget.all / (area * canvases)),
    MAX_CANVAS_SIDE / Math.max(width, height),
  );
}

const SETTLE_JUMP = 1.35;
const SETTLE_DELAY_MS = 125;

/** The zoom the tile caches draw at: it jumps on large changes, else follows once the zoom rests. */
export class SettledZoom {
  private handle: unknown = null;

  constructor(
    private settledValue: number,
    private readonly timers: TimerSeam,
    private readonly onSettle: () => void,
  ) {}

  get value(): number {
    return this.settledValue;
  }

  update(zoom: number): void {
    if (zoom === this.settledValue) {
      this.cancel();
      return;
    }
    const factor = Math.max(zoom / this.settledValue, this.settledValue / zoom);
    this.cancel();
    if (factor > SETTLE_JUMP) {
      this.settledValue = zoom;
      return;
    }
    this.handle = this.timers.set(() => {
      this.handle = null;
      this.settledValue = zoom;
      this.onSettle();
    }, SETTLE_DELAY_MS);
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}
