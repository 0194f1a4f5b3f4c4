// Coarse layout names of a configuration and their dock presets, and the
// remembered split ratios per layout.
import { isFiniteNumber, isRecord } from "../../core/guards";
import { keepIfEqual } from "./jsonEqual";
import type { DockPreset, LayoutRatios, WorkspaceLayout } from "./types";

export const DEFAULT_RATIOS: LayoutRatios = {
  "split-2": [0.54, 0.46],
  "split-3-t": { leftWidth: 0.48, leftTopHeight: 0.5 },
  "split-3-col": [0.34, 0.33, 0.33],
};

const RATIO_SUM_TOLERANCE = 1e-9;

const PRESET_OF_LAYOUT: Readonly<Record<string, DockPreset>> = {
  "split-2": "split-2",
  "split-horizontal": "split-2",
  "split-vertical": "split-2",
  "split-3-t": "t-3",
  "t-3": "t-3",
  triple: "t-3",
  "split-3-col": "cols-3",
  "cols-3": "cols-3",
  "grid-2x2": "grid-2x2",
  quad: "grid-2x2",
};

export function layoutToPreset(layout: unknown): DockPreset {
  return (
    (typeof layout === "string" && Object.hasOwn(PRESET_OF_LAYOUT, layout)
      ? PRESET_OF_LAYOUT[layout]
      : undefined) ?? "single"
  );
}

export function presetToLayout(preset: DockPreset): WorkspaceLayout {
  switch (preset) {
    case "t-3":
      return "split-3-t";
    case "cols-3":
    case "grid-2x2":
      return "split-3-col";
    default:
      return preset;
  }
}

export function paneCountOfLayout(layout: WorkspaceLayout): number {
  return layout === "single" ? 1 : layout === "split-2" ? 2 : 3;
}

/** Groups of each preset's tree. */
export const PRESET_GROUP_COUNT: Readonly<Record<DockPreset, number>> = {
  single: 1,
  "split-2": 2,
  "t-3": 3,
  "cols-3": 3,
  "grid-2x2": 4,
};

function fractions(value: unknown, fallback: readonly number[]): readonly number[] {
  if (!Array.isArray(value) || value.length !== fallback.length) return fallback;
  if (!value.every((v) => isFiniteNumber(v) && v > 0)) return fallback;
  const sum = (value as number[]).reduce((a, b) => a + b, 0);
  if (!Number.isFinite(sum)) return fallback;
  if (Math.abs(sum - 1) < RATIO_SUM_TOLERANCE) return value as number[];
  return (value as number[]).map((v) => v / sum);
}

const isOpenFraction = (v: unknown): v is number => isFiniteNumber(v) && v > 0 && v < 1;

export function normaliseLayoutRatios(ratios: unknown): LayoutRatios {
  const r = isRecord(ratios) ? ratios : {};
  const t = isRecord(r["split-3-t"]) ? r["split-3-t"] : {};
  const next: LayoutRatios = {
    "split-2": fractions(r["split-2"], DEFAULT_RATIOS["split-2"]),
    "split-3-t": {
      leftWidth: isOpenFraction(t.leftWidth) ? t.leftWidth : DEFAULT_RATIOS["split-3-t"].leftWidth,
      leftTopHeight: isOpenFraction(t.leftTopHeight)
        ? t.leftTopHeight
        : DEFAULT_RATIOS["split-3-t"].leftTopHeight,
    },
    "split-3-col": fractions(r["split-3-col"], DEFAULT_RATIOS["split-3-col"]),
  };
  return isRecord(ratios) ? keepIfEqual(ratios as unknown as LayoutRatios, next) : next;
}
