// Small numeric helpers shared by the stroke maths.

export const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

/** t²(3 − 2t) */
export const smoothstep = (t: number) => t * t * (3 - 2 * t);

/** A working copy of a readonly record, for code that builds new point lists in place. */
export type Mutable<T> = { -readonly [K in keyof T]: T[K] };

/** √(dx² + dy²); Math.hypot is several times slower in hot loops. */
export const distance = (dx: number, dy: number) => Math.sqrt(dx * dx + dy * dy);
