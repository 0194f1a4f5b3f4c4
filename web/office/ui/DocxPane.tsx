// The workspace view's `docx` pane: the reader, loaded on first use, over the
// document's file. The conversion cache also gives link peeks their picture
// of a DOCX page.
import { openClipSource } from "../../canvas/ui/documentOpening";
import { lazy, Suspense, useMemo } from "react";
import { configureRegionSources, type PageRegionSource } from "../../store/regionCapture";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import { registerPaneKind, type PaneProps } from "../../workspace/ui/paneRegistry";
import { docxConversions } from "../model/docxCache";
import type { DocxWorkspaceSource } from "./DocxWorkspace";

const DocxWorkspace = lazy(() =>
  import("./DocxWorkspace").then((m) => ({ default: m.DocxWorkspace })),
);

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 5;

export function DocxPane(props: PaneProps) {
  const loaded = props.source?.source;
  const docId = loaded?.id ?? "";
  const doc = useVelStore((s) => s.documents.find((d) => d.id === docId));
  const source = useMemo<DocxWorkspaceSource | null>(
    () =>
      loaded?.bytes
        ? { id: loaded.id, name: loaded.name, sha256: loaded.sha256, bytes: loaded.bytes }
        : null,
    [loaded],
  );
  const store = useVelStore.getState;
  const reading = (doc?.readingState ?? {}) as Readonly<Record<string, unknown>>;
  return (
    <Suspense fallback={<div className="study-pane-message">正在加载 DOCX…</div>}>
      <DocxWorkspace
        source={source}
        readOnly={props.readOnly}
        paneId={props.paneId}
        isFocusedPane={props.focused}
        zoom={typeof reading.zoom === "number" ? reading.zoom : 1}
        setZoom={(asked) => {
          const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, asked));
          store().patchReadingState(docId, { zoom });
          props.onZoom?.(zoom);
        }}
        {...(props.registerFit ? { registerFit: props.registerFit } : {})}
        readingState={reading}
        onReadingStateChange={(patch) => store().patchReadingState(docId, patch, true)}
        onPageCount={(count) => {
          if (props.readOnly) return;
          if (store().documents.find((d) => d.id === docId)?.pageCount !== count)
            void store().updateDocument(docId, { pageCount: count });
        }}
        onPageChange={(page) => props.onPage?.(docId, page)}
        onClipSource={(sourceId, page) =>
          void openClipSource(sourceId, page, props.workspaceId).then(
            (notice) => notice && props.onMessage?.(notice),
          )
        }
      />
    </Suspense>
  );
}

async function storedBytes(sha256: string): Promise<Uint8Array> {
  const row = (await storeDatabase().blobs.get(sha256)) as { blob?: Blob } | undefined;
  if (!(row?.blob instanceof Blob)) throw new Error("DOCX file is not stored here");
  return new Uint8Array(await row.blob.arrayBuffer());
}

/** A DOCX page region for link peeks: the cached conversion, else one of the stored file. */
export const docxPageRegion: PageRegionSource = async ({ document: doc, page, box }) => {
  const sha = typeof doc.sourceSha256 === "string" ? doc.sourceSha256 : undefined;
  if (!sha) return null;
  const { pages } = await docxConversions.get(sha, () => storedBytes(sha));
  const html = pages[page - 1];
  if (html === undefined) return null;
  const { captureDocxRegion } = await import("../model/docxRender");
  return captureDocxRegion(html, {
    x: box.minX,
    y: box.minY,
    width: box.maxX - box.minX,
    height: box.maxY - box.minY,
  });
};

/** Registers the reader as the pane of DOCX resources, and its pages as a source of region pictures. */
export function registerDocxPane(): void {
  registerPaneKind("docx", { Pane: DocxPane, source: { label: "DOCX" } });
  configureRegionSources({ docx: docxPageRegion });
}
