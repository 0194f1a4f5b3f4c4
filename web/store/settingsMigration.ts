// Brings a stored settings record of any older version up to version 11.
import { normalizeLayers } from "../core/layers";
import { DEFAULT_PAPER } from "../core/paper";
import type { BrushKind, BrushPreset } from "../core/brushPreset";
import {
  DEFAULT_BRUSH_PRESETS,
  DEFAULT_GEL_PRESET,
  defaultBrushSlots,
} from "../pen-tools/model/presets";
import { toolWheelFromState, type ToolWheelSlot } from "../pen-tools/model/toolWheel";
import { isFiniteNumber, isRecord, type UnknownRecord } from "../core/guards";
import {
  defaultSettings,
  normaliseLoadedSettings,
  type AppSettings,
  DEFAULT_RECENT_COLORS,
  DEFAULT_STYLUS_SETTINGS,
  DEFAULT_THEME_SETTINGS,
  DEFAULT_WORKSPACE_SETTINGS,
  normaliseUiScale,
  SETTINGS_VERSION,
} from "./appSettings";

type Draft = Record<string, unknown>;

const FORMER_DEFAULT_PAPER = { pattern: "dot", tone: "white", spacing: 24, opacity: 0.35 };

/** Smoothing values that older versions shipped as defaults, per kind. */
const FORMER_SMOOTHING: Partial<Record<BrushKind, readonly number[]>> = {
  gel: [0.4, 0.35],
  fountain: [0.45, 0.4, 0.35],
  pencil: [0.25, 0.35],
  highlighter: [0.5],
  engineering: [0.4],
};
const FORMER_STYLUS_SMOOTHING = 0.4;

const asRecord = (value: unknown): UnknownRecord => (isRecord(value) ? value : {});

function isFormerDefaultPaper(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const sameCore = (
    Object.keys(FORMER_DEFAULT_PAPER) as (keyof typeof FORMER_DEFAULT_PAPER)[]
  ).every((key) => value[key] === FORMER_DEFAULT_PAPER[key]);
  return sameCore && value.customBgColor === undefined && value.customLineColor === undefined;
}

function mapPresets(value: unknown, change: (preset: UnknownRecord) => UnknownRecord): unknown {
  return Array.isArray(value) ? value.map((p) => (isRecord(p) ? change(p) : p)) : value;
}

function mapSlotPresets(value: unknown, change: (preset: UnknownRecord) => UnknownRecord): unknown {
  return Array.isArray(value)
    ? value.map((slot) =>
        isRecord(slot) && isRecord(slot.preset) ? { ...slot, preset: change(slot.preset) } : slot,
      )
    : value;
}

const markPartialEraser = (preset: UnknownRecord): UnknownRecord =>
  preset.kind === "eraser" ? { ...preset, eraserMode: "partial" } : preset;

function currentSmoothing(preset: UnknownRecord): UnknownRecord {
  const kind = preset.kind as BrushKind;
  const former = FORMER_SMOOTHING[kind];
  const current = DEFAULT_BRUSH_PRESETS.find((p) => p.kind === kind);
  if (!former || !current || !former.includes(preset.smoothing as number)) return preset;
  return { ...preset, smoothing: current.smoothing };
}

function isUsablePreset(value: unknown): value is BrushPreset {
  return isRecord(value) && typeof value.id === "string" && typeof value.kind === "string";
}

/**
 * The stored record at version 11, or undefined when nothing was stored.
 * Each step works on the result of the steps before it.
 */
export function migrateSettings(stored: unknown): UnknownRecord | undefined {
  if (!isRecord(stored)) return undefined;
  let r: Draft = { ...stored };
  if (r.scratchpadScope === "document") r.scratchpadScope = "page";
  const v = isFiniteNumber(stored.settingsVersion) ? stored.settingsVersion : 1;
  if (v >= SETTINGS_VERSION) return stored.scratchpadScope === "document" ? r : stored;
  r.settingsVersion = SETTINGS_VERSION;

  if (v < 2) {
    r.stylusSettings = {
      ...DEFAULT_STYLUS_SETTINGS,
      ...asRecord(r.stylusSettings),
      sideButton1: DEFAULT_STYLUS_SETTINGS.sideButton1,
      sideButton2: DEFAULT_STYLUS_SETTINGS.sideButton2,
    };
    r.brushSlots = mapPresets(r.brushSlots, markPartialEraser);
    if (isRecord(r.activeBrushPreset)) r.activeBrushPreset = markPartialEraser(r.activeBrushPreset);
  }
  if (v < 3 && r.pdfMarginPx === 120) r.pdfMarginPx = 0;
  if (v < 4) r.scratchpadPaper = { ...DEFAULT_PAPER, ...asRecord(r.boardPaper) };
  if (v < 5) {
    r.penBoxStyle = "wheel";
    if (!Array.isArray(r.recentColors)) r.recentColors = DEFAULT_RECENT_COLORS;
  }
  if (v < 6) {
    if (isFormerDefaultPaper(r.boardPaper)) r.boardPaper = DEFAULT_PAPER;
    if (isFormerDefaultPaper(r.scratchpadPaper)) r.scratchpadPaper = DEFAULT_PAPER;
  }
  if (v < 7) {
    r.brushSlots = mapPresets(r.brushSlots, currentSmoothing);
    // Copies inside the wheel too, or the wheel rebuild below would bring the old value back.
    r.wheelSlots = mapSlotPresets(r.wheelSlots, currentSmoothing);
    if (isRecord(r.activeBrushPreset)) r.activeBrushPreset = currentSmoothing(r.activeBrushPreset);
    const stylus = asRecord(r.stylusSettings);
    if (stylus.smoothing === FORMER_STYLUS_SMOOTHING) {
      r.stylusSettings = { ...stylus, smoothing: DEFAULT_STYLUS_SETTINGS.smoothing };
    }
  }
  if (v < 8) {
    const theme = asRecord(r.themeSettings);
    const scale = theme.uiScale;
    r.themeSettings = {
      ...DEFAULT_THEME_SETTINGS,
      ...theme,
      uiScale: scale === undefined || scale === 1 ? 110 : normaliseUiScale(scale),
    };
  }
  if (v < 9) r = { ...r, ...rebuiltWheel(r) };
  if (v < 10) {
    r.workspaceSettings = {
      ...DEFAULT_WORKSPACE_SETTINGS,
      ...asRecord(r.workspaceSettings),
      wheelZoomSensitivity:
        stored.wheelZoomSensitivity ?? DEFAULT_WORKSPACE_SETTINGS.wheelZoomSensitivity,
      copyWithPaperBackground:
        stored.copyWithPaperBackground ?? DEFAULT_WORKSPACE_SETTINGS.copyWithPaperBackground,
    };
  }
  if (v < 11 && typeof r.magneticSnapEnabled !== "boolean") r.magneticSnapEnabled = true;
  r.layers = normalizeLayers(r.layers);
  r.layerMode = r.layerMode === "manual" ? "manual" : "auto";
  return r;
}

/** The wheel fields rebuilt from the record so far, over the defaults. */
function rebuiltWheel(r: Draft): Draft {
  const activeTool = typeof r.activeTool === "string" ? r.activeTool : "gel";
  const activeBrushPreset = isUsablePreset(r.activeBrushPreset)
    ? r.activeBrushPreset
    : { ...DEFAULT_GEL_PRESET };
  const brushSlots = Array.isArray(r.brushSlots)
    ? (r.brushSlots as BrushPreset[])
    : defaultBrushSlots();
  const wheel = toolWheelFromState({
    activeTool,
    activeBrushPreset,
    brushSlots,
    wheelSlots: Array.isArray(r.wheelSlots) ? (r.wheelSlots as ToolWheelSlot[]) : [],
    // Without a stored index the repair picks the first slot that matches exactly.
    activeWheelSlotIndex: isFiniteNumber(r.activeWheelSlotIndex)
      ? r.activeWheelSlotIndex
      : Number.NaN,
  });
  return {
    activeTool: wheel.activeTool,
    activeBrushPreset:
      wheel.brushSlots.find((p) => p.id === wheel.activeBrushId) ?? activeBrushPreset,
    activeWheelSlotIndex: wheel.activeWheelSlotIndex,
    brushSlots: wheel.brushSlots,
    wheelSlots: wheel.wheelSlots,
  };
}

/** The settings the store starts with: defaults under the migrated stored record. */
export function loadSettings(stored: unknown): AppSettings {
  const migrated = migrateSettings(stored) ?? {};
  const defaults = defaultSettings();
  // Nested groups take their defaults field by field, so a partly stored group loses nothing.
  return normaliseLoadedSettings({
    ...defaults,
    ...migrated,
    stylusSettings: { ...defaults.stylusSettings, ...asRecord(migrated.stylusSettings) },
    workspaceSettings: { ...defaults.workspaceSettings, ...asRecord(migrated.workspaceSettings) },
    layers: normalizeLayers(migrated.layers),
  } as AppSettings);
}

/**
 * What a flush stores: version 11 under the migrated stored record under the
 * changed fields. Fields never changed stay absent and take their defaults.
 */
export function settingsRecordToWrite(
  stored: unknown,
  changed: Partial<AppSettings>,
): UnknownRecord {
  return { settingsVersion: SETTINGS_VERSION, ...migrateSettings(stored), ...changed };
}
