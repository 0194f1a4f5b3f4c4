// Small controls laid over the reader: what a drag in clip mode makes, and
// the notice of a page-list edit with its undo.
import { useVelStore } from "../../store/useVelStore";
import type { Toast } from "./usePdfPageList";

export function ClipModeBanner({ linkMode }: { readonly linkMode: boolean }) {
  const setMode = (mode: "clip" | "link") => useVelStore.getState().setPdfLinkMode(mode);
  return (
    <div className="pdf-clip-banner" role="group" aria-label="框选用途">
      <button type="button" aria-pressed={!linkMode} onClick={() => setMode("clip")}>
        摘录到画布
      </button>
      <button type="button" aria-pressed={linkMode} onClick={() => setMode("link")}>
        牵线关联
      </button>
    </div>
  );
}

export function UndoToast({
  toast,
  onDismiss,
}: {
  readonly toast: Toast;
  readonly onDismiss: () => void;
}) {
  return (
    <div className="pdf-toast" role="status">
      <span>{toast.text}</span>
      {toast.undo ? (
        <button
          type="button"
          onClick={() => {
            toast.undo?.();
            onDismiss();
          }}
        >
          撤销
        </button>
      ) : null}
    </div>
  );
}
