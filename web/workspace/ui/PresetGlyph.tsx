// A 16 × 13 outline drawing of a layout preset's panes.
import type { DockPreset } from "../model/types";

const PANES: Readonly<Record<DockPreset, readonly (readonly [number, number, number, number])[]>> =
  {
    single: [[1, 1, 14, 11]],
    "split-2": [
      [1, 1, 6.5, 11],
      [8.5, 1, 6.5, 11],
    ],
    "t-3": [
      [1, 1, 6.5, 5],
      [1, 7, 6.5, 5],
      [8.5, 1, 6.5, 11],
    ],
    "cols-3": [
      [1, 1, 4, 11],
      [6, 1, 4, 11],
      [11, 1, 4, 11],
    ],
    "grid-2x2": [
      [1, 1, 6.5, 5],
      [1, 7, 6.5, 5],
      [8.5, 1, 6.5, 5],
      [8.5, 7, 6.5, 5],
    ],
  };

export function PresetGlyph({ preset }: { preset: DockPreset }) {
  return (
    <svg width={16} height={13} viewBox="0 0 16 13" aria-hidden="true" className="ws-preset-glyph">
      {PANES[preset].map(([x, y, w, h], i) => (
        <rect key={i} x={x} y={y} width={w} height={h} rx={1} fill="none" stroke="currentColor" />
      ))}
    </svg>
  );
}
