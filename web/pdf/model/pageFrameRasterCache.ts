// The finished page canvases of the last six page frames, so a frame mounted
// again shows its page at once. A canvas leaves by having its size zeroed,
// which frees its pixels, unless its owner still shows it (borrowed).
export interface PageRasterMetadata {
  readonly page: number;
  readonly zoom: number;
  readonly sourceSha: string;
  readonly revision: number | string;
  readonly invalidated?: boolean;
}

export interface PageRasterEntry {
  readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  readonly metadata: PageRasterMetadata;
  borrowed?: boolean;
}

export type PageRasterMatch = Partial<Pick<PageRasterMetadata, "zoom" | "sourceSha" | "revision">>;

export const PAGE_RASTER_CACHE_CAPACITY = 6;

const keyOf = (docId: string, page: number) => `${docId}:${page}`;

export class PageFrameRasterCache {
  private readonly entries = new Map<string, PageRasterEntry>();

  get size(): number {
    return this.entries.size;
  }

  get(docId: string, page: number, match: PageRasterMatch = {}): PageRasterEntry | undefined {
    const key = keyOf(docId, page);
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    const stale =
      entry.metadata.invalidated === true ||
      (Object.keys(match) as (keyof PageRasterMatch)[]).some(
        (field) => match[field] !== undefined && entry.metadata[field] !== match[field],
      );
    if (stale) {
      this.drop(key, entry);
      return undefined;
    }
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry;
  }

  set(docId: string, entry: PageRasterEntry): void {
    const key = keyOf(docId, entry.metadata.page);
    const existing = this.entries.get(key);
    if (existing && existing.canvas !== entry.canvas) this.drop(key, existing);
    this.entries.delete(key);
    this.entries.set(key, entry);
    while (this.entries.size > PAGE_RASTER_CACHE_CAPACITY) {
      const [oldestKey, oldest] = this.entries.entries().next().value!;
      this.drop(oldestKey, oldest);
    }
  }

  delete(docId: string, page: number, canvas: PageRasterEntry["canvas"]): void {
    const key = keyOf(docId, page);
    const entry = this.entries.get(key);
    if (entry?.canvas === canvas) this.drop(key, entry);
  }

  invalidate(docId: string, page?: number): void {
    for (const [key, entry] of [...this.entries]) {
      if (key.startsWith(`${docId}:`) && (page === undefined || entry.metadata.page === page)) {
        this.drop(key, entry);
      }
    }
  }

  clear(): void {
    for (const [key, entry] of [...this.entries]) this.drop(key, entry);
  }

  private drop(key: string, entry: PageRasterEntry): void {
    this.entries.delete(key);
    if (entry.borrowed) return;
    entry.canvas.width = 0;
    entry.canvas.height = 0;
  }
}
