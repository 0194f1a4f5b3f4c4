import { describe, expect, it } from "vitest";
import {
  addTableColumn,
  addTableRow,
  backspaceIn,
  blockDocLabel,
  enterAt,
  highlightCode,
  matchBlockTypes,
  moveBlock,
  newBlock,
  normaliseBlockDoc,
  ordinals,
  placeQuoteCard,
  removeBlock,
  timeLabel,
  toggleTodo,
  updateBlock,
  upsertQuoteCard,
  makeQuoteCard,
  type Block,
  type BlockDoc,
} from "./blockDoc";

const doc = (...blocks: Block[]): BlockDoc => ({ blocks, quoteCards: [] });

describe("block document operations", () => {
  it("leaves one empty paragraph when the only block goes (a heading emptied first)", () => {
    const heading = newBlock("heading1", "Title");
    const emptied = updateBlock(doc(heading), heading.id, { text: "" });
    const result = backspaceIn(emptied, heading.id)!;
    expect(result.doc.blocks).toHaveLength(1);
    expect(result.doc.blocks[0]).toMatchObject({ type: "paragraph", text: "" });
    // An empty paragraph alone stays.
    expect(backspaceIn(result.doc, result.doc.blocks[0]!.id)).toBeNull();
  });

  it.each([
    ["todo", "todo"],
    ["paragraph", "paragraph"],
    ["heading2", "paragraph"],
    ["bulletList", "bulletList"],
  ] as const)("splits a %s at the caret: abc stays, def below as %s", (type, below) => {
    const block = newBlock(type, "abcdef");
    const { doc: next, focus } = enterAt(doc(block), block.id, 3, 3);
    expect(next.blocks.map((b) => [b.type, b.text])).toEqual([
      [type, "abc"],
      [below, "def"],
    ]);
    expect(focus).toBe(next.blocks[1]!.id);
  });

  it("turns an empty list item into a paragraph and keeps code whole", () => {
    const todo = { ...newBlock("todo"), checked: true };
    const r = enterAt(doc(todo), todo.id, 0, 0).doc.blocks[0]!;
    expect(r).toMatchObject({ id: todo.id, type: "paragraph" });
    expect(r.checked).toBeUndefined();
    const code = newBlock("code", "a\nb");
    const c = enterAt(doc(code), code.id, 1, 1).doc;
    expect(c.blocks.map((b) => [b.type, b.text])).toEqual([
      ["code", "a\nb"],
      ["paragraph", ""],
    ]);
  });

  it("numbers runs of ordered blocks from 1, again after another type", () => {
    const o = () => newBlock("orderedList", "x");
    expect(ordinals([o(), o(), o(), newBlock(), o(), o()])).toEqual([1, 2, 3, null, 1, 2]);
  });

  it("labels untitled documents 块文档, then 块文档 2", () => {
    expect(blockDocLabel([])).toBe("块文档");
    expect(blockDocLabel(["块文档"])).toBe("块文档 2");
    expect(blockDocLabel(["块文档", "块文档 2"], "  ")).toBe("块文档 3");
    expect(blockDocLabel(["块文档"], " 读书笔记 ")).toBe("读书笔记");
  });

  it.each([
    [3725, "▶ 62:05"],
    [5, "▶ 00:05"],
    [-3, "▶ 00:00"],
    [Number.NaN, "▶ 00:00"],
  ])("labels %s seconds %s", (s, label) => expect(timeLabel(s)).toBe(label));

  it("returns the same document when nothing changes", () => {
    const p = newBlock("paragraph", "a");
    const d = doc(p);
    expect(updateBlock(d, p.id, { text: "a" })).toBe(d);
    expect(updateBlock(d, "missing", { text: "b" })).toBe(d);
    expect(moveBlock(d, p.id, 0)).toBe(d);
    expect(toggleTodo(d, p.id)).toBe(d);
    expect(addTableRow(d, p.id)).toBe(d);
    expect(removeBlock(d, "missing")).toBe(d);
    expect(
      upsertQuoteCard(d, makeQuoteCard("missing", "c", { x: 0, y: 0, width: 1, height: 1 })),
    ).toBe(d);
  });

  it("grows tables and removes a block's quote cards with it", () => {
    const t = newBlock("table");
    const grown = addTableColumn(addTableRow(doc(t), t.id), t.id);
    expect(grown.blocks[0]!.rows).toEqual([
      ["", "", ""],
      ["", "", ""],
      ["", "", ""],
    ]);
    const card = makeQuoteCard(t.id, "canvas", { x: 0, y: 0, width: 320, height: 192 });
    const withCard = upsertQuoteCard(grown, card);
    expect(withCard.quoteCards).toHaveLength(1);
    expect(removeBlock(withCard, t.id).quoteCards).toEqual([]);
  });

  it("places two cards in a row without overlap: the second 16 below the first", () => {
    const first = placeQuoteCard({ x: 500, y: 300 }, []);
    expect(first).toEqual({ x: 340, y: 204, width: 320, height: 192 });
    const second = placeQuoteCard({ x: 500, y: 300 }, [first]);
    expect(second.y).toBe(first.y + first.height + 16);
  });

  it("finds block types by name, label and keywords", () => {
    expect(matchBlockTypes("todo").map((t) => t.type)).toEqual(["todo"]);
    expect(matchBlockTypes("待办").map((t) => t.type)).toEqual(["todo"]);
    expect(matchBlockTypes("LATEX").map((t) => t.type)).toEqual(["math"]);
    expect(matchBlockTypes("zzz")).toEqual([]);
  });

  it("highlights code as spans of text, never markup", () => {
    expect(highlightCode('const s = "<b>"; // 1', "typescript")).toEqual([
      { text: "const", className: "token-keyword" },
      { text: " s = " },
      { text: '"<b>"', className: "token-string" },
      { text: "; " },
      { text: "// 1", className: "token-comment" },
    ]);
    expect(highlightCode("return 1", "text")).toEqual([{ text: "return 1" }]);
  });
});

describe("block documents from outside", () => {
  const good = newBlock("paragraph", "ok");
  it.each([
    ["an unknown type", { ...good, id: "a", type: "script" }],
    ["a text that is no string", { ...good, id: "b", text: 5 }],
    ["a table cell that is no string", { ...newBlock("table"), id: "c", rows: [["", 3]] }],
    [
      "bounds that are not finite",
      {
        ...newBlock("canvasEmbed"),
        id: "d",
        canvasEmbed: {
          resourceId: "r",
          title: "t",
          targetId: "x",
          bounds: { x: 0, y: 0, width: Infinity, height: 1 },
        },
      },
    ],
    [
      "a snapshot that is an SVG",
      {
        ...newBlock("canvasEmbed"),
        id: "e",
        canvasEmbed: {
          resourceId: "r",
          title: "t",
          targetId: "x",
          bounds: { x: 0, y: 0, width: 1, height: 1 },
          snapshot: "data:image/svg+xml;base64,PHN2Zz4=",
        },
      },
    ],
    [
      "a media snapshot from an address",
      {
        ...newBlock("mediaRef"),
        id: "f",
        mediaRef: {
          kind: "pdf",
          title: "t",
          resourceId: "r",
          snapshot: "https://example.org/a.png",
        },
      },
    ],
  ])("leaves out a block with %s", (_, bad) => {
    const card = makeQuoteCard(good.id, "c", { x: 0, y: 0, width: 1, height: 1 });
    const orphan = makeQuoteCard((bad as Block).id, "c", { x: 0, y: 0, width: 1, height: 1 });
    const checked = normaliseBlockDoc({ blocks: [good, bad], quoteCards: [card, orphan] });
    expect(checked?.blocks).toEqual([good]);
    expect(checked?.quoteCards).toEqual([card]);
  });

  it("keeps a sound document as it is and drops one without blocks", () => {
    const sound = { blocks: [good], quoteCards: [] };
    expect(normaliseBlockDoc(sound)).toBe(sound);
    expect(normaliseBlockDoc({ blocks: "x" })).toBeUndefined();
    expect(normaliseBlockDoc(null)).toBeUndefined();
    expect(normaliseBlockDoc({ blocks: [{ id: 1 }] })?.blocks).toHaveLength(1);
  });
});

describe("a stored workspace's block documents", () => {
  it("keeps the resource with only its valid blocks, and without a document that has no blocks", async () => {
    const { checkConfigParts } = await import("../../workspace/model/checkConfig");
    const good = newBlock("paragraph", "kept");
    const parts = checkConfigParts({
      resources: [
        {
          id: "b1",
          kind: "blockdoc",
          label: "块文档",
          blockDoc: { blocks: [good, { id: "x", type: "iframe", text: "" }], quoteCards: [] },
        },
        { id: "b2", kind: "blockdoc", label: "块文档 2", blockDoc: { blocks: 7 } },
      ],
    });
    expect(parts.resources.map((r) => r.id)).toEqual(["b1", "b2"]);
    expect((parts.resources[0]!.blockDoc as BlockDoc).blocks).toEqual([good]);
    expect(parts.resources[1]!.blockDoc).toBeUndefined();
    expect(parts.problems).toEqual([
      "resource b1: blockDoc cut to its valid blocks",
      "resource b2: blockDoc dropped",
    ]);
  });
});
