// The editor of one canvas, apart from its view: it listens to the pointer
// (through the pointer gate and the pen/touch arbiter), runs one gesture at a
// time with the tool the registry names, and owns the frame loop in which the
// gesture applies what it collected and the surface paints. The view hands it
// its props and what it derived from the store each render.
import { isBrushKind, type BrushPreset } from "../../core/brushPreset";
import { newId } from "../../core/ids";
import { resolveStrokeLayer, type Layer } from "../../core/layers";
import type { Artboard, Paper } from "../../core/paper";
import type { BBox, Point, Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import {
  browserTimers,
  DEFAULT_HOLD_TO_SNAP,
  type HoldToSnapSettings,
  type TimerSeam,
} from "../../ink/holdToSnap";
import { sampleFromEvent } from "../../ink/penInput";
import { MAGNETIC_OFF, paperLineSnapper, type MagneticOptions } from "../../ink/rulerSnap";
import { writingLock } from "../../core/writingLock";
import { useCollabStore } from "../../collab/model/useCollabStore";
import {
  DEFAULT_GEL_PRESET,
  DEFAULT_SHAPE_CONFIG,
  type ShapeConfig,
} from "../../pen-tools/model/presets";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../../pen-tools/model/stylusButtons";
import { isToolId, type ToolId } from "../../pen-tools/model/tools";
import { useVelStore } from "../../store/useVelStore";
import type { CameraController } from "../model/cameraController";
import type { EditSession } from "../model/editSession";
import { browserFrames, FrameLoop, type AnimationFrames } from "../model/frameLoop";
import type { CanvasCommands, CanvasTargetContext } from "../model/interactionContext";
import { mayMakeMathNote, newNote } from "../model/newNote";
import { PenOverlays } from "../model/penOverlays";
import { CanvasPointerGate, type CanvasPointerState, type GateEvent } from "../model/pointerGate";
import { isOverlayShown } from "../model/shownContent";
import { authorOf } from "../tools/drawGesture";
import { toolFor } from "../tools/registry";
import type { EndEvent, Gesture, ToolContext, ToolEvent } from "../tools/tool";
import { canvasCommands, screenToWorld, visiblePart } from "./canvasCommands";
import { CanvasSurface } from "./canvasSurface";
import { SelectionHost, type ResolvedSelection, type SelectionView } from "./selectionHost";
import { startTransform } from "../tools/transform";
import { sendToRoom } from "../model/roomSend";
import type { LaserTrail } from "../model/laser";
import { isHandleId, type TransformPreview } from "../model/selectionFrame";
import { tapSelection, transformAnchors, type AnchorChange } from "../model/selectionRegion";
import { applyBrushPatch, type BrushPatch } from "../../ink/brushPatch";
import { applyCrop, FULL_REGION, type CropRegion } from "../model/imageCrop";
import type { CanvasImage } from "../../core/boardContent";
import {
  clearWheelCommit,
  flushWheelCommit,
  registerWheelCommit,
} from "../../pen-tools/model/wheelCommit";
import {
  composeTransforms,
  flipAbout,
  IDENTITY,
  isIdentity,
  rotateAbout,
  scaleAbout,
  snapRotation,
  wrapAngle,
  type Transform,
} from "../../core/transform";
import {
  ROUTED_WHEEL_EVENT,
  wheelZoomFactor,
  type WheelData,
} from "../../pen-tools/model/wheelRouting";
import { DEFAULT_LASER_CONFIG, type LaserConfig } from "../../pen-tools/model/presets";
import { boxCentre } from "../model/selectionFrame";
import { maskTapeAt } from "../model/maskTapes";
import { TapeFadeView } from "./tapeFadeView";

/** The props of a canvas the editor reads. */
export interface CanvasEditorProps {
  readonly targetId: TargetId;
  /** The store's tool when not given. */
  readonly tool?: ToolId;
  /** The store's brush when not given. */
  readonly brush?: BrushPreset;
  readonly brushSlots?: readonly BrushPreset[];
  /** The store's shape configuration when not given. */
  readonly shapeConfig?: ShapeConfig;
  readonly stylus?: StylusSettings;
  readonly holdToSnap?: HoldToSnapSettings;
  readonly pressureGamma?: number;
  /** Snapping to guides and paper lines; the store's setting when not given. */
  readonly magneticSnap?: boolean;
  readonly readOnly?: boolean;
  /** The page of a finite surface, in world units. */
  readonly page?: BBox;
  /** The surface's paper, painted under the strokes; its lines take notes and magnetic snaps. */
  readonly paper?: Paper;
  readonly artboard?: Artboard | null;
  readonly editSession?: EditSession;
  readonly onUserInteract?: () => void;
  /** The selected link anchors' boxes while a transform previews them; [] when it ends. */
  readonly onSpatialAnchorPreview?: (anchors: readonly AnchorChange[]) => void;
  /** The laser's colour and size; the store's laser when not given. */
  readonly laserConfig?: LaserConfig;
  /** The wheel zoom sensitivity a wheel scaling of the selection follows. */
  readonly wheelZoomSensitivity?: string;
  /** A note was made here and opens for editing. */
  readonly onEditNote?: (id: string) => void;
}

/** What the view passes in each render. */
export interface CanvasEditorInputs {
  readonly props: CanvasEditorProps;
  readonly context: CanvasTargetContext;
  readonly darkPaper: boolean;
  /** The pixel ratio of the stack's canvases. */
  readonly ratio: number;
  readonly layers: readonly Layer[];
  readonly hiddenAuthorIds: readonly string[];
  /** What a fit frames: the visible layers' content, or the artboard's sheet. */
  readonly fitBounds: () => BBox | undefined;
}

/** Time and frames, injectable so a test can drive the editor. */
export interface CanvasEditorSeams {
  readonly frames?: AnimationFrames;
  /** Timers on the clock of pointer events' time stamps: hold-to-snap, guides, zoom settling. */
  readonly timers?: TimerSeam;
  /** The time records are stamped with. */
  readonly now?: () => number;
  readonly newId?: () => string;
}

function asBrush(value: unknown): BrushPreset | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const b = value as Partial<BrushPreset>;
  return typeof b.id === "string" && isBrushKind(b.kind) && typeof b.size === "number"
    ? (b as BrushPreset)
    : undefined;
}

const sameRegion = (a: CropRegion, b: CropRegion) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** Clears a non-empty selection of the target without an undo entry. */
function clearSelectionQuietly(targetId: string): void {
  const store = useVelStore.getState();
  if ((store.selectionByTarget[targetId]?.length ?? 0) === 0) return;
  store.setTargetSelection(targetId, [], { recordHistory: false });
}

type Listener = [type: string, listener: (event: never) => void, capture: boolean];

const OBJECT_CONTROLS =
  ".vel-object[data-interactive], .vel-note-toolbar, .vel-note-side-preview, " +
  ".vel-doc-ref-title button, .vel-clip-page, .page-frame-card-source, .vel-object-status";

export class CanvasEditor {
  readonly surface: CanvasSurface;
  private readonly frames: FrameLoop;
  private readonly timers: TimerSeam;
  private readonly now: () => number;
  private readonly newId: () => string;
  private readonly tools: ToolContext;
  private inputs: CanvasEditorInputs | undefined;
  private element: HTMLElement | undefined;
  private gesture: Gesture | undefined;
  /** The pointer's last point over the canvas, in canvas pixels. */
  private pointerAt: Point | undefined;
  private editingNote: string | undefined;
  private readonly tapes = new TapeFadeView(
    () => {
      for (const watcher of [...this.watchers]) watcher();
    },
    () =>
      this.inputs && {
        camera: this.camera.camera,
        ratio: this.inputs.ratio,
        darkPaper: this.inputs.darkPaper,
        strokes: this.surfaceStrokes(),
      },
  );
  private readonly watchers = new Set<() => void>();
  readonly selection: SelectionHost;
  /** The view's live laser trails. */
  private readonly laserTrails: LaserTrail[] = [];
  private shownPreview: TransformPreview | undefined;
  private brushDraft: BrushPatch | undefined;
  private crop: { readonly imageId: string; readonly region: CropRegion } | undefined;
  private wheel: { pivot: Point; scale: number; angle: number; timer: unknown } | undefined;
  private readonly wheelCommit = () => this.commitWheel();
  /** The pointer gate of the mounted element; it owns the canvas pointer lock. */
  private gate: CanvasPointerGate | undefined;

  constructor(
    private readonly camera: CameraController,
    seams: CanvasEditorSeams = {},
  ) {
    this.timers = seams.timers ?? browserTimers;
    this.now = seams.now ?? (() => Date.now());
    this.newId = seams.newId ?? newId;
    this.frames = new FrameLoop(seams.frames ?? browserFrames, () => this.gesture?.frame());
    this.surface = new CanvasSurface(
      {
        camera: () => this.camera.camera,
        ratio: () => this.inputs?.ratio ?? 1,
        overlayShown: (stroke) => this.overlayShown(stroke),
        fadeNow: () => this.inputs?.props.editSession?.now() ?? this.timers.now(),
      },
      this.frames,
      this.timers,
    );
    this.selection = new SelectionHost(() => this.selectionView());
    this.tools = this.toolContext();
  }

  private view: SelectionView | undefined;

  /** What the selection reads of the view; the same object while nothing changed. */
  private selectionView(): SelectionView {
    const targetId = this.props.targetId;
    const layers = this.current.layers;
    const zoom = this.camera.camera.zoom;
    const magnetic = this.props.magneticSnap ?? useVelStore.getState().magneticSnapEnabled;
    const v = this.view;
    if (
      v?.targetId === targetId &&
      v.layers === layers &&
      v.zoom === zoom &&
      v.magnetic === magnetic
    )
      return v;
    this.view = { targetId, layers, zoom, magnetic, index: this.surface.index };
    return this.view;
  }

  // ---- the selection -------------------------------------------------------------------

  /** The focused selection: on the active canvas of an editable view, with a box, no crop open. */
  focusedSelection(): ResolvedSelection | undefined {
    const inputs = this.inputs;
    if (!inputs || !inputs.context.active || this.readOnly || this.crop) return undefined;
    const resolved = this.selection.resolve();
    return resolved.box ? resolved : undefined;
  }

  /** The preview of a running transform or wheel gesture. */
  get preview(): TransformPreview | undefined {
    return this.shownPreview;
  }

  private setPreview(preview: TransformPreview | undefined): void {
    if (preview === this.shownPreview) return;
    this.shownPreview = preview;
    this.showSelected();
    const ends = this.selection.resolve().ends;
    if (ends.length > 0)
      this.props.onSpatialAnchorPreview?.(preview ? transformAnchors(ends, preview.matrix) : []);
    for (const watcher of [...this.watchers]) watcher();
  }

  /** The brush patch previewed on the selected plain strokes while a slider is dragged, or none. */
  setBrushDraft(draft: BrushPatch | undefined): void {
    if (draft === this.brushDraft) return;
    this.brushDraft = draft;
    this.showSelected();
  }

  private showSelected(): void {
    const strokes = this.selection.resolve().content.strokes;
    const draft = this.brushDraft;
    const preview = this.shownPreview;
    if (!draft && !preview) {
      this.surface.previewSelection(strokes, undefined, IDENTITY);
      return;
    }
    const magnetic = this.magnetic().enabled;
    const shown = draft
      ? strokes.map((s) => (s.shape ? s : applyBrushPatch(s, draft, magnetic)))
      : strokes;
    this.surface.previewSelection(strokes, shown, preview?.matrix ?? IDENTITY);
  }

  /** Commits a transform of the selection: one undo step, nothing for the identity. */
  commitTransform(t: Transform, scaled: boolean): boolean {
    if (this.readOnly) return false;
    if (isIdentity(t)) return false;
    const done = this.selection.commit(t, scaled);
    if (done) this.props.onUserInteract?.();
    return done;
  }

  /** Flips the focused selection about its box's centre. */
  flip(axis: "horizontal" | "vertical"): boolean {
    const box = this.focusedSelection()?.box;
    return box ? this.commitTransform(flipAbout(boxCentre(box), axis), false) : false;
  }

  /** A wheel over a focused selection scales it (or turns it with Shift or Alt). */
  selectionWheel(data: WheelData, deltaPx: number): boolean {
    if (this.gesture) return false;
    const focused = this.focusedSelection();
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
      const factor = wheelZoomFactor(deltaPx, this.props.wheelZoomSensitivity);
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
    if (wheel.timer !== undefined) this.timers.clear(wheel.timer as never);
    wheel.timer = this.timers.set(() => this.commitWheel(), 350);
    return true;
  }

  /** Commits the pending wheel transform, if any. */
  commitWheel(): void {
    const wheel = this.wheel;
    if (!wheel) return;
    this.wheel = undefined;
    clearWheelCommit(this.wheelCommit);
    if (wheel.timer !== undefined) this.timers.clear(wheel.timer as never);
    const preview = this.shownPreview;
    this.setPreview(undefined);
    if (preview) this.commitTransform(preview.matrix, wheel.scale !== 1);
  }

  /** The image being cropped and the region chosen so far. */
  get cropping(): { readonly imageId: string; readonly region: CropRegion } | undefined {
    return this.crop;
  }

  /** Starts cropping the one selected image. */
  startCrop(imageId: string): void {
    this.crop = { imageId, region: FULL_REGION };
    for (const watcher of [...this.watchers]) watcher();
  }

  setCropRegion(region: CropRegion): void {
    if (!this.crop) return;
    this.crop = { ...this.crop, region };
    for (const watcher of [...this.watchers]) watcher();
  }

  /** Ends cropping; with `apply` the image keeps only the chosen region, as one step. */
  endCrop(apply: boolean): void {
    const crop = this.crop;
    if (!crop) return;
    this.crop = undefined;
    for (const watcher of [...this.watchers]) watcher();
    if (!apply || this.readOnly) return;
    const store = useVelStore.getState();
    const image = (store.imagesByTarget[this.props.targetId] ?? []).find(
      (i) => i.id === crop.imageId,
    ) as CanvasImage | undefined;
    if (image && !sameRegion(crop.region, FULL_REGION)) {
      store.updateImage(this.props.targetId, image.id, applyCrop(image, crop.region));
    }
  }

  /** The selection (or the gesture) goes; true when anything did. */
  clearSelection(): boolean {
    flushWheelCommit();
    if (this.crop) this.endCrop(false);
    const ended = this.gesture?.kind === "transform" ? this.cancelGesture() : false;
    const ids = this.selection.ids();
    if (ids.length === 0) return ended;
    this.selection.set([]);
    return true;
  }

  // ---- inputs --------------------------------------------------------------------------

  /** The view's props and derived values, after each render; turning read-only drops the gesture. */
  setInputs(inputs: CanvasEditorInputs): void {
    const previous = this.inputs?.props;
    this.inputs = inputs;
    // A gesture belongs to the surface it started on.
    if (previous && previous.targetId !== inputs.props.targetId) this.end(undefined, true);
    if (this.readOnly && !(previous?.readOnly ?? false)) this.becameReadOnly();
    this.highlighting(this.gesture?.drawing);
    // The focused selection may have changed with the activity, the layers or the index.
    for (const watcher of [...this.watchers]) watcher();
  }

  private get current(): CanvasEditorInputs {
    if (!this.inputs) throw new Error("CanvasEditor has no inputs yet");
    return this.inputs;
  }

  private get props(): CanvasEditorProps {
    return this.current.props;
  }

  private get readOnly(): boolean {
    return this.inputs?.props.readOnly ?? false;
  }

  private tool(): ToolId {
    const tool = this.props.tool;
    if (tool) return tool;
    const stored = useVelStore.getState().activeTool;
    return isToolId(stored) ? stored : "gel";
  }

  private brush(): BrushPreset {
    return (
      this.props.brush ?? asBrush(useVelStore.getState().activeBrushPreset) ?? DEFAULT_GEL_PRESET
    );
  }

  private stylus(): StylusSettings {
    return this.props.stylus ?? DEFAULT_STYLUS_SETTINGS;
  }

  private magnetic(): MagneticOptions {
    const props = this.props;
    if (!(props.magneticSnap ?? useVelStore.getState().magneticSnapEnabled)) return MAGNETIC_OFF;
    const paperLine = props.paper
      ? paperLineSnapper(props.paper, this.camera.camera, this.current.ratio, props.artboard)
      : undefined;
    return paperLine ? { enabled: true, paperLine } : { enabled: true };
  }

  private overlayShown(stroke: Stroke): boolean {
    const inputs = this.inputs;
    if (!inputs) return true;
    const { layers, hiddenAuthorIds } = inputs;
    const id = resolveStrokeLayer(stroke, layers);
    const layer = layers.find((l) => l.id === id);
    return isOverlayShown(stroke, layer, hiddenAuthorIds, layers);
  }

  /** A view that turns read-only drops its gesture, the selection it worked on, and note editing. */
  private becameReadOnly(): void {
    if (this.gesture && this.gesture.kind !== "pan") {
      this.end(undefined, true);
      clearSelectionQuietly(this.props.targetId);
    }
    this.setEditingNote(undefined);
  }

  /** The active canvas multiplies (screens on dark paper) while a highlighter draws or is the tool. */
  private highlighting(drawing: Stroke | undefined): void {
    if (!this.inputs) return;
    const highlighter = (drawing?.brush.kind ?? this.tool()) === "highlighter";
    this.surface.setHighlighter(highlighter, this.inputs.darkPaper);
  }

  // ---- what the view shows -------------------------------------------------------------

  /** The note opened for editing on this canvas, if any. */
  get editingNoteId(): string | undefined {
    return this.editingNote;
  }

  /** Runs `listener` when `editingNoteId` changes; returns its removal. */
  subscribe(listener: () => void): () => void {
    this.watchers.add(listener);
    return () => this.watchers.delete(listener);
  }

  /** Opens a note for editing; the selection goes. */
  editNote(id: string): void {
    clearSelectionQuietly(this.props.targetId);
    this.setEditingNote(id);
    this.props.onEditNote?.(id);
  }

  /** The note's edit ended (it was stored or dropped by its view). */
  finishNote(id: string): void {
    if (this.editingNote === id) this.setEditingNote(undefined);
  }

  // ---- mask tapes ----------------------------------------------------------------------

  /** The tape under a client point that a press or the pointer would reach, by id. */
  private tapeAt(clientX: number, clientY: number): Stroke | undefined {
    const element = this.element;
    if (!element || !this.inputs) return undefined;
    const r = element.getBoundingClientRect();
    const camera = this.camera.camera;
    const at = screenToWorld(camera, { x: clientX - r.left, y: clientY - r.top });
    return maskTapeAt(this.surfaceStrokes(), this.inputs.layers, at, camera.zoom);
  }

  /** Hovers the unrevealed tape under the pointer, or ends the hover. */
  private hoverTape(e: PointerEvent): void {
    const element = this.element;
    if (!element) return;
    const target = e.target instanceof Element ? e.target : null;
    const over = target === element || target?.closest(".vel-selection-interior") != null;
    const free =
      e.pointerType !== "touch" &&
      e.buttons === 0 &&
      over &&
      !this.readOnly &&
      !this.gesture &&
      !this.crop &&
      !this.current.context.spaceHeld() &&
      !useVelStore.getState().linkingDraft;
    const tape = free ? this.tapeAt(e.clientX, e.clientY) : undefined;
    const id = tape && !tape.shape?.revealed ? tape.id : undefined;
    if (id === this.tapes.hoveredId) return;
    this.tapes.hover(id);
    if (id) element.dataset.wheelZone = "mask-tape";
    else if (element.dataset.wheelZone === "mask-tape") delete element.dataset.wheelZone;
  }

  /** Ends a tape hover: the camera, the tool, the strokes or the view changed. */
  endTapeHover(): void {
    if (this.tapes.hoveredId === undefined) return;
    this.tapes.leave();
    if (this.element?.dataset.wheelZone === "mask-tape") delete this.element.dataset.wheelZone;
  }

  /** A wheel turn over the hovered tape fades it; true when it took the turn. */
  tapeWheel(deltaY: number): boolean {
    return this.tapes.wheel(deltaY);
  }

  /** The hovered tape and its displayed opacity, for views and tests. */
  tapeState(): { id: string | undefined; opacity: (id: string) => number | undefined } {
    return { id: this.tapes.hoveredId, opacity: (id) => this.tapes.opacity(id) };
  }

  /** The tapes fading now: the view leaves them out of the tiles and the tape canvas paints them. */
  get fadingTapes(): ReadonlySet<string> {
    return this.tapes.fading;
  }

  /** A ref callback of one identity, so re-renders leave the canvas attached. */
  readonly attachTapeCanvas = (canvas: HTMLCanvasElement | null): void => {
    this.tapes.attach(canvas);
  };

  private surfaceStrokes(): readonly Stroke[] {
    return (useVelStore.getState().strokesByTarget[this.props.targetId] ??
      []) as unknown as readonly Stroke[];
  }

  private toggleTape(id: string): void {
    if (this.readOnly) return;
    useVelStore.getState().toggleShapeMaskReveal(this.props.targetId, id);
    this.props.onUserInteract?.();
  }

  private setEditingNote(id: string | undefined): void {
    if (id === this.editingNote) return;
    this.editingNote = id;
    for (const watcher of [...this.watchers]) watcher();
  }

  // ---- the gesture ---------------------------------------------------------------------

  get gestureKind(): string | undefined {
    return this.gesture?.kind;
  }

  /** Starts the gesture the press asks for; false when none starts. */
  private start(event: ToolEvent, pan: boolean, action?: string): boolean {
    if (this.gesture) return false;
    this.focus();
    const chosen = action ?? (this.readOnly ? "pan" : this.tool());
    if (!toolFor(chosen)?.keepsSelection) clearSelectionQuietly(this.props.targetId);
    this.gesture = toolFor(pan ? "pan" : chosen)?.press(event, chosen, this.tools);
    return this.gesture !== undefined;
  }

  private move(event: ToolEvent): void {
    const gesture = this.gesture;
    if (gesture?.pointerId === event.pointerId) gesture.move(event);
  }

  /** Ends the gesture; `cancelled` drops what it built. */
  private end(event: EndEvent | undefined, cancelled: boolean): void {
    const gesture = this.gesture;
    if (!gesture || (event && event.pointerId !== gesture.pointerId)) return;
    this.gesture = undefined;
    gesture.end(event, cancelled);
  }

  /** Drops a running gesture; false when none runs. */
  cancelGesture(): boolean {
    if (!this.gesture) return false;
    this.end(undefined, true);
    return true;
  }

  /** Gives the canvas element the keyboard focus. */
  focusElement(): void {
    this.element?.focus({ preventScroll: true });
  }

  private focus(): void {
    this.element?.focus({ preventScroll: true });
    this.current.context.setActiveTarget();
  }

  private origin(): { left: number; top: number } {
    const r = this.element!.getBoundingClientRect();
    return { left: r.left, top: r.top };
  }

  private toolContext(): ToolContext {
    const store = () => useVelStore.getState();
    const targetId = () => this.props.targetId;
    return {
      get targetId() {
        return targetId();
      },
      camera: () => this.camera.camera,
      sample: (event) => sampleFromEvent(event, this.origin(), this.camera.camera),
      readOnly: () => this.readOnly,
      page: () => this.props.page,
      magnetic: () => this.magnetic(),
      brush: () => this.brush(),
      brushSlot: (kind) => this.props.brushSlots?.find((b) => b.kind === kind),
      shapeConfig: () => this.props.shapeConfig ?? store().shapeConfig ?? DEFAULT_SHAPE_CONFIG,
      pressureGamma: () => this.props.pressureGamma,
      holdToSnap: () => this.props.holdToSnap ?? DEFAULT_HOLD_TO_SNAP,
      timers: this.timers,
      author: () => authorOf(store().workspaceSettings),
      // The store names the reason when there is none; the view shows its notice.
      creationLayer: (key) => store().getCreationLayer(targetId(), key) ?? undefined,
      addStroke: (stroke, layerId) => store().addStroke(stroke as never, layerId),
      makeNote: (at) => void this.makeNote(at, false),
      newId: this.newId,
      now: this.now,
      penDown: () => this.props.editSession?.beginStroke(this) ?? (() => {}),
      strokeRecorded: (id) => this.props.editSession?.recordLocalStroke(id),
      setWriting: (writing) => this.current.context.setWriting(writing),
      writingLock: {
        enter: (x, y) => writingLock().enter(x, y),
        frame: (time, x, y) => writingLock().frame(time, x, y),
        exit: () => writingLock().exit(),
      },
      beginPan: (client) => this.camera.beginDrag(client),
      panTo: (client) => this.camera.dragTo(client),
      endPan: () => this.camera.endDrag(),
      drawingChanged: (stroke, predicted) => {
        this.surface.drawingChanged(stroke, predicted);
        this.highlighting(stroke);
      },
      added: (stroke) => {
        this.surface.strokeAdded(stroke);
        this.props.onUserInteract?.();
      },
      showGuide: (label, at, line) => this.surface.showGuide(label, at, line),
      hideGuide: () => this.surface.hideGuide(),
      requestFrame: () => this.frames.markInput(),
      erase: {
        begin: () => store().beginEraseSession(targetId()),
        apply: (path, radius, mode) => store().applyLiveErase(targetId(), path, radius, mode),
        commit: () => {
          if (store().commitEraseSession(targetId())) this.props.onUserInteract?.();
        },
        cancel: () => store().cancelEraseSession(targetId()),
      },
      laser: {
        config: () => this.props.laserConfig ?? store().laserConfig ?? DEFAULT_LASER_CONFIG,
        trails: this.laserTrails,
        changed: () => this.surface.showLaser(this.laserTrails),
        send: (message) => sendToRoom("laser", message),
      },
      selection: {
        acquireLock: (pointerId) =>
          this.gate !== undefined &&
          this.current.context.pointerLock.acquirePointerLock(this.gate, pointerId),
        releaseLock: () => this.current.context.pointerLock.releasePointerLock(this.gate),
        ids: () => this.selection.ids(),
        set: (ids, options) => this.selection.set(ids, options),
        inRegion: (region) => this.selection.inRegion(region),
        at: (point) => this.selection.at(point),
        showLasso: (points, rect) =>
          this.surface.showLasso(points ? { points: [...points], rect } : undefined),
        box: () => this.focusedSelection()?.box,
        flushWheel: () => flushWheelCommit(),
        preview: (preview) => this.setPreview(preview),
        alignMove: (dx, dy) => this.selection.alignMove(dx, dy),
        commit: (t, scaled) => void this.commitTransform(t, scaled),
      },
    };
  }

  // ---- notes and commands --------------------------------------------------------------

  /** A note at world point `at`; a maths note carries "=" on the answers layer. */
  makeNote(at: Point, math: boolean): boolean {
    const props = this.props;
    if (props.readOnly || (math && !mayMakeMathNote(useCollabStore.getState()))) return false;
    const note = newNote({
      id: this.newId(),
      targetId: props.targetId,
      at,
      paper: props.paper,
      math,
      now: this.now(),
    });
    if (!useVelStore.getState().addNote(note as never)) return false;
    props.onUserInteract?.();
    this.setEditingNote(note.id);
    props.onEditNote?.(note.id);
    clearSelectionQuietly(props.targetId);
    return true;
  }

  /** What the window's keyboard table and panels may ask of this canvas. */
  commands(): CanvasCommands {
    const size = () => ({
      width: this.element?.clientWidth ?? 0,
      height: this.element?.clientHeight ?? 0,
    });
    const targetId = () => this.props.targetId;
    return canvasCommands({
      get targetId() {
        return targetId();
      },
      camera: () => this.camera.camera,
      size,
      visiblePart: () => {
        const element = this.element;
        if (!element) return undefined;
        const r = element.getBoundingClientRect();
        const win = element.ownerDocument.defaultView ?? window;
        return visiblePart(
          { left: r.left, top: r.top, width: r.width, height: r.height },
          { width: win.innerWidth, height: win.innerHeight },
        );
      },
      readOnly: () => this.readOnly,
      strokes: () =>
        (useVelStore.getState().strokesByTarget[targetId()] ?? []) as unknown as readonly Stroke[],
      pointer: () => this.pointerAt,
      fit: (at) => this.camera.fit(this.current.fitBounds(), at),
      cancelGesture: () => this.cancelGesture(),
      makeNote: (at, math) => this.makeNote(at, math),
      focusedSelection: () => this.focusedSelection(),
      clearSelection: () => this.clearSelection(),
      notify: (text) => this.current.context.notify(text),
      onUserInteract: () => this.props.onUserInteract?.(),
    });
  }

  // ---- the pointer road ----------------------------------------------------------------

  /** Listens to the pointer on `element` until the returned call. */
  mount(element: HTMLElement): () => void {
    if (this.element) throw new Error("CanvasEditor is mounted already");
    this.element = element;
    const context = () => this.current.context;
    const state: CanvasPointerState = {
      element,
      gesturePointerId: () => this.gesture?.pointerId,
      // A pen touching down cancels what a finger (or a palm) was drawing.
      gestureStartedByTouch: () => this.gesture?.pointerType === "touch",
      readOnly: () => this.readOnly,
      tool: () => this.tool(),
      selectionFocused: () => this.focusedSelection() !== undefined,
      spaceHeld: () => context().spaceHeld(),
      transformRunning: () => this.gesture?.kind === "transform",
      cropRunning: () => this.crop !== undefined,
      accepts: () => true,
      maskTapeAt: (event) => this.tapeAt(event.clientX, event.clientY)?.id,
      settings: () => this.stylus(),
      cancelTouchGesture: () => this.end(undefined, true),
    };
    const { palm, pointerLock } = context();
    const gate = new CanvasPointerGate(state, palm, pointerLock, () => context().setActiveTarget());
    this.gate = gate;
    const pen = new PenOverlays(element);
    const local = (e: MouseEvent): Point => {
      const r = element.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    // The nib and the side pill follow every pointer over the canvas.
    const overlays = (e: PointerEvent) => {
      const at = local(e);
      const inside =
        at.x >= 0 && at.y >= 0 && at.x <= element.clientWidth && at.y <= element.clientHeight;
      this.pointerAt = inside ? at : undefined;
      pen.follow({
        at,
        pointerType: e.pointerType,
        overCanvas: e.target === element && inside,
        spaceHeld: context().spaceHeld(),
        tool: this.tool(),
        heldAction: e.pointerType === "pen" ? gate.side.action(this.stylus()) : undefined,
        button: gate.side.button,
        brush: this.brush(),
        slotBrush: (kind) => this.props.brushSlots?.find((b) => b.kind === kind),
        zoom: this.camera.camera.zoom,
        canvasWidth: element.clientWidth,
      });
    };
    const ev = (e: PointerEvent) => e as unknown as GateEvent & ToolEvent;
    const capture = (e: PointerEvent) => {
      try {
        element.setPointerCapture(e.pointerId);
      } catch {
        // The pointer may already be gone; the gesture then ends on its up.
      }
    };
    const startOn = (e: PointerEvent, pan: boolean, action?: string) => {
      if (this.start(ev(e), pan, action)) capture(e);
    };
    const undo = () => useVelStore.getState().undo(this.props.targetId);

    const onDownCapture = (e: PointerEvent) => {
      this.endTapeHover();
      const outcome = gate.capturePress(ev(e));
      if (outcome === "pass") return;
      e.stopImmediatePropagation();
      if (outcome === "button-lasso") startOn(e, false, "lasso");
    };
    // A press on a handle, the interior or (with a selection tool) outside the box transforms.
    const transformPress = (e: PointerEvent): boolean => {
      if (this.gesture || e.button !== 0 || context().spaceHeld()) return false;
      const focused = this.focusedSelection();
      if (!focused?.box) return false;
      const target = e.target instanceof Element ? e.target : null;
      const marked = target?.closest<HTMLElement>("[data-vel-handle]")?.dataset.velHandle;
      let handle = isHandleId(marked) ? marked : undefined;
      const selecting = this.tool() === "select-lasso" || this.tool() === "select-rect";
      if (!handle && target === element && selecting) handle = "outside";
      if (!handle) return false;
      this.focus();
      this.gesture = startTransform(ev(e), handle, focused.box, this.tools);
      capture(e);
      return true;
    };
    const onDown = (e: PointerEvent) => {
      // The toolbar and its panels take their own presses.
      const on = e.target instanceof Element ? e.target : null;
      if (on?.closest(".vel-selection-actions, .vel-selection-panel, .vel-crop-overlay")) return;
      // So do objects that take the pointer (a note being edited, a card's title, a clip's page).
      if (on?.closest(OBJECT_CONTROLS)) return;
      if (e.pointerType !== "touch" && transformPress(e)) {
        e.preventDefault();
        return;
      }
      const route = gate.routePress(ev(e), e.timeStamp);
      overlays(e);
      const middle = e.pointerType === "mouse" && e.button === 1;
      switch (route.kind) {
        case "as-move":
          this.move(ev(e));
          return;
        case "ignore":
          // A mouse press on a tape is held so that its click can flip the tape.
          if (route.captureForTape) capture(e);
          return;
        case "finger":
          if (route.tracked) capture(e);
          return;
        case "draw":
          e.preventDefault();
          startOn(e, middle || context().spaceHeld());
          return;
        case "pen":
          e.preventDefault();
          if (route.undo) undo();
          if (!route.contact || route.action === "undo") return;
          startOn(e, context().spaceHeld(), route.action);
      }
    };
    const onMoveCapture = (e: PointerEvent) => {
      if (gate.captureMove(ev(e), false)) e.stopImmediatePropagation();
    };
    const onMove = (e: PointerEvent) => {
      if (e.pointerType !== "pen") overlays(e);
      this.hoverTape(e);
      if (e.pointerType === "touch" && gate.fingers.has(e.pointerId)) {
        const move = gate.fingers.move(e.pointerId, { x: e.clientX, y: e.clientY });
        if (move) this.camera.fingers(move);
        return;
      }
      if (e.pointerType === "pen") {
        const pen = gate.penMove(ev(e), e.timeStamp);
        overlays(e);
        if (pen.kind === "release") {
          this.end(e, false);
          return;
        }
        if (pen.kind === "restart") {
          this.end(e, false);
          if (pen.undo) undo();
          if (pen.action !== "undo") startOn(e, false, pen.action);
          return;
        }
        // A barrel button newly held for undo undoes once, also while the pen hovers.
        if (pen.undo) undo();
        if (pen.kind === "start" && pen.action !== "undo") {
          startOn(e, context().spaceHeld(), pen.action);
          return;
        }
      }
      this.move(ev(e));
    };
    const onUpCapture = (e: PointerEvent) => gate.captureRelease(ev(e));
    const onUp = (e: PointerEvent) => {
      if (e.pointerType === "pen") gate.penGone();
      // A still click of a pen or mouse on a tape flips it instead of drawing a dot.
      const press = gate.press;
      const additive = e.shiftKey || e.ctrlKey || e.metaKey;
      if (
        e.type === "pointerup" &&
        e.pointerType !== "touch" &&
        press?.pointerId === e.pointerId &&
        press.maskTapeId !== undefined &&
        !press.moved &&
        !additive
      ) {
        this.end(e, true);
        this.toggleTape(press.maskTapeId);
        overlays(e);
        return;
      }
      if (gate.fingers.has(e.pointerId)) {
        // A still finger with a selection tool selects like a tap.
        const tap = gate.fingerUp(ev(e));
        if (tap?.toggleTape) this.toggleTape(tap.toggleTape);
        else if (tap?.select) {
          const at = this.tools.sample(ev(e));
          const hit = this.selection.at({ x: at.x, y: at.y });
          this.selection.set(tapSelection(this.selection.ids(), hit, tap.additive));
        }
      }
      this.end(e, e.type === "pointercancel");
      overlays(e);
    };
    // A pen that leaves or loses capture is out of contact, whatever its last event said.
    // An erase that loses its pointer is dropped: another canvas or element took it mid-gesture.
    const onLost = (e: PointerEvent) => {
      if (e.pointerType === "pen") gate.penGone();
      this.end(e, this.gesture?.kind === "erase");
    };
    const onLeave = (e: PointerEvent) => {
      this.endTapeHover();
      if (this.gesture?.pointerId === e.pointerId) return;
      if (e.pointerType === "pen") gate.penGone();
      this.pointerAt = undefined;
      pen.hide();
    };
    // A still mouse double click on the background makes a note there.
    const onDoubleClick = (e: MouseEvent) => {
      const press = gate.press;
      if (press?.pointerType !== "mouse" || press.moved || this.gesture) return;
      if (e.target !== element || this.readOnly) return;
      this.makeNote(screenToWorld(this.camera.camera, local(e)), false);
    };
    const onContextMenu = (e: Event) => e.preventDefault();
    // The wheel over a hovered tape fades it before the camera sees the turn.
    const onWheel = (e: Event) => {
      const deltaY =
        e instanceof WheelEvent ? e.deltaY : (e as CustomEvent<WheelData>).detail?.deltaY;
      if (typeof deltaY !== "number" || !this.tapeWheel(deltaY)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const listeners: Listener[] = [
      ["pointerdown", onDownCapture, true],
      ["pointerdown", onDown, false],
      ["pointermove", onMoveCapture, true],
      ["pointermove", onMove, false],
      ["pointerup", onUpCapture, true],
      ["pointercancel", onUpCapture, true],
      ["pointerup", onUp, false],
      ["pointercancel", onUp, false],
      ["lostpointercapture", onLost, false],
      ["pointerleave", onLeave, false],
      ["contextmenu", onContextMenu, false],
      ["auxclick", onContextMenu, false],
      ["dblclick", onDoubleClick, false],
      ["wheel", onWheel, true],
      [ROUTED_WHEEL_EVENT, onWheel, true],
    ];
    for (const [type, fn, capture] of listeners)
      element.addEventListener(type, fn as EventListener, { capture });
    return () => {
      for (const [type, fn, capture] of listeners)
        element.removeEventListener(type, fn as EventListener, { capture });
      this.end(undefined, true);
      gate.dispose();
      pen.remove();
      this.pointerAt = undefined;
      this.element = undefined;
      this.gate = undefined;
    };
  }

  dispose(): void {
    this.commitWheel();
    this.end(undefined, true);
    this.frames.dispose();
    this.surface.dispose();
  }
}
