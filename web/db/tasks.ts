// Bounded concurrency and keyed run-once, for imports, uploads and caches.

export const DEFAULT_CONCURRENCY = 2;

/** Runs `task` over `items` with at most `limit` at once; results keep input order. */
export async function mapWithConcurrency<T, R>(
  items: readonly T[],
  task: (item: T, index: number) => Promise<R> | R,
  limit: number = DEFAULT_CONCURRENCY,
): Promise<R[]> {
  if (!Number.isSafeInteger(limit) || limit < 1) {
    throw new RangeError("Concurrency must be a positive integer");
  }
  const results = new Array<R>(items.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < items.length) {
      const index = next++;
      try {
        results[index] = await task(items[index]!, index);
      } catch (err) {
        failed = true;
        throw err;
      }
    }
  };
  const workers = Array.from({ length: Math.min(limit, items.length) }, worker);
  await Promise.all(workers);
  return results;
}

/**
 * Each key's task runs at most once successfully. A call while the key's task
 * runs waits for it first; a failure leaves the key open for a later call.
 */
export function createOnceByKey(done: Iterable<string> = []) {
  const completed = new Set(done);
  const running = new Map<string, Promise<unknown>>();

  return async function run<R>(key: string, task: () => Promise<R> | R): Promise<R | undefined> {
    for (let pending = running.get(key); pending; pending = running.get(key)) {
      await pending.catch(() => {});
    }
    if (completed.has(key)) return undefined;
    const attempt = (async () => task())();
    running.set(key, attempt);
    try {
      const result = await attempt;
      completed.add(key);
      return result;
    } finally {
      running.delete(key);
    }
  };
}
