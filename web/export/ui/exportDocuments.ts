// Library exports: each workspace as a `.velto` backup or as a ZIP of its
// resources (canvases and PDFs by group), several of them in one ZIP.
import type { BoardContent } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { layersOf } from "../../store/guards";
import { withInlinePictures } from "../../store/inlinePictures";
import type { CollectedBundle } from "../../store/slices/bundleTypes";
import { surfacePaper } from "../../store/surfacePaper";
import { writeVeltoPackage } from "../../store/veltoPackage";
import { useVelStore } from "../../store/useVelStore";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { canvasTargetOf } from "../../workspace/model/resources";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { exportCanvas } from "../model/canvasExport";
import {
  exportAnnotatedDocx,
  exportAnnotatedPdf,
  type DocumentExportInput,
  type ExportResult,
} from "../model/exportPdf";
import { browserItemRaster, ITEM_IMAGE_SCALE } from "../model/pdfItems";
import { pageFramePreviewsOf } from "./canvasSource";
import { safeFileName, uniqueFileName } from "../model/fileName";
import { EMPTY_WORKSPACE, workspaceEntryName, zipResults } from "../model/zipPackaging";

export type WorkspaceChoice = "velto" | "annotated-pdf";

export interface LibraryExportOptions {
  readonly choice: WorkspaceChoice;
  readonly forceZip?: boolean;
  readonly folderName?: string;
  /** Told while a PDF missing here is fetched from the server. */
  readonly onPdfDownload?: (downloading: boolean) => void;
}

export const NO_DOCUMENTS = "请选择要导出的文档";

type Item = { targetId?: unknown };

/** The bundle's items on the surfaces `on` accepts. */
export function bundleContentOn(
  bundle: CollectedBundle,
  on: (targetId: string) => boolean,
): BoardContent {
  const pick = (list: readonly unknown[] | undefined) =>
    (list ?? []).filter((i) => {
      const t = (i as Item).targetId;
      return typeof t === "string" && on(t);
    }) as never[];
  const c = bundle.content;
  return {
    strokes: pick(c.strokes),
    notes: pick(c.notes),
    images: pick(c.images),
    clips: pick(c.clips),
    pageFrames: pick(c.pageFrames),
    docRefs: pick(c.docRefs),
  };
}

/** The reader's conversion and page picture of a DOCX file, loaded on first use. */
export async function docxPages(hash: string | undefined) {
  const { docxConversions } = await import("../../office/model/docxCache");
  const { renderDocxPagePng } = await import("../../office/model/docxRender");
  return {
    convert: async (bytes: Uint8Array) => (await docxConversions.get(hash, () => bytes)).pages,
    renderPage: renderDocxPagePng,
  };
}

async function bytesOf(sources: ReadonlyMap<string, Blob>): Promise<Map<string, Uint8Array>> {
  const out = new Map<string, Uint8Array>();
  for (const [hash, blob] of sources) out.set(hash, new Uint8Array(await blob.arrayBuffer()));
  return out;
}

type OnPdfDownload = LibraryExportOptions["onPdfDownload"];

async function veltoBackup(workspaceId: string, told: OnPdfDownload): Promise<ExportResult> {
  const bundle = await useVelStore.getState().collectWorkspaceBundle(workspaceId, told);
  const bytes = await writeVeltoPackage(bundle, await bytesOf(bundle.sources));
  const title = typeof bundle.document.title === "string" ? bundle.document.title : "";
  return {
    name: `${safeFileName(title)}.velto`,
    blob: new Blob([bytes as BlobPart], { type: "application/zip" }),
  };
}

async function workspaceZip(workspaceId: string, told: OnPdfDownload): Promise<ExportResult> {
  const state = useVelStore.getState();
  const bundle = await state.collectWorkspaceBundle(workspaceId, told);
  const documents = [bundle.document, ...bundle.childDocs] as unknown as WorkspaceDocument[];
  const resolved = resolveWorkspace(bundle.document as unknown as WorkspaceDocument, documents);
  const groups = new Map((resolved.groups ?? []).map((g) => [g.id, g.name]));
  const layers = layersOf(state, workspaceId);
  const used = new Set<string>();
  const files: ExportResult[] = [];
  const cover = (docId: string) => {
    const doc = state.documents.find((d) => d.id === docId && !d.trashedAt);
    return typeof doc?.coverDataUrl === "string" ? doc.coverDataUrl : undefined;
  };
  for (const resource of resolved.resources) {
    if (resource.kind !== "canvas" && resource.kind !== "pdf" && resource.kind !== "docx") continue;
    const group = resource.groupId ? groups.get(resource.groupId) : undefined;
    const name = uniqueFileName(workspaceEntryName(resource.label, group), used);
    if (resource.kind === "canvas") {
      const target = canvasTargetOf(resource);
      if (!target) continue;
      const content = bundleContentOn(bundle, (t) => t === target);
      const result = await exportCanvas({
        title: resource.label,
        format: "pdf",
        scope: "content",
        content: {
          ...content,
          images: await withInlinePictures(content.images),
          clips: await withInlinePictures(content.clips),
        },
        padding: 24,
        scale: 1,
        paper: surfacePaper(state, target),
        layers,
        docRefCover: cover,
      });
      files.push({ name, blob: result.blob });
      continue;
    }
    const docId = resource.docId ?? resource.documentId ?? resource.id;
    const doc = documents.find((d) => d.id === docId) as
      { sourceSha256?: unknown; virtualPages?: unknown; hiddenPages?: unknown } | undefined;
    if (!doc) throw new Error(`无法读取资料「${resource.label}」`);
    const hash = typeof doc.sourceSha256 === "string" ? doc.sourceSha256.toLowerCase() : "";
    const blob = bundle.sources.get(hash);
    const kind = resource.kind === "docx" ? "docx-page" : "pdf-page";
    const onDoc = bundleContentOn(
      bundle,
      (t) =>
        t.startsWith(`${kind}:${docId}:`) ||
        t.startsWith(`pdf-scratch-page:${docId}:`) ||
        t === `pdf-scratch-doc:${docId}`,
    );
    const preview = await pageFramePreviewsOf(onDoc.pageFrames, ITEM_IMAGE_SCALE);
    const input: DocumentExportInput = {
      docId,
      title: resource.label,
      source: blob ? new Uint8Array(await blob.arrayBuffer()) : undefined,
      strokes: bundle.content.strokes as unknown as Stroke[],
      scope: { pageScope: "all" },
      ...(Array.isArray(doc.virtualPages) ? { virtualPages: doc.virtualPages as unknown[] } : {}),
      ...(Array.isArray(doc.hiddenPages) ? { hiddenPages: doc.hiddenPages as unknown[] } : {}),
      layers: layersOf(state, docId),
      scratchpad: true,
      scratchpadPaper: surfacePaper(state, `pdf-scratch-doc:${docId}`),
      items: {
        ...onDoc,
        images: await withInlinePictures(onDoc.images),
        clips: await withInlinePictures(onDoc.clips),
      },
      renderItems: browserItemRaster({
        docRefCover: cover,
        ...(preview ? { pageFramePreview: preview } : {}),
      }),
    };
    const result =
      kind === "docx-page"
        ? await exportAnnotatedDocx({ ...input, ...(await docxPages(hash)) })
        : await exportAnnotatedPdf(input);
    files.push({ name, blob: result.blob });
  }
  if (files.length === 0) throw new Error(EMPTY_WORKSPACE);
  const title = typeof bundle.document.title === "string" ? bundle.document.title : "";
  return zipResults(files, title);
}

/** The workspaces of `ids` (a child document stands for its workspace) as one file. */
export async function exportLibraryDocuments(
  ids: readonly string[],
  options: LibraryExportOptions,
): Promise<ExportResult> {
  if (ids.length === 0) throw new Error(NO_DOCUMENTS);
  const documents = useVelStore.getState().documents;
  const roots = [
    ...new Set(
      ids.map((id) => {
        const doc = documents.find((d) => d.id === id);
        return typeof doc?.parentWorkspaceId === "string" ? doc.parentWorkspaceId : id;
      }),
    ),
  ];
  const results: ExportResult[] = [];
  for (const root of roots)
    results.push(
      options.choice === "velto"
        ? await veltoBackup(root, options.onPdfDownload)
        : await workspaceZip(root, options.onPdfDownload),
    );
  if (results.length === 1 && !options.forceZip) return results[0]!;
  return zipResults(results, options.folderName ?? "Velto");
}
