// The edits of a selection that run beside the gestures: the preview of a
// transform or wheel turn, the brush patch a dragged slider previews, the wheel
// scaling and turning of a focused selection, and the crop of one image.
import type { CanvasImage } from "../../core/boardContent";
import {
  composeTransforms,
  IDENTITY,
  rotateAbout,
  scaleAbout,
  snapRotation,
  wrapAngle,
  type Transform,
} from "../../core/transform";
import { applyBrushPatch, type BrushPatch } from "../../ink/brushPatch";
import type { TimerSeam } from "../../ink/holdToSnap";
import type { Point } from "../../core/stroke";
import { clearWheelCommit, registerWheelCommit } from "../../pen-tools/model/wheelCommit";
import { wheelZoomFactor, type WheelData } from "../../pen-tools/model/wheelRouting";
import { useVelStore } from "../../store/useVelStore";
import { applyCrop, FULL_REGION, type CropRegion } from "../model/imageCrop";
import { boxCentre, type TransformPreview } from "../model/selectionFrame";
import { transformAnchors, type AnchorChange } from "../model/selectionRegion";
import type { CanvasSurface } from "./canvasSurface";
import type { ResolvedSelection, SelectionHost } from "./selectionHost";

/** What the selection edits read of their editor. */
export interface SelectionEditsHost {
  readonly selection: SelectionHost;
  readonly surface: CanvasSurface;
  readonly timers: TimerSeam;
  targetId(): string;
  readOnly(): boolean;
  gestureRunning(): boolean;
  focusedSelection(): ResolvedSelection | undefined;
  magneticEnabled(): boolean;
  wheelZoomSensitivity(): string | undefined;
  onSpatialAnchorPreview(anchors: readonly AnchorChange[]): void;
  commitTransform(t: Transform, scaled: boolean): boolean;
  /** What the view shows changed. */
  changed(): void;
}

const sameRegion = (a: CropRegion, b: CropRegion) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export class SelectionEdits {
  private shownPreview: TransformPreview | undefined;
  private brushDraft: BrushPatch | undefined;
  private crop: { readonly imageId: string; readonly region: CropRegion } | undefined;
  private wheel: { pivot: Point; scale: number; angle: number; timer: unknown } | undefined;
  private readonly wheelCommit = () => this.commitWheel();

  constructor(private readonly host: SelectionEditsHost) {}

  /** The preview of a running transform or wheel gesture. */
  get preview(): TransformPreview | undefined {
    return this.shownPreview;
  }

  setPreview(preview: TransformPreview | undefined): void {
    if (preview === this.shownPreview) return;
    this.shownPreview = preview;
    this.showSelected();
    const ends = this.host.selection.resolve().ends;
    if (ends.length > 0)
      this.host.onSpatialAnchorPreview(preview ? transformAnchors(ends, preview.matrix) : []);
    this.host.changed();
  }

  /** The brush patch previewed on the selected plain strokes while a slider is dragged, or none. */
  setBrushDraft(draft: BrushPatch | undefined): void {
    if (draft === this.brushDraft) return;
    this.brushDraft = draft;
    this.showSelected();
  }

  private showSelected(): void {
    const strokes = this.host.selection.resolve().content.strokes;
    const draft = this.brushDraft;
    const preview = this.shownPreview;
    if (!draft && !preview) {
      this.host.surface.previewSelection(strokes, undefined, IDENTITY);
      return;
    }
    const magnetic = this.host.magneticEnabled();
    const shown = draft
      ? strokes.map((s) => (s.shape ? s : applyBrushPatch(s, draft, magnetic)))
      : strokes;
    this.host.surface.previewSelection(strokes, shown, preview?.matrix ?? IDENTITY);
  }

  /** A wheel over a focused selection scales it (or turns it with Shift or Alt). */
  selectionWheel(data: WheelData, deltaPx: number): boolean {
    if (this.host.gestureRunning()) return false;
    const focused = this.host.focusedSelection();
    if (!focused?.box) return false;
    let wheel = this.wheel;
    if (!wheel) {
      wheel = { pivot: boxCentre(focused.box), scale: 1, angle: 0, timer: undefined };
      this.wheel = wheel;
      registerWheelCommit(this.wheelCommit);
    }
    const rotating = data.shiftKey || data.altKey;
    if (rotating) wheel.angle = wrapAngle(wheel.angle - (deltaPx * Math.PI) / 3600);
    else {
      const factor = wheelZoomFactor(deltaPx, this.host.wheelZoomSensitivity());
      wheel.scale = Math.min(10, Math.max(0.1, wheel.scale * factor));
    }
    const snapped = snapRotation(wheel.angle, false);
    const matrix = composeTransforms(
      rotateAbout(wheel.pivot, snapped.radians),
      scaleAbout(wheel.pivot, wheel.scale),
    );
    const showScale = !(rotating && wheel.scale === 1);
    this.setPreview({
      matrix,
      ...(rotating ? { angle: Math.round(snapped.degrees) } : {}),
      ...(showScale ? { scale: wheel.scale } : {}),
    });
    if (wheel.timer !== undefined) this.host.timers.clear(wheel.timer as never);
    wheel.timer = this.host.timers.set(() => this.commitWheel(), 350);
    return true;
  }

  /** Commits the pending wheel transform, if any. */
  commitWheel(): void {
    const wheel = this.wheel;
    if (!wheel) return;
    this.wheel = undefined;
    clearWheelCommit(this.wheelCommit);
    if (wheel.timer !== undefined) this.host.timers.clear(wheel.timer as never);
    const preview = this.shownPreview;
    this.setPreview(undefined);
    if (preview) this.host.commitTransform(preview.matrix, wheel.scale !== 1);
  }

  /** The image being cropped and the region chosen so far. */
  get cropping(): { readonly imageId: string; readonly region: CropRegion } | undefined {
    return this.crop;
  }

  /** Starts cropping the one selected image. */
  startCrop(imageId: string): void {
    this.crop = { imageId, region: FULL_REGION };
    this.host.changed();
  }

  setCropRegion(region: CropRegion): void {
    if (!this.crop) return;
    this.crop = { ...this.crop, region };
    this.host.changed();
  }

  /** Ends cropping; with `apply` the image keeps only the chosen region, as one step. */
  endCrop(apply: boolean): void {
    const crop = this.crop;
    if (!crop) return;
    this.crop = undefined;
    this.host.changed();
    if (!apply || this.host.readOnly()) return;
    const store = useVelStore.getState();
    const targetId = this.host.targetId();
    const image = (store.imagesByTarget[targetId] ?? []).find((i) => i.id === crop.imageId) as
      CanvasImage | undefined;
    if (image && !sameRegion(crop.region, FULL_REGION)) {
      store.updateImage(targetId, image.id, applyCrop(image, crop.region));
    }
  }
}
