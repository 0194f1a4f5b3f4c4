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

// Above this many candidates they are read newest first, so the walk can stop
// once the best are known; below it they are read in one go.
const MANY_CANDIDATES = 400;
const FIRST_BATCH = 64;
const LAST_BATCH = 1024;

interface Ranked {
  readonly entry: FtsEntry;
  readonly phrase: boolean;
  readonly n: number;
}

const better = (a: Ranked, b: Ranked) =>
  a.phrase !== b.phrase
    ? a.phrase
    : a.entry.updatedAt !== b.entry.updatedAt
      ? a.entry.updatedAt > b.entry.updatedAt
      : a.n < b.n;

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

  // Candidates numbered in the order of the longest term's walk; every other term narrows them by key.
  const ranked = await keysWithPrefix(db, terms[0]!);
  const order = new Map(ranked.map((key, i) => [key, i]));
  let keys = ranked;
  for (const term of terms.slice(1)) {
    if (keys.length === 0) break;
    const other = new Set(await keysWithPrefix(db, term));
    keys = keys.filter((key) => other.has(key));
  }

  // Many candidates: newest first, and done once `limit` phrase holders are newer than the rest.
  const newestFirst = keys.length > MANY_CANDIDATES;
  if (newestFirst) {
    const wanted = new Set(keys);
    const byTime = (await db.ftsEntries.orderBy("updatedAt").reverse().primaryKeys()) as string[];
    const timed = byTime.filter((key) => wanted.has(key));
    const seen = new Set(timed);
    keys = [...timed, ...keys.filter((key) => !seen.has(key))];
  }

  const kept: Ranked[] = [];
  let batch = newestFirst ? FIRST_BATCH : keys.length;
  for (let i = 0; i < keys.length; i += batch, batch = Math.min(LAST_BATCH, batch * 2)) {
    const rows = (await db.ftsEntries.bulkGet(keys.slice(i, i + batch))) as unknown as (
      StoredFtsEntry | undefined
    )[];
    let oldest = Infinity;
    for (const row of rows) {
      if (!row) continue;
      const { terms: _terms, ...entry } = row;
      oldest = entry.updatedAt;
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
    const last = kept[kept.length - 1];
    if (newestFirst && kept.length === limit && last!.phrase && oldest < last!.entry.updatedAt)
      break;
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
