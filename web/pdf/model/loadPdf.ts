// The one way the front end opens a PDF in the engine: from bytes, or through
// a range transport that reads 512 KiB chunks on demand. Loaded on demand by
// its users; the engine's workers are set when this module first loads.
import { getDocument, GlobalWorkerOptions, type PDFDocumentLoadingTask } from "pdfjs-dist";
import { rendererSrc, workerSrc } from "virtual:pdf-engine-assets";
import { PdfAssetFactory } from "./pdfAssetFactory";
import { VelPdfRangeTransport } from "./velPdfRangeTransport";

GlobalWorkerOptions.workerSrc = workerSrc;
GlobalWorkerOptions.rendererSrc = rendererSrc;

const RANGE_CHUNK_SIZE = 524_288;

export interface LoadPdfOptions {
  /** False for files opened with no one watching, such as the search index's: no compiled functions. */
  readonly isEvalSupported?: boolean;
}

export function loadPdf(
  source: Uint8Array | VelPdfRangeTransport,
  { isEvalSupported = true }: LoadPdfOptions = {},
): PDFDocumentLoadingTask {
  // Fonts a file does not embed are drawn with the engine's packaged base
  // fonts, never a system font standing in for them with other widths.
  const common = {
    BinaryDataFactory: PdfAssetFactory,
    enableHWA: true,
    useSystemFonts: false,
    isEvalSupported,
  };
  if (source instanceof VelPdfRangeTransport) {
    return getDocument({
      ...common,
      range: source,
      rangeChunkSize: RANGE_CHUNK_SIZE,
      disableAutoFetch: true,
      disableStream: true,
    });
  }
  return getDocument({ ...common, data: source });
}
