// One controller per pen box: what the colour and attribute controls show
// (the active tool's brush, or a stroke selection's combined attributes with
// "mixed" flags), which controls a tool allows, and where an edit goes — to
// the tool through the store's setters, or to the selected strokes, first as
// a preview the canvas draws and then as one undoable change. Wheel-driven
// edits of a selection are batched and committed 350 ms after the last turn.
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke } from "../../core/stroke";
import type { ActiveSelection, SelectionBrushDraft } from "../../canvas/model/interactionContext";
import type { Attribute } from "./attributes";
import type { LaserConfig, ShapeConfig } from "./presets";
import { clearWheelCommit, flushWheelCommit, registerWheelCommit } from "./wheelCommit";

export const WHEEL_PATCH_MS = 350;

export type BrushPatch = Partial<BrushPreset>;
export type ShapeChannel = "stroke" | "fill";

/** The store's tool fields the controller reads. */
export interface ToolInputs {
  readonly activeTool: string;
  readonly activeBrushPreset: BrushPreset;
  readonly clipMode: boolean;
  readonly shapeConfig: ShapeConfig;
  readonly laserConfig: LaserConfig;
}

/** The store as the controller uses it. */
export interface ControllerStore {
  tools(): ToolInputs;
  /** The stroke as stored now, or undefined. */
  storedStroke(targetId: string, id: string): Stroke | undefined;
  setActiveSize(size: number): void;
  setActiveOpacity(value: number): void;
  setActiveSmoothing(value: number): void;
  setActiveColor(color: string): void;
  setShapeConfig(patch: Partial<ShapeConfig>): void;
  setLaserConfig(patch: Partial<LaserConfig>): void;
  updateSelectedStrokesBrush(targetId: string, ids: readonly string[], patch: BrushPatch): boolean;
}

export interface ControllerTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: ControllerTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface Display {
  readonly color: string;
  readonly size: number;
  readonly opacity: number;
  readonly smoothing: number;
  readonly kind: string;
  readonly engineeringSubMode?: string;
  readonly mixedColor: boolean;
  readonly mixedSize: boolean;
  readonly mixedOpacity: boolean;
  readonly mixedSmoothing: boolean;
  readonly mixedKind: boolean;
}

export interface Availability {
  readonly colorAvailable: boolean;
  readonly attributeAvailable: Readonly<Record<Attribute, boolean>>;
}

// ---- derived values ---------------------------------------------------------------

/** A selection counts only with stroke ids. */
export function takenSelection(selection: ActiveSelection | undefined) {
  return selection && selection.strokeIds.length > 0 ? selection : undefined;
}

export const selectionKey = (s: ActiveSelection) => `${s.targetId}|${s.strokeIds.join(",")}`;

export function effectiveChannel(config: ShapeConfig, channel: ShapeChannel): ShapeChannel {
  return config.fillMode === "stroke" || config.fillMode === "fill" ? config.fillMode : channel;
}

/** What the controls show for the tool: shapes and the laser read as a gel pen. */
export function toolBrush(tools: ToolInputs, channel: ShapeChannel): BrushPreset {
  const preset = tools.activeBrushPreset;
  if (tools.activeTool === "shape") {
    const shape = tools.shapeConfig;
    const fill = effectiveChannel(shape, channel) === "fill";
    return {
      ...preset,
      kind: "gel",
      color: fill ? (shape.fillColor ?? shape.color) : shape.color,
      size: shape.strokeWidth,
      opacity: shape.opacity,
      smoothing: 0,
    };
  }
  if (tools.activeTool === "laser") {
    const laser = tools.laserConfig;
    return {
      ...preset,
      kind: "gel",
      color: laser.color,
      size: laser.size,
      opacity: 1,
      smoothing: 0,
    };
  }
  return preset;
}

export interface EffectiveBrush {
  readonly color: string;
  readonly size: number;
  readonly opacity: number;
  readonly smoothing: number;
  readonly kind: string;
  readonly engineeringSubMode?: string;
}

export function effectiveStrokeBrush(stroke: Stroke, preview: BrushPatch): EffectiveBrush {
  const shape = stroke.shape;
  if (!shape) {
    const b = { ...stroke.brush, ...preview };
    return {
      color: b.color,
      size: b.size,
      opacity: b.opacity,
      smoothing: b.smoothing,
      kind: b.kind,
      ...(b.engineeringSubMode ? { engineeringSubMode: b.engineeringSubMode } : {}),
    };
  }
  const filled = (shape.maskReveal || shape.fillMode === "fill") && !!shape.fillColor;
  return {
    color: preview.color ?? (filled ? shape.fillColor : shape.strokeColor),
    size: preview.size ?? shape.strokeWidth,
    opacity: preview.opacity ?? shape.opacity,
    smoothing: preview.smoothing ?? stroke.brush.smoothing,
    kind: stroke.brush.kind,
  };
}

const differ = <T>(values: readonly T[], same: (a: T, b: T) => boolean = Object.is) =>
  values.some((v) => !same(v, values[0]!));

export function displayOf(
  tools: ToolInputs,
  channel: ShapeChannel,
  selection: ActiveSelection | undefined,
  preview: BrushPatch,
): Display {
  const taken = takenSelection(selection);
  if (!taken) {
    const b = toolBrush(tools, channel);
    return {
      color: b.color,
      size: b.size,
      opacity: b.opacity,
      smoothing: b.smoothing,
      kind: b.kind,
      ...(b.engineeringSubMode ? { engineeringSubMode: b.engineeringSubMode } : {}),
      mixedColor: false,
      mixedSize: false,
      mixedOpacity: false,
      mixedSmoothing: false,
      mixedKind: false,
    };
  }
  const all = taken.strokes.map((s) => effectiveStrokeBrush(s, preview));
  const handwriting = taken.strokes
    .filter((s) => !s.shape)
    .map((s) => effectiveStrokeBrush(s, preview));
  const first = all[0]!;
  const ink = handwriting[0] ?? first;
  return {
    color: first.color,
    size: first.size,
    opacity: first.opacity,
    smoothing: ink.smoothing,
    kind: ink.kind,
    ...(ink.engineeringSubMode ? { engineeringSubMode: ink.engineeringSubMode } : {}),
    mixedColor: differ(
      all.map((b) => b.color),
      (a, b) => a.toUpperCase() === b.toUpperCase(),
    ),
    mixedSize: differ(all.map((b) => b.size)),
    mixedOpacity: differ(all.map((b) => b.opacity)),
    mixedSmoothing: differ(handwriting.map((b) => b.smoothing)),
    mixedKind: differ(handwriting.map((b) => b.kind)),
  };
}

export function availabilityOf(
  tools: ToolInputs,
  selection: ActiveSelection | undefined,
): Availability {
  const taken = takenSelection(selection);
  const tool = tools.activeTool;
  const clip = tools.clipMode;
  const brushEditing = !clip && tool === tools.activeBrushPreset.kind && tool !== "eraser";
  const color = !!taken || brushEditing || (!clip && (tool === "shape" || tool === "laser"));
  return {
    colorAvailable: color,
    attributeAvailable: {
      size: color || (!clip && tool === "eraser"),
      opacity: !!taken || brushEditing || (!clip && tool === "shape"),
      smoothing: taken ? taken.strokes.some((s) => !s.shape) : brushEditing,
    },
  };
}

// ---- the controller ---------------------------------------------------------------

export interface ControllerState {
  readonly shapeColorChannel: ShapeChannel;
  /** "detail", "utility" or another panel's name; null when none is open. */
  readonly popover: string | null;
  readonly colorOpen: boolean;
  readonly preview: BrushPatch;
}

interface PendingWheel {
  readonly selection: ActiveSelection;
  readonly key: string;
  patch: BrushPatch;
  timer: unknown;
}

export interface KeyInfo {
  readonly key: string;
  readonly ctrlKey?: boolean;
  readonly metaKey?: boolean;
  readonly isComposing?: boolean;
  /** The key came from inside the eyedropper or an inline numeric editor. */
  readonly insideExcluded?: boolean;
}

const EMPTY: BrushPatch = {};

const withoutEmpty = (patch: BrushPatch): BrushPatch =>
  Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined && v !== null));

export class PenAttributeController {
  private state: ControllerState = {
    shapeColorChannel: "stroke",
    popover: null,
    colorOpen: false,
    preview: EMPTY,
  };
  private selection: ActiveSelection | undefined;
  private pending: PendingWheel | undefined;
  private readonly listeners = new Set<() => void>();
  /** Whether the eyedropper runs: Escape then belongs to it. */
  private eyedropperOpen = false;

  setEyedropperOpen(open: boolean): void {
    this.eyedropperOpen = open;
  }

  constructor(
    private readonly store: ControllerStore,
    private readonly publishDraft: (draft: SelectionBrushDraft | undefined) => void,
    private readonly timers: ControllerTimers = browserTimers,
  ) {}

  // ---- observation

  getState(): ControllerState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(patch: Partial<ControllerState>): void {
    const next = { ...this.state, ...patch };
    if (
      next.shapeColorChannel === this.state.shapeColorChannel &&
      next.popover === this.state.popover &&
      next.colorOpen === this.state.colorOpen &&
      next.preview === this.state.preview
    )
      return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  get currentSelection(): ActiveSelection | undefined {
    return this.selection;
  }

  /** Follows the canvas's selection; a new one commits the pending wheel patch and drops the preview. */
  setSelection(selection: ActiveSelection | undefined): void {
    const next = takenSelection(selection);
    const before = this.selection ? selectionKey(this.selection) : undefined;
    const after = next ? selectionKey(next) : undefined;
    this.selection = next;
    if (before === after) return;
    this.flushWheelPatch();
    this.dropPreview();
  }

  display(): Display {
    return displayOf(
      this.store.tools(),
      this.state.shapeColorChannel,
      this.selection,
      this.state.preview,
    );
  }

  availability(): Availability {
    return availabilityOf(this.store.tools(), this.selection);
  }

  // ---- popovers

  setShapeColorChannel(channel: ShapeChannel): void {
    this.update({ shapeColorChannel: channel });
  }

  setPopover(popover: string | null): void {
    this.update({ popover });
  }

  togglePopover(name: string): void {
    this.update({ colorOpen: false, popover: this.state.popover === name ? null : name });
  }

  openColor(open = true): void {
    this.update({ colorOpen: open });
  }

  closeAllPopovers(): void {
    this.flushWheelPatch();
    this.update({ popover: null, colorOpen: false });
    this.dropPreview();
  }

  get anyPopoverOpen(): boolean {
    return this.state.popover !== null || this.state.colorOpen;
  }

  // ---- edits

  private applyToTool(patch: BrushPatch): void {
    const tools = this.store.tools();
    const { size, opacity, smoothing, color } = patch;
    if (tools.activeTool === "shape") {
      const fill = effectiveChannel(tools.shapeConfig, this.state.shapeColorChannel) === "fill";
      const shape: Partial<ShapeConfig> = {
        ...(size !== undefined ? { strokeWidth: size } : {}),
        ...(opacity !== undefined ? { opacity } : {}),
        ...(color !== undefined ? (fill ? { fillColor: color } : { color }) : {}),
      };
      if (Object.keys(shape).length > 0) this.store.setShapeConfig(shape);
      return;
    }
    if (tools.activeTool === "laser") {
      const laser: Partial<LaserConfig> = {
        ...(size !== undefined ? { size } : {}),
        ...(color !== undefined ? { color } : {}),
      };
      if (Object.keys(laser).length > 0) this.store.setLaserConfig(laser);
      return;
    }
    if (tools.clipMode || tools.activeTool !== tools.activeBrushPreset.kind) return;
    if (size !== undefined) this.store.setActiveSize(size);
    if (tools.activeTool === "eraser") return;
    if (opacity !== undefined) this.store.setActiveOpacity(opacity);
    if (smoothing !== undefined) this.store.setActiveSmoothing(smoothing);
    if (color !== undefined) this.store.setActiveColor(color);
  }

  private publishPreview(preview: BrushPatch): void {
    this.update({ preview });
    const target = this.selection?.targetId;
    const empty = Object.keys(preview).length === 0;
    this.publishDraft(target && !empty ? { targetId: target, patch: preview } : undefined);
  }

  private dropPreview(): void {
    if (this.state.preview === EMPTY) return;
    this.update({ preview: EMPTY });
    this.publishDraft(undefined);
  }

  private previewOnSelection(patch: Record<string, unknown>): void {
    if (!this.selection) return;
    const next: Record<string, unknown> = { ...this.state.preview };
    for (const [key, value] of Object.entries(patch)) {
      if (value === null || value === undefined) delete next[key];
      else next[key] = value;
    }
    this.publishPreview(next as BrushPatch);
  }

  private readonly flushBound = () => this.flushWheelPatch();

  private commitTo(selection: ActiveSelection, patch: BrushPatch): void {
    flushWheelCommit(this.flushBound);
    this.dropPreview();
    const clean = withoutEmpty(patch);
    if (Object.keys(clean).length > 0)
      this.store.updateSelectedStrokesBrush(selection.targetId, selection.strokeIds, clean);
  }

  private apply(patch: BrushPatch): void {
    if (this.selection) this.commitTo(this.selection, patch);
    else this.applyToTool(patch);
  }

  applyColor = (color: string) => this.apply({ color });
  applySize = (size: number) => this.apply({ size });
  applyOpacity = (opacity: number) => this.apply({ opacity });
  applySmoothing = (smoothing: number) => this.apply({ smoothing });
  previewColor = (color: string | null) => this.previewOnSelection({ color });
  previewSize = (size: number | null) => this.previewOnSelection({ size });
  previewOpacity = (opacity: number | null) => this.previewOnSelection({ opacity });
  previewSmoothing = (smoothing: number | null) => this.previewOnSelection({ smoothing });

  applyKind(kind: BrushPreset["kind"]): void {
    if (this.selection) this.commitTo(this.selection, { kind });
  }

  /** A slot's whole preset onto the selection; false without one or for an eraser. */
  applySlotPreset(preset: BrushPreset): boolean {
    if (!this.selection || preset.kind === "eraser") return false;
    const { id, name, kind, color, size, opacity, smoothing, pressureGamma, engineeringSubMode } =
      preset;
    this.commitTo(this.selection, {
      id,
      name,
      kind,
      color,
      size,
      opacity,
      smoothing,
      ...(pressureGamma !== undefined ? { pressureGamma } : {}),
      ...(engineeringSubMode !== undefined ? { engineeringSubMode } : {}),
    });
    return true;
  }

  /** A slider drag: a preview on a selection, at once on the tool. */
  scrub(attribute: Attribute, value: number): void {
    if (this.selection) this.previewOnSelection({ [attribute]: value });
    else this.applyToTool({ [attribute]: value });
  }

  /** The end of a slider drag; null withdraws the preview. */
  commitScrub(attribute: Attribute, value: number | null): void {
    if (this.selection) {
      if (value === null) this.previewOnSelection({ [attribute]: null });
      else this.commitTo(this.selection, { [attribute]: value });
    } else if (value !== null) this.applyToTool({ [attribute]: value });
  }

  // ---- wheel patches

  queueWheelPatch(patch: BrushPatch): void {
    const selection = this.selection;
    if (!selection) {
      this.applyToTool(patch);
      return;
    }
    const key = selectionKey(selection);
    if (this.pending && this.pending.key !== key) this.flushWheelPatch();
    const empty = Object.keys(patch).length === 0;
    if (!this.pending && empty) return;
    registerWheelCommit(this.flushBound);
    if (this.pending) this.timers.clearTimeout(this.pending.timer);
    const timer = this.timers.setTimeout(this.flushBound, WHEEL_PATCH_MS);
    if (this.pending) {
      this.pending.patch = { ...this.pending.patch, ...patch };
      this.pending.timer = timer;
    } else this.pending = { selection, key, patch: { ...patch }, timer };
    if (!empty) this.previewOnSelection(patch);
  }

  flushWheelPatch(): void {
    clearWheelCommit(this.flushBound);
    const pending = this.pending;
    if (!pending) return;
    this.pending = undefined;
    this.timers.clearTimeout(pending.timer);
    this.commitTo(pending.selection, pending.patch);
  }

  get hasPendingWheelPatch(): boolean {
    return this.pending !== undefined;
  }

  /** The values a wheel step starts from. */
  readWheelBrush(): EffectiveBrush {
    const tools = this.store.tools();
    const selection = this.selection;
    if (!selection) return toolBrush(tools, this.state.shapeColorChannel);
    flushWheelCommit(this.flushBound);
    const preview = this.state.preview;
    const fresh = (s: Stroke) => this.store.storedStroke(selection.targetId, s.id) ?? s;
    const first = fresh(selection.strokes[0]!);
    const brush = effectiveStrokeBrush(first, preview);
    const ink = selection.strokes.find((s) => !s.shape);
    if (first.shape && ink) {
      return { ...brush, smoothing: preview.smoothing ?? fresh(ink).brush.smoothing };
    }
    return brush;
  }

  // ---- window input

  /** A pointer down anywhere: commits a pending wheel patch; outside the pen UI it closes popovers. */
  windowPointerDown(insidePenUi: boolean): void {
    if (this.selection) this.flushWheelPatch();
    if (!insidePenUi && this.anyPopoverOpen) this.closeAllPopovers();
  }

  /** True when the key closed something. */
  windowKeyDown(key: KeyInfo): boolean {
    const k = key.key.toLowerCase();
    if ((key.ctrlKey || key.metaKey) && (k === "z" || k === "y")) {
      this.flushWheelPatch();
      return false;
    }
    if (key.key !== "Escape") return false;
    this.flushWheelPatch();
    if (key.isComposing || key.insideExcluded || this.eyedropperOpen || !this.anyPopoverOpen)
      return false;
    this.closeAllPopovers();
    return true;
  }

  dispose(): void {
    this.flushWheelPatch();
    this.dropPreview();
    this.listeners.clear();
  }
}
