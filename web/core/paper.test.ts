import { describe, expect, it } from "vitest";
import {
  artboardBounds,
  artboardScreenRect,
  createCameraMemory,
  currentArtboard,
  DEFAULT_PAPER,
  effectiveMarginPx,
  isDarkPaper,
  isValidPaper,
  normalizeArtboard,
  PAPER_TONE_IDS,
  PAPER_TONES,
  paperBackground,
  paperLineColor,
  paperOfVirtualPage,
  paperOwner,
  paperPanelHeading,
  paperScopeBadge,
  resizeArtboard,
  resolvePaper,
  type Artboard,
  type Paper,
  type PaperDocumentFields,
  type PaperResourceFields,
  type PaperTarget,
} from "./paper";

const paper = (extra: Partial<Paper> = {}): Paper => ({ ...DEFAULT_PAPER, ...extra });

describe("paper colours", () => {
  it.each([
    ["#123", "#112233", true],
    ["fff", "#FFFFFF", false],
    ["#12", PAPER_TONES.kokuyo.background, false],
    ["#GGGGGG", PAPER_TONES.kokuyo.background, false],
  ])("a custom background %s shows as %s (dark %s)", (custom, shown, dark) => {
    const p = paper({ customBgColor: custom });
    expect(paperBackground(p)).toBe(shown);
    expect(isDarkPaper(p)).toBe(dark);
  });

  it("counts exactly the three dark tones as dark", () => {
    const dark = PAPER_TONE_IDS.filter((tone) => isDarkPaper(paper({ tone })));
    expect(dark).toEqual(["dark", "chalkboard", "blueprint"]);
    expect(PAPER_TONE_IDS.filter((t) => PAPER_TONES[t].offered)).toHaveLength(11);
  });

  it("falls back to kokuyo for a missing tone and uses a valid custom line colour", () => {
    expect(paperLineColor({ customLineColor: "#abcdef" })).toBe("#ABCDEF");
    expect(paperBackground({})).toBe("#F8F7F0");
  });

  it.each([
    [paper(), true],
    [paper({ spacing: 0 }), false],
    [paper({ opacity: 1.2 }), false],
    [paper({ pattern: "hex" as Paper["pattern"] }), false],
    [paper({ tone: "sepia" }), true],
    [paper({ customLineColor: "#12" }), false],
    [null, false],
  ])("validates %j as %s", (value, ok) => {
    expect(isValidPaper(value)).toBe(ok);
  });

  it("draws an inserted note page with only a pattern on kokuyo, 28, 0.85", () => {
    expect(paperOfVirtualPage({ paper: "grid" })).toEqual({
      pattern: "grid",
      tone: "kokuyo",
      spacing: 28,
      opacity: 0.85,
    });
    const own = paper({ pattern: "cornell", tone: "dark" });
    expect(paperOfVirtualPage({ paper: "grid", paperConfig: own })).toBe(own);
  });

  it("gives one note page record the same paper object every time, for store selectors", () => {
    const page = { paper: "ruled" as const };
    expect(paperOfVirtualPage(page)).toBe(paperOfVirtualPage(page));
    expect(paperOfVirtualPage({ paper: "ruled" })).not.toBe(paperOfVirtualPage(page));
  });

  it("resolves a surface's paper from its first valid candidate", () => {
    const legacy = paper({ tone: "sage" });
    expect(resolvePaper(undefined, legacy, paper())).toBe(legacy);
    expect(resolvePaper(paper({ spacing: -1 }), undefined)).toEqual(DEFAULT_PAPER);
  });
});

describe("artboards and margins", () => {
  it.each([
    ["custom", 0, 250000, 1, 100000],
    ["custom", 640.4, NaN, 640, 800],
    ["custom", undefined, undefined, 1200, 800],
    ["a4-portrait", 5, 5, 794, 1123],
    ["16:9", undefined, undefined, 1920, 1080],
  ] as const)("%s %s × %s becomes %d × %d", (preset, w, h, width, height) => {
    expect(normalizeArtboard(preset, w, h)).toEqual({ preset, width, height });
  });

  it("has no bounds when infinite and offsets the sheet by x and y", () => {
    expect(artboardBounds(normalizeArtboard("infinite"))).toBeUndefined();
    expect(artboardBounds({ preset: "custom", width: 100, height: 50, x: 10, y: -5 })).toEqual({
      minX: 10,
      minY: -5,
      maxX: 110,
      maxY: 45,
    });
  });

  it("half-pixel aligns the sheet on the device", () => {
    const rect = artboardScreenRect(
      { preset: "custom", width: 100, height: 50, x: 10, y: 20 },
      { x: 3.3, y: -7.7, zoom: 0.5 },
      2,
    );
    expect(rect).toEqual({
      x: Math.floor(6.6 + 10) + 0.5,
      y: Math.floor(-15.4 + 20) + 0.5,
      width: 100,
      height: 50,
    });
  });

  it.each([
    [400, 0, 320],
    [undefined, 120, 120],
    ["wide", 120, 0],
    [-5, 0, 0],
    [undefined, undefined, 0],
  ])("a document margin %s over a global %s reads as %d", (doc, global, px) => {
    expect(effectiveMarginPx(doc, global)).toBe(px);
  });

  it("opens pages without a camera at the zoom last shown", () => {
    const memory = createCameraMemory();
    expect(memory.cameraFor(null)).toEqual({ x: 0, y: 0, zoom: 1 });
    memory.remember({ x: 40, y: 9, zoom: 1.75 });
    expect(memory.cameraFor(undefined)).toEqual({ x: 0, y: 0, zoom: 1.75 });
    expect(memory.cameraFor({ x: 5, y: 6, zoom: 0.5 })).toEqual({ x: 5, y: 6, zoom: 0.5 });
  });
});

describe("what the paper views show of a surface", () => {
  const own = paper({ tone: "ice" });
  type Case = [
    string,
    PaperTarget,
    Omit<PaperDocumentFields, "id">,
    PaperResourceFields | undefined,
    string,
  ];
  it.each<Case>([
    ["a board with legacy paper only", "board", { paper: own }, undefined, "当前文档独立设置"],
    ["a board with an override", "board", { paperOverride: own }, undefined, "当前文档独立设置"],
    ["a plain board", "board", {}, undefined, "跟随全局默认"],
    ["the document's own canvas", "board", { paper: own }, { id: "d" }, "当前文档独立设置"],
    ["another canvas of the workspace", "board", { paper: own }, { id: "c2" }, "跟随全局默认"],
    [
      "a canvas with an override",
      "board",
      {},
      { id: "c2", paperOverride: own },
      "当前画布独立设置",
    ],
    [
      "a scratch pad with an override",
      "scratchpad",
      { scratchpadPaperOverride: own },
      undefined,
      "当前文档独立设置",
    ],
    [
      "a scratch pad beside board paper",
      "scratchpad",
      { paperOverride: own },
      undefined,
      "跟随全局默认",
    ],
  ])("%s shows %5$s", (_, target, fields, resource, badge) => {
    expect(paperScopeBadge(paperOwner(target, { id: "d", ...fields }, resource))).toBe(badge);
  });

  it.each<[PaperTarget, boolean, string]>([
    ["board", false, "全局默认纸张模板"],
    ["scratchpad", false, "全局默认纸张模板"],
    ["board", true, "纸张背景"],
    ["scratchpad", true, "草稿纸背景"],
  ])("a %s panel (document %s) is headed %s", (target, withDocument, heading) => {
    expect(paperPanelHeading(target, withDocument)).toBe(heading);
  });

  it("takes the canvas's artboard, then the document's, then the boundless plane", () => {
    const a4: Artboard = normalizeArtboard("a4-portrait");
    const wide: Artboard = normalizeArtboard("16:9");
    expect(currentArtboard({ id: "d", artboard: a4 }, { id: "c", artboard: wide })).toBe(wide);
    expect(currentArtboard({ id: "d", artboard: a4 }, { id: "c" })).toBe(a4);
    expect(currentArtboard({ id: "d", artboard: { preset: "a5" } })).toEqual({
      preset: "infinite",
      width: 0,
      height: 0,
    });
  });

  it("resizes a sheet in place and clamps a custom size", () => {
    const placed: Artboard = { preset: "a4-portrait", width: 794, height: 1123, x: -40, y: 12 };
    expect(resizeArtboard(placed, "custom", 0, 250000)).toEqual({
      preset: "custom",
      width: 1,
      height: 100000,
      x: -40,
      y: 12,
    });
    expect(resizeArtboard(placed, "infinite")).toEqual({ preset: "infinite", width: 0, height: 0 });
    expect(resizeArtboard(normalizeArtboard("infinite"), "4:3")).toEqual({
      preset: "4:3",
      width: 1600,
      height: 1200,
    });
  });
});
