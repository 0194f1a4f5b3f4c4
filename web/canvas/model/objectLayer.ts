// The rules of the object layer that need no document: how a drag turns into
// a patch, how a note sits on the paper's lines, what finishing an edit
// stores, and the steps of the note toolbar.
import { docRefPreviewHeight, type DocRefCard, type Note } from "../../core/boardContent";
import type { Paper } from "../../core/paper";

export type DragMode = "move" | "resize-x" | "resize-preview";

export const NOTE_MIN_WIDTH = 120;
export const NOTE_FONT_SIZE = 15;
export const NOTE_FONT_MIN = 10;
export const NOTE_FONT_MAX = 36;
const NOTE_MIN_HEIGHT = 32;
const HEIGHT_SLACK = 8;
const LINE_HEIGHTS = [undefined, 1.3, 1.5, 1.8, 2] as const;

interface Box {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly rotation?: number;
  readonly previewHeight?: number;
}

/** The patch a drag of `mode` makes after a world delta, or nothing. */
export function dragPatch(
  item: Box,
  mode: DragMode,
  dx: number,
  dy: number,
): Record<string, number> | undefined {
  if (mode === "move") return { x: item.x + dx, y: item.y + dy };
  const r = item.rotation ?? 0;
  const u = dx * Math.cos(r) + dy * Math.sin(r);
  const v = -dx * Math.sin(r) + dy * Math.cos(r);
  if (mode === "resize-x") return { width: Math.max(NOTE_MIN_WIDTH, item.width + u) };
  const current = docRefPreviewHeight(item.height, item.previewHeight);
  const next = docRefPreviewHeight(item.height, current + v);
  return next === current ? undefined : { previewHeight: next };
}

export interface NoteMetrics {
  readonly fontSize: number;
  /** The paper's line spacing, 0 on blank paper. */
  readonly spacing: number;
  readonly aligned: boolean;
  readonly lineStep: number;
  /** The CSS line height: pixels when aligned, else a factor. */
  readonly lineHeight: string;
}

export function noteMetrics(
  note: Pick<Note, "fontSize" | "lineHeight">,
  paper: Pick<Paper, "pattern" | "spacing"> | undefined,
): NoteMetrics {
  const fontSize = note.fontSize ?? NOTE_FONT_SIZE;
  const spacing = paper && paper.pattern !== "blank" && paper.spacing > 0 ? paper.spacing : 0;
  const aligned = note.lineHeight === undefined && spacing > 0;
  const lineStep = spacing > 0 ? Math.max(1, Math.ceil((fontSize * 1.15) / spacing)) * spacing : 0;
  return {
    fontSize,
    spacing,
    aligned,
    lineStep,
    lineHeight: aligned ? `${lineStep}px` : String(note.lineHeight ?? 1.55),
  };
}

/** A move of a note aligned to the lines lands its top on a line. */
export function alignNoteMove(
  patch: Readonly<Record<string, number>>,
  metrics: NoteMetrics,
): Record<string, number> {
  if (!metrics.aligned || patch.y === undefined) return { ...patch };
  return { ...patch, y: Math.round(patch.y / metrics.spacing) * metrics.spacing };
}

export type NoteFinish =
  | { readonly kind: "delete" }
  | { readonly kind: "update"; readonly patch: Readonly<Record<string, unknown>> }
  | { readonly kind: "none" };

/** What finishing an edit stores. */
export function finishNoteEdit(input: {
  readonly note: Pick<Note, "content" | "height">;
  readonly text: string;
  readonly editorScrollHeight: number;
  readonly renderedHeight: number;
}): NoteFinish {
  const { note, text } = input;
  if (text.trim() === "") return { kind: "delete" };
  if (text !== note.content) {
    return {
      kind: "update",
      patch: { content: text, height: Math.max(NOTE_MIN_HEIGHT, input.editorScrollHeight + 8) },
    };
  }
  const height = Math.max(NOTE_MIN_HEIGHT, input.renderedHeight);
  return Math.abs(height - note.height) > HEIGHT_SLACK
    ? { kind: "update", patch: { height } }
    : { kind: "none" };
}

export function stepFontSize(size: number | undefined, delta: number): number {
  return Math.min(NOTE_FONT_MAX, Math.max(NOTE_FONT_MIN, (size ?? NOTE_FONT_SIZE) + delta));
}

/** The next of absent, 1.3, 1.5, 1.8 and 2. */
export function nextLineHeight(current: number | undefined): number | undefined {
  const i = LINE_HEIGHTS.findIndex((v) => v === current);
  return LINE_HEIGHTS[(i + 1) % LINE_HEIGHTS.length];
}

export function lineSpacingLabel(note: Pick<Note, "lineHeight">, metrics: NoteMetrics): string {
  if (metrics.aligned) return "贴线";
  return note.lineHeight === undefined ? "自动" : `${note.lineHeight.toFixed(1)}×`;
}

export interface InteractivityInput {
  readonly layerEditable: boolean;
  readonly readOnly: boolean;
  readonly tool: string;
  readonly selectionFocused: boolean;
  readonly cropping: boolean;
}

const DRAWING_TOOLS: ReadonlySet<string> = new Set([
  "gel",
  "fountain",
  "ballpoint",
  "pencil",
  "highlighter",
  "engineering",
  "neon",
  "eraser",
  "shape",
  "laser",
  "select-lasso",
  "select-rect",
  "pan",
]);

/** Images, clips and cards take the pointer only outside drawing, selecting and panning. */
export function objectsInteractive(input: InteractivityInput): boolean {
  return (
    input.layerEditable &&
    !input.readOnly &&
    !DRAWING_TOOLS.has(input.tool) &&
    !input.selectionFocused &&
    !input.cropping
  );
}

/** Notes take it only with the note tool, and the note being edited always does. */
export function notesInteractive(input: InteractivityInput): boolean {
  return (
    input.layerEditable &&
    !input.readOnly &&
    input.tool === "note" &&
    !input.selectionFocused &&
    !input.cropping
  );
}

export function docRefTitle(
  card: Pick<DocRefCard, "docId" | "titleSnapshot">,
  documents: readonly { id: string; title: string; trashedAt?: number | null }[],
): { title: string; available: boolean } {
  const doc = documents.find((d) => d.id === card.docId);
  return doc && !doc.trashedAt
    ? { title: doc.title, available: true }
    : { title: card.titleSnapshot, available: false };
}

/** The CSS transform of a box object, about its top-left corner. */
export function boxTransform(item: Box & { skew?: number }): string {
  return `translate(${item.x}px, ${item.y}px) rotate(${item.rotation ?? 0}rad) skewX(${item.skew ?? 0}rad)`;
}
