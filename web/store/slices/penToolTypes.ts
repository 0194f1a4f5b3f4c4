// The state and actions of the pen-tool slice: the active tool and brush with
// what is derived from them, the wheel's slots, the brush list, the pen box's
// style and dock, and the tool sets.
import type {
  BrushKind,
  BrushPreset,
  EngineeringSubMode,
  EraserMode,
} from "../../core/brushPreset";
import type { LaserConfig, ShapeConfig } from "../../pen-tools/model/presets";
import type { ToolSet } from "../../pen-tools/model/toolSets";
import type { ToolWheelSlot } from "../../pen-tools/model/toolWheel";
import type { WheelPosition } from "../appSettings";

export type PenBoxStyle = "wheel" | "capsule";
export type PenBoxDock = "bottom" | "left" | "right";

export interface PenToolData {
  readonly penBoxStyle: PenBoxStyle;
  readonly penBoxDock: PenBoxDock;
  readonly wheelPosition: WheelPosition | null;
  /** The built-in sets followed by the user's saved ones. */
  readonly toolSets: readonly ToolSet[];
  // Derived from the tool fields on every tool change.
  readonly clipMode: boolean;
  readonly shapeConfig: ShapeConfig;
  readonly laserConfig: LaserConfig;
  readonly activeColor: string;
  readonly activeSize: number;
  readonly activeOpacity: number;
  readonly engineeringSubMode: EngineeringSubMode;
  readonly eraserMode: EraserMode;
  /** The stylus diagnostics are shown; off after every start. */
  readonly stylusHudOpen: boolean;
}

export interface ApplyToolSetOptions {
  readonly applySuggestedPaper?: boolean;
  /** The surface shown now, whose canvas takes a suggested paper. */
  readonly activeTargetId?: string;
}

export interface PenToolActions {
  setActiveBrushPreset(preset: BrushPreset | string): void;
  setBrushSlots(brushes: readonly BrushPreset[]): void;
  updateBrushSlot(id: string, patch: Partial<BrushPreset>): void;
  setActiveColor(color: string): void;
  setActiveSize(size: number): void;
  setActiveOpacity(value: number): void;
  setActiveSmoothing(value: number): void;
  setActivePressureGamma(value: number): void;
  setEngineeringSubMode(mode: EngineeringSubMode): void;
  setEraserMode(mode: EraserMode): void;
  setShapeConfig(patch: Partial<ShapeConfig>): void;
  setLaserConfig(patch: Partial<LaserConfig>): void;
  setClipMode(on: boolean): void;

  activateWheelSlot(index: number): void;
  setWheelSlot(index: number, slot: ToolWheelSlot): void;
  moveWheelSlot(from: number, to: number): void;
  resetWheelSlots(): void;
  setPenBoxDock(dock: PenBoxDock): void;
  setPenBoxStyle(style: PenBoxStyle): void;
  setWheelPosition(position: WheelPosition | null): void;
  setStylusHudOpen(open: boolean): void;

  applyToolSet(id: string, options?: ApplyToolSetOptions): boolean;
  undoLastToolSet(): void;
  saveCurrentAsToolSet(name: string): ToolSet | null;
  renameToolSet(id: string, name: string): void;
  deleteToolSet(id: string): void;

  /** Copies a preset (the active one by default) into the brush list and activates it. */
  duplicateBrush(source?: BrushPreset): void;
  deleteBrush(preset: BrushPreset): void;
  /** Moves a drawing preset among the drawing presets. */
  moveBrush(from: number, to: number): void;
  changeBrushKind(preset: BrushPreset, kind: BrushKind): void;
}

export type PenToolSlices = PenToolData & PenToolActions;
