// Tool identifiers and their labels. Brush kinds are tools too: picking a
// brush makes its kind the active tool.
import { DRAWING_BRUSH_KINDS, type DrawingBrushKind } from "../../core/brushPreset";

export const NON_BRUSH_TOOLS = [
  "eraser",
  "select-lasso",
  "select-rect",
  "clip",
  "pan",
  "note",
  "laser",
  "shape",
] as const;
export type NonBrushTool = (typeof NON_BRUSH_TOOLS)[number];
export type ToolId = DrawingBrushKind | NonBrushTool;

export const TOOL_IDS: readonly ToolId[] = [...DRAWING_BRUSH_KINDS, ...NON_BRUSH_TOOLS];

export const TOOL_LABELS: Readonly<
  Record<ToolId, { readonly full: string; readonly short: string }>
> = {
  gel: { full: "签字笔", short: "签字" },
  fountain: { full: "钢笔", short: "钢笔" },
  ballpoint: { full: "圆珠笔", short: "圆珠" },
  pencil: { full: "铅笔", short: "铅笔" },
  highlighter: { full: "荧光笔", short: "荧光" },
  engineering: { full: "工程笔", short: "工程" },
  neon: { full: "霓虹发光笔", short: "霓虹" },
  eraser: { full: "橡皮擦", short: "橡皮" },
  "select-lasso": { full: "自由套索", short: "套索" },
  "select-rect": { full: "框选", short: "框选" },
  clip: { full: "PDF 摘录", short: "摘录" },
  pan: { full: "抓手平移", short: "平移" },
  note: { full: "Markdown 笔记", short: "笔记" },
  laser: { full: "激光笔", short: "激光" },
  shape: { full: "图形 / 遮挡胶带", short: "图形" },
};

/** The rectangle selection's slot header reads differently from its label. */
export const SELECT_RECT_SLOT_HEADER = "矩形框选";

/** Order of the brush kinds on the wheel's detail arc. */
export const WHEEL_DETAIL_BRUSH_ORDER: readonly DrawingBrushKind[] = [
  "gel",
  "fountain",
  "ballpoint",
  "highlighter",
  "pencil",
  "engineering",
  "neon",
];

export function isToolId(value: unknown): value is ToolId {
  return typeof value === "string" && (TOOL_IDS as readonly string[]).includes(value);
}

/** Reads a stored tool value; the legacy "lasso" is the free lasso. */
export function readToolId(value: unknown): string {
  return value === "lasso" ? "select-lasso" : typeof value === "string" ? value : "";
}

const LEGACY_PRESET_NAMES: Readonly<Record<string, string>> = {
  "gel pen": "签字笔",
  "fountain pen": "钢笔",
  pencil: "铅笔",
  highlighter: "荧光笔",
  "engineering pen": "工程笔",
  "neon pen": "霓虹发光笔",
  eraser: "橡皮擦",
};

/** A preset's shown name: older English names appear translated. */
export function presetDisplayName(name: string): string {
  return LEGACY_PRESET_NAMES[name.toLowerCase()] ?? name;
}

export const ENGINEERING_SUB_MODE_LABELS = { dashed: "虚线", dotted: "点线", arrow: "箭头" };
export const ERASER_MODE_LABELS = {
  partial: { full: "局部擦除", short: "局部" },
  stroke: { full: "整笔擦除", short: "整笔" },
};
export const SHAPE_KIND_LABELS = {
  rect: { full: "矩形", short: "矩形" },
  "rounded-rect": { full: "圆角", short: "圆角" },
  ellipse: { full: "椭圆", short: "椭圆" },
  line: { full: "直线", short: "直线" },
  arrow: { full: "箭头", short: "箭头" },
  triangle: { full: "三角形", short: "三角" },
};
export const FILL_MODE_LABELS = {
  stroke: { full: "仅描边", short: "描边" },
  fill: { full: "仅实心", short: "实心" },
  both: { full: "描边+实心", short: "双色" },
};
