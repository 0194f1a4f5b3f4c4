// The detail arcs of one slot: category beads, the options of the category
// on the detail ring and the slot's own choices on the outer ring.
import { useState } from "react";
import type { BrushPreset } from "../../core/brushPreset";
import { useVelStore } from "../../store/useVelStore";
import {
  CATEGORY_ANGLES,
  colorChannelAngle,
  detailBrushAngle,
  detailShapeAngle,
  detailToolAngle,
  ERASER_MODE_ANGLES,
  FILL_MODE_ANGLES,
  MASK_ANGLE,
  PEN_STYLE_ANGLES,
  RING,
  type Orientation,
} from "../model/wheelGeometry";
import { DEFAULT_SHAPE_CONFIG, updateShapeConfig, type ShapeConfig } from "../model/presets";
import {
  ENGINEERING_SUB_MODE_LABELS,
  ERASER_MODE_LABELS,
  FILL_MODE_LABELS,
  NON_BRUSH_TOOLS,
  SHAPE_KIND_LABELS,
  TOOL_LABELS,
  WHEEL_DETAIL_BRUSH_ORDER,
} from "../model/tools";
import { makeBrushSlot, makeToolSlot, type ToolWheelSlot } from "../model/toolWheel";
import { presetForKind, type WheelItem } from "../model/wheelItems";
import { at } from "./wheelRings";
import { ToolIcon } from "./icons";
import type { PenBox } from "./usePenAttributeController";

type Category = "brushes" | "tools" | "shape";
const CATEGORY_LABELS: Readonly<Record<Category, string>> = {
  brushes: "画笔",
  tools: "工具",
  shape: "图形",
};
const CLOSED = (kind: string) => kind !== "line" && kind !== "arrow";
const SHAPE_KINDS = Object.keys(SHAPE_KIND_LABELS) as ShapeConfig["shapeKind"][];

const categoryOf = (item: WheelItem): Category =>
  item.kind === "brush" ? "brushes" : item.kind === "shape" ? "shape" : "tools";

export function WheelDetail({
  item,
  orientation: o,
  clipAvailable,
  box,
}: {
  item: WheelItem;
  orientation: Orientation;
  clipAvailable: boolean;
  box: PenBox;
}) {
  const own = categoryOf(item);
  const [picked, setPicked] = useState<{ key: string; category: Category } | null>(null);
  const resetKey = `${item.slotId}|${item.kind}`;
  const category = picked?.key === resetKey ? picked.category : own;
  const brushSlots = useVelStore((s) => s.brushSlots) as readonly BrushPreset[];
  const put = (slot: ToolWheelSlot) => {
    const s = useVelStore.getState();
    s.setWheelSlot(item.index, slot);
    s.activateWheelSlot(item.index);
  };
  const ownPreset = item.kind === "brush" ? item.preset : undefined;
  const shape = item.kind === "shape" ? item.shapeConfig : undefined;
  const setShape = (patch: Partial<ShapeConfig>) =>
    put({ slotId: item.slotId, kind: "shape", shapeConfig: updateShapeConfig(shape!, patch) });

  const bead = (
    key: string,
    angle: number,
    radius: number,
    label: string,
    props: {
      pressed?: boolean;
      disabled?: boolean;
      onClick: () => void;
      icon?: string;
      text?: string;
    },
  ) => (
    <button
      key={key}
      type="button"
      className="rpw-bead"
      style={at(radius, angle, o)}
      aria-label={label}
      title={label}
      aria-pressed={props.pressed ?? false}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.icon ? <ToolIcon tool={props.icon} size={16} /> : props.text}
    </button>
  );

  return (
    <div className="rpw-detail" role="dialog" aria-label={`笔轮槽位 ${item.index + 1} 设置`}>
      {(Object.keys(CATEGORY_ANGLES) as Category[]).map((c) =>
        bead(`cat-${c}`, CATEGORY_ANGLES[c], RING.outerArc, CATEGORY_LABELS[c], {
          pressed: c === category,
          text: CATEGORY_LABELS[c],
          onClick: () => setPicked({ key: resetKey, category: c }),
        }),
      )}
      {category === "brushes" &&
        WHEEL_DETAIL_BRUSH_ORDER.map((kind, i) =>
          bead(`kind-${kind}`, detailBrushAngle(i), RING.subArc, TOOL_LABELS[kind].short, {
            pressed: ownPreset?.kind === kind,
            icon: kind,
            onClick: () =>
              put(makeBrushSlot(item.slotId, presetForKind(kind, ownPreset, brushSlots))),
          }),
        )}
      {category === "tools" &&
        NON_BRUSH_TOOLS.map((tool, i) =>
          bead(`tool-${tool}`, detailToolAngle(i), RING.subArc, TOOL_LABELS[tool].full, {
            pressed:
              item.kind === "tool" ? item.tool === tool : item.kind === "shape" && tool === "shape",
            disabled: tool === "clip" && !clipAvailable,
            icon: tool,
            onClick: () =>
              put(
                tool === "shape"
                  ? { slotId: item.slotId, kind: "shape", shapeConfig: DEFAULT_SHAPE_CONFIG }
                  : makeToolSlot(item.slotId, tool),
              ),
          }),
        )}
      {category === "shape" &&
        SHAPE_KINDS.map((kind, i) =>
          bead(`shape-${kind}`, detailShapeAngle(i), RING.subArc, SHAPE_KIND_LABELS[kind].full, {
            pressed: shape?.shapeKind === kind,
            text: SHAPE_KIND_LABELS[kind].short,
            onClick: () =>
              put({
                slotId: item.slotId,
                kind: "shape",
                shapeConfig: updateShapeConfig(shape ?? DEFAULT_SHAPE_CONFIG, { shapeKind: kind }),
              }),
          }),
        )}
      {shape &&
        category === "shape" &&
        (Object.keys(FILL_MODE_ANGLES) as ShapeConfig["fillMode"][]).map((mode) =>
          bead(`fill-${mode}`, FILL_MODE_ANGLES[mode], RING.outerArc, FILL_MODE_LABELS[mode].full, {
            pressed: shape.fillMode === mode,
            text: FILL_MODE_LABELS[mode].short,
            onClick: () =>
              setShape(
                mode === "stroke" ? { fillMode: mode, maskReveal: false } : { fillMode: mode },
              ),
          }),
        )}
      {shape &&
        category === "shape" &&
        CLOSED(shape.shapeKind) &&
        bead("mask", MASK_ANGLE, RING.outerArc, "刷题遮挡（点击揭晓）", {
          pressed: !!shape.maskReveal,
          text: "遮挡",
          onClick: () => setShape({ maskReveal: !shape.maskReveal }),
        })}
      {shape &&
        category === "shape" &&
        shape.fillMode === "both" &&
        bead(
          "channel",
          colorChannelAngle(CLOSED(shape.shapeKind)),
          RING.outerArc,
          `切换调色目标：当前${box.state.shapeColorChannel === "fill" ? "填充色" : "描边色"}`,
          {
            text: box.state.shapeColorChannel === "fill" ? "填充" : "描边",
            onClick: () =>
              box.controller.setShapeColorChannel(
                box.state.shapeColorChannel === "fill" ? "stroke" : "fill",
              ),
          },
        )}
      {ownPreset?.kind === "engineering" &&
        category === "brushes" &&
        (Object.keys(PEN_STYLE_ANGLES) as (keyof typeof PEN_STYLE_ANGLES)[]).map((mode) =>
          bead(
            `style-${mode}`,
            PEN_STYLE_ANGLES[mode],
            RING.outerArc,
            ENGINEERING_SUB_MODE_LABELS[mode],
            {
              pressed: (ownPreset.engineeringSubMode ?? "dashed") === mode,
              text: ENGINEERING_SUB_MODE_LABELS[mode],
              onClick: () =>
                useVelStore.getState().updateBrushSlot(ownPreset.id, { engineeringSubMode: mode }),
            },
          ),
        )}
      {item.kind === "tool" &&
        item.tool === "eraser" &&
        category === "tools" &&
        (Object.keys(ERASER_MODE_ANGLES) as (keyof typeof ERASER_MODE_ANGLES)[]).map((mode) =>
          bead(
            `eraser-${mode}`,
            ERASER_MODE_ANGLES[mode],
            RING.outerArc,
            ERASER_MODE_LABELS[mode].full,
            {
              pressed: (item.eraserMode ?? "partial") === mode,
              text: ERASER_MODE_LABELS[mode].short,
              onClick: () =>
                put({
                  ...(useVelStore.getState().wheelSlots[item.index] as ToolWheelSlot),
                  eraserMode: mode,
                } as ToolWheelSlot),
            },
          ),
        )}
    </div>
  );
}
