// Times a local workspace going up for the first time (`seedSyncScope`
// queueing every row, then `pushAccountOperations` in its batches) against
// raw POSTs of the same batches to the same stand-in, in one page.
import type { Row } from "../../../web/db/schema";
import { VeltoDB } from "../../../web/db/schema";
import { createSyncClient } from "../../../web/sync/model/client";
import type { SyncOp } from "../../../web/sync/model/ops";
import { cloudFormOf, planBatches, pushAccountOperations } from "../../../web/sync/model/push";
import { syncScopeHash } from "../../../web/sync/model/scope";
import { seedSyncScope } from "../../../web/sync/model/seed";
import { registerStandInSeams } from "../../../web/sync/model/testSupport/seams";
import { benchStroke } from "../../support/benchStroke.mjs";

registerStandInSeams();
const WS = "bench-ws";

async function workspace(count: number, token: string) {
  const db = new VeltoDB(`bench-${Math.random()}`);
  await db.open();
  const settings = { serverUrl: location.origin, authToken: token, accountId: token };
  await db.documents.put({
    id: WS,
    kind: "board",
    title: "bench",
    syncState: "unsynced",
    createdAt: 1,
    updatedAt: 1,
    workspace: { resources: [] },
  } as Row);
  for (let i = 0; i < count; i += 1000) {
    const rows = [];
    for (let j = i; j < Math.min(count, i + 1000); j++) rows.push(benchStroke(j, `board:${WS}`));
    await db.strokes.bulkPut(rows as Row[]);
  }
  return { db, settings, scope: syncScopeHash(settings) };
}

/** Seeding and pushing as a first sync run does. */
async function ours(
  count: number,
  token: string,
): Promise<{ ms: number; seedMs: number; batches: SyncOp[][] }> {
  const { db, settings, scope } = await workspace(count, token);
  const started = performance.now();
  await seedSyncScope(db, scope, token);
  const seedMs = performance.now() - started;
  const queued = (await db.syncOpsV2.toArray()) as unknown as SyncOp[];
  await pushAccountOperations(settings, createSyncClient(settings), db, scope);
  const ms = performance.now() - started;
  const left = await db.syncOpsV2.count();
  await db.delete();
  if (left !== 0 || queued.length < count)
    throw new Error(`pushed ${queued.length - left} of ${count}`);
  return { ms, seedMs, batches: planBatches(queued.map(cloudFormOf)) };
}

/** The same batches posted one after another. */
async function raw(batches: readonly SyncOp[][], token: string): Promise<number> {
  const bodies = batches.map((operations) => JSON.stringify({ operations }));
  const started = performance.now();
  for (const body of bodies) {
    const reply = await fetch("/api/sync/ops", {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body,
    });
    if (!reply.ok) throw new Error(`raw push answered ${reply.status}`);
  }
  return performance.now() - started;
}

declare global {
  interface Window {
    runSyncPushBench(
      count: number,
      rounds: number,
    ): Promise<{ raw: number; ours: number; seed: number }>;
  }
}

window.runSyncPushBench = async (count, rounds) => {
  let best = { raw: Infinity, ours: Infinity, seed: Infinity };
  for (let i = 0; i < rounds; i++) {
    const run = await ours(count, `bench-${i}`);
    const reference = await raw(run.batches, `ref-${i}`);
    best = {
      raw: Math.min(best.raw, reference),
      ours: Math.min(best.ours, run.ms),
      seed: Math.min(best.seed, run.seedMs),
    };
  }
  return best;
};
document.title = "ready";
