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
import { StrokeViewIndex, type EraseChange } from "../model/strokeViewIndex";

/** A published erase change with the pieces it took away and added. */
export interface EraseChangeRecord extends EraseChange {
  readonly removed: readonly Stroke[];
  readonly inserted: readonly Stroke[];
}
import { SettledZoom, type SurfaceGroup } from "../model/surfaceStack";
import { SurfacePainter, type StrokeStyle } from "./surfacePainter";
import { SelectedStrokesView } from "./selectedStrokes";
import type { ShownLasso } from "../model/activeCanvas";
import type { LaserTrail } from "../model/laser";
import type { Transform } from "../../core/transform";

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
  private readonly selected = new SelectedStrokesView();
  private darkPaper = false;

  constructor(
    private readonly view: SurfaceView,
    private readonly frames: AnimationFrames,
    timers: TimerSeam,
  ) {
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

  /** The store's stroke array the shown strokes were made from. */
  private source: readonly unknown[] | undefined;

  /** The shown strokes (the index follows them before the stack is rebuilt), painted in `style`. */
  showStrokes(shown: readonly Stroke[], style: StrokeStyle, source?: readonly unknown[]): void {
    this.source = source;
    this.painter.strokesChanged(this.index.setStrokes(shown), style);
  }

  /**
   * Erase changes published by the store. While the view shows the store's
   * current array, each applies in place to the index; otherwise only the
   * tiles their pieces touch repaint.
   */
  applyErase(
    changes: readonly EraseChangeRecord[],
    storeArray: readonly unknown[] | undefined,
  ): void {
    const current = storeArray !== undefined && storeArray === this.source;
    const removed: Stroke[] = [];
    const inserted: Stroke[] = [];
    for (const change of changes) {
      const diff = current
        ? this.index.applyErase(change)
        : { removed: change.removed, inserted: change.inserted };
      if (!diff) continue;
      removed.push(...diff.removed);
      inserted.push(...diff.inserted);
    }
    if (removed.length + inserted.length > 0) this.painter.strokesChanged({ removed, inserted });
  }

  /** The pieces of an erase that was under way when the view started. */
  startWithReplacements(replacements: ReadonlyMap<string, readonly Stroke[]> | undefined): void {
    if (!replacements || replacements.size === 0) return;
    const removed: Stroke[] = [];
    const inserted: Stroke[] = [];
    for (const [id, pieces] of replacements) {
      const at = this.index.order.get(id);
      const original = at === undefined ? undefined : this.index.shown[at];
      if (original?.id !== id) continue;
      removed.push(original, ...(this.index.shownReplacements.get(id) ?? []));
      inserted.push(...pieces);
    }
    this.index.setReplacements(replacements);
    this.painter.strokesChanged({ removed, inserted });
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

  // The attach functions are a view's ref callbacks and keep one identity: a new
  // callback on each render would detach and attach the canvas, and each attach repaints.
  readonly attachPaperCanvas = (canvas: HTMLCanvasElement | null): void => {
    this.painter.attachPaperCanvas(canvas);
  };

  private readonly groupAttach = new Map<string, (canvas: HTMLCanvasElement | null) => void>();

  /** The ref callback of the stroke group's canvas kept by `key`. */
  groupCanvasRef(key: string): (canvas: HTMLCanvasElement | null) => void {
    let attach = this.groupAttach.get(key);
    if (!attach) {
      attach = (canvas) => this.painter.attachGroupCanvas(key, canvas);
      this.groupAttach.set(key, attach);
    }
    return attach;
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
    this.paintSelected();
  }

  readonly attachSelectedCanvas = (canvas: HTMLCanvasElement | null): void => {
    this.selected.attach(canvas);
    this.paintSelected();
  };

  /**
   * While a transform or a brush draft previews the selection, its strokes
   * leave the tiles and show on the selected-strokes canvas as `shown` under
   * the matrix; `shown` undefined ends it.
   */
  previewSelection(
    selected: readonly Stroke[],
    shown: readonly Stroke[] | undefined,
    matrix: Transform,
  ): void {
    // The tiles leave the strokes out once per preview, not on every move of it.
    const hidden = shown ? selected : undefined;
    if (hidden !== this.hiddenFor) {
      this.hiddenFor = hidden;
      this.painter.setHidden(hidden ? new Set(hidden.map((s) => s.id)) : undefined);
    }
    this.selected.show(shown ?? [], shown ? matrix : undefined);
    this.paintSelected();
  }

  private hiddenFor: readonly Stroke[] | undefined;

  private selectedFrame = 0;

  private paintSelected(): void {
    if (this.selectedFrame !== 0) return;
    this.selectedFrame = this.frames.request(() => {
      this.selectedFrame = 0;
      this.selected.paint(this.view.camera(), this.view.ratio(), this.darkPaper);
    });
  }

  showLasso(lasso: ShownLasso | undefined): void {
    this.active.showLasso(lasso);
  }

  showLaser(trails: LaserTrail[]): void {
    this.active.showLaser(trails);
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
    this.darkPaper = darkPaper;
    this.active.setHighlighter(highlighter, darkPaper);
  }

  dispose(): void {
    if (this.selectedFrame !== 0) this.frames.cancel(this.selectedFrame);
    this.selectedFrame = 0;
    this.painter.dispose();
    this.active.dispose();
    this.settled.cancel();
  }
}
