// What the queue needs from the stroke records, the canvas items and the
// database layer. Those modules register their functions here at start, so
// the queue does not import upward; until they do, values pass unchanged.
import type { Dexie } from "dexie";
import type { VeltoDB } from "../db/schema";

type Value = Record<string, unknown>;

interface QueueSeams {
  /** A stroke with `points` → its wire form with `compactPoints`. */
  strokeToWire: (stroke: Value) => Value;
  /** A wire stroke with `compactPoints` → the stroke with `points`. */
  strokeFromWire: (stroke: Value) => Value;
  /** The page-frame normaliser of the canvas items. */
  normalizePageFrame: (frame: Value) => Value;
  /** The library records the store holds in memory (the local-only rule consults them). */
  storeDocuments: () => readonly Value[];
  /** The database every transfer reads and writes (the account's, or a guest's). */
  currentDatabase: () => VeltoDB;
  /** Keeps a workspace's blob on this device only, after the server refused it for good. */
  keepWorkspaceBlobLocal?: (ref: {
    workspaceId?: string;
    documentId?: string;
    resourceId?: string;
  }) => Promise<void>;
}

const identity = (value: Value) => value;

export const queueSeams: QueueSeams = {
  strokeToWire: identity,
  strokeFromWire: identity,
  normalizePageFrame: identity,
  storeDocuments: () => [],
  currentDatabase: () => {
    throw new Error("No database is open");
  },
};

export function registerQueueSeams(seams: Partial<QueueSeams>): void {
  Object.assign(queueSeams, seams);
}

// The queue's dirty flag per database handle: raised by every queue write,
// read and cleared by compaction. A handle never seen counts as dirty.
const clean = new WeakSet<Dexie>();

export function markSyncOpsDirty(db: Dexie): void {
  clean.delete(db);
}

export function consumeSyncOpsDirty(db: Dexie): boolean {
  const dirty = !clean.has(db);
  clean.add(db);
  return dirty;
}
