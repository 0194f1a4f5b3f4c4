// Opening a PDF for a reader pane: from bytes, or through this pane's own fork
// of a range transport raced against its failure. When ranged reading breaks,
// before or after the document is shown, one whole download replaces it.
// Closing aborts the opening first, so closing never starts that download.
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { pageSizesKey, readPageSizes, type PageSize, type PageSizeMap } from "./pdfPageSizes";
import { CLOSED_DOCUMENT, VelPdfRangeTransport } from "./velPdfRangeTransport";

export const PASSWORD_REQUIRED = "这份 PDF 需要密码，请打开已解锁的文件。";
export const CANNOT_OPEN = "无法打开 PDF，请重新选择文件。";

/** A library entry with where its bytes come from (the source waterfall's answer). */
export interface PdfOpeningSource {
  readonly id: string;
  readonly sourceSha256?: string | null;
  readonly bytes?: Uint8Array;
  readonly rangeTransport?: VelPdfRangeTransport;
  readonly fallbackDownload?: (signal?: AbortSignal) => Promise<Uint8Array>;
}

export interface LoadedPdf {
  readonly pdf: PDFDocumentProxy;
  /** The transport this document reads through; null when it was opened from bytes. */
  readonly range: VelPdfRangeTransport | null;
  readonly firstPageSize: PageSize;
  readonly measured: PageSizeMap;
  readonly sizeKey?: string;
}

export interface OpeningEvents {
  loaded(document: LoadedPdf): void;
  failed(message: string): void;
}

type LoadPdf = (source: Uint8Array | VelPdfRangeTransport) => PDFDocumentLoadingTask;

const loadEngine = async (): Promise<LoadPdf> => (await import("./loadPdf")).loadPdf;

interface Opened {
  readonly pdf: PDFDocumentProxy;
  readonly firstPage: PDFPageProxy;
  readonly transport: VelPdfRangeTransport | null;
}

/**
 * Resolves when the engine opens the file and its first page, as a reader
 * would; else rejects with the message the reader would show. An import
 * checks this first, so a file no reader can open never becomes a card.
 */
export async function checkPdfOpens(
  bytes: Uint8Array,
  engine: () => Promise<LoadPdf> = loadEngine,
): Promise<void> {
  // The engine takes its input's buffer for its worker: it gets a copy.
  const task = (await engine())(bytes.slice());
  try {
    const pdf = await task.promise;
    (await pdf.getPage(1)).cleanup();
  } catch (error) {
    const password = (error as { name?: unknown } | null)?.name === "PasswordException";
    throw new Error(password ? PASSWORD_REQUIRED : CANNOT_OPEN, { cause: error });
  } finally {
    void task.destroy();
  }
}

/** Starts opening; the returned function closes (a new source closes the old one first). */
export function openPdfDocument(
  source: PdfOpeningSource,
  events: OpeningEvents,
  engine: () => Promise<LoadPdf> = loadEngine,
): () => void {
  const controller = new AbortController();
  const { signal } = controller;
  const fork = source.rangeTransport ? source.rangeTransport.fork() : null;
  const sizeKey = source.sourceSha256 ? pageSizesKey(source.sourceSha256) : undefined;
  let task: PDFDocumentLoadingTask | null = null;

  const check = () => {
    if (signal.aborted) throw signal.reason;
  };
  const destroyTask = () => {
    const old = task;
    task = null;
    return old ? old.destroy().catch(() => {}) : Promise.resolve();
  };

  const open = async (input: Uint8Array | VelPdfRangeTransport): Promise<Opened> => {
    const loadPdf = await engine();
    check();
    // The engine takes over the buffer it is given; the source's bytes stay whole.
    task = loadPdf(input instanceof Uint8Array ? input.slice() : input);
    const pdf = await task.promise;
    check();
    const firstPage = await pdf.getPage(1);
    check();
    return { pdf, firstPage, transport: input instanceof VelPdfRangeTransport ? input : null };
  };

  const fallback = async (error: unknown): Promise<Opened> => {
    if (!fork || !source.fallbackDownload || signal.aborted) throw error;
    fork.abort();
    await destroyTask();
    check();
    const bytes = await source.fallbackDownload(signal);
    check();
    return open(bytes);
  };

  const publish = async ({ pdf, firstPage, transport }: Opened) => {
    if (signal.aborted) return;
    const { width, height } = firstPage.getViewport({ scale: 1 });
    const firstPageSize = { width, height };
    const measured = await readPageSizes(sizeKey);
    if (signal.aborted) return;
    measured.set(1, firstPageSize);
    events.loaded({
      pdf,
      range: transport,
      firstPageSize,
      measured,
      ...(sizeKey ? { sizeKey } : {}),
    });
  };

  void (async () => {
    try {
      if (fork) {
        const failed = fork.failure.then((error) => ({ error }));
        const opening = open(fork).then(
          (opened) => ({ opened }),
          (error: unknown) => ({ error }),
        );
        const first = await Promise.race([opening, failed]);
        if ("error" in first) {
          await publish(await fallback(first.error));
          return;
        }
        await publish(first.opened);
        await publish(await fallback((await failed).error));
      } else if (source.bytes) {
        let opened: Opened;
        try {
          opened = await open(source.bytes);
        } catch (error) {
          opened = await fallback(error);
        }
        await publish(opened);
      } else {
        throw new Error("Missing PDF source");
      }
    } catch (error) {
      if (signal.aborted) return;
      fork?.abort();
      void destroyTask();
      const password = (error as { name?: unknown } | null)?.name === "PasswordException";
      events.failed(password ? PASSWORD_REQUIRED : CANNOT_OPEN);
    }
  })();

  return () => {
    controller.abort(new Error(CLOSED_DOCUMENT));
    fork?.abort();
    void destroyTask();
  };
}
