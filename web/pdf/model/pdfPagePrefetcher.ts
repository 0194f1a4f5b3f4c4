// Reads ahead around the current page of a document opened by ranges: the
// page itself on the pane's document, then up to three pages on each side on a
// second document over a low-priority fork of the transport, so the reads
// never queue before what the user is looking at. A page change aborts the
// pass; errors are ignored.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist";
import type { PageListEntry } from "./pageList";
import type { VelPdfRangeTransport } from "./velPdfRangeTransport";

type LoadPdf = (source: VelPdfRangeTransport) => PDFDocumentLoadingTask;

/** The neighbours read ahead for list position p (1-based): PDF pages only. */
export function prefetchOrder(entries: readonly PageListEntry[], position: number): number[] {
  const out: number[] = [];
  for (const d of [1, -1, 2, -2, 3, -3]) {
    const entry = entries[position - 1 + d];
    if (entry && entry.paper === undefined) out.push(entry.id);
  }
  return out;
}

export class PdfPagePrefetcher {
  private pass: AbortController | null = null;

  constructor(
    private readonly pdf: Pick<PDFDocumentProxy, "getPage">,
    private readonly transport: VelPdfRangeTransport,
    private readonly loadPdf: () => Promise<LoadPdf>,
  ) {}

  /** Starts a pass for the current position of a page list. */
  setCurrent(entries: readonly PageListEntry[], position: number): void {
    this.abort();
    const current = entries[position - 1];
    if (!current) return;
    const controller = new AbortController();
    this.pass = controller;
    void this.run(current, prefetchOrder(entries, position), controller.signal).catch(() => {});
  }

  abort(): void {
    this.pass?.abort();
    this.pass = null;
  }

  private async run(current: PageListEntry, pages: number[], signal: AbortSignal): Promise<void> {
    if (current.paper === undefined) await this.pdf.getPage(current.id);
    if (signal.aborted || pages.length === 0) return;
    const fork = this.transport.fork("low");
    const stop = () => fork.abort();
    signal.addEventListener("abort", stop, { once: true });
    let task: PDFDocumentLoadingTask | null = null;
    try {
      const load = await this.loadPdf();
      if (signal.aborted) return;
      task = load(fork);
      const failed = fork.failure.then(() => {
        throw new Error("prefetch stopped");
      });
      failed.catch(() => {});
      const second = await Promise.race([task.promise, failed]);
      for (const n of pages) {
        if (signal.aborted) return;
        const page = await Promise.race([second.getPage(n), failed]);
        await Promise.race([page.getOperatorList(), failed]);
        page.cleanup();
      }
    } finally {
      signal.removeEventListener("abort", stop);
      fork.abort();
      void task?.destroy().catch(() => {});
    }
  }
}
