// Named tool sets: three built-ins and the user's saved sets.
import type { Paper } from "../../core/paper";
import type { BrushKind, BrushPreset } from "../../core/brushPreset";
import { DEFAULT_ERASER_PRESET, makeBrushPreset } from "./presets";
import { makeBrushSlot, makeToolSlot, type ToolWheelSlot, type WheelTool } from "./toolWheel";

export type ToolSetIcon = "math" | "paper" | "chalkboard" | "custom";

export interface ToolSet {
  readonly id: string;
  readonly name: string;
  readonly icon: ToolSetIcon;
  readonly builtIn?: boolean;
  readonly suggestedPaper?: Partial<Paper>;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly brushSlots: readonly BrushPreset[];
  readonly wheelSlots: readonly ToolWheelSlot[];
}

type PresetRow = [
  id: string,
  name: string,
  kind: BrushKind,
  color: string,
  size: number,
  extra?: Partial<BrushPreset>,
];

function builtInSet(
  id: string,
  name: string,
  icon: ToolSetIcon,
  rows: readonly PresetRow[],
  tools: readonly WheelTool[],
  suggestedPaper?: Partial<Paper>,
): ToolSet {
  const presets = rows.map(([pid, pname, kind, color, size, extra]) => ({
    ...makeBrushPreset(pid, pname, kind, color, size),
    ...extra,
    pressureGamma: 1,
  }));
  const wheelSlots: ToolWheelSlot[] = [
    ...presets.map((preset, i) => makeBrushSlot(`${id}-slot-${i}`, preset)),
    ...tools.map((tool, j) => makeToolSlot(`${id}-slot-${presets.length + j}`, tool)),
  ];
  return {
    id,
    name,
    icon,
    builtIn: true,
    ...(suggestedPaper ? { suggestedPaper } : {}),
    createdAt: 0,
    updatedAt: 0,
    brushSlots: [...presets, { ...DEFAULT_ERASER_PRESET, name: "橡皮擦" }],
    wheelSlots,
  };
}

const READING_TOOLS: readonly WheelTool[] = ["eraser", "select-lasso", "clip", "note"];

export const BUILT_IN_TOOL_SETS: readonly ToolSet[] = [
  builtInSet(
    "math-derivation",
    "数理推导",
    "math",
    [
      ["math-gel-black", "黑签字笔", "gel", "#202124", 1.5],
      ["math-fountain-blue", "蓝钢笔", "fountain", "#2B4C9B", 1.5],
      ["math-gel-red", "赭红细笔", "gel", "#A93F35", 1.2],
      ["math-pencil-gray", "灰铅笔", "pencil", "#52555E", 2, { opacity: 0.82 }],
      [
        "math-engineering-dashed",
        "工程虚线笔",
        "engineering",
        "#2B303A",
        1.5,
        { smoothing: 0.15, engineeringSubMode: "dashed" },
      ],
    ],
    ["eraser", "select-lasso", "note"],
  ),
  builtInSet(
    "paper-reading",
    "论文精读",
    "paper",
    [
      ["paper-gel-black", "黑签字笔", "gel", "#202124", 1.5],
      ["paper-gel-red", "红批注笔", "gel", "#C93B32", 1.5],
      [
        "paper-highlighter-yellow",
        "暖黄荧光笔",
        "highlighter",
        "#FACC15",
        18,
        { opacity: 0.36, smoothing: 0.2 },
      ],
      [
        "paper-highlighter-blue",
        "淡蓝荧光笔",
        "highlighter",
        "#60A5FA",
        18,
        { opacity: 0.34, smoothing: 0.2 },
      ],
    ],
    READING_TOOLS,
  ),
  builtInSet(
    "dark-chalkboard",
    "深色黑板",
    "chalkboard",
    [
      ["chalk-pencil-white", "象牙白粉笔", "pencil", "#F5F1E6", 2, { opacity: 0.94 }],
      ["chalk-pencil-yellow", "暖黄粉笔", "pencil", "#F7D774", 1.8, { opacity: 0.92 }],
      ["chalk-pencil-cyan", "晴空青粉笔", "pencil", "#67D8EF", 1.8, { opacity: 0.92 }],
      ["chalk-pencil-pink", "珊瑚粉粉笔", "pencil", "#F48C8C", 1.8, { opacity: 0.92 }],
    ],
    READING_TOOLS,
    { tone: "chalkboard", pattern: "blank" },
  ),
];

const BUILT_IN_IDS = new Set(BUILT_IN_TOOL_SETS.map((set) => set.id));

export function isBuiltInToolSetId(id: string): boolean {
  return BUILT_IN_IDS.has(id);
}

/** The list the interface shows: built-ins first; a stored set may not shadow one. */
export function toolSetList(userSets: readonly ToolSet[]): ToolSet[] {
  return [...BUILT_IN_TOOL_SETS, ...userSets.filter((set) => !BUILT_IN_IDS.has(set.id))];
}
