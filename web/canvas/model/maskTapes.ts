// Mask tapes: drawn shapes that hide what lies under them. The pointer finds
// the topmost one under it; the wheel fades the hovered one between 0.14 and
// 1, and it fades back when the hover ends.
import type { Layer } from "../../core/layers";
import { resolveStrokeLayer } from "../../core/layers";
import type { Point, Stroke } from "../../core/stroke";
import { pointInShape, revealBadge } from "../../ink/shapeTool";

export const TAPE_MIN_OPACITY = 0.14;
export const TAPE_FADE_MS = 150;
const BADGE_SLACK_PX = 4;
const WHEEL_STEP = 300;

/** The topmost tape under `p` (by layer rank, then paint order), or nothing. */
export function maskTapeAt(
  strokes: readonly Stroke[],
  layers: readonly Layer[],
  p: Point,
  zoom: number,
): Stroke | undefined {
  const rank = new Map(layers.map((l, i) => [l.id, i]));
  let best: { stroke: Stroke; rank: number; order: number } | undefined;
  strokes.forEach((stroke, order) => {
    const shape = stroke.shape;
    if (!shape?.maskReveal) return;
    const layer = layers.find((l) => l.id === resolveStrokeLayer(stroke, layers));
    if (!layer || layer.locked || !layer.visible || !(layer.opacity > 0)) return;
    const badge = revealBadge(shape);
    const onBadge =
      badge !== undefined &&
      Math.hypot(p.x - badge.center.x, p.y - badge.center.y) <=
        badge.radius + BADGE_SLACK_PX / zoom;
    if (!onBadge && !pointInShape(shape, p)) return;
    const r = rank.get(layer.id) ?? -1;
    if (!best || r > best.rank || (r === best.rank && order > best.order))
      best = { stroke, rank: r, order };
  });
  return best?.stroke;
}

const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

interface Fade {
  from: number;
  to: number;
  startedAt: number;
}

/** The displayed opacity of each tape that is hovered or fading back. */
export class TapeFades {
  private readonly fades = new Map<string, Fade>();
  private hovered: string | undefined;

  constructor(private readonly now: () => number) {}

  get hoveredId(): string | undefined {
    return this.hovered;
  }

  opacity(id: string): number | undefined {
    const fade = this.fades.get(id);
    if (!fade) return undefined;
    const t = Math.min(1, (this.now() - fade.startedAt) / TAPE_FADE_MS);
    return fade.from + (fade.to - fade.from) * easeOutCubic(t);
  }

  target(id: string): number {
    return this.fades.get(id)?.to ?? 1;
  }

  hover(id: string | undefined): void {
    if (id === this.hovered) return;
    if (this.hovered !== undefined) this.fadeTo(this.hovered, 1);
    this.hovered = id;
  }

  /** A wheel turn over the hovered tape; false when no tape is hovered. */
  wheel(deltaY: number): boolean {
    const id = this.hovered;
    if (id === undefined) return false;
    const next = Math.min(1, Math.max(TAPE_MIN_OPACITY, this.target(id) - deltaY / WHEEL_STEP));
    this.fadeTo(id, next);
    return true;
  }

  /** The hover ends: the tape fades back to 1. */
  leave(): void {
    this.hover(undefined);
  }

  /** Whether some tape is still moving; forgets tapes that are back at 1. */
  animating(): boolean {
    let moving = false;
    for (const [id, fade] of this.fades) {
      const done = this.now() - fade.startedAt >= TAPE_FADE_MS;
      if (done && fade.to >= 1 && id !== this.hovered) this.fades.delete(id);
      else if (!done) moving = true;
    }
    return moving;
  }

  ids(): string[] {
    return [...this.fades.keys()];
  }

  private fadeTo(id: string, to: number): void {
    const from = this.opacity(id) ?? 1;
    this.fades.set(id, { from, to, startedAt: this.now() });
  }
}
