// What the queue needs from the stroke records, the canvas items and the
// database layer. Those modules register their functions here at start, so
// the queue does not import upward; until they do, values pass unchanged.
import type { Dexie } from "dexie";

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
}

const identity = (value: Value) => value;

export const queueSeams: QueueSeams = {
  strokeToWire: identity,
  strokeFromWire: identity,
  normalizePageFrame: identity,
  storeDocuments: () => [],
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
