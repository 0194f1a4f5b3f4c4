// Paper of a surface (tone, line pattern, spacing, opacity), artboards and the
// writing margin beside document pages.
import type { BBox } from "./stroke";
import type { Camera } from "./boardContent";

export const PAPER_PATTERNS = [
  "blank",
  "ruled",
  "dot-ruled",
  "dot",
  "grid",
  "engineering",
  "isometric",
  "cornell",
] as const;
export type PaperPattern = (typeof PAPER_PATTERNS)[number];

export const PAPER_PATTERN_LABELS: Record<PaperPattern, { short: string; full: string }> = {
  blank: { short: "空白", full: "空白纸" },
  ruled: { short: "纯横线", full: "纯横线纸 · 无红竖线" },
  "dot-ruled": { short: "点线横", full: "国誉点线横线" },
  dot: { short: "点阵", full: "点阵网格" },
  grid: { short: "方格", full: "方格纸" },
  engineering: { short: "工程格", full: "5×5 工程坐标纸" },
  isometric: { short: "等轴", full: "等轴测 3D 网格" },
  cornell: { short: "康奈尔", full: "康奈尔页边横线" },
};

export interface PaperTone {
  background: string;
  lines: string;
  short: string;
  full: string;
  offered: boolean;
}

export const PAPER_TONES = {
  kokuyo: {
    background: "#F8F7F0",
    lines: "#CFDCE2",
    short: "国誉米白",
    full: "国誉米白",
    offered: true,
  },
  cream: {
    background: "#F6EFE0",
    lines: "#DFD3BD",
    short: "巴川暖纸",
    full: "巴川暖纸",
    offered: true,
  },
  white: {
    background: "#FFFFFF",
    lines: "#E2E5EC",
    short: "纯净素白",
    full: "纯净素白",
    offered: true,
  },
  mist: {
    background: "#F1F2F4",
    lines: "#D8DCE3",
    short: "雾凇浅灰",
    full: "雾凇浅灰",
    offered: true,
  },
  sage: {
    background: "#EEF4EC",
    lines: "#CFE0CC",
    short: "豆沙绿",
    full: "豆沙护眼绿",
    offered: true,
  },
  ice: {
    background: "#EEF4F9",
    lines: "#CFDDE9",
    short: "工程淡蓝",
    full: "工程淡蓝",
    offered: true,
  },
  blush: {
    background: "#FAF2F3",
    lines: "#E8D4D8",
    short: "樱花浅粉",
    full: "樱花浅粉",
    offered: true,
  },
  kraft: {
    background: "#EADCC4",
    lines: "#CEBA98",
    short: "牛皮纸",
    full: "复古牛皮纸",
    offered: true,
  },
  dark: {
    background: "#181A1E",
    lines: "#2D313B",
    short: "深色石墨",
    full: "深色石墨",
    offered: true,
  },
  chalkboard: {
    background: "#1D2B24",
    lines: "#30453B",
    short: "黑板绿",
    full: "经典黑板绿",
    offered: true,
  },
  blueprint: {
    background: "#16325B",
    lines: "#3A649E",
    short: "建筑蓝图",
    full: "建筑蓝图",
    offered: true,
  },
  sepia: {
    background: "#F8F3E6",
    lines: "#DFD3BD",
    short: "米色",
    full: "(旧) 米色",
    offered: false,
  },
  "soft-gray": {
    background: "#F1F2F4",
    lines: "#D8DCE3",
    short: "浅灰",
    full: "(旧) 浅灰",
    offered: false,
  },
} as const satisfies Record<string, PaperTone>;
export type PaperToneId = keyof typeof PAPER_TONES;
export const PAPER_TONE_IDS = Object.keys(PAPER_TONES) as PaperToneId[];

export interface Paper {
  pattern: PaperPattern;
  tone: PaperToneId;
  spacing: number;
  opacity: number;
  customBgColor?: string;
  customLineColor?: string;
}

export const DEFAULT_PAPER: Readonly<Paper> = {
  pattern: "dot-ruled",
  tone: "kokuyo",
  spacing: 28,
  opacity: 0.85,
};

const HEX_COLOR = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** "#abc", "abc", "#aabbcc" or "aabbcc" to "#AABBCC"; anything else to nothing. */
export function normalizeHexColor(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const m = HEX_COLOR.exec(value.trim());
  if (!m || !m[1]) return undefined;
  const digits = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  return `#${digits.toUpperCase()}`;
}

const toneOf = (paper: Partial<Paper>): PaperTone =>
  PAPER_TONES[paper.tone && paper.tone in PAPER_TONES ? paper.tone : "kokuyo"];

export function paperBackground(paper: Partial<Paper>): string {
  return normalizeHexColor(paper.customBgColor) ?? toneOf(paper).background;
}

export function paperLineColor(paper: Partial<Paper>): string {
  return normalizeHexColor(paper.customLineColor) ?? toneOf(paper).lines;
}

const DARK_LUMINANCE = 0.25;

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

export function isDarkPaper(paper: Partial<Paper>): boolean {
  const hex = normalizeHexColor(paperBackground(paper));
  if (!hex) return false;
  const channel = (i: number) => toLinear(parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) / 255);
  return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2) < DARK_LUMINANCE;
}

/** The rule every stored or imported paper record must pass. */
export function isValidPaper(value: unknown): value is Paper {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const p = value as Record<string, unknown>;
  const colourOk = (c: unknown) => c === undefined || normalizeHexColor(c) !== undefined;
  return (
    typeof p.pattern === "string" &&
    (PAPER_PATTERNS as readonly string[]).includes(p.pattern) &&
    typeof p.tone === "string" &&
    p.tone in PAPER_TONES &&
    typeof p.spacing === "number" &&
    Number.isFinite(p.spacing) &&
    p.spacing > 0 &&
    typeof p.opacity === "number" &&
    p.opacity >= 0 &&
    p.opacity <= 1 &&
    colourOk(p.customBgColor) &&
    colourOk(p.customLineColor)
  );
}

/** Inserted note pages store a pattern and optionally a whole paper record. */
export interface VirtualPagePaper {
  paper?: PaperPattern;
  paperConfig?: Paper;
}

// Store selectors read a note page's paper: one record must give one object,
// or every read looks like a change.
const notePapers = new WeakMap<VirtualPagePaper, Paper>();

export function paperOfVirtualPage(page: VirtualPagePaper): Paper {
  if (page.paperConfig && isValidPaper(page.paperConfig)) return page.paperConfig;
  let paper = notePapers.get(page);
  if (!paper) {
    paper = { ...DEFAULT_PAPER, pattern: page.paper ?? DEFAULT_PAPER.pattern };
    notePapers.set(page, paper);
  }
  return paper;
}

/** Which paper a surface shows: its own override first, then the fallbacks in order. */
export function resolvePaper(...candidates: (Paper | null | undefined)[]): Paper {
  for (const c of candidates) if (c && isValidPaper(c)) return c;
  return { ...DEFAULT_PAPER };
}

export const ARTBOARD_PRESETS = {
  infinite: { label: "无限无界", width: 0, height: 0 },
  "a4-portrait": { label: "A4 纵向", width: 794, height: 1123 },
  "a4-landscape": { label: "A4 横向", width: 1123, height: 794 },
  "a3-portrait": { label: "A3 纵向", width: 1123, height: 1587 },
  "16:9": { label: "16:9", width: 1920, height: 1080 },
  "4:3": { label: "4:3", width: 1600, height: 1200 },
  custom: { label: "自定义", width: 1200, height: 800 },
} as const;
export type ArtboardPreset = keyof typeof ARTBOARD_PRESETS;

export interface Artboard {
  preset: ArtboardPreset;
  width: number;
  height: number;
  x?: number;
  y?: number;
}

export const ARTBOARD_MIN_SIDE = 1;
export const ARTBOARD_MAX_SIDE = 100_000;

const customSide = (value: number | undefined, fallback: number) =>
  value === undefined || !Number.isFinite(value)
    ? fallback
    : Math.min(ARTBOARD_MAX_SIDE, Math.max(ARTBOARD_MIN_SIDE, Math.round(value)));

export function normalizeArtboard(
  preset: ArtboardPreset,
  width?: number,
  height?: number,
): Artboard {
  const table = ARTBOARD_PRESETS[preset] ?? ARTBOARD_PRESETS.infinite;
  if (preset === "custom") {
    return {
      preset,
      width: customSide(width, table.width),
      height: customSide(height, table.height),
    };
  }
  return {
    preset: preset in ARTBOARD_PRESETS ? preset : "infinite",
    width: table.width,
    height: table.height,
  };
}

export function artboardBounds(artboard: Artboard | null | undefined): BBox | undefined {
  if (!artboard || artboard.preset === "infinite") return undefined;
  const x = artboard.x ?? 0;
  const y = artboard.y ?? 0;
  const { width, height } = artboard;
  if (![x, y, width, height].every(Number.isFinite) || width <= 0 || height <= 0) return undefined;
  return { minX: x, minY: y, maxX: x + width, maxY: y + height };
}

export interface DeviceRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function artboardScreenRect(
  artboard: Artboard | null | undefined,
  camera: Camera,
  pixelRatio = 1,
): DeviceRect | undefined {
  const box = artboardBounds(artboard);
  if (!box) return undefined;
  const s = camera.zoom * pixelRatio;
  return {
    x: Math.floor(pixelRatio * camera.x + box.minX * s) + 0.5,
    y: Math.floor(pixelRatio * camera.y + box.minY * s) + 0.5,
    width: Math.max(1, Math.round((box.maxX - box.minX) * s)),
    height: Math.max(1, Math.round((box.maxY - box.minY) * s)),
  };
}

export const PDF_MARGIN_MAX_PX = 320;
export const PDF_MARGIN_PRESETS = [
  { value: 0, label: "关闭" },
  { value: 120, label: "适中" },
  { value: 220, label: "宽敞" },
] as const;

/** The document's own margin when it has one, else the global one, clamped to 0..320. */
export function effectiveMarginPx(documentMargin: unknown, globalMargin: unknown): number {
  const pick =
    documentMargin !== undefined && documentMargin !== null ? documentMargin : globalMargin;
  if (typeof pick !== "number" || Number.isNaN(pick)) return 0;
  return Math.min(PDF_MARGIN_MAX_PX, Math.max(0, pick));
}

export const PAPER_SPACING_PRESETS = [
  { value: 20, label: "密" },
  { value: 28, label: "中" },
  { value: 36, label: "疏" },
] as const;

/** Remembers the zoom last shown on a scratch pad; pages without a camera open at it. */
export function createCameraMemory() {
  let zoom = 1;
  return {
    cameraFor(saved: Camera | null | undefined): Camera {
      return saved ? { ...saved } : { x: 0, y: 0, zoom };
    },
    remember(camera: Camera): void {
      if (Number.isFinite(camera.zoom) && camera.zoom > 0) zoom = camera.zoom;
    },
    get zoom() {
      return zoom;
    },
  };
}

// What the paper views read of a surface's records and how they word it.

export type PaperTarget = "board" | "scratchpad";

/** A change to a paper; a colour set to undefined is removed. */
export type PaperPatch = { [K in keyof Paper]?: Paper[K] | undefined };

export const CLEAR_CUSTOM_COLORS: PaperPatch = {
  customBgColor: undefined,
  customLineColor: undefined,
};

export interface PaperDocumentFields {
  readonly id: string;
  readonly paper?: unknown;
  readonly paperOverride?: unknown;
  readonly scratchpadPaperOverride?: unknown;
  readonly artboard?: unknown;
}

export interface PaperResourceFields {
  readonly id: string;
  readonly paperOverride?: unknown;
  readonly artboard?: unknown;
}

export function paperPanelHeading(target: PaperTarget, hasDocument: boolean): string {
  if (!hasDocument) return "全局默认纸张模板";
  return target === "scratchpad" ? "草稿纸背景" : "纸张背景";
}

const present = (value: unknown) => value !== undefined && value !== null;

/** Who holds the surface's own paper, if anyone does. */
export function paperOwner(
  target: PaperTarget,
  document: PaperDocumentFields,
  resource?: PaperResourceFields | null,
): "resource" | "document" | undefined {
  if (target === "scratchpad") {
    return present(document.scratchpadPaperOverride) ? "document" : undefined;
  }
  if (resource && present(resource.paperOverride)) return "resource";
  const ownBoard = !resource || resource.id === document.id;
  if (ownBoard && (present(document.paperOverride) || present(document.paper))) return "document";
  return undefined;
}

export function paperScopeBadge(owner: "resource" | "document" | undefined): string {
  if (owner === "resource") return "当前画布独立设置";
  if (owner === "document") return "当前文档独立设置";
  return "跟随全局默认";
}

function isArtboard(value: unknown): value is Artboard {
  if (typeof value !== "object" || value === null) return false;
  const a = value as Record<string, unknown>;
  return (
    typeof a.preset === "string" &&
    a.preset in ARTBOARD_PRESETS &&
    Number.isFinite(a.width) &&
    Number.isFinite(a.height)
  );
}

/** The resource's artboard, else the document's, else the boundless plane. */
export function currentArtboard(
  document: PaperDocumentFields,
  resource?: PaperResourceFields | null,
): Artboard {
  if (resource && isArtboard(resource.artboard)) return resource.artboard;
  if (isArtboard(document.artboard)) return document.artboard;
  return normalizeArtboard("infinite");
}

/** A new size for the sheet; where it lies on the canvas stays as it was. */
export function resizeArtboard(
  current: Artboard,
  preset: ArtboardPreset,
  width?: number,
  height?: number,
): Artboard {
  const next = normalizeArtboard(preset, width, height);
  if (next.preset === "infinite") return next;
  return {
    ...next,
    ...(current.x !== undefined ? { x: current.x } : {}),
    ...(current.y !== undefined ? { y: current.y } : {}),
  };
}
