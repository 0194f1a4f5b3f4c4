// The single-stage download's snapshot kept in session storage, keyed by the
// share token and its chunk hashes, within a budget for all such snapshots.
import { sha256Hex } from "../../db/hash";
import type { ShareBootstrap } from "./shareClient";

export const SNAPSHOT_CACHE_BUDGET = 2_097_152;
export const SNAPSHOT_CACHE_PREFIX = "velto:share-bundle:";

function cacheStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export async function snapshotCacheKey(token: string, hashes: readonly string[]): Promise<string> {
  const key =
    hashes.length === 1 ? hashes[0]! : await sha256Hex(new TextEncoder().encode(hashes.join("")));
  return `${SNAPSHOT_CACHE_PREFIX}${token}:${key}`;
}

export function readCachedSnapshot(
  key: string,
  isSnapshot: (value: unknown) => value is ShareBootstrap,
): ShareBootstrap | null {
  try {
    const text = cacheStorage()?.getItem(key);
    if (!text) return null;
    const value: unknown = JSON.parse(text);
    return isSnapshot(value) ? value : null;
  } catch {
    return null;
  }
}

/** Keeps the snapshot text when all cached snapshots stay within the budget; evicts nothing. */
export function cacheSnapshot(key: string, text: string): void {
  const storage = cacheStorage();
  if (!storage) return;
  try {
    let used = 0;
    for (let i = 0; i < storage.length; i++) {
      const name = storage.key(i);
      if (!name?.startsWith(SNAPSHOT_CACHE_PREFIX) || name === key) continue;
      used += 2 * (name.length + (storage.getItem(name)?.length ?? 0));
    }
    if (used + 2 * (key.length + text.length) > SNAPSHOT_CACHE_BUDGET) return;
    storage.setItem(key, text);
  } catch {
    // A full or refused storage only loses the cache.
  }
}
