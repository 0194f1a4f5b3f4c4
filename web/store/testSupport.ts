// Shared fixtures of the store tests: a fresh database, documents and strokes.
import "fake-indexeddb/auto";
import { systemClock } from "../core/clock";
import { DEFAULT_LAYERS } from "../core/layers";
import { VeltoDB } from "../db/schema";
import type { BusMessage } from "../platform/busMessages";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../collab/model/useCollabStore";
import { registerSyncSeams } from "../sync/model/seams";
import { activeWorkspaceIdOf } from "./guards";
import { PersistencePipeline } from "./persistence";
import { persistenceHost } from "./persistenceHost";
import { configureStoreServices } from "./services";
import { INITIAL_VEL_DATA, useVelStore } from "./useVelStore";
import type { ContentItem, Layer, StoreDocument } from "./types";

export const WORKSPACE: StoreDocument = {
  id: "ws1",
  title: "工作区",
  kind: "board",
  syncState: "synced",
  workspace: { resources: [] },
};
export const CHILD: StoreDocument = {
  id: "doc1",
  title: "画布",
  kind: "board",
  parentWorkspaceId: "ws1",
  syncState: "synced",
};
export const PDF: StoreDocument = {
  id: "pdf1",
  title: "讲义.pdf",
  kind: "pdf",
  parentWorkspaceId: "ws1",
  syncState: "synced",
};
export const TARGET = "board:doc1";

/** The real catalogue, with the base layer open for writing so tests can use it. */
export const LAYERS: readonly Layer[] = DEFAULT_LAYERS.map((l) =>
  l.id === "base" ? { ...l, locked: false } : l,
);

let counter = 0;
export function stroke(overrides: Partial<ContentItem> = {}): ContentItem {
  counter += 1;
  return {
    id: `s${counter}`,
    targetId: TARGET,
    points: [{ x: counter, y: 1, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
    brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1 },
    bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
    cluster_id: null,
    dirty: false,
    createdAt: 1000 + counter,
    updatedAt: 1000 + counter,
    ...overrides,
  };
}

export interface Counted {
  db: VeltoDB;
  /** Read-write transactions opened since the database was made. */
  transactions: string[][];
  /** Rows written per table (puts and deletes), in order. */
  writes: { table: string; type: string; count: number }[];
}

/** Bus messages the store published since the last `freshStore`. */
export const published: BusMessage[] = [];

/**
 * Sets what the store uses in tests: a database, a bus that records what it
 * is given, a new persistence pipeline and the documents the sync queue sees.
 */
export function setTestServices(db: VeltoDB): PersistencePipeline {
  pipeline = new PersistencePipeline(persistenceHost(useVelStore));
  configureStoreServices({
    db: () => db,
    publish: (message) => void published.push(message),
    persistence: pipeline,
    awaitDocumentWrites: () => useVelStore.getState().waitForWorkspaceWrites(),
    activeWorkspaceId: () => activeWorkspaceIdOf(useVelStore.getState()),
    clock: systemClock,
  });
  registerSyncSeams({ storeDocuments: () => useVelStore.getState().documents });
  return pipeline;
}

let pipeline: PersistencePipeline | null = null;

/** A fresh database with a middleware counting read-write transactions. */
export async function freshStore(
  documents: readonly StoreDocument[] = [WORKSPACE, CHILD, PDF],
): Promise<Counted> {
  // What the previous test left pending goes to its own database first.
  await pipeline?.flushPersistence().catch(() => {});
  const db = new VeltoDB(`store-${Math.random()}`);
  const transactions: string[][] = [];
  const writes: Counted["writes"] = [];
  db.use({
    stack: "dbcore",
    name: "countTransactions",
    create(down) {
      return {
        ...down,
        transaction(stores, mode, options) {
          if (mode === "readwrite") transactions.push([...stores]);
          return down.transaction(stores, mode, options);
        },
        table(name) {
          const table = down.table(name);
          return {
            ...table,
            mutate(req) {
              const count =
                "values" in req ? req.values.length : "keys" in req ? (req.keys?.length ?? 0) : 0;
              writes.push({ table: name, type: req.type, count });
              return table.mutate(req);
            },
          };
        },
      };
    },
  });
  await db.open();
  published.length = 0;
  setTestServices(db);
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
  useVelStore.setState({ ...INITIAL_VEL_DATA, documents, layers: LAYERS, hydrated: true });
  return { db, transactions, writes };
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
