// The editor of one canvas, apart from its view: it listens to the pointer
// (through the pointer gate and the pen/touch arbiter), runs one gesture at a
// time with the tool the registry names, and owns the frame loop in which the
// gesture applies what it collected and the surface paints. The view hands it
// its props and what it derived from the store each render.
import { DRAWING_BRUSH_KINDS, type BrushPreset } from "../../core/brushPreset";
import { newId } from "../../core/ids";
import { resolveStrokeLayer } from "../../core/layers";
import type { Point, Stroke } from "../../core/stroke";
import { browserTimers, type TimerSeam } from "../../ink/holdToSnap";
import type { MagneticOptions } from "../../ink/rulerSnap";
import { useCollabStore } from "../../collab/model/useCollabStore";
import type { StylusSettings } from "../../pen-tools/model/stylusButtons";
import type { ToolId } from "../../pen-tools/model/tools";
import { useVelStore } from "../../store/useVelStore";
import type { CameraController } from "../model/cameraController";
import { browserFrames, FrameLoop } from "../model/frameLoop";
import type { CanvasCommands } from "../model/interactionContext";
import { mayMakeMathNote, newNote } from "../model/newNote";
import type { CanvasPointerGate } from "../model/pointerGate";
import { isOverlayShown } from "../model/shownContent";
import { toolFor } from "../tools/registry";
import type { EndEvent, Gesture, ToolContext, ToolEvent } from "../tools/tool";
import { canvasCommands, screenToWorld, visiblePart } from "./canvasCommands";
import { CanvasSurface } from "./canvasSurface";
import { SelectionHost, type ResolvedSelection, type SelectionView } from "./selectionHost";
import { startTransform } from "../tools/transform";
import type { TransformPreview } from "../model/selectionFrame";
import type { BrushPatch } from "../../ink/brushPatch";
import type { CropRegion } from "../model/imageCrop";
import { flushWheelCommit } from "../../pen-tools/model/wheelCommit";
import { flipAbout, isIdentity, type Transform } from "../../core/transform";
import type { WheelData } from "../../pen-tools/model/wheelRouting";
import { boxCentre } from "../model/selectionFrame";
import { maskTapeAt } from "../model/maskTapes";
import { TapeFadeView } from "./tapeFadeView";
import { listenToPointer } from "./pointerRoad";
import { SelectionEdits } from "./selectionEdits";
import { editorToolContext } from "./editorToolContext";
import { CanvasRoomPresence } from "./roomPresence";
import { FormulaAnswers } from "./formulaAnswers";
import {
  brushOf,
  magneticOf,
  stylusOf,
  toolOf,
  type CanvasEditorInputs,
  type CanvasEditorProps,
  type CanvasEditorSeams,
} from "./editorInputs";

const DRAWING: ReadonlySet<string> = new Set(DRAWING_BRUSH_KINDS);

export type { CanvasEditorInputs, CanvasEditorProps, CanvasEditorSeams } from "./editorInputs";

/** Clears a non-empty selection of the target without an undo entry. */
function clearSelectionQuietly(targetId: string): void {
  const store = useVelStore.getState();
  if ((store.selectionByTarget[targetId]?.length ?? 0) === 0) return;
  store.setTargetSelection(targetId, [], { recordHistory: false });
}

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
  private readonly edits: SelectionEdits;
  /** The pointer gate of the mounted element; it owns the canvas pointer lock. */
  private gate: CanvasPointerGate | undefined;
  /** Answers to handwritten formulas on this canvas. */
  readonly formula: FormulaAnswers;
  /** This canvas's part in its workspace's shared room. */
  private readonly room: CanvasRoomPresence;
  private cursorAt: Point | undefined;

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
    this.edits = new SelectionEdits({
      selection: this.selection,
      surface: this.surface,
      timers: this.timers,
      targetId: () => this.props.targetId,
      readOnly: () => this.readOnly,
      gestureRunning: () => this.gesture !== undefined,
      focusedSelection: () => this.focusedSelection(),
      magneticEnabled: () => this.magnetic().enabled,
      wheelZoomSensitivity: () => this.props.wheelZoomSensitivity,
      onSpatialAnchorPreview: (anchors) => this.props.onSpatialAnchorPreview?.(anchors),
      commitTransform: (t, scaled) => this.commitTransform(t, scaled),
      changed: () => {
        for (const watcher of [...this.watchers]) watcher();
      },
    });
    this.formula = new FormulaAnswers({
      timers: this.timers,
      targetId: () => this.props.targetId,
      layers: () => this.inputs?.layers ?? [],
      hiddenAuthorIds: () => this.inputs?.hiddenAuthorIds ?? [],
      readOnly: () => this.readOnly,
      active: () => this.inputs?.context.active ?? false,
      zoom: () => this.camera.camera.zoom,
      newId: this.newId,
      now: this.now,
      changed: () => {
        for (const watcher of [...this.watchers]) watcher();
      },
      onUserInteract: () => this.props.onUserInteract?.(),
    });
    this.room = new CanvasRoomPresence(() => this.inputs?.props.targetId ?? "", this.now);
    this.tools = editorToolContext({
      owner: this,
      camera: this.camera,
      surface: this.surface,
      room: this.room,
      selection: this.selection,
      timers: this.timers,
      newId: this.newId,
      now: this.now,
      props: () => this.props,
      context: () => this.current.context,
      readOnly: () => this.readOnly,
      origin: () => this.origin(),
      magnetic: () => this.magnetic(),
      brush: () => this.brush(),
      gate: () => this.gate,
      focusedSelection: () => this.focusedSelection(),
      makeNote: (at, math) => this.makeNote(at, math),
      highlighting: (drawing) => this.highlighting(drawing),
      requestFrame: () => this.frames.markInput(),
      preview: (preview) => this.edits.setPreview(preview),
      commitTransform: (t, scaled) => this.commitTransform(t, scaled),
      penStrokeCommitted: (stroke) => this.formula.strokeCommitted(stroke),
    });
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
    if (!inputs || !inputs.context.active || this.readOnly || this.edits.cropping) return undefined;
    const resolved = this.selection.resolve();
    return resolved.box ? resolved : undefined;
  }

  /** The preview of a running transform or wheel gesture. */
  get preview(): TransformPreview | undefined {
    return this.edits.preview;
  }

  /** The brush patch previewed on the selected plain strokes while a slider is dragged, or none. */
  setBrushDraft(draft: BrushPatch | undefined): void {
    this.edits.setBrushDraft(draft);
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
    return this.edits.selectionWheel(data, deltaPx);
  }

  /** Commits the pending wheel transform, if any. */
  commitWheel(): void {
    this.edits.commitWheel();
  }

  /** The image being cropped and the region chosen so far. */
  get cropping(): { readonly imageId: string; readonly region: CropRegion } | undefined {
    return this.edits.cropping;
  }

  /** Starts cropping the one selected image. */
  startCrop(imageId: string): void {
    this.edits.startCrop(imageId);
  }

  setCropRegion(region: CropRegion): void {
    this.edits.setCropRegion(region);
  }

  /** Ends cropping; with `apply` the image keeps only the chosen region, as one step. */
  endCrop(apply: boolean): void {
    this.edits.endCrop(apply);
  }

  /** The selection (or the gesture) goes; true when anything did. */
  clearSelection(): boolean {
    flushWheelCommit();
    if (this.edits.cropping) this.endCrop(false);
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
    this.formula.checkCurrent();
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
    return toolOf(this.props);
  }

  private brush(): BrushPreset {
    return brushOf(this.props);
  }

  private stylus(): StylusSettings {
    return stylusOf(this.props);
  }

  private magnetic(): MagneticOptions {
    return magneticOf(this.current, this.camera.camera);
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
      !this.edits.cropping &&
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
    if (!pan) this.formulaPenDown(event, chosen);
    this.gesture = toolFor(pan ? "pan" : chosen)?.press(event, chosen, this.tools);
    return this.gesture !== undefined;
  }

  /** A drawing pen accepts or dismisses a shown answer; the eraser dismisses it. */
  private formulaPenDown(event: ToolEvent, tool: string): void {
    if (tool === "eraser") this.formula.drop();
    else if (DRAWING.has(tool) && this.element) {
      const r = this.element.getBoundingClientRect();
      this.formula.penDown(
        screenToWorld(this.camera.camera, { x: event.clientX - r.left, y: event.clientY - r.top }),
      );
    }
  }

  private move(event: ToolEvent): void {
    const gesture = this.gesture;
    if (gesture?.pointerId === event.pointerId) gesture.move(event);
    this.sendCursor(event, this.gesture !== undefined || this.gate?.fingers.has(event.pointerId));
  }

  /** Ends the gesture; `cancelled` drops what it built. */
  private end(event: EndEvent | undefined, cancelled: boolean): void {
    const gesture = this.gesture;
    if (!gesture || (event && event.pointerId !== gesture.pointerId)) return;
    this.gesture = undefined;
    gesture.end(event, cancelled);
    this.room.gestureEnded(this.cursorAt, this.tool());
  }

  private sendCursor(event: ToolEvent, active: boolean | undefined): void {
    if (!this.element || !this.inputs || !this.room.inRoom()) return;
    const at = this.tools.sample(event);
    this.cursorAt = { x: at.x, y: at.y };
    this.room.cursor(this.cursorAt, this.tool(), active ?? false);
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
      dismissFormula: () => this.formula.escape(),
      holdsTab: () => this.formula.holdsTab(),
      notify: (text) => this.current.context.notify(text),
      onUserInteract: () => this.props.onUserInteract?.(),
    });
  }

  // ---- the pointer road ----------------------------------------------------------------

  /** Listens to the pointer on `element` until the returned call. */
  mount(element: HTMLElement): () => void {
    if (this.element) throw new Error("CanvasEditor is mounted already");
    this.element = element;
    const { gate, stop } = listenToPointer(element, {
      camera: this.camera,
      tools: this.tools,
      selection: this.selection,
      context: () => this.current.context,
      gesture: () => this.gesture,
      readOnly: () => this.readOnly,
      tool: () => this.tool(),
      brush: () => this.brush(),
      brushSlots: () => this.props.brushSlots,
      stylus: () => this.stylus(),
      focusedSelection: () => this.focusedSelection(),
      cropRunning: () => this.edits.cropping !== undefined,
      setPointerAt: (at) => {
        this.pointerAt = at;
      },
      start: (event, pan, action) => this.start(event, pan, action),
      startTransform: (event, handle, box) => {
        this.focus();
        this.gesture = startTransform(event, handle, box, this.tools);
      },
      move: (event) => this.move(event),
      end: (event, cancelled) => this.end(event, cancelled),
      undo: () => useVelStore.getState().undo(this.props.targetId),
      tapeAt: (x, y) => this.tapeAt(x, y),
      hoverTape: (e) => this.hoverTape(e),
      endTapeHover: () => this.endTapeHover(),
      tapeWheel: (deltaY) => this.tapeWheel(deltaY),
      toggleTape: (id) => this.toggleTape(id),
      makeNote: (at, math) => this.makeNote(at, math),
    });
    this.gate = gate;
    return () => {
      stop();
      this.pointerAt = undefined;
      this.element = undefined;
      this.gate = undefined;
    };
  }

  dispose(): void {
    this.formula.dispose();
    this.commitWheel();
    this.end(undefined, true);
    this.frames.dispose();
    this.surface.dispose();
  }
}
