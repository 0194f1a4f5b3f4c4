// The Markdown bundle of a canvas tab (its content or selection) and of a PDF
// tab (the chosen pages' content with their page notes and global canvas).
import type { BoardContent } from "../../core/boardContent";
import type { Layer } from "../../core/layers";
import { layersOf } from "../../store/guards";
import { withInlinePictures } from "../../store/inlinePictures";
import { useVelStore } from "../../store/useVelStore";
import { NOTHING_TO_EXPORT } from "../model/canvasExport";
import type { ExportResult } from "../model/exportPdf";
import { safeFileName } from "../model/fileName";
import { markdownBundleFiles, writeMarkdownBundle } from "../model/markdownBundle";
import { pagesForScope, type PageScopeInput } from "../model/pageRange";
import { readCanvasSource } from "./canvasSource";
import { buildPageList } from "../../pdf/model/pageList";
import { bundleContentOn } from "./exportDocuments";

const hasItems = (c: BoardContent) =>
  c.strokes.length + c.notes.length + c.images.length + c.clips.length + c.pageFrames.length > 0 ||
  (c.docRefs?.length ?? 0) > 0;

async function bundleOf(
  content: BoardContent,
  layers: readonly Layer[],
  title: string,
  stem = safeFileName(title),
): Promise<ExportResult> {
  const inline = {
    ...content,
    images: await withInlinePictures(content.images),
    clips: await withInlinePictures(content.clips),
  };
  const documents = useVelStore.getState().documents.map((d) => ({
    id: d.id,
    title: d.title,
    kind: d.kind,
    trashedAt: typeof d.trashedAt === "number" ? d.trashedAt : null,
  }));
  const bytes = await writeMarkdownBundle(markdownBundleFiles(inline, layers, documents, title));
  return {
    name: `${stem}-markdown.zip`,
    blob: new Blob([bytes as BlobPart], { type: "application/zip" }),
  };
}

export async function exportCanvasMarkdown(
  targetId: string,
  title: string,
  selectionOnly: boolean,
): Promise<ExportResult> {
  const source = await readCanvasSource(targetId);
  const content = selectionOnly ? source.selection : source.content;
  if (selectionOnly && !hasItems(content)) throw new Error(NOTHING_TO_EXPORT);
  return bundleOf(content, source.layers, title);
}

export async function exportPdfMarkdown(input: {
  workspaceId: string;
  docId: string;
  title: string;
  pageCount: number;
  scope: PageScopeInput;
  onPdfDownload?: (downloading: boolean) => void;
}): Promise<ExportResult> {
  const state = useVelStore.getState();
  const bundle = await state.collectWorkspaceBundle(input.workspaceId, input.onPdfDownload);
  const { docId } = input;
  const onPage = (kind: string, p: number) => `${kind}:${docId}:${p}`;
  const ink = bundleContentOn(bundle, (t) => t.startsWith(`pdf-page:${docId}:`));
  // Scopes count the reader's positions; targets name page ids.
  const doc = state.documents.find((d) => d.id === docId);
  const list = buildPageList(
    typeof doc?.pageCount === "number" ? doc.pageCount : 0,
    Array.isArray(doc?.virtualPages) ? doc.virtualPages : [],
    Array.isArray(doc?.hiddenPages) ? doc.hiddenPages : [],
  );
  const idAt = (p: number) => (list.length > 0 ? (list[p - 1]?.id ?? p) : p);
  const pages = pagesForScope(input.pageCount, {
    ...input.scope,
    hasContent: (p) => {
      const t = onPage("pdf-page", idAt(p));
      return [ink.strokes, ink.notes, ink.images, ink.clips].some((l) =>
        l.some((i) => i.targetId === t),
      );
    },
  });
  if (pages.length === 0) throw new Error(`《${input.title}》没有符合条件的页面`);
  const wanted = new Set(
    pages.flatMap((p) => [onPage("pdf-page", idAt(p)), onPage("pdf-scratch-page", idAt(p))]),
  );
  wanted.add(`pdf-scratch-doc:${docId}`);
  const content = bundleContentOn(bundle, (t) => wanted.has(t));
  // An imported file's title keeps its extension; the bundle's name does not repeat it.
  const stem = safeFileName(input.title).replace(/\.pdf$/i, "") || "Velto";
  return bundleOf(content, layersOf(state, docId), input.title, stem);
}
