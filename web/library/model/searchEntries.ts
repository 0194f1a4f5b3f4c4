// The rows of the on-device search index and the builders that make them
// from canvas notes, transcribed stroke clusters and PDF page text.
import type { BBox } from "../../core/stroke";
import { documentIdOfTarget, pdfPageTarget } from "../../core/targetId";
import { strokeSetHash } from "../../db/normalise";

export type SearchSource = "pdf-text" | "markdown" | "handwriting";

/** One row of `ftsEntries`; `terms` is computed on every write and never returned by queries. */
export interface FtsEntry {
  readonly id: string;
  readonly docId: string;
  readonly targetId: string;
  readonly source: SearchSource;
  readonly text: string;
  readonly latex?: string;
  readonly clusterId?: string;
  readonly bbox: BBox;
  readonly updatedAt: number;
  readonly transcriptionSource?: string;
  /** Handwriting: the hash of the cluster's stroke ids the text was made for. */
  readonly strokeHash?: string;
}

export interface StoredFtsEntry extends FtsEntry {
  readonly terms: readonly string[];
}

export const PDF_TEXT_LIMIT = 16_000;

/**
 * Whether a candidate may replace the stored entry of its id. Between two
 * transcriptions of the same strokes from different recognisers only a cloud
 * one wins; a transcription of a changed stroke set always replaces the old.
 */
export function entrySupersedes(candidate: FtsEntry, stored: FtsEntry | undefined): boolean {
  if (!stored) return true;
  if (
    candidate.source === "handwriting" &&
    stored.source === "handwriting" &&
    candidate.transcriptionSource !== stored.transcriptionSource
  ) {
    if (candidate.strokeHash !== stored.strokeHash) return true;
    return candidate.transcriptionSource === "cloud-vlm";
  }
  return candidate.updatedAt >= stored.updatedAt;
}

// ---- notes ----------------------------------------------------------------------

export interface NoteInput {
  readonly id: string;
  readonly targetId: string;
  readonly content: string;
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly rotation?: number;
  readonly skew?: number;
  readonly updatedAt: number;
}

// Display maths between double dollars (shortest, across lines), else inline maths on one line.
const MATH = /\$\$([\s\S]*?)\$\$|\$([^$\n]*)\$/g;

export function noteLatex(content: string): string {
  const found: string[] = [];
  for (const match of content.matchAll(MATH)) found.push(match[1] ?? match[2] ?? "");
  return found.join("\n");
}

/** The world box of a note: its corners sheared, rotated and moved into place. */
export function noteBounds(note: NoteInput): BBox {
  const rotation = note.rotation ?? 0;
  const shear = Math.tan(note.skew ?? 0);
  const cos = Math.cos(rotation);
  const sin = Math.sin(rotation);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [px, py] of [
    [0, 0],
    [note.width, 0],
    [0, note.height],
    [note.width, note.height],
  ] as const) {
    const u = px + py * shear;
    const x = note.x + u * cos - py * sin;
    const y = note.y + u * sin + py * cos;
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { minX, minY, maxX, maxY };
}

export function noteSearchEntry(note: NoteInput): FtsEntry {
  return {
    id: `markdown:${note.id}`,
    docId: documentIdOfTarget(note.targetId),
    targetId: note.targetId,
    source: "markdown",
    text: note.content,
    latex: noteLatex(note.content),
    bbox: noteBounds(note),
    updatedAt: note.updatedAt,
  };
}

// ---- handwriting ------------------------------------------------------------------

export interface TranscriptionInput {
  readonly clusterId?: string;
  readonly text?: string | null;
  readonly latex?: string | null;
  readonly bbox?: BBox;
  readonly updatedAt?: number;
  readonly source?: string;
  readonly strokeCount?: number;
  readonly strokeHash?: string;
  readonly strokeIds?: readonly string[];
}

export interface StrokeInput {
  readonly id: string;
  readonly cluster_id?: string | null;
  readonly bbox?: BBox;
  readonly transcription?: TranscriptionInput;
}

export const handwritingEntryId = (targetId: string, clusterId: string) =>
  `handwriting:${JSON.stringify([targetId, clusterId])}`;

const blank = (text: string | null | undefined) => !text || text.trim() === "";

function unionOf(boxes: readonly (BBox | undefined)[]): BBox | undefined {
  let out: BBox | undefined;
  for (const b of boxes) {
    if (!b) continue;
    out = out
      ? {
          minX: Math.min(out.minX, b.minX),
          minY: Math.min(out.minY, b.minY),
          maxX: Math.max(out.maxX, b.maxX),
          maxY: Math.max(out.maxY, b.maxY),
        }
      : b;
  }
  return out;
}

/** At most one entry per transcribed cluster whose text still matches its strokes. */
export function handwritingSearchEntries(
  targetId: string,
  strokes: readonly StrokeInput[],
): FtsEntry[] {
  const clusters = new Map<string, StrokeInput[]>();
  for (const stroke of strokes) {
    if (!stroke.cluster_id) continue;
    const list = clusters.get(stroke.cluster_id);
    if (list) list.push(stroke);
    else clusters.set(stroke.cluster_id, [stroke]);
  }
  const shapes = new Map<string, { count: number; hash: string }>();
  const shapeOf = (clusterId: string) => {
    let shape = shapes.get(clusterId);
    if (!shape) {
      const ids = new Set(clusters.get(clusterId)!.map((s) => s.id));
      shape = { count: ids.size, hash: strokeSetHash(ids) };
      shapes.set(clusterId, shape);
    }
    return shape;
  };
  const docId = documentIdOfTarget(targetId);
  const kept = new Map<string, FtsEntry>();
  for (const stroke of strokes) {
    const t = stroke.transcription;
    const clusterId = stroke.cluster_id;
    if (!t || !clusterId || t.clusterId !== clusterId) continue;
    if (blank(t.text) && blank(t.latex)) continue;
    const shape = shapeOf(clusterId);
    if (typeof t.strokeCount === "number" && typeof t.strokeHash === "string") {
      if (t.strokeCount !== shape.count || t.strokeHash !== shape.hash) continue;
    } else if (Array.isArray(t.strokeIds)) {
      const members = new Set(clusters.get(clusterId)!.map((s) => s.id));
      if (t.strokeIds.some((id) => !members.has(id))) continue;
    }
    const bbox = t.bbox ?? unionOf(clusters.get(clusterId)!.map((s) => s.bbox));
    if (!bbox) continue;
    const entry: FtsEntry = {
      id: handwritingEntryId(targetId, clusterId),
      docId,
      targetId,
      source: "handwriting",
      clusterId,
      bbox,
      text: t.text ?? "",
      ...(t.latex != null ? { latex: t.latex } : {}),
      updatedAt: t.updatedAt ?? 0,
      ...(t.source !== undefined ? { transcriptionSource: t.source } : {}),
      strokeHash: shape.hash,
    };
    if (entrySupersedes(entry, kept.get(entry.id))) kept.set(entry.id, entry);
  }
  return [...kept.values()];
}

// ---- PDF pages -----------------------------------------------------------------------

export interface PdfTextItem {
  readonly str?: string;
  readonly transform?: readonly number[];
  readonly width?: number;
  readonly height?: number;
  readonly hasEOL?: boolean;
}

/** What the builder reads of an open engine page. */
export interface PdfPageLike {
  readonly pageNumber: number;
  getTextContent(): Promise<{ items: readonly unknown[] }>;
  getViewport(options: { scale: number }): {
    convertToViewportPoint(x: number, y: number): number[];
  };
}

/** The page's text (at most 16,000 characters) and the box of its non-blank items. */
export async function pdfPageSearchEntry(
  page: PdfPageLike,
  docId: string,
  updatedAt: number,
): Promise<FtsEntry | null> {
  const targetId = pdfPageTarget(docId, page.pageNumber);
  const viewport = page.getViewport({ scale: 1 });
  const { items } = await page.getTextContent();
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  let text = "";
  let endedLine = false;
  for (const raw of items) {
    const item = raw as PdfTextItem;
    if (typeof item.str !== "string") continue;
    if (item.str.trim() !== "" && item.transform && item.transform.length >= 6) {
      const [a = 0, b = 0, c = 0, d = 0, e = 0, f = 0] = item.transform;
      const la = Math.hypot(a, b) || 1;
      const lc = Math.hypot(c, d) || 1;
      const w = item.width ?? 0;
      const h = item.height ?? 0;
      const wx = (w * a) / la;
      const wy = (w * b) / la;
      const hx = (h * c) / lc;
      const hy = (h * d) / lc;
      for (const [x, y] of [
        [e, f],
        [e + wx, f + wy],
        [e + hx, f + hy],
        [e + wx + hx, f + wy + hy],
      ] as const) {
        const [vx = NaN, vy = NaN] = viewport.convertToViewportPoint(x, y);
        if (!Number.isFinite(vx) || !Number.isFinite(vy)) continue;
        minX = Math.min(minX, vx);
        minY = Math.min(minY, vy);
        maxX = Math.max(maxX, vx);
        maxY = Math.max(maxY, vy);
      }
    }
    if (text.length < PDF_TEXT_LIMIT) {
      if (text !== "" && endedLine) text += "\n";
      text = (text + item.str).slice(0, PDF_TEXT_LIMIT);
    }
    endedLine = item.hasEOL === true;
  }
  const trimmed = text.trim();
  if (trimmed === "" || !Number.isFinite(minX)) return null;
  return {
    id: `pdf:${targetId}`,
    docId,
    targetId,
    source: "pdf-text",
    text: trimmed,
    bbox: { minX, minY, maxX, maxY },
    updatedAt,
  };
}
