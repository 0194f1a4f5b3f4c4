// What the view hands the canvas editor each render, and how the editor reads
// it: a prop the view leaves out falls back to the store's setting.
import type { Camera } from "../../core/boardContent";
import { isBrushKind, type BrushPreset } from "../../core/brushPreset";
import type { Layer } from "../../core/layers";
import type { Artboard, Paper } from "../../core/paper";
import type { BBox } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import type { HoldToSnapSettings, TimerSeam } from "../../ink/holdToSnap";
import { MAGNETIC_OFF, paperLineSnapper, type MagneticOptions } from "../../ink/rulerSnap";
import {
  DEFAULT_GEL_PRESET,
  type LaserConfig,
  type ShapeConfig,
} from "../../pen-tools/model/presets";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../../pen-tools/model/stylusButtons";
import { isToolId, type ToolId } from "../../pen-tools/model/tools";
import { useVelStore } from "../../store/useVelStore";
import type { EditSession } from "../model/editSession";
import type { AnimationFrames } from "../model/frameLoop";
import type { CanvasTargetContext } from "../model/interactionContext";
import type { AnchorChange } from "../model/selectionRegion";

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

/** The tool of the view, or the store's. */
export function toolOf(props: CanvasEditorProps): ToolId {
  const tool = props.tool;
  if (tool) return tool;
  const stored = useVelStore.getState().activeTool;
  return isToolId(stored) ? stored : "gel";
}

export function brushOf(props: CanvasEditorProps): BrushPreset {
  return props.brush ?? asBrush(useVelStore.getState().activeBrushPreset) ?? DEFAULT_GEL_PRESET;
}

export function stylusOf(props: CanvasEditorProps): StylusSettings {
  return props.stylus ?? DEFAULT_STYLUS_SETTINGS;
}

/** Snapping to guides, and to the paper's lines where the surface has paper. */
export function magneticOf(inputs: CanvasEditorInputs, camera: Camera): MagneticOptions {
  const props = inputs.props;
  if (!(props.magneticSnap ?? useVelStore.getState().magneticSnapEnabled)) return MAGNETIC_OFF;
  const paperLine = props.paper
    ? paperLineSnapper(props.paper, camera, inputs.ratio, props.artboard)
    : undefined;
  return paperLine ? { enabled: true, paperLine } : { enabled: true };
}
