// The capsule's slot panels: the slot header with its stepper, the grid that
// changes what a slot holds, the tool hints, and the shape and laser panel.
import { useState } from "react";
import type { BrushPreset } from "../../core/brushPreset";
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import { useVelStore } from "../../store/useVelStore";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { LASER_SIZE_RANGE, SHAPE_OPACITY_RANGE, SHAPE_WIDTH_RANGE } from "../model/attributes";
import { normalizeHexColor } from "../model/color";
import { DEFAULT_SHAPE_CONFIG, type ShapeConfig } from "../model/presets";
import {
  FILL_MODE_LABELS,
  NON_BRUSH_TOOLS,
  SELECT_RECT_SLOT_HEADER,
  SHAPE_KIND_LABELS,
  TOOL_LABELS,
} from "../model/tools";
import { makeBrushSlot, makeToolSlot } from "../model/toolWheel";
import { itemLabel, presetForKind, type WheelItem } from "../model/wheelItems";
import { ToolIcon } from "./icons";

export const TOOL_HINTS: Readonly<Record<string, string>> = {
  "select-lasso": "自由圈选笔画，选中后可整体移动、缩放或统一改色",
  "select-rect": "拖出矩形框选笔画，选中后可整体移动、缩放或统一改色",
  clip: "在 PDF 页面框选区域摘录到伴生笔记区",
  pan: "拖动平移画布，双指捏合缩放",
  note: "在画布上点击放置 Markdown 笔记卡片",
};

const TILE_LABELS: Readonly<Record<string, { text: string; label: string }>> = {
  shape: { text: "图形/胶带", label: "图形 / 遮挡胶带" },
  eraser: { text: "橡皮擦", label: "橡皮擦" },
  "select-lasso": { text: "套索", label: "套索" },
  "select-rect": { text: "框选", label: "框选" },
  clip: { text: "PDF 摘录", label: "PDF 摘录" },
  pan: { text: "平移", label: "平移" },
  note: { text: "笔记", label: "笔记" },
  laser: { text: "激光笔", label: "激光笔" },
};
// The grid's tool order: the shape tool first, then the pickers' order.
const GRID_TOOLS = ["shape", ...NON_BRUSH_TOOLS.filter((t) => t !== "shape")] as const;

const store = () => useVelStore.getState();

function slotTitle(item: WheelItem): string {
  if (item.kind === "tool" && item.tool === "select-rect") return SELECT_RECT_SLOT_HEADER;
  return item.kind === "shape" ? TOOL_LABELS.shape.full : itemLabel(item);
}

export function SlotHeader({
  item,
  count,
  active,
  onClose,
}: {
  item: WheelItem;
  count: number;
  active: boolean;
  onClose: () => void;
}) {
  const brush = item.kind === "brush" && item.preset.kind !== "eraser" ? item.preset : undefined;
  const move = (to: number) => {
    store().moveWheelSlot(item.index, to);
    onClose();
  };
  return (
    <div className="vel-pen-color-head">
      {brush && active ? (
        <>
          <span className="vel-pen-swatch" style={{ background: brush.color }} aria-hidden="true" />
          <input
            className="vel-pen-field"
            aria-label="画笔名称"
            value={brush.name}
            onChange={(e) => store().updateBrushSlot(brush.id, { name: e.target.value })}
          />
        </>
      ) : (
        <>
          <ToolIcon
            tool={
              item.kind === "brush" ? item.preset.kind : item.kind === "tool" ? item.tool : "shape"
            }
          />
          <span className="vel-toolset-name">{slotTitle(item)}</span>
        </>
      )}
      <span className="vel-pen-readout">#{item.index + 1}</span>
      <span className="vel-pen-row" role="group" aria-label="移动槽位">
        <button
          type="button"
          className="vel-pen-chip"
          disabled={item.index === 0}
          onClick={() => move(item.index - 1)}
        >
          前移
        </button>
        <button
          type="button"
          className="vel-pen-chip"
          disabled={item.index === count - 1}
          onClick={() => move(item.index + 1)}
        >
          后移
        </button>
      </span>
      <button type="button" className="vel-pen-chip" onClick={onClose}>
        完成
      </button>
    </div>
  );
}

export function SlotGrid({
  item,
  active,
  clipAvailable,
}: {
  item: WheelItem;
  active: boolean;
  clipAvailable: boolean;
}) {
  const own = item.kind === "brush" ? "brushes" : "tools";
  const [picked, setPicked] = useState<{ slot: string; tab: "brushes" | "tools" } | null>(null);
  const tab = picked?.slot === item.slotId ? picked.tab : own;
  const brushSlots = useVelStore((s) => s.brushSlots) as readonly BrushPreset[];
  const ownPreset = item.kind === "brush" ? item.preset : undefined;
  const slotTool =
    item.kind === "tool"
      ? item.tool
      : item.kind === "shape"
        ? "shape"
        : ownPreset?.kind === "eraser"
          ? "eraser"
          : undefined;
  const put = (slot: Parameters<ReturnType<typeof store>["setWheelSlot"]>[1], tool: string) => {
    store().setWheelSlot(item.index, slot);
    if (!active && !(tool === "clip" && !clipAvailable)) store().activateWheelSlot(item.index);
  };
  return (
    <div className="vel-slot-grid" role="group" aria-label="更换槽位功能">
      <div className="vel-pen-row" role="tablist" aria-label="功能分类">
        {(["brushes", "tools"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            className="vel-pen-chip"
            aria-selected={tab === t}
            onClick={() => setPicked({ slot: item.slotId, tab: t })}
          >
            {t === "brushes" ? "画笔" : "工具"}
          </button>
        ))}
      </div>
      <div className="vel-pen-row" role="tabpanel" aria-label={tab === "brushes" ? "画笔" : "工具"}>
        {tab === "brushes"
          ? DRAWING_BRUSH_KINDS.map((kind) => {
              const preset = presetForKind(kind, ownPreset, brushSlots);
              const tint =
                ownPreset && kind !== "highlighter" && kind !== "neon"
                  ? ownPreset.color
                  : preset.color;
              return (
                <button
                  key={kind}
                  type="button"
                  className="vel-pen-chip"
                  aria-pressed={ownPreset?.kind === kind}
                  onClick={() => put(makeBrushSlot(item.slotId, preset), kind)}
                >
                  <ToolIcon tool={kind} size={14} color={tint} /> {TOOL_LABELS[kind].short}
                </button>
              );
            })
          : GRID_TOOLS.map((tool) => (
              <button
                key={tool}
                type="button"
                className="vel-pen-chip"
                aria-label={TILE_LABELS[tool]!.label}
                aria-pressed={slotTool === tool}
                onClick={() =>
                  put(
                    tool === "shape"
                      ? { slotId: item.slotId, kind: "shape", shapeConfig: DEFAULT_SHAPE_CONFIG }
                      : makeToolSlot(item.slotId, tool),
                    tool,
                  )
                }
              >
                <ToolIcon tool={tool} size={14} /> {TILE_LABELS[tool]!.text}
              </button>
            ))}
      </div>
    </div>
  );
}

function ColorField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (c: string) => void;
}) {
  const shown = normalizeHexColor(value) ?? "#202124";
  return (
    <label className="vel-pen-color-head">
      <span>{label}</span>
      <span className="vel-pen-readout">{shown}</span>
      <input
        type="color"
        aria-label={label}
        value={shown.toLowerCase()}
        onChange={(e) => onChange(e.target.value.toUpperCase())}
      />
    </label>
  );
}

export function ShapePanel() {
  const config = useVelStore((s) => s.shapeConfig) as ShapeConfig;
  const set = (patch: Partial<ShapeConfig>) => store().setShapeConfig(patch);
  const closed = config.shapeKind !== "line" && config.shapeKind !== "arrow";
  const kinds = Object.keys(SHAPE_KIND_LABELS) as ShapeConfig["shapeKind"][];
  return (
    <div className="vel-brush-panel">
      <div className="vel-pen-heading">图形 / 遮挡胶带</div>
      <div className="vel-pen-row" role="group" aria-label="图形类型">
        {kinds.map((k) => (
          <button
            key={k}
            type="button"
            className="vel-pen-chip"
            aria-pressed={config.shapeKind === k}
            onClick={() => set({ shapeKind: k })}
          >
            {SHAPE_KIND_LABELS[k].short}
          </button>
        ))}
      </div>
      <div className="vel-pen-row" role="group" aria-label="图形样式">
        {(Object.keys(FILL_MODE_LABELS) as ShapeConfig["fillMode"][]).map((m) => (
          <button
            key={m}
            type="button"
            className="vel-pen-chip"
            aria-pressed={config.fillMode === m}
            onClick={() => set({ fillMode: m })}
          >
            {FILL_MODE_LABELS[m].full}
          </button>
        ))}
      </div>
      {closed && (
        <button
          type="button"
          role="switch"
          className="vel-pen-chip"
          aria-checked={!!config.maskReveal}
          onClick={() => set({ maskReveal: !config.maskReveal })}
        >
          刷题遮挡（点击揭晓）
        </button>
      )}
      <label className="vel-pen-slider-row">
        <span className="vel-pen-slider-head">
          <span>线宽</span>
          <span className="vel-pen-readout">{config.strokeWidth.toFixed(1)} pt</span>
        </span>
        <GlassSlider
          value={config.strokeWidth}
          {...SHAPE_WIDTH_RANGE}
          ariaLabel="线宽"
          onChange={(v) => set({ strokeWidth: v })}
        />
      </label>
      <label className="vel-pen-slider-row">
        <span className="vel-pen-slider-head">
          <span>不透明度</span>
          <span className="vel-pen-readout">{Math.round(config.opacity * 100)}%</span>
        </span>
        <GlassSlider
          value={config.opacity}
          {...SHAPE_OPACITY_RANGE}
          ariaLabel="不透明度"
          onChange={(v) => set({ opacity: v })}
        />
      </label>
      <ColorField label="描边颜色" value={config.color} onChange={(c) => set({ color: c })} />
      {(config.fillMode !== "stroke" || config.maskReveal) && (
        <ColorField
          label="填充颜色"
          value={config.fillColor ?? config.color}
          onChange={(c) => set({ fillColor: c })}
        />
      )}
    </div>
  );
}

export function LaserPanel() {
  const config = useVelStore((s) => s.laserConfig);
  return (
    <div className="vel-brush-panel">
      <div className="vel-pen-heading">激光笔</div>
      <label className="vel-pen-slider-row">
        <span className="vel-pen-slider-head">
          <span>激光尺寸</span>
          <span className="vel-pen-readout">{config.size.toFixed(1)} pt</span>
        </span>
        <GlassSlider
          value={config.size}
          {...LASER_SIZE_RANGE}
          ariaLabel="激光尺寸"
          onChange={(v) => store().setLaserConfig({ size: v })}
        />
      </label>
      <ColorField
        label="激光颜色"
        value={config.color}
        onChange={(c) => store().setLaserConfig({ color: c })}
      />
    </div>
  );
}

export function ToolHint({ tool }: { tool: string }) {
  const hint = TOOL_HINTS[tool];
  return hint ? <p className="vel-pen-hint">{hint}</p> : null;
}
