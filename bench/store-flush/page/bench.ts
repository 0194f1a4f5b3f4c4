// Times one store flush of N new strokes against plain bulk puts of the rows
// that flush wrote (N strokes and their N queued sync operations) into a
// VeltoDB in one transaction, in the same page and the same run.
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

type Row = Record<string, unknown>;

interface Written {
  readonly strokes: Row[];
  readonly ops: Row[];
}

async function plainPuts({ strokes, ops }: Written, name: string): Promise<number> {
  const db = new VeltoDB(name);
  await db.open();
  const started = performance.now();
  await db.transaction("rw", [db.strokes, db.syncOpsV2], async () => {
    await db.strokes.bulkPut(strokes);
    await db.syncOpsV2.bulkPut(ops);
  });
  const ms = performance.now() - started;
  if ((await db.syncOpsV2.count()) !== ops.length) throw new Error("puts lost rows");
  await db.delete();
  return ms;
}

async function storeFlush(count: number, run: string): Promise<{ ms: number; written: Written }> {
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
  const written = { strokes: await db.strokes.toArray(), ops: await db.syncOpsV2.toArray() };
  if (written.strokes.length !== count || written.ops.length !== count)
    throw new Error("flush wrote the wrong number of rows");
  await db.delete();
  return { ms, written };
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
    const { ms, written } = await storeFlush(count, run);
    flush = Math.min(flush, ms);
    raw = Math.min(raw, await plainPuts(written, `bench-puts-${run}`));
  }
  return { raw, flush };
};
document.title = "ready";
