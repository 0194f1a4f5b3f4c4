// The pen box of a workspace with a drawing target: the radial wheel or the
// capsule bar, by the pen box style, laid over its container (a positioned
// element, the workspace area).
import { useVelStore } from "../../store/useVelStore";
import { CapsuleBar } from "./CapsuleBar";
import type { HistoryTarget } from "./penBoxState";
import { RadialPenWheel } from "./RadialPenWheel";
import { StylusHud } from "./StylusHud";
import { usePenAttributeController } from "./usePenAttributeController";
import "./penBox.css";

export interface PenToolbarProps {
  /** The surface whose undo and redo the pen box offers. */
  readonly historyTarget?: HistoryTarget;
  /** Whether the workspace holds a document the clip tool can cut from. */
  readonly clipAvailable: boolean;
}

export function PenToolbar({ historyTarget, clipAvailable }: PenToolbarProps) {
  const style = useVelStore((s) => s.penBoxStyle);
  const hud = useVelStore((s) => s.stylusHudOpen);
  const box = usePenAttributeController();
  return (
    <div className="vel-pen-box" data-pen-box-style={style}>
      {style === "capsule" ? (
        <CapsuleBar
          box={box}
          clipAvailable={clipAvailable}
          {...(historyTarget ? { historyTarget } : {})}
        />
      ) : (
        <RadialPenWheel
          box={box}
          clipAvailable={clipAvailable}
          {...(historyTarget ? { historyTarget } : {})}
        />
      )}
      {hud && <StylusHud />}
    </div>
  );
}
