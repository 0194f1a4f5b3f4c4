// The user's settings record: its fields, defaults and load normalisers.
// The account token is read and written only through the accessors at the
// end of this file, which also strip it from anything that leaves the store.
import { DEFAULT_PAPER, type Paper } from "../core/paper";
import { DEFAULT_LAYERS, type Layer, type LayerMode } from "../core/layers";
import type { BrushPreset } from "../core/brushPreset";
import { DEFAULT_GEL_PRESET, defaultBrushSlots } from "../pen-tools/model/presets";
import { DEFAULT_WHEEL_SLOTS, type ToolWheelSlot } from "../pen-tools/model/toolWheel";
import { isFiniteNumber, isRecord } from "../core/guards";

export const SETTINGS_VERSION = 11;
export const SETTINGS_KV_KEY = "settings";

export interface StylusSettings {
  readonly pressureGamma: number;
  readonly smoothing: number;
  readonly palmRejection: boolean;
  readonly allowMouseAndTouchDraw: boolean;
  readonly sideButton1: string;
  readonly sideButton2: string;
  readonly tailEraser: string;
  readonly holdToSnapEnabled: boolean;
  readonly holdToSnapDelayMs: number;
}

export interface ThemeSettings {
  readonly mode: string;
  readonly accentColor: string;
  /** 100, 110 or 120. */
  readonly uiScale: number;
}

export type MathAutoMode = "silent-suggest" | "off" | "always";

export interface AccountProfile {
  readonly [key: string]: unknown;
}

export interface WorkspaceSettings {
  readonly defaultSyncMode: string;
  readonly startupBehavior: string;
  readonly onDemandCacheMaxBytes: number;
  readonly onDemandCacheTtlDays: number;
  readonly handedness: string;
  readonly thumbnailConcurrency: number;
  readonly syncEnabled: boolean;
  readonly wheelZoomSensitivity: string;
  readonly copyWithPaperBackground: boolean;
  readonly minimizeToTray: boolean;
  readonly serverUrl: string;
  /** Secret: use readAuthToken / withAuthToken, never the field. */
  readonly authToken: string;
  readonly snapshotInterval: number;
  readonly ocrProvider: string;
  readonly mathAutoEval: boolean;
  readonly mathAutoMode: string;
  readonly mathResultFormat: string;
  readonly autoLearnHandwriting: boolean;
  readonly accountId?: string;
  readonly accountProfile?: AccountProfile;
}

export interface WheelPosition {
  readonly x: number;
  readonly y: number;
}

export interface AppSettings {
  readonly settingsVersion: number;
  readonly workspaceSidebarOpen: boolean;
  readonly workspaceSidebarWidth: number;
  readonly workspaceMode: string;
  readonly zenMode: boolean;
  readonly activeTool: string;
  readonly activeBrushPreset: BrushPreset;
  readonly brushSlots: readonly BrushPreset[];
  readonly wheelSlots: readonly ToolWheelSlot[];
  readonly activeWheelSlotIndex: number;
  readonly boardPaper: Paper;
  readonly scratchpadPaper: Paper;
  readonly syncScratchpadPaper: boolean;
  readonly pdfMarginPx: number;
  readonly scratchpadOpen: boolean;
  readonly scratchpadScope: "page";
  readonly selectionLockStrokeWidth: boolean;
  readonly selectionColors: readonly string[];
  readonly magneticSnapEnabled: boolean;
  readonly layers: readonly Layer[];
  readonly layerMode: LayerMode;
  readonly activeLayerId?: string;
  readonly stylusSettings: StylusSettings;
  readonly themeSettings: ThemeSettings;
  readonly penBoxDock: string;
  readonly penBoxStyle: "wheel" | "capsule";
  readonly wheelPosition: WheelPosition | null;
  readonly recentColors: readonly string[];
  readonly workspaceSettings: WorkspaceSettings;
}

export const DEFAULT_STYLUS_SETTINGS: StylusSettings = {
  pressureGamma: 1,
  smoothing: 0.28,
  palmRejection: true,
  allowMouseAndTouchDraw: true,
  sideButton1: "lasso",
  sideButton2: "eraser",
  tailEraser: "eraser",
  holdToSnapEnabled: true,
  holdToSnapDelayMs: 400,
};

export const DEFAULT_THEME_SETTINGS: ThemeSettings = {
  mode: "light",
  accentColor: "#5A4FD8",
  uiScale: 110,
};

export const DEFAULT_WORKSPACE_SETTINGS: WorkspaceSettings = {
  defaultSyncMode: "cloud",
  startupBehavior: "restore_last",
  onDemandCacheMaxBytes: 2 * 1024 * 1024 * 1024,
  onDemandCacheTtlDays: 14,
  handedness: "right",
  thumbnailConcurrency: 3,
  syncEnabled: false,
  wheelZoomSensitivity: "normal",
  copyWithPaperBackground: true,
  minimizeToTray: true,
  serverUrl: "",
  authToken: "",
  snapshotInterval: 30,
  ocrProvider: "disabled",
  mathAutoEval: true,
  mathAutoMode: "silent-suggest",
  mathResultFormat: "exact",
  autoLearnHandwriting: true,
};

export const DEFAULT_SELECTION_COLORS: readonly string[] = ["#202124", "#A34239", "#3758CA"];
export const DEFAULT_RECENT_COLORS: readonly string[] = [
  "#202124",
  "#3758CA",
  "#C94A38",
  "#23775E",
  "#D97706",
  "#7C3AED",
];

export function defaultSettings(): AppSettings {
  return {
    settingsVersion: SETTINGS_VERSION,
    workspaceSidebarOpen: true,
    workspaceSidebarWidth: 244,
    workspaceMode: "board",
    zenMode: false,
    activeTool: "gel",
    activeBrushPreset: { ...DEFAULT_GEL_PRESET },
    brushSlots: defaultBrushSlots(),
    wheelSlots: DEFAULT_WHEEL_SLOTS,
    activeWheelSlotIndex: 0,
    boardPaper: DEFAULT_PAPER,
    scratchpadPaper: DEFAULT_PAPER,
    syncScratchpadPaper: false,
    pdfMarginPx: 0,
    scratchpadOpen: false,
    scratchpadScope: "page",
    selectionLockStrokeWidth: true,
    selectionColors: DEFAULT_SELECTION_COLORS,
    magneticSnapEnabled: true,
    layers: DEFAULT_LAYERS,
    layerMode: "auto",
    stylusSettings: DEFAULT_STYLUS_SETTINGS,
    themeSettings: DEFAULT_THEME_SETTINGS,
    penBoxDock: "bottom",
    penBoxStyle: "wheel",
    wheelPosition: null,
    recentColors: DEFAULT_RECENT_COLORS,
    workspaceSettings: DEFAULT_WORKSPACE_SETTINGS,
  };
}

export function effectiveMathAutoMode(
  settings: Pick<WorkspaceSettings, "mathAutoMode" | "mathAutoEval">,
): MathAutoMode {
  const mode = settings.mathAutoMode;
  if (mode === "silent-suggest" || mode === "off" || mode === "always") return mode;
  return settings.mathAutoEval === false ? "off" : "silent-suggest";
}

// ---- load normalisers ------------------------------------------------------------

export const SIDEBAR_MIN = 190;
export const SIDEBAR_MAX = 340;
const SIDEBAR_DEFAULT = 244;
const MAX_RECENT_COLORS = 6;

export function normaliseSidebarWidth(value: unknown): number {
  if (!isFiniteNumber(value)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(value)));
}

export function normaliseUiScale(value: unknown): number {
  if (value === 100 || value === 110 || value === 120) return value;
  if (!isFiniteNumber(value)) return 110;
  if (value <= 1.04) return 100;
  if (value >= 1.15) return 120;
  return 110;
}

const HEX_COLOR = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** "#RRGGBB" in upper case, or undefined for text that is not a colour. */
export function normaliseColor(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const match = HEX_COLOR.exec(value.trim());
  if (!match) return undefined;
  const digits = match[1]!;
  const six = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
  return `#${six.toUpperCase()}`;
}

export function normaliseRecentColors(value: unknown): readonly string[] {
  if (!Array.isArray(value)) return DEFAULT_RECENT_COLORS;
  const out: string[] = [];
  for (const entry of value) {
    const color = normaliseColor(entry);
    if (color && !out.includes(color)) out.push(color);
    if (out.length === MAX_RECENT_COLORS) break;
  }
  return out;
}

/** Puts a colour first in the recent list; the same list when nothing changes. */
export function addRecentColor(list: readonly string[], color: unknown): readonly string[] {
  const first = normaliseColor(color);
  if (!first) return list;
  const rest = list.map(normaliseColor).filter((c): c is string => !!c && c !== first);
  const next = [first, ...new Set(rest)].slice(0, MAX_RECENT_COLORS);
  return next.length === list.length && next.every((c, i) => c === list[i]) ? list : next;
}

export function normaliseSelectionColors(value: unknown): readonly string[] {
  return Array.isArray(value) && value.every((c) => typeof c === "string")
    ? [...(value as string[])]
    : DEFAULT_SELECTION_COLORS;
}

export function normaliseWheelPosition(value: unknown): WheelPosition | null {
  return isRecord(value) && isFiniteNumber(value.x) && isFiniteNumber(value.y)
    ? { x: value.x, y: value.y }
    : null;
}

export function normalisePenBoxStyle(value: unknown): "wheel" | "capsule" {
  return value === "capsule" ? "capsule" : "wheel";
}

/** Applies the load normalisers to a migrated settings record. */
export function normaliseLoadedSettings(settings: AppSettings): AppSettings {
  const raw = settings as unknown as Record<string, unknown>;
  return {
    ...settings,
    workspaceSidebarWidth: normaliseSidebarWidth(raw.workspaceSidebarWidth),
    workspaceSidebarOpen:
      typeof raw.workspaceSidebarOpen === "boolean" ? raw.workspaceSidebarOpen : true,
    recentColors: normaliseRecentColors(raw.recentColors),
    selectionColors: normaliseSelectionColors(raw.selectionColors),
    penBoxStyle: normalisePenBoxStyle(raw.penBoxStyle),
    wheelPosition: normaliseWheelPosition(raw.wheelPosition),
    themeSettings: {
      ...DEFAULT_THEME_SETTINGS,
      ...(isRecord(raw.themeSettings) ? raw.themeSettings : {}),
      uiScale: normaliseUiScale(isRecord(raw.themeSettings) ? raw.themeSettings.uiScale : 110),
    },
  };
}

// ---- the account token ------------------------------------------------------------

export function readAuthToken(settings: Pick<WorkspaceSettings, "authToken">): string {
  return typeof settings.authToken === "string" ? settings.authToken : "";
}

export function withAuthToken<T extends Pick<WorkspaceSettings, "authToken">>(
  settings: T,
  token: string,
): T {
  return readAuthToken(settings) === token ? settings : { ...settings, authToken: token };
}

/** The account that owns new records: the trimmed account id while signed in. */
export function accountKey(
  settings: Pick<WorkspaceSettings, "authToken" | "accountId">,
): string | undefined {
  const id = typeof settings.accountId === "string" ? settings.accountId.trim() : "";
  return readAuthToken(settings) && id ? id : undefined;
}

/**
 * The workspace settings without the token: the only form that may go into
 * diagnostics, exports, backups, logs or messages to other windows.
 */
export function withoutSecrets<T extends Partial<Pick<WorkspaceSettings, "authToken">>>(
  settings: T,
): Omit<T, "authToken"> {
  const { authToken: _secret, ...rest } = settings;
  return rest;
}

/** The whole settings record in the form that may leave the store. */
export function shareableSettings(settings: AppSettings): Omit<AppSettings, "workspaceSettings"> & {
  workspaceSettings: Omit<WorkspaceSettings, "authToken">;
} {
  return { ...settings, workspaceSettings: withoutSecrets(settings.workspaceSettings) };
}
