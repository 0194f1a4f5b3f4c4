// The search index in the local database: keeping one surface's entries of
// one source in step, the query over the terms index, and clearing it all.
import type { VeltoDB } from "../../db/schema";
import { currentDatabase } from "../../db/database";
import { extractSearchTerms, normalizeSearchText } from "./searchTerms";
import {
  entrySupersedes,
  type FtsEntry,
  type SearchSource,
  type StoredFtsEntry,
} from "./searchEntries";

export const PDF_FTS_PREFIX = "pdf-fts:";
export const PDF_FTS_CLEANED_KEY = "fts-pdf-v2-cleaned";
export const DEFAULT_SEARCH_LIMIT = 40;

type Row = Record<string, unknown>;

const FIELD_ORDER = [
  "id",
  "docId",
  "targetId",
  "source",
  "text",
  "latex",
  "clusterId",
  "bbox",
  "updatedAt",
  "transcriptionSource",
  "strokeHash",
] as const;

/** The stored form: fields in one order, `terms` computed from the text and LaTeX. */
export function searchRow(entry: FtsEntry): StoredFtsEntry {
  const row: Row = {};
  const from = entry as unknown as Row;
  for (const field of FIELD_ORDER) if (from[field] !== undefined) row[field] = from[field];
  row.terms = extractSearchTerms(entry.latex ? `${entry.text}\n${entry.latex}` : entry.text);
  return row as unknown as StoredFtsEntry;
}

/**
 * Replaces a surface's entries of one source by `entries` in one transaction:
 * entries that vanished are deleted, stored ones that win over their
 * replacement stay, and unchanged rows are not written again.
 */
export async function upsertSearchEntries(
  targetId: string,
  source: SearchSource,
  entries: readonly FtsEntry[],
  db: VeltoDB = currentDatabase(),
): Promise<void> {
  await db.transaction("rw", db.ftsEntries, async () => {
    const stored = (await db.ftsEntries
      .where("[targetId+source]")
      .equals([targetId, source])
      .toArray()) as unknown as StoredFtsEntry[];
    const byId = new Map(stored.map((row) => [row.id, row]));
    const wanted = new Set(entries.map((e) => e.id));
    const gone = stored.filter((row) => !wanted.has(row.id)).map((row) => row.id);
    if (gone.length) await db.ftsEntries.bulkDelete(gone);
    const puts: StoredFtsEntry[] = [];
    for (const entry of entries) {
      const old = byId.get(entry.id);
      if (old && !entrySupersedes(entry, old)) continue;
      const row = searchRow(entry);
      if (old && JSON.stringify(row) === JSON.stringify(old)) continue;
      puts.push(row);
    }
    if (puts.length) await db.ftsEntries.bulkPut(puts as unknown as Row[]);
  });
}

export interface SearchOptions {
  readonly db?: VeltoDB;
  readonly docIds?: ReadonlySet<string>;
  readonly limit?: number;
  readonly visible?: (entry: FtsEntry) => boolean;
}

/** Primary keys of the rows that hold a term beginning with `term`, in index order. */
async function keysWithPrefix(db: VeltoDB, term: string): Promise<string[]> {
  const keys = (await db.ftsEntries.where("terms").startsWith(term).primaryKeys()) as string[];
  return [...new Set(keys)];
}

const ROW_BATCH = 512;

/**
 * Entries that hold every query term as a term prefix, best first: those
 * containing the whole query, then newer ones, then in the order the walk of
 * the longest term met them.
 */
export async function searchFullText(
  query: string,
  options: SearchOptions = {},
): Promise<FtsEntry[]> {
  const db = options.db ?? currentDatabase();
  const limit = options.limit ?? DEFAULT_SEARCH_LIMIT;
  const terms = extractSearchTerms(query).sort((a, b) => b.length - a.length);
  if (terms.length === 0 || limit <= 0) return [];
  const phrase = normalizeSearchText(query).trim();

  // Candidates in the order of the longest term's walk; every other term narrows them by key.
  const ranked = await keysWithPrefix(db, terms[0]!);
  const order = new Map(ranked.map((key, i) => [key, i]));
  let keys = ranked;
  for (const term of terms.slice(1)) {
    if (keys.length === 0) break;
    const other = new Set(await keysWithPrefix(db, term));
    keys = keys.filter((key) => other.has(key));
  }

  const kept: { entry: FtsEntry; phrase: boolean; n: number }[] = [];
  const better = (
    a: { phrase: boolean; entry: FtsEntry; n: number },
    b: { phrase: boolean; entry: FtsEntry; n: number },
  ) =>
    a.phrase !== b.phrase
      ? a.phrase
      : a.entry.updatedAt !== b.entry.updatedAt
        ? a.entry.updatedAt > b.entry.updatedAt
        : a.n < b.n;
  for (let i = 0; i < keys.length; i += ROW_BATCH) {
    const rows = (await db.ftsEntries.bulkGet(keys.slice(i, i + ROW_BATCH))) as unknown as (
      StoredFtsEntry | undefined
    )[];
    for (const row of rows) {
      if (!row) continue;
      const { terms: _terms, ...entry } = row;
      if (options.docIds && !options.docIds.has(entry.docId)) continue;
      if (options.visible && !options.visible(entry)) continue;
      const haystack = normalizeSearchText(
        entry.latex ? `${entry.text} ${entry.latex}` : entry.text,
      );
      const candidate = { entry, phrase: haystack.includes(phrase), n: order.get(entry.id)! };
      if (kept.length === limit && !better(candidate, kept[kept.length - 1]!)) continue;
      let at = kept.length;
      while (at > 0 && better(candidate, kept[at - 1]!)) at--;
      kept.splice(at, 0, candidate);
      if (kept.length > limit) kept.pop();
    }
  }
  return kept.map((k) => k.entry);
}

/** Deletes every entry and every record of indexed PDF sources. */
export async function clearSearchIndex(db: VeltoDB = currentDatabase()): Promise<void> {
  await db.transaction("rw", db.ftsEntries, db.kv, async () => {
    await db.ftsEntries.clear();
    await db.kv.where("key").startsWith(PDF_FTS_PREFIX).delete();
    await db.kv.delete(PDF_FTS_CLEANED_KEY);
  });
}
