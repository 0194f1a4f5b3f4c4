// Working buffers the stroke passes reuse from call to call instead of
// allocating per stroke. A pass runs to completion on its thread and hands
// nothing it took from here to its caller, so one set per thread is enough;
// each buffer has its own slot so passes that nest never share one.

export const Scratch = {
  Segments: 0,
  Speeds: 1,
  Curved: 2,
  Pressures: 3,
  Steps: 4,
  Weights: 5,
  Xs: 6,
  Ys: 7,
  CornerCos: 8,
  CornerCross: 9,
  Param: 10,
  Parts: 11,
  Corners: 12,
  LastSpan: 13,
  LastWeight: 14,
} as const;
export type ScratchSlot = (typeof Scratch)[keyof typeof Scratch];
const SLOTS = 15;

/** Buffers above this many entries are handed out fresh and not kept. */
const RETAIN_LIMIT = 1 << 14;
const MIN_LENGTH = 64;

const doubles: (Float64Array | undefined)[] = new Array(SLOTS);
const bytes: (Uint8Array | undefined)[] = new Array(SLOTS);
const ints: (Int32Array | undefined)[] = new Array(SLOTS);

function grown(current: number | undefined, n: number): number {
  return Math.min(RETAIN_LIMIT, Math.max(n, MIN_LENGTH, 2 * (current ?? 0)));
}

/** At least n doubles with unspecified contents. */
export function scratchF64(slot: ScratchSlot, n: number): Float64Array {
  if (n > RETAIN_LIMIT) return new Float64Array(n);
  let buffer = doubles[slot];
  if (!buffer || buffer.length < n)
    doubles[slot] = buffer = new Float64Array(grown(buffer?.length, n));
  return buffer;
}

/** At least n bytes with unspecified contents. */
export function scratchU8(slot: ScratchSlot, n: number): Uint8Array {
  if (n > RETAIN_LIMIT) return new Uint8Array(n);
  let buffer = bytes[slot];
  if (!buffer || buffer.length < n) bytes[slot] = buffer = new Uint8Array(grown(buffer?.length, n));
  return buffer;
}

/** At least n 32-bit integers with unspecified contents. */
export function scratchI32(slot: ScratchSlot, n: number): Int32Array {
  if (n > RETAIN_LIMIT) return new Int32Array(n);
  let buffer = ints[slot];
  if (!buffer || buffer.length < n) ints[slot] = buffer = new Int32Array(grown(buffer?.length, n));
  return buffer;
}

/**
 * The outline library's [x, y, pressure] input, which it reads and never keeps:
 * one list over pooled triples, resized to each call's length.
 */
const pool: [number, number, number][] = [];
const list: [number, number, number][] = [];

/** A list of n triples with unspecified contents; valid until the next call. */
export function scratchTriples(n: number): [number, number, number][] {
  if (n > RETAIN_LIMIT) return Array.from({ length: n }, () => [0, 0, 0]);
  while (pool.length < n) pool.push([0, 0, 0]);
  while (list.length < n) list.push(pool[list.length]!);
  if (list.length > n) list.length = n;
  return list;
}
