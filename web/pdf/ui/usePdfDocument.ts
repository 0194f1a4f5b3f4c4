// The reader pane's opening of its source: the loaded document or the error
// text, reopened whenever the source record changes and closed with the pane.
// A focused pane also publishes its error for the transfer view.
import { useEffect, useState } from "react";
import { useTransferStore } from "../../sync/model/transferStore";
import { openPdfDocument, type LoadedPdf, type PdfOpeningSource } from "../model/pdfOpening";

export interface PdfDocumentState {
  readonly loaded: LoadedPdf | null;
  readonly error: string | null;
}

const EMPTY: PdfDocumentState = { loaded: null, error: null };

export function usePdfDocument(
  source: PdfOpeningSource | null,
  focused: boolean,
): PdfDocumentState {
  const [state, setState] = useState<{ source: PdfOpeningSource | null; value: PdfDocumentState }>({
    source,
    value: EMPTY,
  });
  // A new source clears the previous result at once.
  const current = state.source === source ? state.value : EMPTY;

  useEffect(() => {
    if (!source) return;
    const show = (value: PdfDocumentState) => setState({ source, value });
    return openPdfDocument(source, {
      loaded: (loaded) => show({ loaded, error: null }),
      failed: (error) => show({ loaded: null, error }),
    });
  }, [source]);

  const error = current.error;
  useEffect(() => {
    if (!source || !focused || !error) return;
    const record = { documentId: source.id, sha256: source.sourceSha256 ?? "", message: error };
    useTransferStore.setState({ pdfOpenError: record });
    return () => {
      if (useTransferStore.getState().pdfOpenError === record) {
        useTransferStore.setState({ pdfOpenError: null });
      }
    };
  }, [source, focused, error]);

  return current;
}
