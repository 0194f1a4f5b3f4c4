// One slot of the wheel's ring: its icon, size badge, label and marks.
import { formatSize } from "../model/attributes";
import { readableTextColor } from "../model/color";
import { RING, slotAngle, slotDiameter } from "../model/wheelGeometry";
import { itemLabel, itemToolKind, type WheelItem } from "../model/wheelItems";
import { ToolIcon } from "./icons";
import { at } from "./wheelRings";

export function Slot({
  item,
  count,
  active,
  editing,
  orientation,
  iconColor,
  handlers,
}: {
  item: WheelItem;
  count: number;
  active: boolean;
  editing: boolean;
  orientation: Parameters<typeof at>[2];
  iconColor: (c: string) => string;
  handlers: Record<string, unknown>;
}) {
  const d = slotDiameter(count, active);
  const label = itemLabel(item);
  const brush = item.kind === "brush" ? item.preset : undefined;
  const tint =
    brush && (brush.kind === "highlighter" || brush.kind === "neon")
      ? iconColor(brush.color)
      : undefined;
  return (
    <button
      type="button"
      className="rpw-slot"
      data-wheel-slot={item.index}
      data-slot-id={item.slotId}
      data-wheel-item={item.key}
      data-active={active || undefined}
      style={{ ...at(RING.tools, slotAngle(item.index, count), orientation), width: d, height: d }}
      aria-label={editing && brush && brush.kind !== "eraser" ? `将「${label}」应用到选区` : label}
      title={label}
      aria-pressed={active}
      {...handlers}
    >
      <ToolIcon tool={itemToolKind(item)} size={18} color={tint} />
      {brush && brush.kind !== "eraser" && (
        <span
          className="rpw-slot-size"
          style={{ background: brush.color, color: readableTextColor(brush.color) }}
          aria-hidden="true"
        >
          {formatSize(brush.size, brush.kind)}
        </span>
      )}
    </button>
  );
}
