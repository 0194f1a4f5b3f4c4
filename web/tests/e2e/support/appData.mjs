// What the app stored, read straight from its own IndexedDB database, and a
// wait for a value read again and again until it is as wanted.

/** The rows of a table of the app's database, by an index when given. */
export const databaseRows = (page, table, index, value) =>
  page.evaluate(
    async ([t, i, v]) => {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      try {
        const store = db.transaction(t).objectStore(t);
        const req = i ? store.index(i).getAll(v) : store.getAll();
        return await new Promise((resolve, reject) => {
          req.onsuccess = () => resolve(req.result);
          req.onerror = () => reject(req.error);
        });
      } finally {
        db.close();
      }
    },
    [table, index, value],
  );

export async function until(read, ok, label, ms = 20_000) {
  const started = Date.now();
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() - started > ms) throw new Error(`${label}: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
