// Where a new version of an array differs from the old one, by identity: the
// common head and tail are skipped, so a local edit of a large array costs
// one pass of comparisons and the changed middle.

export interface ChangedSpan {
  /** Items before this index are the same in both. */
  readonly head: number;
  /** The old array's changed items end before this index… */
  readonly tailPrev: number;
  /** …and the new array's before this one; the rest is the same in both. */
  readonly tailNext: number;
}

export function changedSpan<T>(prev: readonly T[], next: readonly T[]): ChangedSpan {
  let head = 0;
  while (head < prev.length && head < next.length && prev[head] === next[head]) head++;
  let tailPrev = prev.length;
  let tailNext = next.length;
  while (tailPrev > head && tailNext > head && prev[tailPrev - 1] === next[tailNext - 1]) {
    tailPrev--;
    tailNext--;
  }
  return { head, tailPrev, tailNext };
}
