// The tool context a canvas editor lends its tools: the view, the settings,
// the store's writes and the surface's feedback, each read when asked.
import type { BrushPreset } from "../../core/brushPreset";
import type { Point, Stroke } from "../../core/stroke";
import type { Transform } from "../../core/transform";
import { writingLock } from "../../core/writingLock";
import { DEFAULT_HOLD_TO_SNAP, type TimerSeam } from "../../ink/holdToSnap";
import { sampleFromEvent } from "../../ink/penInput";
import type { MagneticOptions } from "../../ink/rulerSnap";
import { DEFAULT_LASER_CONFIG, DEFAULT_SHAPE_CONFIG } from "../../pen-tools/model/presets";
import { flushWheelCommit } from "../../pen-tools/model/wheelCommit";
import { useVelStore } from "../../store/useVelStore";
import type { CameraController } from "../model/cameraController";
import type { CanvasTargetContext } from "../model/interactionContext";
import type { LaserTrail } from "../model/laser";
import type { CanvasPointerGate } from "../model/pointerGate";
import type { TransformPreview } from "../model/selectionFrame";
import { authorOf } from "../tools/drawGesture";
import type { ToolContext } from "../tools/tool";
import type { CanvasSurface } from "./canvasSurface";
import type { CanvasRoomPresence } from "./roomPresence";
import type { CanvasEditorProps } from "./editorInputs";
import type { ResolvedSelection, SelectionHost } from "./selectionHost";

/** What the tool context reads of its editor. */
export interface ToolContextHost {
  /** What a pen-down holds its edit session's token for. */
  readonly owner: unknown;
  readonly camera: CameraController;
  readonly surface: CanvasSurface;
  readonly room: CanvasRoomPresence;
  readonly selection: SelectionHost;
  readonly timers: TimerSeam;
  readonly newId: () => string;
  readonly now: () => number;
  props(): CanvasEditorProps;
  context(): CanvasTargetContext;
  readOnly(): boolean;
  /** The canvas element's top-left corner in client pixels. */
  origin(): { left: number; top: number };
  magnetic(): MagneticOptions;
  brush(): BrushPreset;
  /** The pointer gate of the mounted element, if any. */
  gate(): CanvasPointerGate | undefined;
  focusedSelection(): ResolvedSelection | undefined;
  makeNote(at: Point, math: boolean): boolean;
  highlighting(drawing: Stroke | undefined): void;
  requestFrame(): void;
  preview(preview: TransformPreview | undefined): void;
  commitTransform(t: Transform, scaled: boolean): boolean;
  penStrokeCommitted(stroke: Stroke): void;
}

export function editorToolContext(host: ToolContextHost): ToolContext {
  const store = () => useVelStore.getState();
  /** The view's live laser trails. */
  const laserTrails: LaserTrail[] = [];
  const targetId = () => host.props().targetId;
  return {
    get targetId() {
      return targetId();
    },
    camera: () => host.camera.camera,
    sample: (event) => sampleFromEvent(event, host.origin(), host.camera.camera),
    readOnly: () => host.readOnly(),
    page: () => host.props().page,
    magnetic: () => host.magnetic(),
    brush: () => host.brush(),
    brushSlot: (kind) => host.props().brushSlots?.find((b) => b.kind === kind),
    shapeConfig: () => host.props().shapeConfig ?? store().shapeConfig ?? DEFAULT_SHAPE_CONFIG,
    pressureGamma: () => host.props().pressureGamma,
    holdToSnap: () => host.props().holdToSnap ?? DEFAULT_HOLD_TO_SNAP,
    timers: host.timers,
    author: () => authorOf(store().workspaceSettings),
    // The store names the reason when there is none; the view shows its notice.
    creationLayer: (key) => store().getCreationLayer(targetId(), key) ?? undefined,
    addStroke: (stroke, layerId) => store().addStroke(stroke as never, layerId),
    makeNote: (at) => void host.makeNote(at, false),
    newId: host.newId,
    now: host.now,
    penDown: () => host.props().editSession?.beginStroke(host.owner) ?? (() => {}),
    strokeRecorded: (id) => host.props().editSession?.recordLocalStroke(id),
    setWriting: (writing) => host.context().setWriting(writing),
    writingLock: {
      enter: (x, y) => writingLock().enter(x, y),
      frame: (time, x, y) => writingLock().frame(time, x, y),
      exit: () => writingLock().exit(),
    },
    beginPan: (client) => host.camera.beginDrag(client),
    panTo: (client) => host.camera.dragTo(client),
    endPan: () => host.camera.endDrag(),
    drawingChanged: (stroke, predicted) => {
      host.surface.drawingChanged(stroke, predicted);
      host.highlighting(stroke);
      host.room.drawing(stroke);
    },
    added: (stroke) => {
      host.surface.strokeAdded(stroke);
      host.room.stored(stroke);
      host.props().onUserInteract?.();
    },
    penStrokeCommitted: (stroke) => host.penStrokeCommitted(stroke),
    showGuide: (label, at, line) => host.surface.showGuide(label, at, line),
    hideGuide: () => host.surface.hideGuide(),
    requestFrame: () => host.requestFrame(),
    strokeStarted: (stroke) => host.room.drawing(stroke),
    erase: {
      begin: () => store().beginEraseSession(targetId()),
      apply: (path, radius, mode) => store().applyLiveErase(targetId(), path, radius, mode),
      commit: () => {
        if (store().commitEraseSession(targetId())) host.props().onUserInteract?.();
      },
      cancel: () => store().cancelEraseSession(targetId()),
    },
    laser: {
      config: () => host.props().laserConfig ?? store().laserConfig ?? DEFAULT_LASER_CONFIG,
      trails: laserTrails,
      changed: () => host.surface.showLaser(laserTrails),
      send: (message) => host.room.laser(message),
    },
    selection: {
      acquireLock: (pointerId) => {
        const gate = host.gate();
        return gate !== undefined && host.context().pointerLock.acquirePointerLock(gate, pointerId);
      },
      releaseLock: () => host.context().pointerLock.releasePointerLock(host.gate()),
      ids: () => host.selection.ids(),
      set: (ids, options) => host.selection.set(ids, options),
      inRegion: (region) => host.selection.inRegion(region),
      at: (point) => host.selection.at(point),
      showLasso: (points, rect) =>
        host.surface.showLasso(points ? { points: [...points], rect } : undefined),
      box: () => host.focusedSelection()?.box,
      flushWheel: () => flushWheelCommit(),
      preview: (preview) => host.preview(preview),
      alignMove: (dx, dy) => host.selection.alignMove(dx, dy),
      commit: (t, scaled) => void host.commitTransform(t, scaled),
    },
  };
}
