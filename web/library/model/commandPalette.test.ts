import { describe, expect, it } from "vitest";
import {
  excerptOf,
  fuzzyScore,
  hitLocation,
  markQuery,
  paletteItems,
  type PaletteInput,
  type PaletteHandlers,
} from "./commandPalette";
import type { FtsEntry } from "./searchEntries";
import type { LibraryEntry } from "./libraryModel";

const BOX = { minX: 0, minY: 0, maxX: 1, maxY: 1 };
const doc = (id: string, title: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  title,
  kind: "board",
  ...extra,
});
const hit = (
  id: string,
  source: FtsEntry["source"],
  docId = "d1",
  text = "积分公式",
): FtsEntry => ({
  id,
  docId,
  targetId: `pdf-page:${docId}:3`,
  source,
  text,
  bbox: BOX,
  updatedAt: 1,
});
const noop = () => {};
const handlers: PaletteHandlers = {
  jump: noop,
  open: noop,
  insertDocRef: noop,
  startReferenceMode: noop,
  filter: noop,
  openBlockDoc: noop,
};
const COMMANDS = [
  { label: "新建工作区", keywords: "new board 白板 canvas", run: noop },
  { label: "书架", keywords: "library home", run: noop },
];
const input = (extra: Partial<PaletteInput>): PaletteInput => ({
  query: "",
  sourceFilter: "all",
  referenceMode: false,
  result: null,
  live: [doc("d1", "讲义"), doc("d2", "Notes", { tags: ["数学", "物理"] })],
  folders: [{ id: "f1", name: "课程", parentId: null }],
  recentIds: ["d1"],
  commands: COMMANDS,
  blockDocs: [],
  canInsertDocRef: true,
  canvasLabel: () => undefined,
  ...extra,
});
const labels = (i: Partial<PaletteInput>) => paletteItems(input(i), handlers).map((x) => x.label);

describe("the fuzzy score", () => {
  it.each([
    ["label start", "书架", "书", 1000 - 0.02 * 2],
    ["later substring", "abcdef", "cd", 1000 - 6 - 0.12],
    ["scattered subsequence", `${"x".repeat(20)}a${"x".repeat(20)}b${"x".repeat(20)}c`, "abc", 0],
    ["close subsequence", "abxc", "abc", 12 - 1 + 8 + (12 - 1 + 8) + (12 - 2)],
    ["no match", "abc", "abd", -1],
    ["full-width text", "ＰＤＦ 讲义", "pdf", 1000 - 0.02 * 6],
  ])("%s", (_name, text, q, score) => {
    expect(fuzzyScore(text, q)).toBeCloseTo(score, 9);
  });

  it("ranks a label match above the same match in keywords by 25, and lists a scattered match last", () => {
    const items = paletteItems(
      input({
        query: "ho",
        live: [],
        folders: [],
        recentIds: [],
        commands: [
          { label: "xhxoxx", keywords: "", run: noop },
          { label: "home", keywords: "", run: noop },
          { label: "书架", keywords: "home", run: noop },
          { label: "none", keywords: "zzz", run: noop },
        ],
        canInsertDocRef: false,
      }),
      handlers,
    );
    expect(items.map((i) => i.label)).toEqual(["home", "书架", "xhxoxx"]);
  });
});

describe("the palette's list", () => {
  const result = (query: string, entries: FtsEntry[]) => ({ query, entries });

  it("shows text hits from the stored result of the same query only", () => {
    const entries = [hit("h1", "pdf-text")];
    const one = paletteItems(input({ query: "积", result: null }), handlers);
    expect(one.some((i) => i.entry)).toBe(false);
    const two = paletteItems(input({ query: "积分", result: result("积分", entries) }), handlers);
    expect(two[0]).toMatchObject({ id: "h1", label: "讲义", group: "pdf-text", location: "P.3" });
    const stale = paletteItems(
      input({ query: "积分公", result: result("积分", entries) }),
      handlers,
    );
    expect(stale.some((i) => i.entry)).toBe(false);
  });

  it("with a source filter lists only hits of that source, at most 80", () => {
    const entries = Array.from({ length: 120 }, (_, i) =>
      hit(`h${i}`, i % 3 === 0 ? "markdown" : "pdf-text"),
    );
    const items = paletteItems(
      input({ query: "积分", sourceFilter: "pdf-text", result: result("积分", entries) }),
      handlers,
    );
    expect(items).toHaveLength(80);
    expect(new Set(items.map((i) => i.group))).toEqual(new Set(["pdf-text"]));
  });

  it("without a query lists commands, recent documents, folders and tags, at most 40", () => {
    expect(labels({})).toEqual([
      "新建工作区",
      "书架",
      "插入文档引用卡",
      "讲义",
      "课程",
      "#数学",
      "#物理",
    ]);
    const many = Array.from({ length: 60 }, (_, i) => ({
      id: `f${i}`,
      name: `F${i}`,
      parentId: null,
    }));
    expect(labels({ folders: many })).toHaveLength(40);
    expect(labels({ referenceMode: true })).toEqual(["讲义", "Notes"]);
  });

  it("skips hits of documents that are not live and puts at most 40 hits first", () => {
    const entries = [
      hit("gone", "pdf-text", "trashed"),
      ...Array.from({ length: 50 }, (_, i) => hit(`h${i}`, "markdown")),
    ];
    const items = paletteItems(input({ query: "积分", result: result("积分", entries) }), handlers);
    expect(items.filter((i) => i.entry)).toHaveLength(40);
    expect(items.some((i) => i.id === "gone")).toBe(false);
  });
});

describe("excerpts and marks", () => {
  const pieces = (text: string, q: string) =>
    markQuery(text, q)
      .filter((p) => p.marked)
      .map((p) => p.text);

  it.each([
    ["full-width text", "第 ＰＤＦ 章 ＰＤＦ", "pdf", ["ＰＤＦ", "ＰＤＦ"]],
    ["full-width digits", "共１２３页", "123", ["１２３"]],
    ["case", "Alpha ALPHA alpha", "ALPHA", ["Alpha", "ALPHA", "alpha"]],
    ["regex characters as text", "x(a+)+$[y (a+)+$[", "(a+)+$[", ["(a+)+$[", "(a+)+$["]],
    ["white space in the query", "a  b", "a   b", []],
    ["a composed accent", "Cafe\u0301 café", "café", ["Cafe\u0301", "café"]],
  ])("marks %s", (_name, text, q, marked) => {
    expect(pieces(text, q)).toEqual(marked);
    expect(
      markQuery(text, q)
        .map((p) => p.text)
        .join(""),
    ).toBe(text);
  });

  it("cuts the excerpt 30 characters before a late match, after a length-changing lower-casing", () => {
    const lead = "İ".repeat(50);
    const text = `${lead}  目标  词${"尾".repeat(300)}`;
    const excerpt = excerptOf({ text }, "目标");
    expect(excerpt.startsWith("…")).toBe(true);
    expect(excerpt.length).toBe(171);
    expect(excerpt.indexOf("目标")).toBe(1 + 30);
    expect(excerptOf({ text: "短的 ＰＤＦ" }, "pdf")).toBe("短的 ＰＤＦ");
    expect(excerptOf({ text: "  ", latex: " x^2 " }, "x")).toBe("x^2");
  });

  it.each([
    ["pdf-page:d:3", "P.3"],
    ["pdf-scratch-page:d:2", "随页笔记 · P.2"],
    ["board:d", "全局画布"],
    ["workspace-canvas:w:c", "推导"],
    ["docx-page:d:x", ""],
  ])("places %s at %j", (target, text) => {
    expect(hitLocation(target, (t) => (t === "workspace-canvas:w:c" ? "推导" : undefined))).toBe(
      text,
    );
  });
});
