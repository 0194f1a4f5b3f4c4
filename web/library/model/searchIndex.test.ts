import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VeltoDB } from "../../db/schema";
import { newId } from "../../core/ids";
import {
  entrySupersedes,
  handwritingSearchEntries,
  noteSearchEntry,
  type FtsEntry,
  type StrokeInput,
} from "./searchEntries";
import { strokeSetHash } from "../../db/normalise";
import {
  clearSearchIndex,
  PDF_FTS_CLEANED_KEY,
  searchFullText,
  upsertSearchEntries,
} from "./searchIndex";

let db: VeltoDB;
beforeEach(async () => {
  db = new VeltoDB(`search-${newId()}`);
  await db.open();
});
afterEach(async () => {
  db.close();
  await db.delete();
});

const BOX = { minX: 0, minY: 0, maxX: 10, maxY: 10 };
const entry = (id: string, text: string, extra: Partial<FtsEntry> = {}): FtsEntry => ({
  id,
  docId: "d1",
  targetId: "board:d1",
  source: "markdown",
  text,
  bbox: BOX,
  updatedAt: 1,
  ...extra,
});
const hand = (source: string, updatedAt: number, ids = ["a", "b"]): FtsEntry =>
  entry("h", "x", {
    source: "handwriting",
    transcriptionSource: source,
    updatedAt,
    strokeHash: strokeSetHash(ids),
  });

describe("which entry wins", () => {
  it.each([
    ["newer local-ocr over stored cloud-vlm", hand("local-ocr", 9), hand("cloud-vlm", 1), false],
    ["newer cloud-vlm over older cloud-vlm", hand("cloud-vlm", 9), hand("cloud-vlm", 1), true],
    ["older cloud-vlm over stored local-ocr", hand("cloud-vlm", 1), hand("local-ocr", 9), true],
    ["any other source over stored local-ocr", hand("manual", 99), hand("local-ocr", 1), false],
    [
      "local-ocr of a changed stroke set over cloud-vlm",
      hand("local-ocr", 9, ["a", "b", "c"]),
      hand("cloud-vlm", 1),
      true,
    ],
    [
      "an older note over a newer one",
      entry("m", "x", { updatedAt: 1 }),
      entry("m", "x", { updatedAt: 2 }),
      false,
    ],
    [
      "a note of the same time",
      entry("m", "x", { updatedAt: 2 }),
      entry("m", "x", { updatedAt: 2 }),
      true,
    ],
  ])("%s", (_name, candidate, stored, wins) => {
    expect(entrySupersedes(candidate, stored)).toBe(wins);
  });

  it("a cloud text of {a, b} is replaced when c joins and a local text of {a, b, c} comes in the same window", async () => {
    const transcribed = (ids: string[], source: string, text: string, updatedAt: number) => ({
      clusterId: "C1",
      text,
      source,
      updatedAt,
      bbox: BOX,
      strokeCount: ids.length,
      strokeHash: strokeSetHash(ids),
    });
    const before: StrokeInput[] = ["a", "b"].map((id) => ({
      id,
      cluster_id: "C1",
      transcription: transcribed(["a", "b"], "cloud-vlm", "旧的积分", 5),
    }));
    await upsertSearchEntries(
      "board:d1",
      "handwriting",
      handwritingSearchEntries("board:d1", before),
      db,
    );
    const after: StrokeInput[] = ["a", "b", "c"].map((id) => ({
      id,
      cluster_id: "C1",
      transcription: transcribed(["a", "b", "c"], "local-ocr", "新的导数", 6),
    }));
    await upsertSearchEntries(
      "board:d1",
      "handwriting",
      handwritingSearchEntries("board:d1", after),
      db,
    );
    expect((await searchFullText("导数", { db })).map((e) => e.text)).toEqual(["新的导数"]);
    expect(await searchFullText("积分", { db })).toEqual([]);
  });
});

describe("handwriting entries", () => {
  const t = (extra: Record<string, unknown>) => ({
    clusterId: "C1",
    text: "ab",
    bbox: BOX,
    updatedAt: 3,
    source: "local-ocr",
    ...extra,
  });
  it.each([
    [
      "a matching count and hash",
      t({ strokeCount: 2, strokeHash: strokeSetHash(["s1", "s2"]) }),
      1,
    ],
    ["a cluster that gained a stroke", t({ strokeCount: 1, strokeHash: strokeSetHash(["s1"]) }), 0],
    ["an old id list of its strokes", t({ strokeIds: ["s1", "s2"] }), 1],
    ["an old id list naming a stroke elsewhere", t({ strokeIds: ["s1", "s9"] }), 0],
    ["a blank text and LaTeX", t({ text: "  ", latex: " " }), 0],
    ["another cluster's transcription", t({ clusterId: "C2" }), 0],
  ])("%s gives %i entries", (_name, transcription, count) => {
    const strokes = [
      { id: "s1", cluster_id: "C1", transcription },
      { id: "s2", cluster_id: "C1", transcription },
      { id: "s3", cluster_id: null, transcription },
    ];
    expect(handwritingSearchEntries("board:d1", strokes)).toHaveLength(count);
  });
});

describe("keeping a surface's entries", () => {
  const countWrites = () => {
    const counts = { writes: 0 };
    db.ftsEntries.hook("creating", () => void (counts.writes += 1));
    db.ftsEntries.hook("updating", () => void (counts.writes += 1));
    db.ftsEntries.hook("deleting", () => void (counts.writes += 1));
    return counts;
  };

  it("writes nothing for an unchanged upsert and drops what vanished", async () => {
    const note = {
      id: "n1",
      targetId: "board:d1",
      content: "牛顿 $F=ma$",
      x: 0,
      y: 0,
      width: 100,
      height: 50,
      updatedAt: 4,
    };
    await upsertSearchEntries(
      "board:d1",
      "markdown",
      [noteSearchEntry(note), entry("markdown:n2", "two")],
      db,
    );
    const counts = countWrites();
    await upsertSearchEntries(
      "board:d1",
      "markdown",
      [noteSearchEntry(note), entry("markdown:n2", "two")],
      db,
    );
    expect(counts.writes).toBe(0);
    const stored = await db.ftsEntries.get("markdown:n1");
    expect(stored).toMatchObject({ latex: "F=ma", terms: ["牛", "顿", "f", "ma"] });
    await upsertSearchEntries("board:d1", "markdown", [], db);
    expect(counts.writes).toBe(2);
    expect(await db.ftsEntries.count()).toBe(0);
  });

  it("computes terms itself and leaves other sources and surfaces alone", async () => {
    await upsertSearchEntries(
      "board:d1",
      "markdown",
      [{ ...entry("m", "alpha"), terms: ["bogus"] } as FtsEntry],
      db,
    );
    await upsertSearchEntries(
      "board:d2",
      "markdown",
      [entry("m2", "beta", { targetId: "board:d2" })],
      db,
    );
    await upsertSearchEntries("board:d1", "handwriting", [], db);
    expect((await db.ftsEntries.get("m"))?.terms).toEqual(["alpha"]);
    expect(await db.ftsEntries.count()).toBe(2);
  });

  it("clears entries and the records of indexed PDFs", async () => {
    await upsertSearchEntries("board:d1", "markdown", [entry("m", "alpha")], db);
    await db.kv.bulkPut([
      { key: "pdf-fts:d1", value: "x" },
      { key: PDF_FTS_CLEANED_KEY, value: true },
      { key: "settings", value: {} },
    ]);
    await clearSearchIndex(db);
    expect(await db.ftsEntries.count()).toBe(0);
    expect((await db.kv.toArray()).map((r) => r.key)).toEqual(["settings"]);
  });
});

describe("the query", () => {
  const seed = (rows: FtsEntry[]) =>
    Promise.all(rows.map((r) => upsertSearchEntries(r.targetId, r.source, [r], db)));
  const ids = async (query: string, options = {}) =>
    (await searchFullText(query, { db, ...options })).map((e) => e.id);

  it.each([
    ["ab c", ["phrase", "apart"]],
    ["c ab", ["apart", "phrase"]],
    ["gebra", []],
    ["alg", ["alg"]],
    ["数学", ["zh"]],
    ["…!?", []],
  ])("%j finds %j", async (query, expected) => {
    await seed([
      entry("apart", "abc cd", { targetId: "board:a", updatedAt: 5 }),
      entry("phrase", "xx ab c yy", { targetId: "board:b", updatedAt: 1 }),
      entry("alg", "Algebra", { targetId: "board:c" }),
      entry("zh", "学过数", { targetId: "board:d" }),
    ]);
    expect(await ids(query)).toEqual(expected);
  });

  it("orders phrase holders by newer time, equal times in the order of the walk, and stops at the limit", async () => {
    await seed([
      entry("t1", "x y", { targetId: "board:1", updatedAt: 3 }),
      entry("t2", "x y", { targetId: "board:2", updatedAt: 7 }),
      entry("t3", "x y", { targetId: "board:3", updatedAt: 3 }),
      entry("t4", "y x", { targetId: "board:4", updatedAt: 9 }),
    ]);
    // The walk meets equal terms in primary-key order: t1 before t3.
    expect(await ids("x y")).toEqual(["t2", "t1", "t3", "t4"]);
    expect(await ids("x y", { limit: 2 })).toEqual(["t2", "t1"]);
    expect(await ids("x y", { limit: 0 })).toEqual([]);
    expect(await ids("x y", { docIds: new Set(["other"]) })).toEqual([]);
    expect(await ids("x y", { visible: (e: FtsEntry) => e.id !== "t2" })).toEqual([
      "t1",
      "t3",
      "t4",
    ]);
    expect((await searchFullText("x", { db }))[0]).not.toHaveProperty("terms");
  });

  it("reads many candidates newest first and stops early with the same result as a full sort", async () => {
    let state = 5;
    const next = () => (state = (state * 16807) % 2147483647);
    const rows = Array.from({ length: 700 }, (_, i) =>
      entry(`r${String(i).padStart(4, "0")}`, next() % 3 === 0 ? "y x" : "x y", {
        targetId: `board:${i}`,
        updatedAt: next() % 5,
        docId: i % 7 === 0 ? "hidden" : "d1",
      }),
    );
    await seed(rows);
    const expected = rows
      .filter((r) => r.docId !== "hidden")
      .map((r) => ({ r, phrase: r.text === "x y" }))
      .sort(
        (a, b) =>
          Number(b.phrase) - Number(a.phrase) ||
          b.r.updatedAt - a.r.updatedAt ||
          (a.r.id < b.r.id ? -1 : 1),
      )
      .map(({ r }) => r.id);
    const docIds = new Set(["d1"]);
    expect(await ids("x y", { docIds })).toEqual(expected.slice(0, 40));
    expect(await ids("y x", { docIds, limit: 300 })).toHaveLength(300);
  });
});
