// Page frames: the size a PDF page takes on a canvas, grids of placed pages,
// page lists typed by the user, and the one page drag under way.
import type { PageFrame } from "../../core/boardContent";
import type { Point } from "../../core/stroke";
import { DEFAULT_PAGE_HEIGHT, DEFAULT_PAGE_WIDTH } from "../../core/boardContent";
import { PAGE_FRAME_DRAG_TYPE } from "./canvasDrops";

export interface FrameSize {
  readonly page: number;
  readonly w: number;
  readonly h: number;
}

const LONG_SIDE = 792;
export const FRAME_GAP = 24;
/** A page selection above this asks before it is imported. */
export const LARGE_PAGE_SELECTION = 300;

export function frameSizeForPage(page: number, width?: number, height?: number): FrameSize {
  const ok = (v: number | undefined): v is number => v !== undefined && Number.isFinite(v) && v > 0;
  if (!ok(width) || !ok(height)) return { page, w: DEFAULT_PAGE_WIDTH, h: DEFAULT_PAGE_HEIGHT };
  return width >= height
    ? { page, w: LONG_SIDE, h: (height / width) * LONG_SIDE }
    : { page, w: (width / height) * LONG_SIDE, h: LONG_SIDE };
}

interface MeasurablePdf {
  getPage(n: number): Promise<{
    getViewport(o: { scale: number }): { width: number; height: number };
    cleanup?(): void;
  }>;
}

export async function measurePage(
  pdf: MeasurablePdf | null,
  page: number,
  known?: { width: number; height: number },
): Promise<FrameSize> {
  if (known) return frameSizeForPage(page, known.width, known.height);
  if (!pdf) return frameSizeForPage(page);
  const handle = await pdf.getPage(page);
  try {
    const v = handle.getViewport({ scale: 1 });
    return frameSizeForPage(page, v.width, v.height);
  } finally {
    handle.cleanup?.();
  }
}

/** Top-left corners of the cells of a grid of `pages`, centred on `centre`. */
export function gridLayout(
  pages: readonly number[],
  centre: Point,
  cellW: number,
  cellH: number,
  gap: number,
): { page: number; x: number; y: number }[] {
  const n = pages.length;
  if (n === 0) return [];
  const columns = Math.ceil(Math.sqrt(n));
  const rows = Math.ceil(n / columns);
  const width = columns * cellW + (columns - 1) * gap;
  const height = rows * cellH + (rows - 1) * gap;
  const left = centre.x - width / 2;
  const top = centre.y - height / 2;
  return [...pages]
    .sort((a, b) => a - b)
    .map((page, i) => ({
      page,
      x: left + (i % columns) * (cellW + gap),
      y: top + Math.floor(i / columns) * (cellH + gap),
    }));
}

/** Frames centred in grid cells as large as the largest page, the whole set centred. */
export function layoutFrames(
  sizes: readonly FrameSize[],
  centre: Point,
  gap = FRAME_GAP,
): (FrameSize & { x: number; y: number })[] {
  if (sizes.length === 0) return [];
  const cellW = Math.max(...sizes.map((s) => s.w));
  const cellH = Math.max(...sizes.map((s) => s.h));
  const bySize = new Map(sizes.map((s) => [s.page, s]));
  const cells = gridLayout(
    sizes.map((s) => s.page),
    centre,
    cellW,
    cellH,
    gap,
  );
  const placed = cells.map((c) => {
    const s = bySize.get(c.page)!;
    return { ...s, x: c.x + (cellW - s.w) / 2, y: c.y + (cellH - s.h) / 2 };
  });
  const minX = Math.min(...placed.map((f) => f.x));
  const minY = Math.min(...placed.map((f) => f.y));
  const maxX = Math.max(...placed.map((f) => f.x + f.w));
  const maxY = Math.max(...placed.map((f) => f.y + f.h));
  const dx = centre.x - (minX + maxX) / 2;
  const dy = centre.y - (minY + maxY) / 2;
  return placed.map((f) => ({ ...f, x: f.x + dx, y: f.y + dy }));
}

export type FramePlacement = { readonly centre: Point } | { readonly dropPoint: Point };

/** The frame records for `sizes`, above everything on the surface. */
export function pageFrameRecords(input: {
  readonly targetId: string;
  readonly docId: string;
  readonly sizes: readonly FrameSize[];
  readonly placement: FramePlacement;
  readonly existing: readonly Pick<PageFrame, "z">[];
  readonly newId: () => string;
  readonly now: number;
}): PageFrame[] {
  const { placement } = input;
  const placed =
    "centre" in placement
      ? layoutFrames(input.sizes, placement.centre)
      : input.sizes.map((s) => ({ ...s, x: placement.dropPoint.x, y: placement.dropPoint.y }));
  const top = input.existing.reduce((z, f) => Math.max(z, f.z), -1);
  return placed.map((f, i) => ({
    id: input.newId(),
    targetId: input.targetId,
    docId: input.docId,
    page: f.page,
    x: f.x,
    y: f.y,
    w: f.w,
    h: f.h,
    z: top + 1 + i,
    createdAt: input.now,
  }));
}

/**
 * The pages named by "1-3, 5" within 1..pageCount, sorted; each range is
 * intersected with the document, so one wholly outside adds nothing.
 */
export function parsePageRanges(text: string, pageCount: number): number[] {
  if (!Number.isSafeInteger(pageCount) || pageCount < 1) return [];
  const pages = new Set<number>();
  for (const item of text.split(",")) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(item);
    if (!m) continue;
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a > b) continue;
    for (let p = Math.max(1, a); p <= Math.min(pageCount, b); p++) pages.add(p);
  }
  return [...pages].sort((x, y) => x - y);
}

export function unionPages(a: readonly number[], b: readonly number[]): number[] {
  return [...new Set([...a, ...b])].sort((x, y) => x - y);
}

export function formatPageRanges(pages: readonly number[]): string {
  const runs: string[] = [];
  for (let i = 0; i < pages.length;) {
    let j = i;
    while (j + 1 < pages.length && pages[j + 1] === pages[j]! + 1) j++;
    runs.push(j > i ? `${pages[i]}-${pages[j]}` : `${pages[i]}`);
    i = j + 1;
  }
  return runs.join(",");
}

export interface PendingPageDrag {
  readonly token: string;
  readonly workspaceId: string;
  readonly docId: string;
  readonly measure: () => Promise<FrameSize>;
}

let pendingDrag: PendingPageDrag | undefined;

interface DragData {
  setData(type: string, value: string): void;
  getData(type: string): string;
  effectAllowed: string;
}

export function beginPageDrag(
  data: DragData,
  workspaceId: string,
  docId: string,
  measure: PendingPageDrag["measure"],
  token: string = crypto.randomUUID(),
): void {
  data.setData(PAGE_FRAME_DRAG_TYPE, token);
  data.effectAllowed = "copy";
  pendingDrag = { token, workspaceId, docId, measure };
}

export function endPageDrag(): void {
  pendingDrag = undefined;
}

/** The pending drag when it came from this workspace and carries its token. */
export function takePageDrag(data: Pick<DragData, "getData">, workspaceId: string) {
  const drag = pendingDrag;
  if (!drag || drag.workspaceId !== workspaceId) return undefined;
  if (data.getData(PAGE_FRAME_DRAG_TYPE) !== drag.token) return undefined;
  pendingDrag = undefined;
  return drag;
}
