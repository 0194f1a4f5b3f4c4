// What a drop onto a canvas carries, decided by its data types, and where
// dropped pictures land.
import type { Point } from "../../core/stroke";

export const DOC_REF_DRAG_TYPE = "application/x-velto-doc-ref";
export const PAGE_FRAME_DRAG_TYPE = "application/x-velto-pdf-page-frame";
export const IMAGE_DROP_STEP = 20;

const DOCUMENT_NAME = /\.(?:pdf|docx|velto|pptx?)$/i;
const IMAGE_NAME = /\.(?:png|jpe?g|webp|gif|svg)$/i;

export function isDocumentFile(file: { name: string; type: string }): boolean {
  return file.type === "application/pdf" || DOCUMENT_NAME.test(file.name);
}

export function isImageFile(file: { name: string; type: string }): boolean {
  return file.type.startsWith("image/") || IMAGE_NAME.test(file.name);
}

export type DropKind = "page-frame" | "doc-ref" | "files" | "none";

export function dropKind(types: readonly string[]): DropKind {
  if (types.includes(PAGE_FRAME_DRAG_TYPE)) return "page-frame";
  if (types.includes(DOC_REF_DRAG_TYPE)) return "doc-ref";
  if (types.includes("Files")) return "files";
  return "none";
}

/** The top-left of the i-th dropped picture. */
export function imageDropPoint(at: Point, index: number): Point {
  return { x: at.x + IMAGE_DROP_STEP * index, y: at.y + IMAGE_DROP_STEP * index };
}

export interface FileDropPlan<F> {
  /** Left to the workspace: the event goes on. */
  readonly propagate: boolean;
  readonly documents: readonly F[];
  readonly images: readonly F[];
}

/** Documents in an editable workspace view go to the workspace; otherwise the canvas takes them. */
export function planFileDrop<F extends { name: string; type: string }>(
  files: readonly F[],
  where: { inWorkspace: boolean; editable: boolean; guest: boolean; disabled: boolean },
): FileDropPlan<F> {
  const documents = files.filter(isDocumentFile);
  const images = files.filter((f) => !isDocumentFile(f) && isImageFile(f));
  if (documents.length > 0 && where.inWorkspace && where.editable && !where.guest)
    return { propagate: true, documents: [], images: [] };
  if (where.disabled) return { propagate: false, documents: [], images: [] };
  return { propagate: false, documents: where.guest ? [] : documents, images };
}
