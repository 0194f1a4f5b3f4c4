// The mask tapes fading under the wheel: which ones fade, their animation,
// and their painting at the shown opacity on a canvas over the tiles (the
// tiles leave them out while they fade).
import type { Camera } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { setMaskRevealOpacity } from "../../render/paintShape";
import { paintStroke } from "../../render/paintStroke";
import { TapeFades } from "../model/maskTapes";

export interface TapePaintInput {
  readonly camera: Camera;
  readonly ratio: number;
  readonly darkPaper: boolean;
  readonly strokes: readonly Stroke[];
}

export class TapeFadeView {
  private readonly fades = new TapeFades(() => performance.now());
  private frame: number | undefined;
  private canvas: HTMLCanvasElement | null = null;
  private shown: ReadonlySet<string> = new Set();

  /** `changed` hears when the set of fading tapes changes; `input` is read at each paint. */
  constructor(
    private readonly changed: () => void,
    private readonly input: () => TapePaintInput | undefined,
  ) {}

  get hoveredId(): string | undefined {
    return this.fades.hoveredId;
  }

  /** The tapes fading now. */
  get fading(): ReadonlySet<string> {
    return this.shown;
  }

  opacity(id: string): number | undefined {
    return this.fades.opacity(id);
  }

  attach(canvas: HTMLCanvasElement | null): void {
    this.canvas = canvas;
  }

  hover(id: string | undefined): void {
    this.fades.hover(id);
    this.animate();
  }

  leave(): void {
    this.fades.leave();
    this.animate();
  }

  /** True when the hovered tape took the turn. */
  wheel(deltaY: number): boolean {
    if (!this.fades.wheel(deltaY)) return false;
    this.animate();
    return true;
  }

  private animate(): void {
    if (this.frame !== undefined) return;
    const step = () => {
      this.frame = undefined;
      const moving = this.fades.animating();
      const ids = this.fades.ids();
      if (ids.length !== this.shown.size || ids.some((id) => !this.shown.has(id))) {
        this.shown = new Set(ids);
        this.changed();
      }
      this.paint();
      if (moving) this.frame = requestAnimationFrame(step);
    };
    this.frame = requestAnimationFrame(step);
  }

  private paint(): void {
    const canvas = this.canvas;
    const ctx = canvas?.getContext("2d");
    const input = this.input();
    if (!canvas || !ctx || !input) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (this.shown.size === 0) return;
    const { x, y, zoom } = input.camera;
    const k = input.ratio;
    ctx.setTransform(k * zoom, 0, 0, k * zoom, k * x, k * y);
    for (const stroke of input.strokes) {
      if (!this.shown.has(stroke.id) || !stroke.shape) continue;
      setMaskRevealOpacity(stroke.shape, this.fades.opacity(stroke.id));
      paintStroke(ctx, stroke, input.darkPaper);
      setMaskRevealOpacity(stroke.shape, undefined);
    }
  }
}
