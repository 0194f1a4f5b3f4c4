// The string that names a drawing surface (or, for "doc:", a whole document
// as a link anchor). Every canvas item carries the TargetId it lies on.
declare const targetIdBrand: unique symbol;
export type TargetId = string & { readonly [targetIdBrand]: true };

export type TargetKind =
  | "board"
  | "workspace-canvas"
  | "pdf-page"
  | "docx-page"
  | "pdf-scratch-page"
  | "pdf-scratch-doc"
  | "doc";

const PAGE_ID = /^[1-9][0-9]*$/;

export function isPageId(text: string): boolean {
  return PAGE_ID.test(text);
}

export const boardTarget = (docId: string) => `board:${docId}` as TargetId;
export const workspaceCanvasTarget = (workspaceId: string, canvasId: string) =>
  `workspace-canvas:${workspaceId}:${canvasId}` as TargetId;
export const pdfPageTarget = (docId: string, pageId: number | string) =>
  `pdf-page:${docId}:${pageId}` as TargetId;
export const docxPageTarget = (docId: string, pageId: number | string) =>
  `docx-page:${docId}:${pageId}` as TargetId;
export const scratchPageTarget = (docId: string, pageId: number | string) =>
  `pdf-scratch-page:${docId}:${pageId}` as TargetId;
export const scratchDocTarget = (docId: string) => `pdf-scratch-doc:${docId}` as TargetId;
export const docAnchorTarget = (docId: string) => `doc:${docId}` as TargetId;

/** The id of the document that owns a target. */
export function documentIdOfTarget(targetId: string): string {
  const first = targetId.indexOf(":");
  if (first < 0) return targetId;
  const prefix = targetId.slice(0, first);
  if (prefix === "workspace-canvas") {
    const second = targetId.indexOf(":", first + 1);
    return second < 0 ? targetId.slice(first + 1) : targetId.slice(first + 1, second);
  }
  if (prefix.endsWith("-page")) {
    const last = targetId.lastIndexOf(":");
    return last > first ? targetId.slice(first + 1, last) : targetId.slice(first + 1);
  }
  return targetId.slice(first + 1);
}

/** The minimum a library record needs for the target rules. */
export interface TargetOwner {
  readonly id: string;
  readonly kind: string;
  readonly parentWorkspaceId?: string | null;
}

/** The workspace a target belongs to: the owning document's parent workspace, else that document. */
export function workspaceIdOfTarget(
  documents: ReadonlyMap<string, TargetOwner> | readonly TargetOwner[],
  targetId: string,
): string {
  return workspaceIdOfDocument(documents, documentIdOfTarget(targetId));
}

export function workspaceIdOfDocument(
  documents: ReadonlyMap<string, TargetOwner> | readonly TargetOwner[],
  docId: string,
): string {
  const owner =
    documents instanceof Map
      ? documents.get(docId)
      : (documents as readonly TargetOwner[]).find((doc) => doc.id === docId);
  return owner?.parentWorkspaceId || docId;
}

/** Whether a target lies on the given document (the backup reader relies on it). */
export function targetBelongsToDocument(targetId: string, doc: TargetOwner): boolean {
  const id = doc.id;
  if (targetId === `pdf-scratch-doc:${id}`) return true;
  const canvasPrefix = `workspace-canvas:${id}:`;
  if (targetId.startsWith(canvasPrefix)) return targetId.length > canvasPrefix.length;
  if (doc.kind === "board" && targetId === `board:${id}`) return true;
  const scratchPrefix = `pdf-scratch-page:${id}:`;
  if (targetId.startsWith(scratchPrefix)) return isPageId(targetId.slice(scratchPrefix.length));
  const pagePrefix = `${doc.kind}-page:${id}:`;
  if (targetId.startsWith(pagePrefix)) return isPageId(targetId.slice(pagePrefix.length));
  return false;
}

/** Reads a string as a TargetId when it has one of the known forms. */
export function parseTargetId(text: string): TargetId | null {
  const first = text.indexOf(":");
  if (first <= 0) return null;
  const prefix = text.slice(0, first);
  const rest = text.slice(first + 1);
  switch (prefix) {
    case "board":
    case "pdf-scratch-doc":
    case "doc":
      return rest.length > 0 ? (text as TargetId) : null;
    case "workspace-canvas": {
      const colon = rest.indexOf(":");
      return colon > 0 && colon < rest.length - 1 ? (text as TargetId) : null;
    }
    case "pdf-page":
    case "docx-page":
    case "pdf-scratch-page": {
      const last = rest.lastIndexOf(":");
      return last > 0 && isPageId(rest.slice(last + 1)) ? (text as TargetId) : null;
    }
    default:
      return null;
  }
}

export function targetKind(targetId: TargetId): TargetKind {
  return targetId.slice(0, targetId.indexOf(":")) as TargetKind;
}
