// The PDF reader pane: opens the document from its source, says so while it
// opens or when it cannot, then hands it to the reader.
import { useMemo } from "react";
import type { PdfOpeningSource } from "../model/pdfOpening";
import { PdfReader } from "./PdfReader";
import type { PdfWorkspaceProps } from "./pdfWorkspaceTypes";
import { usePdfDocument } from "./usePdfDocument";
import "./pdfReader.css";

export type {
  LinkRegionAnchor,
  PdfPageOps,
  PdfWorkspaceProps,
  PdfWorkspaceSource,
  RoomViewportReport,
} from "./pdfWorkspaceTypes";

export function PdfWorkspace(props: PdfWorkspaceProps) {
  const { source } = props;
  const opening = useMemo<PdfOpeningSource>(
    () => ({
      id: source.id,
      sourceSha256: source.sha256,
      ...(source.bytes ? { bytes: source.bytes } : {}),
      ...(source.rangeTransport ? { rangeTransport: source.rangeTransport } : {}),
      ...(source.fallbackDownload ? { fallbackDownload: source.fallbackDownload } : {}),
    }),
    [source],
  );
  const focused = props.isFocusedPane ?? true;
  const { loaded, error } = usePdfDocument(opening, focused);
  if (error) {
    return (
      <div className="pdf-workspace pdf-workspace-message" role="alert">
        {error}
      </div>
    );
  }
  if (!loaded) {
    return (
      <div className="pdf-workspace pdf-workspace-message" role="status">
        正在打开 PDF…
      </div>
    );
  }
  return (
    <PdfReader
      key={`${source.id}:${loaded.pdf.fingerprints[0] ?? ""}`}
      {...props}
      pdf={loaded.pdf}
      range={loaded.range}
      firstPageSize={loaded.firstPageSize}
      measuredAtOpen={loaded.measured}
      sizeKey={loaded.sizeKey}
      focused={focused}
    />
  );
}
