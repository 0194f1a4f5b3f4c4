// Deterministic handwriting-like boards for renderer tests and benchmarks.
import type { TargetId } from "../../core/targetId";
import type { BrushKind, BrushPreset } from "../../core/brushPreset";
import { strokeBounds } from "../../ink/strokeBounds";
import { StrokeIndex } from "../../ink/strokeIndex";
import type { TileContent } from "../tileRenderer";
import type { Stroke, StrokePoint } from "../../core/stroke";

export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const COLORS = ["#202124", "#1A56DB", "#C0392B", "#0E7C3A"];

export function brush(kind: BrushKind, extra: Partial<BrushPreset> = {}): BrushPreset {
  return {
    id: `preset-${kind}`,
    name: kind,
    kind,
    color: kind === "highlighter" ? "#FFD400" : "#1A56DB",
    size: kind === "highlighter" ? 14 : kind === "neon" ? 4 : 3,
    opacity: kind === "highlighter" ? 0.45 : 1,
    smoothing: 0.3,
    ...extra,
  };
}

export function finishStroke(
  id: string,
  points: StrokePoint[],
  b: BrushPreset,
  extra: Partial<Stroke> = {},
): Stroke {
  const base: Stroke = {
    id,
    targetId: "board:bench" as TargetId,
    layerId: "base",
    points,
    brush: b,
    pointerType: "pen",
    bbox: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
    cluster_id: null,
    dirty: false,
    createdAt: 0,
    updatedAt: 0,
    ...extra,
  };
  return { ...base, bbox: strokeBounds(base) };
}

/** A wavy handwritten stroke of `n` points starting at (x, y). */
export function scribble(rand: () => number, x: number, y: number, n: number): StrokePoint[] {
  const pts: StrokePoint[] = [];
  let px = x;
  let py = y;
  let dir = rand() * Math.PI * 2;
  for (let i = 0; i < n; i++) {
    dir += (rand() - 0.5) * 0.9;
    px += Math.cos(dir) * 1.6;
    py += Math.sin(dir) * 1.6;
    pts.push({ x: px, y: py, pressure: 0.35 + 0.5 * rand(), tiltX: 0, tiltY: 0, timestamp: i * 8 });
  }
  return pts;
}

/** `count` strokes of 20-200 points on rows of writing, about 60 strokes per 512-unit tile. */
export function syntheticBoard(count: number, seed = 7): Stroke[] {
  const rand = seeded(seed);
  const perRow = 60;
  const out: Stroke[] = [];
  const cols = Math.ceil(Math.sqrt(count / perRow));
  for (let i = 0; i < count; i++) {
    const cell = Math.floor(i / perRow);
    const cx = (cell % cols) * 512;
    const cy = Math.floor(cell / cols) * 512;
    const n = 20 + Math.floor(rand() * 181);
    const kindPick = rand();
    const kind: BrushKind =
      kindPick < 0.7
        ? "gel"
        : kindPick < 0.85
          ? "ballpoint"
          : kindPick < 0.95
            ? "pencil"
            : "highlighter";
    const b = {
      ...brush(kind),
      color: kind === "highlighter" ? "#FFD400" : COLORS[i % COLORS.length]!,
    };
    out.push(
      finishStroke(`s${i}`, scribble(rand, cx + 20 + rand() * 470, cy + 20 + rand() * 470, n), b),
    );
  }
  return out;
}

const LAYER_ORDER = new Map([
  ["base", 0],
  ["top", 1],
]);
const LAYER_OPACITY = new Map([
  ["base", 1],
  ["top", 1],
]);
const LAYERS = new Set(["base", "top"]);
const NO_HIDDEN = new Set<string>();

export function indexOf(strokes: readonly Stroke[]): StrokeIndex {
  const index = new StrokeIndex();
  index.load(strokes);
  return index;
}

/** The content record the canvas would hand the renderer. */
export function boardContent(
  strokes: readonly Stroke[],
  extra: Partial<TileContent> = {},
): TileContent {
  return {
    strokes,
    index: indexOf(strokes),
    order: new Map(strokes.map((s, i) => [s.id, i])),
    layerOrder: LAYER_ORDER,
    layerOpacity: LAYER_OPACITY,
    layers: LAYERS,
    hidden: NO_HIDDEN,
    darkPaper: false,
    ...extra,
  };
}
