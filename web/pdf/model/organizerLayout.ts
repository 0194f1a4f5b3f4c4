// The page organizer's grid: columns and row height from the panel width and
// the thumbnail size, the rows in view, how many thumbnails load at once, and
// which finished thumbnails are kept.
export const THUMB_MIN = 130;
export const THUMB_MAX = 480;
export const THUMB_DEFAULT = 220;
export const GRID_GAP = 12;
export const GRID_PADDING = 32;
export const KEPT_RESULTS = 84;
export const HIGH_QUALITY_FROM = 280;
export const IMPORT_CONFIRM_ABOVE = 300;

export interface GridLayout {
  readonly columns: number;
  readonly cellWidth: number;
  readonly rowHeight: number;
}

/** The page aspect the grid uses: clamped to 0.58..2, 0.72 when unknown. */
export function gridAspect(size: { width: number; height: number } | null | undefined): number {
  if (!size || !(size.width > 0) || !(size.height > 0)) return 0.72;
  return Math.min(2, Math.max(0.58, size.width / size.height));
}

export function gridLayout(panelWidth: number, thumbSize: number, aspect: number): GridLayout {
  const inner = Math.max(13, panelWidth - GRID_PADDING);
  const columns = Math.max(1, Math.floor((inner + GRID_GAP) / (thumbSize + GRID_GAP)));
  const cellWidth = (inner - (columns - 1) * GRID_GAP) / columns;
  return { columns, cellWidth, rowHeight: Math.round((cellWidth - GRID_GAP) / aspect) + 48 };
}

export const clampThumbSize = (size: number) =>
  Number.isFinite(size) ? Math.min(THUMB_MAX, Math.max(THUMB_MIN, size)) : THUMB_DEFAULT;

/** min(3, the setting rounded down; 3 when 0 or missing), at least 1. */
export function thumbnailConcurrency(setting: unknown): number {
  const n = typeof setting === "number" && Number.isFinite(setting) ? Math.floor(setting) : 0;
  return Math.max(1, Math.min(3, n === 0 ? 3 : n));
}

/** The rows to mount: those in view with one row of overscan on each side. */
export function rowsInView(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  rowCount: number,
): { from: number; to: number } {
  if (rowCount === 0 || rowHeight <= 0) return { from: 0, to: -1 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.floor((Math.max(0, scrollTop) + Math.max(0, viewportHeight)) / rowHeight);
  return { from: Math.max(0, first - 1), to: Math.min(rowCount - 1, last + 1) };
}

/**
 * The wanted pages in load order: the visible cells, then the row below,
 * then the row above.
 */
export function wantedOrder<T>(
  items: readonly T[],
  columns: number,
  visibleFrom: number,
  visibleTo: number,
): T[] {
  const row = (r: number) => items.slice(r * columns, (r + 1) * columns);
  const out: T[] = [];
  for (let r = visibleFrom; r <= visibleTo; r++) out.push(...row(r));
  out.push(...row(visibleTo + 1));
  if (visibleFrom > 0) out.push(...row(visibleFrom - 1));
  return out;
}

/** Drops the oldest results that are not wanted while more than 84 are kept (insertion order). */
export function trimResults<K, V>(results: Map<K, V>, wanted: ReadonlySet<K>): void {
  for (const key of [...results.keys()]) {
    if (results.size <= KEPT_RESULTS) return;
    if (!wanted.has(key)) results.delete(key);
  }
}
