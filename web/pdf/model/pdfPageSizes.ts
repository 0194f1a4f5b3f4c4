// The measured page sizes of a PDF (page number → size at scale 1 in PDF
// points), kept per device under "pdf-page-sizes:<sha256>" and for the six
// most recently written files in memory.
import { currentDatabase } from "../../db/database";

export interface PageSize {
  readonly width: number;
  readonly height: number;
}

export type PageSizeMap = Map<number, PageSize>;

export const pageSizesKey = (sha256: string) => `pdf-page-sizes:${sha256}`;

const CAPACITY = 6;
const recent = new Map<string, PageSizeMap>();

export const pageSizeCache = {
  get: (key: string): PageSizeMap | undefined => recent.get(key),
  set(key: string, sizes: PageSizeMap): void {
    recent.delete(key);
    recent.set(key, sizes);
    while (recent.size > CAPACITY) recent.delete(recent.keys().next().value!);
  },
  clear: () => recent.clear(),
};

/** The known sizes of a file: memory first, then its stored row; anything else is none. */
export async function readPageSizes(key: string | undefined): Promise<PageSizeMap> {
  if (!key) return new Map();
  let value: unknown = pageSizeCache.get(key);
  if (value === undefined) {
    try {
      value = (await currentDatabase().kv.get(key))?.value;
    } catch {
      value = undefined;
    }
  }
  return value instanceof Map ? new Map(value as PageSizeMap) : new Map();
}

/** Keeps a file's sizes for next time: in memory, and in its row (a failed write is ignored). */
export async function writePageSizes(key: string | undefined, sizes: PageSizeMap): Promise<void> {
  if (!key) return;
  const copy = new Map(sizes);
  pageSizeCache.set(key, copy);
  try {
    await currentDatabase().kv.put({ key, value: copy });
  } catch {
    // Sizes are measured again next time.
  }
}
