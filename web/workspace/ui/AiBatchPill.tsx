// The pill that offers to undo a batch of AI edits to this workspace, and
// says how the undo went; a done undo lets the pill go a little later.
import { useEffect, type KeyboardEvent } from "react";
import { useVelStore } from "../../store/useVelStore";
import { aiBatchPill } from "../model/paneChrome";
import "./chrome.css";

export const AI_PILL_DISMISS_MS = 5000;

export function AiBatchPill({ documentIds }: { readonly documentIds: ReadonlySet<string> }) {
  const notice = useVelStore((s) => s.recentAiBatch);
  const pill = aiBatchPill(notice, documentIds);
  const undone = pill?.undone ?? false;
  useEffect(() => {
    if (!undone) return;
    const timer = setTimeout(() => useVelStore.getState().dismissAiBatch(), AI_PILL_DISMISS_MS);
    return () => clearTimeout(timer);
  }, [undone]);
  if (!pill) return null;
  const undo = () => void useVelStore.getState().undoAiBatch();
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.repeat || event.altKey || event.shiftKey) return;
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "z") return;
    event.preventDefault();
    event.stopPropagation();
    undo();
  };
  return (
    <div className="study-pill study-pill-row" role="status" onKeyDown={onKeyDown}>
      <span>{pill.text}</span>
      {pill.undoShown ? (
        <button
          type="button"
          title="撤销 AI 编辑 (Ctrl+Z / ⌘Z)"
          aria-keyshortcuts="Control+z Meta+z"
          disabled={pill.pending}
          onClick={undo}
        >
          {pill.pending ? "撤销中…" : "撤销"}
        </button>
      ) : null}
      <button
        type="button"
        aria-label="关闭 AI 编辑提示"
        onClick={() => useVelStore.getState().dismissAiBatch()}
      >
        ×
      </button>
    </div>
  );
}
