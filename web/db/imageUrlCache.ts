// Object URLs of image blobs, shared by every view that shows the same hash and
// bounded by count and bytes; entries in use are never revoked.

export const IMAGE_URL_CACHE_ENTRIES = 160;
export const IMAGE_URL_CACHE_BYTES = 134_217_728;

interface Entry {
  url: string;
  bytes: number;
  references: number;
  touchedAt: number;
}

export interface ImageUrlHandle {
  readonly url: string;
  release(): void;
}

const entries = new Map<string, Entry>();
let clock = 0;
/** Strictly increasing, so entries touched in the same millisecond still order. */
const tick = () => (clock = Math.max(clock + 1, Date.now()));

function trim(): void {
  let total = 0;
  for (const e of entries.values()) total += e.bytes;
  while (entries.size > IMAGE_URL_CACHE_ENTRIES || total > IMAGE_URL_CACHE_BYTES) {
    let victim: [string, Entry] | null = null;
    for (const pair of entries) {
      if (pair[1].references === 0 && (!victim || pair[1].touchedAt < victim[1].touchedAt))
        victim = pair;
    }
    if (!victim) return;
    URL.revokeObjectURL(victim[1].url);
    entries.delete(victim[0]);
    total -= victim[1].bytes;
  }
}

function handleFor(hash: string, entry: Entry): ImageUrlHandle {
  entry.references += 1;
  entry.touchedAt = tick();
  let released = false;
  return {
    url: entry.url,
    release() {
      if (released) return;
      released = true;
      entry.references = Math.max(0, entry.references - 1);
      entry.touchedAt = tick();
      if (entries.get(hash) === entry) trim();
    },
  };
}

export function acquireImageUrl(hash: string, blob: Blob): ImageUrlHandle {
  let entry = entries.get(hash);
  if (!entry) {
    entry = { url: URL.createObjectURL(blob), bytes: blob.size, references: 0, touchedAt: 0 };
    entries.set(hash, entry);
  }
  const handle = handleFor(hash, entry);
  trim();
  return handle;
}

export function acquireCachedImageUrl(hash: string): ImageUrlHandle | undefined {
  const entry = entries.get(hash);
  if (!entry) return undefined;
  const handle = handleFor(hash, entry);
  trim();
  return handle;
}

export function peekImageUrl(hash: string): string | undefined {
  const entry = entries.get(hash);
  if (!entry) return undefined;
  entry.touchedAt = tick();
  return entry.url;
}

/** For tests and for a reset of the whole front end. */
export function clearImageUrlCache(): void {
  for (const e of entries.values()) URL.revokeObjectURL(e.url);
  entries.clear();
}

export function imageUrlCacheSize(): number {
  return entries.size;
}
