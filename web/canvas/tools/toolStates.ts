// The states of one gesture as a table: each state a small object with the
// handlers it takes and the states it may go to. An input a state does not
// take, or a move to a state it does not list, is a fault of the caller and
// throws with the path (tool, gesture, state) in its message.

export type StateTable<S extends string, H> = {
  readonly [K in S]: Partial<H> & { readonly next: readonly S[] };
};

export class ToolStates<S extends string, H> {
  private current: S;

  constructor(
    /** The gesture's path, e.g. "draw.brush". */
    readonly path: string,
    private readonly table: StateTable<S, H>,
    initial: S,
  ) {
    this.current = initial;
  }

  get name(): S {
    return this.current;
  }

  /** The current state's handler for `input`. */
  handler<K extends keyof H>(input: K): NonNullable<H[K]> {
    const handler = this.table[this.current][input];
    if (!handler) throw new Error(`${this.path}.${this.current} does not take ${String(input)}`);
    return handler as NonNullable<H[K]>;
  }

  to(next: S): void {
    if (!this.table[this.current].next.includes(next)) {
      throw new Error(`${this.path}: no transition ${this.current} → ${next}`);
    }
    this.current = next;
  }
}
