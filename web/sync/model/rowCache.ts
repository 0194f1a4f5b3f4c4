// The rows a page of remote operations touches, read with one bulk read per
// table and written back with one bulk put and one bulk delete per table. Reads
// after a write see the write, as reads of the rows themselves would.
import type { Row, VeltoDB } from "../../db/schema";
import { getByKeys } from "../../db/keyRanges";
import type { Value } from "./ops";

export class RowCache {
  private readonly rows = new Map<string, Map<string, Value | undefined>>();
  private readonly changed = new Map<string, Set<string>>();

  constructor(private readonly db: VeltoDB) {}

  /** Seeds a table with rows already read in the same transaction. */
  seed(table: string, rows: Iterable<Value>): void {
    const known = this.tableRows(table);
    for (const row of rows) known.set(String(row.id), row);
  }

  /** Reads the named rows not known yet, every table at once. */
  async load(wanted: ReadonlyMap<string, ReadonlySet<string>>): Promise<void> {
    await Promise.all(
      [...wanted].map(async ([table, ids]) => {
        const known = this.tableRows(table);
        const missing = [...ids].filter((id) => !known.has(id));
        if (!missing.length) return;
        const found = await getByKeys<Value>(this.db.table(table), missing);
        missing.forEach((id, i) => known.set(id, found[i]));
      }),
    );
  }

  get(table: string, id: string): Value | undefined {
    const known = this.tableRows(table);
    if (!known.has(id)) throw new Error(`row ${table}/${id} was not read first`);
    return known.get(id);
  }

  put(table: string, row: Value): void {
    this.set(table, String(row.id), row);
  }

  delete(table: string, id: string): void {
    this.set(table, id, undefined);
  }

  /** Writes what changed; each row ends as the last write left it. */
  async flush(): Promise<void> {
    await Promise.all(
      [...this.changed].map(async ([table, ids]) => {
        const known = this.tableRows(table);
        const puts: Value[] = [];
        const deletes: string[] = [];
        for (const id of ids) {
          const row = known.get(id);
          if (row === undefined) deletes.push(id);
          else puts.push(row);
        }
        const target = this.db.table(table);
        if (deletes.length) await target.bulkDelete(deletes);
        if (puts.length) await target.bulkPut(puts as Row[]);
      }),
    );
    this.changed.clear();
  }

  private set(table: string, id: string, row: Value | undefined): void {
    this.tableRows(table).set(id, row);
    let ids = this.changed.get(table);
    if (!ids) this.changed.set(table, (ids = new Set()));
    ids.add(id);
  }

  private tableRows(table: string): Map<string, Value | undefined> {
    let known = this.rows.get(table);
    if (!known) this.rows.set(table, (known = new Map()));
    return known;
  }
}
