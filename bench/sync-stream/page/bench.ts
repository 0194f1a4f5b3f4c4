// Times a workspace download by the server's NDJSON stream into IndexedDB
// (`ensureWorkspaceSynced`: parse, validate, version and write in 1,000-op
// transactions) against the same stream read and its rows put raw with
// `bulkPut` in 1,000-row transactions, in one page on the stand-in's origin.
import type { Row } from "../../../web/db/schema";
import { VeltoDB } from "../../../web/db/schema";
import { createSyncClient } from "../../../web/sync/model/client";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "../../../web/sync/model/scope";
import { registerStandInSeams } from "../../../web/sync/model/testSupport/seams";
import { ensureWorkspaceSynced } from "../../../web/sync/model/workspaceDownload";

registerStandInSeams();
const WS = "bench-ws";
const TOKEN = "bench";
const settings = { serverUrl: location.origin, authToken: TOKEN, accountId: "acct-1" };

async function freshDb(): Promise<VeltoDB> {
  const db = new VeltoDB(`bench-${Math.random()}`);
  await db.open();
  return db;
}

/** The same stream, its rows put as they come, 1,000 a transaction. */
async function raw(): Promise<number> {
  const db = await freshDb();
  const started = performance.now();
  const reply = await fetch(`/api/sync/workspace/${WS}/stream?cold=true&batchSize=400`, {
    headers: { Authorization: `Bearer ${TOKEN}`, Accept: "application/x-ndjson" },
  });
  const text = await reply.text();
  let rows: Row[] = [];
  const put = async () => {
    const batch = rows;
    rows = [];
    await db.transaction("rw", db.strokes, () => db.strokes.bulkPut(batch));
  };
  for (const line of text.split("\n")) {
    if (!line) continue;
    const event = JSON.parse(line) as { type: string; items?: Row[] };
    if (event.type !== "batch") continue;
    rows.push(...(event.items ?? []));
    if (rows.length >= 1000) await put();
  }
  if (rows.length) await put();
  const elapsed = performance.now() - started;
  await db.delete();
  return elapsed;
}

async function ours(expected: number): Promise<number> {
  const db = await freshDb();
  const scope = syncScopeHash(settings);
  await db.documents.put({ id: WS, kind: "board", title: "bench", syncState: "synced" } as Row);
  await writeWorkspaceSyncState(db, scope, {
    ...emptyWorkspaceSyncState(),
    metadataBootstrapped: true,
  });
  await db.syncVersions.put({
    key: syncVersionKey(scope, "documents", WS),
    timestamp: 1,
    opId: "op",
    documentId: WS,
    deleted: false,
  } as unknown as Row);
  const context = { client: createSyncClient(settings), db, scope, accountId: "acct-1" };
  const started = performance.now();
  const reached = await ensureWorkspaceSynced(context, WS);
  const elapsed = performance.now() - started;
  const stored = await db.strokes.count();
  await db.delete();
  if (reached !== "ready" || stored !== expected)
    throw new Error(`the download ended ${reached} with ${stored} of ${expected} strokes`);
  return elapsed;
}

declare global {
  interface Window {
    runSyncStreamBench(count: number, rounds: number): Promise<{ raw: number; ours: number }>;
  }
}

window.runSyncStreamBench = async (count, rounds) => {
  let best = { raw: Infinity, ours: Infinity };
  for (let i = 0; i < rounds; i++) {
    best = { raw: Math.min(best.raw, await raw()), ours: Math.min(best.ours, await ours(count)) };
  }
  return best;
};
document.title = "ready";
