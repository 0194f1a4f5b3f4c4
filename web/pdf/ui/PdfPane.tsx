// The workspace view's `pdf` pane: the reader, loaded on first use, over the
// source the view's loader found. The download step is the PDF source
// waterfall, so a ranged server answers page by page.
import { lazy, Suspense, useMemo } from "react";
import { configureRegionSources } from "../../store/regionCapture";
import { useVelStore } from "../../store/useVelStore";
import { openClipSource } from "../../canvas/ui/documentOpening";
import { registerPaneKind, type PaneProps } from "../../workspace/ui/paneRegistry";
import { useWorkspaceLinks } from "../../workspace/ui/workspaceLinks";
import type { VelPdfRangeTransport } from "../model/velPdfRangeTransport";
import { pageRasterRegion, pdfFileRegion } from "./pageRegionSource";
import { openPdfSource } from "./pdfPaneSource";
import type { PdfWorkspaceProps, PdfWorkspaceSource } from "./pdfWorkspaceTypes";

const PdfWorkspace = lazy(() =>
  import("./PdfWorkspace").then((m) => ({ default: m.PdfWorkspace })),
);
const PdfReaderArea = lazy(() =>
  import("./PdfReaderArea").then((m) => ({ default: m.PdfReaderArea })),
);

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 5;

/**
 * The first page's picture becomes the document's cover, without a sync bump:
 * every device draws it again. A document that is itself laid out as a
 * workspace keeps the cover its layout gives it.
 */
function storeReaderCover(docId: string, url: string): void {
  const store = useVelStore.getState();
  const doc = store.documents.find((d) => d.id === docId);
  if (!doc || doc.coverDataUrl === url) return;
  const layout = doc.workspace as { dockRoot?: unknown; layout?: unknown } | undefined;
  if (layout?.dockRoot || layout?.layout) return;
  void store.updateDocument(docId, { coverDataUrl: url }, false).catch(() => {});
}

export function PdfPane(props: PaneProps) {
  const loaded = props.source?.source;
  const docId = loaded?.id ?? "";
  const doc = useVelStore((s) => s.documents.find((d) => d.id === docId));
  const links = useWorkspaceLinks();
  // The reader opens the document again for every new source object, so it
  // must keep its identity while the document record changes around it.
  const source = useMemo<PdfWorkspaceSource | null>(
    () =>
      loaded
        ? {
            id: loaded.id,
            name: loaded.name,
            sha256: loaded.sha256,
            ...(loaded.bytes ? { bytes: loaded.bytes } : {}),
            ...(loaded.rangeTransport
              ? { rangeTransport: loaded.rangeTransport as VelPdfRangeTransport }
              : {}),
            ...(loaded.fallbackDownload ? { fallbackDownload: loaded.fallbackDownload } : {}),
          }
        : null,
    [loaded],
  );
  if (!source) return null;
  const store = useVelStore.getState;
  const reading = (doc?.readingState ?? {}) as Readonly<Record<string, unknown>>;
  const reader: PdfWorkspaceProps = {
    source,
    readOnly: props.readOnly,
    paneId: props.paneId,
    isFocusedPane: props.focused,
    docLabel: props.resource?.label ?? source.name,
    zoom: typeof reading.zoom === "number" ? reading.zoom : 1,
    setZoom: (asked) => {
      const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, asked));
      store().patchReadingState(docId, { zoom });
      props.onZoom?.(zoom);
    },
    ...(props.registerFit ? { registerFit: props.registerFit } : {}),
    onCover: (url) => storeReaderCover(docId, url),
    readingState: reading,
    onReadingStateChange: (patch) => store().patchReadingState(docId, patch, true),
    // An import stores no page count; page edits are bounded by it, so it is
    // written before the user can make any.
    onPageCount: (count) => {
      if (store().documents.find((d) => d.id === docId)?.pageCount !== count)
        void store().updateDocument(docId, { pageCount: count });
    },
    onPageChange: (page) => props.onPage?.(docId, page),
    organizerOpen: props.organizerOpen ?? false,
    ...(props.onOrganizerChange ? { onOrganizerChange: props.onOrganizerChange } : {}),
    ...(props.onExportPages && !props.readOnly ? { onExportPages: props.onExportPages } : {}),
    onOpenPageNotes: () => store().setScratchpadOpen(true),
    onClipSource: (sourceId, page) =>
      void openClipSource(sourceId, page, props.workspaceId).then(
        (notice) => notice && props.onMessage?.(notice),
      ),
    // Regions picked in link mode become ends of the workspace's links.
    ...(links && !links.readOnly && !props.readOnly ? { onLinkRegion: links.linkRegion } : {}),
    ...(props.pageFrames && !props.readOnly ? { pageFrames: props.pageFrames } : {}),
  };
  // Beside its notes only where the reader has the workspace to itself.
  const alone = props.config.dockRoot.type === "group";
  return (
    <Suspense fallback={<div className="study-pane-message">正在加载 PDF…</div>}>
      {alone ? (
        <PdfReaderArea {...reader} documentTitle={doc?.title ?? source.name} />
      ) : (
        <PdfWorkspace {...reader} />
      )}
    </Suspense>
  );
}

/** Registers the reader as the pane of PDF resources, its shown pages and stored files as sources of region pictures. */
export function registerPdfPane(): void {
  registerPaneKind("pdf", { Pane: PdfPane, source: { label: "PDF", open: openPdfSource } });
  configureRegionSources({ pageRaster: pageRasterRegion, pdf: pdfFileRegion });
}
