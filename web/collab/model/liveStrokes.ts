// Somebody else's strokes while they are drawn: each kept in blocks of 128
// points that share their joint points, indexed by key and by surface, with
// the timers that drop an ended or cancelled one and the sweep of stale ones.
import type { LivePoint, StrokeLiveMessage } from "./liveMessages";

export const LIVE_BLOCK_POINTS = 128;
export const ENDED_STROKE_KEEP_MS = 5_000;
export const CANCELLED_STROKE_KEEP_MS = 100;

/** Somebody else's stroke while it is drawn, in blocks that share their joint points. */
export interface RemoteLiveStroke extends Omit<StrokeLiveMessage, "points"> {
  readonly receivedAt: number;
  readonly pendingCommit: boolean;
  readonly blocks: readonly (readonly LivePoint[])[];
  readonly tail: readonly LivePoint[];
}

export type ByTarget<T> = Readonly<Record<string, Readonly<Record<string, T>>>>;

/** Items indexed by key and by target, remembering which targets changed. */
export class KeyedByTarget<T extends { readonly targetId: string }> {
  readonly items = new Map<string, T>();
  private readonly byTarget = new Map<string, Map<string, T>>();
  readonly changed = new Set<string>();

  get(key: string): T | undefined {
    return this.items.get(key);
  }

  put(key: string, item: T): void {
    const previous = this.items.get(key);
    if (previous) this.remove(key);
    this.items.set(key, item);
    let target = this.byTarget.get(item.targetId);
    if (!target) this.byTarget.set(item.targetId, (target = new Map()));
    target.set(key, item);
    this.changed.add(item.targetId);
  }

  /** Marks an item as changed in place (it was mutated). */
  touch(key: string): void {
    const item = this.items.get(key);
    if (item) this.changed.add(item.targetId);
  }

  remove(key: string): boolean {
    const item = this.items.get(key);
    if (!item) return false;
    this.items.delete(key);
    const target = this.byTarget.get(item.targetId);
    target?.delete(key);
    if (target?.size === 0) this.byTarget.delete(item.targetId);
    this.changed.add(item.targetId);
    return true;
  }

  /** The store map with every changed target replaced; clears the marks. */
  publish<S>(
    current: ByTarget<S>,
    toSnapshot: (item: T, key: string) => S,
  ): ByTarget<S> | undefined {
    if (this.changed.size === 0) return undefined;
    const next: Record<string, Readonly<Record<string, S>>> = { ...current };
    for (const targetId of this.changed) {
      const items = this.byTarget.get(targetId);
      if (!items || items.size === 0) {
        delete next[targetId];
        continue;
      }
      const entry: Record<string, S> = {};
      for (const [key, item] of items) entry[key] = toSnapshot(item, key);
      next[targetId] = entry;
    }
    this.changed.clear();
    return next;
  }
}

export interface LiveEntry {
  readonly targetId: string;
  fields: Omit<StrokeLiveMessage, "points">;
  receivedAt: number;
  pendingCommit: boolean;
  blocks: (readonly LivePoint[])[];
  tail: LivePoint[];
  snapshot: RemoteLiveStroke | null;
  version: number;
  snapshotVersion: number;
}

function appendPoints(entry: LiveEntry, points: readonly LivePoint[]): void {
  for (const point of points) {
    if (entry.tail.length >= LIVE_BLOCK_POINTS) {
      const full = entry.tail;
      entry.blocks.push(full);
      entry.tail = [full[full.length - 1]!];
    }
    entry.tail.push(point);
  }
}

/** Reuses the last snapshot and its lists while nothing in them grew. */
export function liveSnapshot(entry: LiveEntry): RemoteLiveStroke {
  const previous = entry.snapshot;
  if (previous && entry.snapshotVersion === entry.version) return previous;
  const blocks =
    previous && previous.blocks.length === entry.blocks.length
      ? previous.blocks
      : entry.blocks.slice();
  const tail =
    previous && previous.tail.length === entry.tail.length && previous.tail[0] === entry.tail[0]
      ? previous.tail
      : entry.tail.slice();
  entry.snapshot = {
    ...entry.fields,
    receivedAt: entry.receivedAt,
    pendingCommit: entry.pendingCommit,
    blocks,
    tail,
  };
  entry.snapshotVersion = entry.version;
  return entry.snapshot;
}

type Committed = (targetId: string, strokeId: string) => boolean;

const strokeIdOf = (key: string) => key.slice(key.indexOf(":") + 1);

/** The live strokes of a room binding; `onChange` asks for the next publish. */
export class LiveStrokes {
  readonly entries = new KeyedByTarget<LiveEntry>();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly onChange: () => void) {}

  private clearTimer(key: string): void {
    const timer = this.timers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(key);
  }

  private removeLater(key: string, ms: number): void {
    this.timers.set(
      key,
      setTimeout(() => this.remove(key), ms),
    );
  }

  remove(key: string): void {
    this.clearTimer(key);
    if (this.entries.remove(key)) this.onChange();
  }

  /** One `stroke-live` message of another client, keyed by its client and stroke. */
  receive(message: StrokeLiveMessage, now: number, isCommitted: Committed): void {
    const key = `${message.clientId}:${message.strokeId}`;
    const existing = this.entries.get(key);
    const { phase } = message;
    if (existing?.pendingCommit && (phase === "move" || phase === "end")) return;
    this.clearTimer(key);
    if (isCommitted(message.targetId, message.strokeId)) {
      this.remove(key);
      return;
    }
    if (!existing && (phase === "end" || phase === "cancel")) return;
    const { points, ...fields } = message;
    let entry = existing;
    if (!entry || phase === "start" || entry.targetId !== message.targetId) {
      entry = {
        targetId: message.targetId,
        fields,
        receivedAt: now,
        pendingCommit: false,
        blocks: [],
        tail: [],
        snapshot: null,
        version: 0,
        snapshotVersion: -1,
      };
      this.entries.put(key, entry);
    }
    entry.fields = fields;
    entry.pendingCommit = phase === "end";
    entry.receivedAt = now;
    appendPoints(entry, points);
    entry.version += 1;
    this.entries.touch(key);
    if (phase === "end") this.removeLater(key, ENDED_STROKE_KEEP_MS);
    if (phase === "cancel") this.removeLater(key, CANCELLED_STROKE_KEEP_MS);
    this.onChange();
  }

  /** Drops every stroke now committed on its surface, without asking to publish; true when any went. */
  dropCommitted(isCommitted: Committed): boolean {
    let dropped = false;
    for (const [key, entry] of [...this.entries.items]) {
      if (!isCommitted(entry.targetId, strokeIdOf(key))) continue;
      this.clearTimer(key);
      this.entries.remove(key);
      dropped = true;
    }
    return dropped;
  }

  /** Drops the strokes last heard of before `limit` (ms). */
  sweep(limit: number): void {
    for (const [key, item] of [...this.entries.items])
      if (item.receivedAt < limit) this.remove(key);
  }

  dispose(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }
}
