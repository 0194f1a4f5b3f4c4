// Times one store flush of N new strokes against N raw IndexedDB puts in one
// transaction, in the same page and the same run.
import { DEFAULT_LAYERS } from "../../../web/core/layers";
import { VeltoDB } from "../../../web/db/schema";
import { bootStore } from "../../../web/app/boot";
import type { ContentItem } from "../../../web/store/types";
import { INITIAL_VEL_DATA, useVelStore } from "../../../web/store/useVelStore";

function strokeRow(i: number, run: string): ContentItem {
  const points = Array.from({ length: 32 }, (_, k) => ({
    x: i + k,
    y: k * 2,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timestamp: k * 8,
  }));
  return {
    id: `${run}-${i}`,
    targetId: "board:bench",
    layerId: "tool:gel",
    points,
    brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.3 },
    bbox: { minX: i, minY: 0, maxX: i + 31, maxY: 62 },
    cluster_id: null,
    dirty: false,
    createdAt: i,
    updatedAt: i,
  };
}

function rawPuts(rows: readonly ContentItem[], name: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(name, 1);
    open.onupgradeneeded = () => open.result.createObjectStore("strokes", { keyPath: "id" });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const started = performance.now();
      const tx = db.transaction("strokes", "readwrite");
      const store = tx.objectStore("strokes");
      for (const row of rows) store.put(row);
      tx.oncomplete = () => {
        const ms = performance.now() - started;
        db.close();
        resolve(ms);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

async function storeFlush(count: number, run: string): Promise<number> {
  const db = new VeltoDB(`bench-store-${run}`);
  await db.open();
  const persistence = bootStore({ db: () => db });
  useVelStore.setState({
    ...INITIAL_VEL_DATA,
    hydrated: true,
    layers: DEFAULT_LAYERS,
    documents: [{ id: "bench", title: "bench", kind: "board", syncState: "synced" }],
  });
  const strokes = Array.from({ length: count }, (_, i) => strokeRow(i, run));
  useVelStore.getState().recordTargetEdit("board:bench", [
    {
      collection: "strokesByTarget",
      targetId: "board:bench",
      removed: [],
      inserted: strokes.map((entity, index) => ({ entity, index })),
    },
  ]);
  const started = performance.now();
  await persistence.flushPersistence();
  const ms = performance.now() - started;
  if ((await db.strokes.count()) !== count) throw new Error("flush wrote the wrong number of rows");
  db.close();
  return ms;
}

declare global {
  interface Window {
    runFlushBench(count: number, rounds: number): Promise<{ raw: number; flush: number }>;
  }
}

window.runFlushBench = async (count, rounds) => {
  let raw = Infinity;
  let flush = Infinity;
  for (let r = 0; r < rounds; r++) {
    const run = `${count}-${r}-${Date.now()}`;
    raw = Math.min(
      raw,
      await rawPuts(
        Array.from({ length: count }, (_, i) => strokeRow(i, run)),
        `bench-raw-${run}`,
      ),
    );
    flush = Math.min(flush, await storeFlush(count, run));
  }
  return { raw, flush };
};
document.title = "ready";
