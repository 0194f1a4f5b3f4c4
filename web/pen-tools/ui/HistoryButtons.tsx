// Undo and redo of the pen box's history target.
import type { CSSProperties } from "react";
import { Redo2, Undo2 } from "lucide-react";
import type { useHistory } from "./penBoxState";

export function HistoryButtons({
  history,
  className,
  undoStyle,
  redoStyle,
}: {
  history: ReturnType<typeof useHistory>;
  className: string;
  undoStyle?: CSSProperties;
  redoStyle?: CSSProperties;
}) {
  return (
    <>
      <button
        type="button"
        className={className}
        style={undoStyle}
        aria-label="撤销"
        title="撤销 (Ctrl+Z)"
        disabled={!history.undoable}
        onClick={history.undo}
      >
        <Undo2 size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={className}
        style={redoStyle}
        aria-label="重做"
        title="重做 (Ctrl+Y)"
        disabled={!history.redoable}
        onClick={history.redo}
      >
        <Redo2 size={16} aria-hidden="true" />
      </button>
    </>
  );
}
