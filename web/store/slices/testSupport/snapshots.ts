// Shared set-up of the snapshot and restore tests: a workspace with one board
// child in a fresh database, snapshot services on a clock the test moves, and
// a stand-in for the server's snapshot store.
import { vi } from "vitest";
import type { VeltoDB } from "../../../db/schema";
import {
  configureSnapshotServices,
  resetWorkspaceEditCounters,
  type DiskSnapshotClient,
  type RemoteSnapshot,
} from "../../snapshots";
import { freshStore, stroke } from "../../testSupport";

export const WS = "ws1";
export const BOARD = "board:doc1";

export const clock = { now: 1_700_000_000_000 };

export async function workspaceDb(
  client: DiskSnapshotClient | null = null,
  account?: { serverUrl: string; authToken: string; accountId?: string },
): Promise<VeltoDB> {
  const { db } = await freshStore();
  await db.documents.bulkPut([
    {
      id: WS,
      title: "工作区",
      kind: "board",
      syncState: "synced",
      updatedAt: 10,
      workspace: { resources: [] },
    },
    {
      id: "doc1",
      title: "画布",
      kind: "board",
      parentWorkspaceId: WS,
      syncState: "synced",
      updatedAt: 10,
    },
  ]);
  resetWorkspaceEditCounters();
  configureSnapshotServices({
    db: () => db,
    now: () => clock.now,
    flush: async () => {},
    isGuest: () => false,
    diskSnapshots: () => client,
    snapshotsChanged: () => {},
    setTimeout: (run, ms) => setTimeout(run, ms),
    ...(account ? { account: () => account } : {}),
  });
  return db;
}

export async function putStrokes(db: VeltoDB, count: number, from = 0) {
  const rows = Array.from({ length: count }, (_, i) =>
    stroke({ id: `k${from + i}`, targetId: BOARD, createdAt: 1, updatedAt: 1 }),
  );
  await db.strokes.bulkPut(rows);
  return rows;
}

/** Lets queued microtasks, deferred jobs and fake-indexeddb's timers run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

/** An in-memory server snapshot store that records what it was asked. */
export function memoryServer() {
  const stored = new Map<string, RemoteSnapshot>();
  const calls: string[] = [];
  const client: DiskSnapshotClient = {
    list: vi.fn(async () => [...stored.values()].map(({ payload: _p, ...meta }) => meta)),
    get: vi.fn(async (id: string) => stored.get(id)!),
    create: vi.fn(async (s: RemoteSnapshot) => {
      calls.push(`create ${s.id}`);
      stored.set(s.id, s);
      return s;
    }),
    remove: vi.fn(async (id: string) => {
      calls.push(`remove ${id}`);
      if (!stored.delete(id)) throw Object.assign(new Error("not found"), { status: 404 });
    }),
  };
  return { client, stored, calls };
}
