import { describe, expect, it } from "vitest";
import type { BrushKind } from "./brushPreset";
import { GEL, makeStroke } from "../ink/testdata/strokeFixture";
import type { Stroke } from "./stroke";
import { emptyBoardContent, type Note } from "./boardContent";
import {
  AI_AUTHOR_ID,
  authorFilter,
  brushLayerId,
  contentWithoutLayer,
  DEFAULT_LAYERS,
  firstEditableLayer,
  groupContentByLayer,
  insertCatalogueLayer,
  isValidLayerList,
  normalizeLayers,
  pdfImportLayerIndex,
  resolveStrokeLayer,
  strokeLayerId,
  toolLayerId,
  visibleLayerContent,
  type Layer,
} from "./layers";

const ids = (layers: readonly Layer[]) => layers.map((layer) => layer.id);
const pdfLayer: Layer = {
  id: "pdf:1",
  name: "a.pdf",
  visible: true,
  locked: false,
  opacity: 1,
  isPdfImportLayer: true,
};
const stroke = (extra: Partial<Stroke>) => makeStroke({ id: extra.layerId ?? "s", ...extra });

describe("normalizeLayers", () => {
  it("a document without layers shows the catalogue, the same list each time", () => {
    expect(normalizeLayers(undefined)).toBe(DEFAULT_LAYERS);
    expect(normalizeLayers([])).toBe(DEFAULT_LAYERS);
    expect(ids(DEFAULT_LAYERS)).toEqual([
      "base",
      "tool:images",
      "tool:highlighter",
      "tool:pencil",
      "tool:gel",
      "tool:fountain",
      "tool:engineering",
      "tool:neon",
      "tool:shape",
      "tool:text",
      "ai-notes",
    ]);
    expect(DEFAULT_LAYERS.filter((l) => l.locked).map((l) => l.id)).toEqual(["base"]);
  });

  it("the four old layers become the catalogue, keeping base's and ai-notes' state", () => {
    const old = [
      { id: "base", name: "底图", visible: false, locked: false, opacity: 0.4 },
      { id: "main", name: "主", visible: true, locked: false, opacity: 1 },
      { id: "annotation", name: "注", visible: true, locked: true, opacity: 1 },
      { id: "ai-notes", name: "AI", visible: true, locked: true, opacity: 7 },
    ];
    const out = normalizeLayers(old);
    expect(ids(out)).toEqual(ids(DEFAULT_LAYERS));
    expect(out[0]).toMatchObject({
      id: "base",
      visible: false,
      locked: false,
      opacity: 0.4,
      name: "PDF / 文档底图",
    });
    expect(out.at(-1)).toMatchObject({ locked: true, opacity: 1 });
    expect(normalizeLayers(old)).toBe(out);
  });

  it("overlays stored layers on their catalogue entries and normalises opacity", () => {
    const out = normalizeLayers([
      { id: "tool:gel", visible: false, opacity: "x" },
      { id: "custom:1", name: "图层 1", visible: true, locked: false, opacity: -2 },
    ]);
    expect(out[0]).toMatchObject({ name: "签字笔", autoKey: "gel", visible: false, opacity: 1 });
    expect(out[1]).toMatchObject({ id: "custom:1", opacity: 0 });
  });
});

describe("content-to-layer rules", () => {
  it.each<[BrushKind, string]>([
    ["ballpoint", "tool:gel"],
    ["eraser", "tool:gel"],
    ["fountain", "tool:fountain"],
    ["neon", "tool:neon"],
  ])("a %s stroke lands on %s", (kind, layer) => {
    expect(brushLayerId(kind)).toBe(layer);
    expect(strokeLayerId({ brush: { ...GEL, kind } })).toBe(layer);
  });

  it("a recognised rectangle lands on tool:shape", () => {
    const snapped = { kind: "rectangle", points: [] } as const;
    expect(strokeLayerId({ brush: GEL, snappedShape: snapped })).toBe("tool:shape");
  });

  it.each([
    ["ballpoint", "tool:gel"],
    ["note", "tool:text"],
    ["clip", "tool:images"],
    ["shape", "tool:shape"],
    ["laser", undefined],
    ["eraser", undefined],
  ])("tool %s writes on %s", (tool, layer) => {
    expect(toolLayerId(tool)).toBe(layer);
  });

  it.each([
    { layerId: "tool:pencil", layers: DEFAULT_LAYERS, expected: "tool:pencil" },
    { layerId: "main", layers: DEFAULT_LAYERS, expected: "tool:gel" },
    { layerId: "custom:gone", layers: DEFAULT_LAYERS, expected: "tool:gel" },
    {
      layerId: "custom:gone",
      layers: [DEFAULT_LAYERS[0]!, { ...DEFAULT_LAYERS[3]!, locked: true }, DEFAULT_LAYERS[9]!],
      expected: "tool:text",
    },
  ])("a stroke stored on $layerId resolves to $expected", ({ layerId, layers, expected }) => {
    expect(resolveStrokeLayer(stroke({ layerId }), layers)).toBe(expected);
  });

  it("first editable layer skips PDF import layers unless preferred", () => {
    const layers = [pdfLayer, { ...DEFAULT_LAYERS[4]! }];
    expect(firstEditableLayer(layers)?.id).toBe("tool:gel");
    expect(firstEditableLayer(layers, "pdf:1")?.id).toBe("pdf:1");
  });
});

describe("insertCatalogueLayer", () => {
  const without = (id: string, layers: readonly Layer[] = DEFAULT_LAYERS) =>
    layers.filter((layer) => layer.id !== id);

  it("re-inserts the fountain layer above the topmost PDF import layer, below engineering", () => {
    const layers = without("tool:fountain");
    const withPdf = [...layers.slice(0, 7), pdfLayer, ...layers.slice(7)];
    // base, images, highlighter, pencil, gel, engineering, neon, pdf:1, shape, text, ai-notes
    const out = insertCatalogueLayer(withPdf, "tool:fountain");
    expect(ids(out).indexOf("tool:fountain")).toBe(ids(out).indexOf("pdf:1") + 1);
    const plain = ids(insertCatalogueLayer(layers, "tool:fountain"));
    expect(plain.indexOf("tool:fountain")).toBe(plain.indexOf("tool:engineering") - 1);
  });

  it("a layer that is not a pen is not lifted above PDF imports", () => {
    const rest = without("tool:images");
    const layers = [...rest.slice(0, 6), pdfLayer, ...rest.slice(6)];
    const out = ids(insertCatalogueLayer(layers, "tool:images"));
    expect(out.indexOf("tool:images")).toBe(1);
    expect(out.indexOf("pdf:1")).toBe(7);
  });

  it("leaves the list alone for unknown or present ids", () => {
    expect(insertCatalogueLayer(DEFAULT_LAYERS, "tool:gel")).toBe(DEFAULT_LAYERS);
    expect(insertCatalogueLayer(DEFAULT_LAYERS, "custom:x")).toBe(DEFAULT_LAYERS);
  });

  it("places a new PDF import layer below the lowest pen or written layer", () => {
    expect(pdfImportLayerIndex(DEFAULT_LAYERS, undefined, new Set())).toBe(2);
    expect(pdfImportLayerIndex(DEFAULT_LAYERS, "tool:images", new Set())).toBe(1);
    expect(pdfImportLayerIndex([DEFAULT_LAYERS[0]!], undefined, new Set())).toBe(1);
  });
});

describe("grouping and the author filter", () => {
  const note: Note = {
    id: "n",
    targetId: "board:a",
    createdAt: 0,
    x: 0,
    y: 0,
    width: 1,
    height: 1,
    content: "x",
    collapsed: false,
    updatedAt: 0,
  };
  const content = {
    ...emptyBoardContent(),
    strokes: [stroke({ layerId: "tool:pencil" }), stroke({ layerId: "tool:gel", id: "g" })],
    notes: [note],
  };

  it("groups in layer order and drops hidden, transparent and empty layers", () => {
    const layers = DEFAULT_LAYERS.map((l) =>
      l.id === "tool:pencil"
        ? { ...l, opacity: 0 }
        : l.id === "tool:text"
          ? { ...l, opacity: 0.5 }
          : l,
    );
    const groups = groupContentByLayer(content, layers);
    expect(groups.map((g) => [g.layerId, g.opacity])).toEqual([
      ["tool:gel", 1],
      ["tool:text", 0.5],
    ]);
    const visible = visibleLayerContent(content, layers);
    expect(visible.strokes.map((s) => s.id)).toEqual(["g"]);
    expect(visible).not.toHaveProperty("docRefs");
  });

  it.each([
    { hidden: [], s: { authorUserId: "u1" }, passes: true },
    { hidden: ["u1"], s: { authorUserId: "u1" }, passes: false },
    { hidden: ["u1"], s: { authorUserId: "u2" }, passes: true },
    { hidden: [AI_AUTHOR_ID], s: { via: "mcp" }, passes: false },
    { hidden: [AI_AUTHOR_ID], s: { layerId: "ai-draft" }, passes: false },
    { hidden: [AI_AUTHOR_ID], s: { layerId: "ai-notes" }, passes: false },
    { hidden: [AI_AUTHOR_ID], s: { layerId: "tool:gel" }, passes: true },
  ])("hidden $hidden, stroke $s → $passes", ({ hidden, s, passes }) => {
    expect(authorFilter(hidden, DEFAULT_LAYERS)(stroke(s))).toBe(passes);
  });
});

describe("contentWithoutLayer", () => {
  it("removes only what is stored on the layer, never items of unknown layers", () => {
    const stored = stroke({ id: "on-gel", layerId: "tool:gel" });
    const stray = stroke({ id: "stray", layerId: "custom:deleted-long-ago" });
    const content = { ...emptyBoardContent(), strokes: [stored, stray] };
    expect(resolveStrokeLayer(stray, DEFAULT_LAYERS)).toBe("tool:gel");
    expect(contentWithoutLayer(content, "tool:gel").strokes).toEqual([stray]);
    expect(contentWithoutLayer(content, "tool:pencil")).toBe(content);
  });
});

describe("isValidLayerList", () => {
  it.each([
    [DEFAULT_LAYERS, true],
    [[{ id: "custom:1", name: "x", visible: true, locked: false }], true],
    [[{ id: "", name: "x", visible: true, locked: false }], false],
    [[{ id: "a", name: "x", visible: "yes", locked: false }], false],
    [[{ id: "a", name: "x", visible: true, locked: false, autoKey: "crayon" }], false],
    [[{ id: "a", name: "x", visible: true, locked: false, opacity: Number.NaN }], false],
    [{}, false],
  ])("%j → %s", (list, valid) => {
    expect(isValidLayerList(list)).toBe(valid);
  });
});
