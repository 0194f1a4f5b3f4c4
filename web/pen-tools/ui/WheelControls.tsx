// The wheel's control buttons (mirror, utility menu, collapse) near the bottom
// of the workspace area, on the side away from the wheel, and the utility menu.
import { useState, type CSSProperties } from "react";
import { ChevronsDownUp, FlipHorizontal2, MoreHorizontal } from "lucide-react";
import { FloatingPanel } from "../../kit/glass/FloatingLayer";
import { useVelStore } from "../../store/useVelStore";
import type { WheelLayout } from "../model/wheelPlacement";
import { ToolSetMenu } from "./ToolSetMenu";
import type { PenBox } from "./usePenAttributeController";

const EDGE = 24;
const MATH_MODES = [
  { mode: "silent-suggest", label: "静默" },
  { mode: "off", label: "纯笔记" },
  { mode: "always", label: "总是" },
] as const;

export function WheelControls({
  box,
  targetId,
  layout,
  handedness,
  anchored,
  originX,
  collapsed,
  onCollapse,
  onMirror,
  onResetPosition,
}: {
  box: PenBox;
  /** The surface shown now, whose canvas takes a set's suggested paper. */
  targetId: string | undefined;
  layout: WheelLayout | null;
  handedness: "left" | "right";
  anchored: boolean;
  originX: number;
  collapsed: boolean;
  onCollapse: () => void;
  onMirror: () => void;
  onResetPosition: () => void;
}) {
  const mathMode = useVelStore((s) => String(s.workspaceSettings.mathAutoMode ?? "silent-suggest"));
  const [utilityButton, setUtilityButton] = useState<HTMLButtonElement | null>(null);
  if (!layout) return null;
  const middle = layout.viewportLeft + layout.width / 2;
  const onLeft = anchored ? originX > middle : handedness !== "left";
  const vertical = layout.narrow;
  const style: CSSProperties = {
    bottom: EDGE,
    ...(onLeft ? { left: EDGE + layout.left } : { right: EDGE + layout.right }),
    flexDirection: vertical
      ? onLeft
        ? "column"
        : "column-reverse"
      : onLeft
        ? "row"
        : "row-reverse",
  };
  const menuOpen = box.state.popover === "utility";
  const close = () => box.controller.setPopover(null);
  const store = () => useVelStore.getState();
  const item = (label: string, run: () => void, pressed?: boolean) => (
    <button
      type="button"
      className="vel-pen-menu-item"
      {...(pressed === undefined ? {} : { "aria-pressed": pressed })}
      onClick={() => {
        run();
        close();
      }}
    >
      {label}
    </button>
  );
  return (
    <div className="rpw-controls" data-vel-pen-ui="wheel-controls" style={style}>
      {!collapsed && (
        <>
          <button
            type="button"
            className="vel-pen-round"
            aria-label="切换左手 / 右手镜像"
            title="切换左手 / 右手镜像"
            onClick={onMirror}
          >
            <FlipHorizontal2 size={16} aria-hidden="true" />
          </button>
          <button
            ref={setUtilityButton}
            type="button"
            className="vel-pen-round"
            aria-label="更多工具与笔盒设置"
            title="更多工具与笔盒设置"
            aria-expanded={menuOpen}
            onClick={() => box.controller.togglePopover("utility")}
          >
            <MoreHorizontal size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="vel-pen-round"
            aria-label="折叠环形笔轮"
            title="折叠星轨角轮"
            onClick={onCollapse}
          >
            <ChevronsDownUp size={16} aria-hidden="true" />
          </button>
        </>
      )}
      {menuOpen && (
        <FloatingPanel
          anchor={utilityButton}
          band="pen-panel"
          placement={{ side: "above", align: onLeft ? "start" : "end", gap: 12 }}
          fitHeight
          className="vel-pen-panel rpw-utility"
          role="dialog"
          aria-label="更多工具与笔盒设置"
          data-vel-pen-ui="utility-menu"
        >
          <ToolSetMenu onChosen={close} {...(targetId ? { activeTargetId: targetId } : {})} />
          <div className="vel-pen-heading">手写求值</div>
          <div className="vel-pen-row" role="group" aria-label="手写求值">
            {MATH_MODES.map(({ mode, label }) =>
              item(
                label,
                () =>
                  store().setWorkspaceSettings({
                    mathAutoMode: mode,
                    mathAutoEval: mode !== "off",
                  }),
                mathMode === mode,
              ),
            )}
          </div>
          {item("切换胶囊笔条", () => store().setPenBoxStyle("capsule"))}
          {item("复位笔轮位置", onResetPosition)}
          {item("重置笔轮槽位", () => store().resetWheelSlots())}
        </FloatingPanel>
      )}
    </div>
  );
}
