// The four most recent DOCX conversions, keyed by the file's SHA-256: two
// panes on one document, its link peeks, cover and export share one
// conversion. A failed conversion leaves the cache, so the next use retries.
import type { DocxConversion } from "./docxPage";

export const DOCX_CACHE_ENTRIES = 4;

export type DocxConverter = (bytes: Uint8Array) => Promise<DocxConversion>;

const loadConverter: DocxConverter = async (bytes) =>
  (await import("./docxConvert")).convertDocx(bytes);

export class DocxConversionCache {
  private readonly entries = new Map<string, Promise<DocxConversion>>();
  /** Conversions started so far. */
  started = 0;

  constructor(
    private readonly convert: DocxConverter = loadConverter,
    private readonly limit = DOCX_CACHE_ENTRIES,
  ) {}

  /** The conversion of the bytes; without a hash the bytes are converted every time. */
  get(sha256: string | undefined, bytes: () => Promise<Uint8Array> | Uint8Array) {
    this.started++;
    if (!sha256) return Promise.resolve(bytes()).then(this.convert);
    const held = this.entries.get(sha256);
    if (held) {
      this.entries.delete(sha256);
      this.entries.set(sha256, held);
      this.started--;
      return held;
    }
    const result = Promise.resolve(bytes()).then(this.convert);
    this.entries.set(sha256, result);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value!);
    result.catch(() => {
      if (this.entries.get(sha256) === result) this.entries.delete(sha256);
    });
    return result;
  }

  /** The conversion when it is held (finished or running), else nothing. */
  peek(sha256: string): Promise<DocxConversion> | undefined {
    return this.entries.get(sha256);
  }

  has(sha256: string): boolean {
    return this.entries.has(sha256);
  }
}

export const docxConversions = new DocxConversionCache();
