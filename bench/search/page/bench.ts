// Our search index (rows and the terms index in IndexedDB) against MiniSearch
// and FlexSearch in memory, on one seeded corpus in the same page: build
// time, heap after a forced GC, p95 per query class and recall@40 against a
// brute-force scan with the index's own matching rule.
import FlexSearch from "flexsearch";
import MiniSearch from "minisearch";
import { VeltoDB } from "../../../web/db/schema";
import type { FtsEntry, SearchSource } from "../../../web/library/model/searchEntries";
import { searchFullText, upsertSearchEntries } from "../../../web/library/model/searchIndex";
import { extractSearchTerms } from "../../../web/library/model/searchTerms";
import { makeCorpus, makeQueries } from "../corpus.js";

declare global {
  interface Window {
    gc?: () => void;
    runSearchBench: (size: number, words: string[]) => Promise<unknown>;
  }
}

const LIMIT = 40;
type Search = (query: string) => Promise<readonly string[]> | readonly string[];

async function heap(): Promise<number> {
  for (let i = 0; i < 3; i++) {
    window.gc?.();
    await new Promise((r) => setTimeout(r, 20));
  }
  return (
    (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0
  );
}

const p95 = (times: number[]) =>
  [...times].sort((a, b) => a - b)[Math.floor(0.95 * (times.length - 1))]!;
const textOf = (e: FtsEntry) => (e.latex ? `${e.text}\n${e.latex}` : e.text);

async function measure(build: () => Promise<Search> | Search) {
  const before = await heap();
  const started = performance.now();
  const search = await build();
  const buildMs = performance.now() - started;
  const heapBytes = Math.max(0, (await heap()) - before);
  return { search, buildMs, heapBytes };
}

window.runSearchBench = async (size, words) => {
  const entries = makeCorpus(size, 7, words) as FtsEntry[];
  const classes = makeQueries(entries, 11, 40) as Record<string, string[]>;
  // The oracle: every query term is a prefix of some term of the entry.
  const termsOf = entries.map((e) => extractSearchTerms(textOf(e)));
  const relevant = (query: string) => {
    const q = extractSearchTerms(query);
    const out = new Set<string>();
    termsOf.forEach((terms, i) => {
      if (q.length && q.every((t) => terms.some((x) => x.startsWith(t)))) out.add(entries[i]!.id);
    });
    return out;
  };

  const db = new VeltoDB(`bench-search-${size}-${Date.now()}`);
  await db.open();
  const engines: Record<string, () => Promise<Search> | Search> = {
    ours: async () => {
      const bySurface = new Map<string, FtsEntry[]>();
      for (const e of entries) {
        const key = `${e.source}\n${e.targetId}`;
        const list = bySurface.get(key);
        if (list) list.push(e);
        else bySurface.set(key, [e]);
      }
      for (const list of bySurface.values())
        await upsertSearchEntries(list[0]!.targetId, list[0]!.source as SearchSource, list, db);
      return async (q) => (await searchFullText(q, { db, limit: LIMIT })).map((e) => e.id);
    },
    "minisearch (default tokenizer)": () => {
      const index = new MiniSearch({ fields: ["text"], storeFields: [] });
      index.addAll(entries.map((e) => ({ id: e.id, text: textOf(e) })));
      return (q) =>
        index
          .search(q, { prefix: true, combineWith: "AND" })
          .slice(0, LIMIT)
          .map((r) => String(r.id));
    },
    "minisearch (our terms)": () => {
      const index = new MiniSearch({
        fields: ["text"],
        storeFields: [],
        tokenize: (t: string) => extractSearchTerms(t),
        processTerm: (t: string) => t,
      });
      index.addAll(entries.map((e) => ({ id: e.id, text: textOf(e) })));
      return (q) =>
        index
          .search(q, { prefix: true, combineWith: "AND" })
          .slice(0, LIMIT)
          .map((r) => String(r.id));
    },
    "flexsearch (our terms, forward)": () => {
      const index = new FlexSearch.Index({ tokenize: "forward", encode: extractSearchTerms });
      entries.forEach((e, i) => index.add(i, textOf(e)));
      return (q) => (index.search(q, { limit: LIMIT }) as number[]).map((i) => entries[i]!.id);
    },
  };

  const out: Record<string, unknown> = { size, entries: entries.length };
  const relevantOf = new Map<string, Set<string>>();
  for (const list of Object.values(classes))
    for (const q of list) if (!relevantOf.has(q)) relevantOf.set(q, relevant(q));
  for (const [name, build] of Object.entries(engines)) {
    const { search, buildMs, heapBytes } = await measure(build);
    const perClass: Record<string, number> = {};
    let hit = 0;
    let wanted = 0;
    for (const [cls, queries] of Object.entries(classes)) {
      const times: number[] = [];
      for (const q of queries) {
        const t0 = performance.now();
        const found = await search(q);
        times.push(performance.now() - t0);
        const truth = relevantOf.get(q)!;
        hit += found.filter((id) => truth.has(id)).length;
        wanted += Math.min(LIMIT, truth.size);
      }
      perClass[cls] = p95(times);
    }
    out[name] = {
      buildMs,
      heapBytes,
      p95: perClass,
      recall: wanted ? Math.min(1, hit / wanted) : 1,
      ...(name === "ours" ? { storageBytes: (await navigator.storage.estimate()).usage ?? 0 } : {}),
    };
  }
  db.close();
  await db.delete();
  return out;
};
document.title = "ready";
