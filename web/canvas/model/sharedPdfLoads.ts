// One load of a PDF per (workspace, document, SHA-256) for every page frame
// showing it: it starts with its first listener and is aborted and forgotten
// when its last listener leaves.
import { PageFrameRasterCache } from "../../pdf/model/pageFrameRasterCache";

export interface LoadedPdfDocument {
  readonly numPages: number;
  getPage(n: number): Promise<PdfPageHandle>;
  destroy(): unknown;
}

export interface PdfPageHandle {
  getViewport(o: { scale: number }): { width: number; height: number };
  render(o: unknown): { promise: Promise<unknown>; cancel(): void };
  cleanup?(): void;
}

export interface PdfLoadState {
  readonly pdf?: LoadedPdfDocument;
  readonly error?: string;
}

export type PdfLoader = (signal: AbortSignal) => Promise<LoadedPdfDocument>;

interface Entry {
  readonly controller: AbortController;
  state: PdfLoadState;
  readonly listeners: Set<(state: PdfLoadState) => void>;
}

export const PASSWORD_TEXT = "这份 PDF 需要密码";
export const OPEN_FAILED_TEXT = "无法打开 PDF";
export const NO_SOURCE_TEXT = "找不到 PDF 源文件";

/** A load failure as the frame shows it; none for an abort. */
export function pdfLoadErrorText(error: unknown): string | undefined {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "AbortError") return undefined;
  if (name === "PasswordException") return PASSWORD_TEXT;
  if ((error as { message?: unknown } | null)?.message === NO_SOURCE_TEXT) return NO_SOURCE_TEXT;
  return OPEN_FAILED_TEXT;
}

export class SharedPdfLoads {
  private readonly entries = new Map<string, Entry>();

  get size(): number {
    return this.entries.size;
  }

  /** Listens to the load of `key`, starting it when it is the first; returns the leave. */
  listen(key: readonly string[], load: PdfLoader, listener: (state: PdfLoadState) => void) {
    const id = JSON.stringify(key);
    let entry = this.entries.get(id);
    if (!entry) {
      const created: Entry = { controller: new AbortController(), state: {}, listeners: new Set() };
      entry = created;
      this.entries.set(id, created);
      load(created.controller.signal).then(
        (pdf) => {
          if (created.controller.signal.aborted) return void pdf.destroy();
          this.settle(created, { pdf });
        },
        (error: unknown) => {
          const text = pdfLoadErrorText(error);
          if (!created.controller.signal.aborted && text) this.settle(created, { error: text });
        },
      );
    }
    const joined = entry;
    joined.listeners.add(listener);
    if (joined.state.pdf || joined.state.error) listener(joined.state);
    return () => {
      joined.listeners.delete(listener);
      if (joined.listeners.size > 0 || this.entries.get(id) !== joined) return;
      this.entries.delete(id);
      joined.controller.abort();
      void joined.state.pdf?.destroy();
    };
  }

  private settle(entry: Entry, state: PdfLoadState): void {
    entry.state = state;
    for (const listener of [...entry.listeners]) listener(state);
  }
}

export const sharedPdfLoads = new SharedPdfLoads();
/** The page canvases of the last frames painted, so a frame mounted again shows at once. */
export const pageFrameRasters = new PageFrameRasterCache();

/** The raster scale of a page of pw × ph shown in a frame of w × h at `zoom`. */
export function frameRasterScale(
  page: { width: number; height: number },
  frame: { w: number; h: number },
  zoom: number,
  sideLimit = 8192,
): number {
  const m = Math.max(page.width, page.height);
  return Math.max(
    1 / m,
    Math.min((frame.w / page.width) * zoom, (frame.h / page.height) * zoom, sideLimit / m),
  );
}
