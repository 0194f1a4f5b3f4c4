// Opening a library document from the canvas: a reference card's document, or
// the PDF page a page frame shows, in the workspace that holds it.
import type { PageFrame } from "../../core/boardContent";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { buildPageList } from "../../pdf/model/pageList";
import {
  buildSamplePdf,
  SAMPLE_DOCUMENT_ID,
  SAMPLE_DOCUMENT_TITLE,
  SAMPLE_PAGE_COUNT,
} from "../../db/samplePdf";
import { useVelStore } from "../../store/useVelStore";
import type { StoreDocument } from "../../store/types";

const asModel = (docs: readonly StoreDocument[]) => docs as unknown as WorkspaceDocument[];

function isLive(doc: StoreDocument | undefined): doc is StoreDocument {
  return doc !== undefined && !doc.trashedAt;
}

function holdsDocument(workspace: StoreDocument, docId: string, docs: readonly StoreDocument[]) {
  if (workspace.id === docId) return true;
  const config = resolveWorkspace(asModel([workspace])[0]!, asModel(docs));
  return config.resources.some((r) => r.docId === docId || r.documentId === docId);
}

/** The workspace a document opens in: the context's, its parent, or itself. */
export function workspaceForDocument(
  docId: string,
  contextDocId: string | undefined,
  docs: readonly StoreDocument[],
): string | undefined {
  const doc = docs.find((d) => d.id === docId);
  if (!isLive(doc)) return undefined;
  const context = contextDocId ? docs.find((d) => d.id === contextDocId) : undefined;
  if (isLive(context) && context.workspace !== undefined && holdsDocument(context, docId, docs))
    return context.id;
  const parent = doc.parentWorkspaceId
    ? docs.find((d) => d.id === doc.parentWorkspaceId)
    : undefined;
  if (isLive(parent)) return parent.id;
  return doc.workspace !== undefined || doc.kind === "board" ? doc.id : undefined;
}

/** Opens the document where it belongs; false when it has no workspace or could not be shown. */
export async function openDocument(
  docId: string,
  contextDocId: string | undefined,
  paneId?: string,
): Promise<boolean> {
  const store = useVelStore.getState();
  const workspaceId = workspaceForDocument(docId, contextDocId, store.documents);
  if (!workspaceId) return false;
  await store.hydrateWorkspace(workspaceId);
  const shown = await useVelStore
    .getState()
    .revealTarget(workspaceId, `doc:${docId}`, workspaceId === contextDocId ? paneId : undefined);
  if (shown === undefined) return false;
  const now = useVelStore.getState();
  if (now.activeTabId !== workspaceId && workspaceId !== contextDocId) now.openTab(workspaceId);
  return true;
}

/** The message a failed card opening shows, or nothing when it opened. */
export async function openCardDocument(
  docId: string,
  contextDocId: string | undefined,
): Promise<string | undefined> {
  try {
    return (await openDocument(docId, contextDocId)) ? undefined : "关联文档不可用";
  } catch {
    return "无法打开关联文档";
  }
}

/** Opens the PDF at the page a frame shows; rejects with the text to show. */
export async function openFrameSource(frame: PageFrame, contextDocId: string): Promise<void> {
  const store = useVelStore.getState();
  const doc = store.documents.find((d) => d.id === frame.docId);
  if (!isLive(doc) || doc.kind !== "pdf") throw new Error("来源 PDF 不可用");
  const pageCount = typeof doc.pageCount === "number" ? doc.pageCount : 0;
  const pages = buildPageList(pageCount, doc.virtualPages ?? [], doc.hiddenPages ?? []);
  if (doc.hiddenPages?.includes(frame.page)) throw new Error("来源 PDF 页已删除");
  const index = pages.findIndex((p) => p.id === frame.page);
  const number = index >= 0 ? index + 1 : frame.page;
  if (!(await openDocument(frame.docId, contextDocId))) throw new Error("来源 PDF 不可用");
  useVelStore.getState().requestPdfJump(number, undefined, frame.docId);
}

export const CLIP_SOURCE_MESSAGES = {
  missing: "请先打开摘录的来源文档",
  pageDeleted: "摘录来源页已删除",
  failed: "无法打开摘录来源",
} as const;

/**
 * Opens the page a clip was cut from; the built-in sample comes back when it
 * was deleted. Resolves with the notice to show, or nothing when it opened.
 */
export async function openClipSource(
  docId: string,
  page: number,
  contextDocId?: string,
): Promise<string | undefined> {
  try {
    let doc = useVelStore.getState().documents.find((d) => d.id === docId);
    if (!isLive(doc) && docId === SAMPLE_DOCUMENT_ID) {
      const bytes = buildSamplePdf(SAMPLE_PAGE_COUNT) as Uint8Array<ArrayBuffer>;
      await useVelStore.getState().importDocumentAsWorkspace({
        kind: "pdf",
        title: SAMPLE_DOCUMENT_TITLE,
        blob: new Blob([bytes], { type: "application/pdf" }),
        existingId: SAMPLE_DOCUMENT_ID,
      });
      doc = useVelStore.getState().documents.find((d) => d.id === docId);
    }
    if (!isLive(doc)) return CLIP_SOURCE_MESSAGES.missing;
    if (doc.hiddenPages?.includes(page)) return CLIP_SOURCE_MESSAGES.pageDeleted;
    const pageCount = typeof doc.pageCount === "number" ? doc.pageCount : 0;
    const pages = buildPageList(pageCount, doc.virtualPages ?? [], doc.hiddenPages ?? []);
    const index = pages.findIndex((p) => p.id === page);
    if (!(await openDocument(docId, contextDocId))) return CLIP_SOURCE_MESSAGES.missing;
    useVelStore.getState().requestPdfJump(index >= 0 ? index + 1 : page, undefined, docId);
    return undefined;
  } catch {
    return CLIP_SOURCE_MESSAGES.failed;
  }
}
