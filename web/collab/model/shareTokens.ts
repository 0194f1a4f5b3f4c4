// The owner's share tokens for this tab: the server keeps only a hash, so the
// token text lives in session storage, with a page-memory fallback when the
// browser refuses it.
const KEY_PREFIX = "velto:share-token:";

const fallback = new Map<string, string | null>();
const listeners = new Set<() => void>();

const keyOf = (shareId: string) => `${KEY_PREFIX}${shareId}`;

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function readShareToken(shareId: string): string | null {
  if (fallback.has(shareId)) return fallback.get(shareId) ?? null;
  try {
    return sessionStore()?.getItem(keyOf(shareId)) ?? null;
  } catch {
    return null;
  }
}

export function writeShareToken(shareId: string, token: string | null): void {
  if (readShareToken(shareId) === token) return;
  try {
    const store = sessionStore();
    if (!store) throw new Error("session storage unavailable");
    if (token === null) store.removeItem(keyOf(shareId));
    else store.setItem(keyOf(shareId), token);
    fallback.delete(shareId);
  } catch {
    fallback.set(shareId, token);
  }
  for (const listener of [...listeners]) listener();
}

/** Clears the stored token only while it is still the given one. */
export function forgetShareToken(shareId: string, token: string | null): void {
  if (readShareToken(shareId) === token) writeShareToken(shareId, null);
}

export function subscribeShareTokens(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
