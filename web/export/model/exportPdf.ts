// One PDF document with its handwriting, as a named file ready to download.
import { PDFDocument } from "pdf-lib";
import { BASE_LAYER_ID, type Layer } from "../../core/layers";
import type { Stroke } from "../../core/stroke";
import { writeAnnotatedPdf } from "./annotatedPdf";
import { writeDocxPdf } from "./docxPdf";
import { hasItems, type ItemRaster, type PageItems } from "./pdfItems";
import { safeFileName } from "./fileName";
import { pagesForScope, type PageScopeInput } from "./pageRange";
import { buildPageList } from "../../pdf/model/pageList";
import type { Paper } from "../../core/paper";
import type { PdfPageContent } from "./annotatedPdf";

export interface ExportResult {
  name: string;
  blob: Blob;
}

/** The surfaces a document's pages draw on. */
export type PageKind = "pdf-page" | "docx-page";

export async function countPdfPages(source: Uint8Array): Promise<number> {
  try {
    return (await PDFDocument.load(source)).getPageCount();
  } catch (err) {
    throw new Error("无法读取 PDF 文件", { cause: err });
  }
}

/** Strokes of a PDF document by source page, from the target ids `pdf-page:<doc>:<page>`. */
export function strokesByPage(
  docId: string,
  strokes: readonly Stroke[],
  kind: PageKind = "pdf-page",
): Map<number, Stroke[]> {
  const prefix = `${kind}:${docId}:`;
  const pages = new Map<number, Stroke[]>();
  for (const s of strokes) {
    if (!s.targetId.startsWith(prefix)) continue;
    const page = Number(s.targetId.slice(prefix.length));
    if (!Number.isSafeInteger(page) || page < 1) continue;
    const list = pages.get(page) ?? [];
    list.push(s);
    pages.set(page, list);
  }
  return pages;
}

type Targeted = { readonly targetId?: unknown };
const ITEM_LISTS = ["notes", "images", "clips", "pageFrames", "docRefs"] as const;

/** Items of a PDF document by source page, from the target ids `pdf-page:<doc>:<page>`. */
export function itemsByPage(
  docId: string,
  items: PageItems,
  kind: PageKind = "pdf-page",
): Map<number, PageItems> {
  const prefix = `${kind}:${docId}:`;
  const pages = new Map<number, Record<(typeof ITEM_LISTS)[number], Targeted[]>>();
  for (const list of ITEM_LISTS) {
    for (const item of (items[list] ?? []) as readonly Targeted[]) {
      const t = item.targetId;
      if (typeof t !== "string" || !t.startsWith(prefix)) continue;
      const page = Number(t.slice(prefix.length));
      if (!Number.isSafeInteger(page) || page < 1) continue;
      let entry = pages.get(page);
      if (!entry) {
        entry = { notes: [], images: [], clips: [], pageFrames: [], docRefs: [] };
        pages.set(page, entry);
      }
      entry[list].push(item);
    }
  }
  return pages as unknown as Map<number, PageItems>;
}

/** Layer opacity for drawing: 0 for a hidden layer; layers not listed draw fully. */
export function layerOpacityOf(layers: readonly Layer[]): (layerId: string) => number {
  const byId = new Map(layers.map((l) => [l.id, l.visible ? l.opacity : 0]));
  return (id) => byId.get(id) ?? 1;
}

export interface DocumentExportInput {
  docId: string;
  title: string;
  source: Uint8Array | undefined;
  strokes: readonly Stroke[];
  scope: PageScopeInput;
  /** The document's layers; the "base" layer's opacity fades the source pages. */
  layers?: readonly Layer[];
  /** Notes, pictures, clips, cards and page frames, drawn on their pages with `renderItems`. */
  items?: PageItems;
  renderItems?: ItemRaster;
  /** A PDF's inserted note pages and hidden pages: scopes count the reader's page list. */
  virtualPages?: readonly unknown[];
  hiddenPages?: readonly unknown[];
  /** Add pages for the exported pages' notes and the global canvas. */
  scratchpad?: boolean;
  scratchpadPaper?: Paper;
}

/** Strokes and items on the page-note and global-canvas surfaces of a PDF or DOCX, by target. */
export function scratchContentOf(
  docId: string,
  strokes: readonly Stroke[],
  items: PageItems | undefined,
): Map<string, PdfPageContent> {
  const pagePrefix = `pdf-scratch-page:${docId}:`;
  const whole = `pdf-scratch-doc:${docId}`;
  const on = (t: unknown): t is string =>
    typeof t === "string" && (t === whole || t.startsWith(pagePrefix));
  const out = new Map<string, { strokes: Stroke[]; items: Record<string, Targeted[]> }>();
  const entry = (t: string) => {
    let e = out.get(t);
    if (!e) {
      e = {
        strokes: [],
        items: { notes: [], images: [], clips: [], pageFrames: [], docRefs: [] },
      };
      out.set(t, e);
    }
    return e;
  };
  for (const s of strokes) if (on(s.targetId)) entry(s.targetId).strokes.push(s);
  for (const list of ITEM_LISTS)
    for (const item of (items?.[list] ?? []) as readonly Targeted[])
      if (on(item.targetId)) entry(item.targetId).items[list]!.push(item);
  return out as unknown as Map<string, PdfPageContent>;
}

/** The pages the scope picks and the writer's options for them; `ids` are the page list's. */
function pagePlan(input: DocumentExportInput, ids: readonly number[], kind: PageKind) {
  const byPage = strokesByPage(input.docId, input.strokes, kind);
  const itemPages = input.items ? itemsByPage(input.docId, input.items, kind) : new Map();
  const pages = pagesForScope(ids.length, {
    ...input.scope,
    hasContent: (p) => {
      const id = ids[p - 1]!;
      return (byPage.get(id)?.length ?? 0) > 0 || hasItems(itemPages.get(id));
    },
  });
  if (pages.length === 0) throw new Error(`《${input.title}》没有符合条件的页面`);
  return {
    pages,
    getContent: (id: number) => ({
      strokes: byPage.get(id) ?? [],
      ...(itemPages.has(id) ? { items: itemPages.get(id)! } : {}),
    }),
    ...(input.layers
      ? {
          layers: input.layers,
          layerOpacity: layerOpacityOf(input.layers),
          baseOpacity: layerOpacityOf(input.layers)(BASE_LAYER_ID),
        }
      : {}),
    ...(input.renderItems ? { renderItems: input.renderItems } : {}),
  };
}

/** The writer's options for the page-note and global-canvas pages, when asked for. */
function scratchOptions(input: DocumentExportInput) {
  if (!input.scratchpad) return {};
  const scratch = scratchContentOf(input.docId, input.strokes, input.items);
  return {
    docId: input.docId,
    includeScratchpad: true,
    getTargetContent: (t: string) => scratch.get(t),
    ...(input.scratchpadPaper ? { scratchpadPaper: input.scratchpadPaper } : {}),
  };
}

function pdfResult(title: string, bytes: Uint8Array, extension: RegExp): ExportResult {
  // Imported files keep their extension in the title; it is not doubled.
  const stem = safeFileName(title).replace(extension, "") || "Velto";
  return {
    name: `${stem}.pdf`,
    blob: new Blob([bytes as BlobPart], { type: "application/pdf" }),
  };
}

export async function exportAnnotatedPdf(input: DocumentExportInput): Promise<ExportResult> {
  if (!input.source) throw new Error(`《${input.title}》缺少原始文件`);
  const count = await countPdfPages(input.source);
  const list = buildPageList(count, input.virtualPages, input.hiddenPages);
  const bytes = await writeAnnotatedPdf(input.source, {
    ...pagePlan(
      input,
      list.map((e) => e.id),
      "pdf-page",
    ),
    ...(input.virtualPages ? { virtualPages: input.virtualPages } : {}),
    ...(input.hiddenPages ? { hiddenPages: input.hiddenPages } : {}),
    ...scratchOptions(input),
  });
  return pdfResult(input.title, bytes, /\.pdf$/i);
}

/** A DOCX document's pages as pictures with the handwriting drawn on them. */
export async function exportAnnotatedDocx(
  input: DocumentExportInput & {
    /** The document's pages as HTML (the reader's conversion). */
    convert: (source: Uint8Array) => Promise<readonly string[]>;
    renderPage: (pageHtml: string) => Promise<Uint8Array>;
  },
): Promise<ExportResult> {
  if (!input.source) throw new Error(`《${input.title}》缺少原始文件`);
  let pages: readonly string[];
  try {
    pages = await input.convert(input.source);
  } catch (err) {
    throw new Error(`无法读取《${input.title}》`, { cause: err });
  }
  const bytes = await writeDocxPdf(pages, {
    ...pagePlan(
      input,
      pages.map((_, i) => i + 1),
      "docx-page",
    ),
    ...scratchOptions(input),
    renderPage: input.renderPage,
  });
  return pdfResult(input.title, bytes, /\.docx$/i);
}
