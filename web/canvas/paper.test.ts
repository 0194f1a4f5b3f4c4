import { describe, expect, it } from "vitest";
import {
  artboardBounds,
  artboardScreenRect,
  createCameraMemory,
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
  resolvePaper,
  type Paper,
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
