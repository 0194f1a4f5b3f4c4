// The reader's side of putting pages on a canvas: it measures the pages from
// the open document (the sizes it already knows first) and hands them to the
// workspace, which places them; a dragged cell carries its page's measure.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useMemo } from "react";
import { beginPageDrag, endPageDrag, measurePage } from "../../canvas/model/pageFrames";
import type { PageFrameHost } from "../../workspace/model/pageFrameImport";
import type { PageSizeMap } from "../model/pdfPageSizes";
import { IMPORT_FAILED, type PageFrameImporter } from "./OrganizerImport";
import { useLatest } from "./useLatest";

export function usePageFrameImporter(
  pdf: PDFDocumentProxy,
  docId: string,
  measured: PageSizeMap,
  host: PageFrameHost | undefined,
): PageFrameImporter | undefined {
  const sizes = useLatest(measured);
  return useMemo(() => {
    if (!host) return undefined;
    const measure = (id: number) => measurePage(pdf, id, sizes.current.get(id));
    return {
      async importPages(ids, signal) {
        const frames = [];
        try {
          for (const id of ids) {
            signal.throwIfAborted();
            frames.push(await measure(id));
          }
        } catch (err) {
          if (signal.aborted) throw err;
          throw new Error(IMPORT_FAILED, { cause: err });
        }
        await host.place(frames);
      },
      draft: host.draft,
      keepDraft: host.keepDraft,
      startDrag: (data, id) => beginPageDrag(data, host.workspaceId, docId, () => measure(id)),
      endDrag: endPageDrag,
      ...(host.showCanvas ? { showCanvas: host.showCanvas } : {}),
    };
  }, [pdf, docId, host, sizes]);
}
