// The Markdown bundle of a canvas tab (its content or selection) and of a PDF
// or DOCX tab (the chosen pages' content with their page notes and global canvas).
import type { BoardContent } from "../../core/boardContent";
import { visibleLayerContent, type Layer } from "../../core/layers";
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

/** Each list sorted by its items' surfaces (stable within one surface). */
function inTargetOrder(content: BoardContent, rankOf: (targetId: string) => number): BoardContent {
  const sorted = <T extends { targetId: string }>(list: readonly T[]) =>
    [...list].sort((a, b) => rankOf(a.targetId) - rankOf(b.targetId));
  return {
    strokes: sorted(content.strokes),
    notes: sorted(content.notes),
    images: sorted(content.images),
    clips: sorted(content.clips),
    pageFrames: sorted(content.pageFrames),
    docRefs: sorted(content.docRefs ?? []),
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

/** The surfaces of a document's pages: PDF pages, or DOCX pages for a DOCX tab. */
export type MarkdownPageKind = "pdf-page" | "docx-page";

export async function exportPageMarkdown(input: {
  workspaceId: string;
  docId: string;
  kind?: MarkdownPageKind;
  title: string;
  pageCount: number;
  scope: PageScopeInput;
  /** The page notes and the document's global canvas; on unless turned off. */
  scratchpad?: boolean;
  onPdfDownload?: (downloading: boolean) => void;
}): Promise<ExportResult> {
  const state = useVelStore.getState();
  const bundle = await state.collectWorkspaceBundle(input.workspaceId, input.onPdfDownload);
  const { docId } = input;
  const kind = input.kind ?? "pdf-page";
  const layers = layersOf(state, docId);
  const onPage = (surface: string, p: number | string) => `${surface}:${docId}:${p}`;
  // Scopes count the reader's positions; targets name page ids (a PDF's inserted pages).
  const doc = state.documents.find((d) => d.id === docId);
  const list =
    kind === "pdf-page"
      ? buildPageList(
          typeof doc?.pageCount === "number" ? doc.pageCount : 0,
          Array.isArray(doc?.virtualPages) ? doc.virtualPages : [],
          Array.isArray(doc?.hiddenPages) ? doc.hiddenPages : [],
        )
      : [];
  const idAt = (p: number) => (list.length > 0 ? (list[p - 1]?.id ?? p) : p);
  // Pages count as annotated by what the bundle would show of them: visible layers only.
  const shown = visibleLayerContent(
    bundleContentOn(bundle, (t) => t.startsWith(`${kind}:${docId}:`)),
    layers,
  );
  const pages = pagesForScope(input.pageCount, {
    ...input.scope,
    hasContent: (p) => {
      const t = onPage(kind, idAt(p));
      return Object.values(shown).some((l: readonly { targetId?: unknown }[] | undefined) =>
        (l ?? []).some((i) => i.targetId === t),
      );
    },
  });
  if (pages.length === 0) throw new Error(`《${input.title}》没有符合条件的页面`);
  const scratch = input.scratchpad !== false;
  // The pages in order, then their page notes, then the global canvas: notes.md reads in that order.
  const order = [
    ...pages.map((p) => onPage(kind, idAt(p))),
    ...(scratch
      ? [...pages.map((p) => onPage("pdf-scratch-page", idAt(p))), `pdf-scratch-doc:${docId}`]
      : []),
  ];
  const rank = new Map(order.map((t, i) => [t, i]));
  const content = inTargetOrder(
    bundleContentOn(bundle, (t) => rank.has(t)),
    (t) => rank.get(t) ?? order.length,
  );
  // An imported file's title keeps its extension; the bundle's name does not repeat it.
  const extension = kind === "docx-page" ? /\.docx$/i : /\.pdf$/i;
  const stem = safeFileName(input.title).replace(extension, "") || "Velto";
  return bundleOf(content, layers, input.title, stem);
}
