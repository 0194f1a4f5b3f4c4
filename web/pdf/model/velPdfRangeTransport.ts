// The engine's ranged byte source: pdf.js asks for byte ranges and this
// transport reads them through the fetch operation the source waterfall
// supplies. Each view holds its own fork, so closing one view never stops
// another's reads; `failure` settles with the first error so the loader can
// race it and fall back to a whole download.
import { PDFDataRangeTransport } from "pdfjs-dist";

export type RangePriority = "high" | "low";

export type FetchPdfRange = (
  begin: number,
  end: number,
  signal: AbortSignal,
  priority: RangePriority,
) => Promise<Uint8Array>;

export interface RangeTransportCallbacks {
  onChunkLoaded?(byteCount: number): void;
  onError?(error: unknown): void;
}

export const CLOSED_DOCUMENT = "已关闭文档";

export class VelPdfRangeTransport extends PDFDataRangeTransport {
  readonly requests = new Set<AbortController>();
  aborted = false;
  /** Settles (never rejects) with the first failure, or with the close error on abort. */
  readonly failure: Promise<unknown>;
  private settleFailure!: (error: unknown) => void;

  constructor(
    length: number,
    readonly fetchRange: FetchPdfRange,
    readonly callbacks?: RangeTransportCallbacks,
    readonly priority: RangePriority = "high",
  ) {
    super(length, null, true);
    this.failure = new Promise((resolve) => {
      this.settleFailure = resolve;
    });
  }

  fork(priority: RangePriority = this.priority): VelPdfRangeTransport {
    return new VelPdfRangeTransport(this.length, this.fetchRange, this.callbacks, priority);
  }

  override requestDataRange(begin: number, end: number): void {
    void this.read(begin, end);
  }

  private async read(begin: number, end: number): Promise<void> {
    if (this.aborted) return;
    const controller = new AbortController();
    this.requests.add(controller);
    const clampedEnd = Math.min(end, this.length);
    try {
      if (!(begin >= 0 && begin < clampedEnd)) throw new Error("Invalid PDF byte range");
      const bytes = await this.fetchRange(begin, clampedEnd, controller.signal, this.priority);
      if (controller.signal.aborted) return;
      if (bytes.length !== clampedEnd - begin) throw new Error("Incomplete PDF byte range");
      this.onDataRange(begin, bytes);
      this.callbacks?.onChunkLoaded?.(bytes.length);
    } catch (error) {
      if (controller.signal.aborted) return;
      this.settleFailure(error);
      this.abort();
      this.callbacks?.onError?.(error);
    } finally {
      this.requests.delete(controller);
    }
  }

  override abort(): void {
    if (this.aborted) return;
    this.aborted = true;
    const error = new Error(CLOSED_DOCUMENT);
    this.settleFailure(error);
    for (const controller of this.requests) controller.abort(error);
    this.requests.clear();
  }
}
