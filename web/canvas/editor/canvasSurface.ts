// The paint side of one canvas editor: the shown strokes' index, the painter
// of the paper, stroke groups and live stroke, the active canvas with its
// guides, and the zoom the tile caches settle on. All of them paint on the
// editor's frame loop.
import type { Camera } from "../../core/boardContent";
import type { Layer } from "../../core/layers";
import type { Artboard, Paper } from "../../core/paper";
import type { Point, Stroke, StrokePoint } from "../../core/stroke";
import type { TimerSeam } from "../../ink/holdToSnap";
import { ActiveCanvasView, type GuideLine } from "../model/activeCanvas";
import type { AnimationFrames } from "../model/frameLoop";
import { StrokeViewIndex } from "../model/strokeViewIndex";
import { SettledZoom, type SurfaceGroup } from "../model/surfaceStack";
import { SurfacePainter, type StrokeStyle } from "./surfacePainter";

export interface SurfaceView {
  camera(): Camera;
  ratio(): number;
  /** Whether the stroke under the pen (or just added) may be painted. */
  overlayShown(stroke: Stroke): boolean;
  /** The clock pulled strokes fade in on. */
  fadeNow(): number;
}

export class CanvasSurface {
  readonly index = new StrokeViewIndex();
  readonly painter: SurfacePainter;
  private readonly active: ActiveCanvasView;
  private readonly settled: SettledZoom;

  constructor(view: SurfaceView, frames: AnimationFrames, timers: TimerSeam) {
    this.settled = new SettledZoom(view.camera().zoom, timers, () => this.painter.invalidate());
    this.painter = new SurfacePainter(
      this.index,
      () => ({
        camera: view.camera(),
        ratio: view.ratio(),
        settledZoom: this.settled.value,
        overlayShown: view.overlayShown,
      }),
      view.fadeNow,
      frames,
    );
    this.active = new ActiveCanvasView({
      camera: view.camera,
      ratio: view.ratio,
      now: () => timers.now(),
      frames,
    });
  }

  // ---- from the view

  /** The shown strokes (the index follows them before the stack is rebuilt), painted in `style`. */
  showStrokes(shown: readonly Stroke[], style: StrokeStyle): void {
    this.painter.strokesChanged(this.index.setStrokes(shown), style);
  }

  setStack(groups: readonly SurfaceGroup[], layers: readonly Layer[]): void {
    this.painter.setStack(groups, layers);
  }

  setPaper(paper: Paper | undefined, artboard: Artboard | undefined): void {
    this.painter.setPaper(paper, artboard);
  }

  setOffscreen(offscreen: boolean): void {
    this.painter.setOffscreen(offscreen);
  }

  attachPaperCanvas(canvas: HTMLCanvasElement | null): void {
    this.painter.attachPaperCanvas(canvas);
  }

  attachGroupCanvas(key: string, canvas: HTMLCanvasElement | null): void {
    this.painter.attachGroupCanvas(key, canvas);
  }

  /** The live and active canvases and the snap pill, again after each resize. */
  attachOverlays(
    live: HTMLCanvasElement | null,
    active: HTMLCanvasElement | null,
    snapPill: HTMLElement | null,
  ): void {
    this.painter.attachLiveCanvas(live);
    this.painter.invalidate();
    this.active.attach(active, snapPill);
  }

  cameraChanged(camera: Camera): void {
    this.settled.update(camera.zoom);
    this.painter.invalidate();
    this.active.invalidate();
  }

  // ---- from the gesture

  drawingChanged(stroke: Stroke | undefined, predicted: readonly StrokePoint[]): void {
    this.painter.setDrawing(stroke, predicted);
  }

  strokeAdded(stroke: Stroke): void {
    this.painter.strokeAdded(stroke);
  }

  showGuide(label: string, at: Point, line?: GuideLine): void {
    this.active.show(label, at, line);
  }

  hideGuide(): void {
    this.active.hide();
  }

  setHighlighter(highlighter: boolean, darkPaper: boolean): void {
    this.active.setHighlighter(highlighter, darkPaper);
  }

  dispose(): void {
    this.painter.dispose();
    this.active.dispose();
    this.settled.cancel();
  }
}
