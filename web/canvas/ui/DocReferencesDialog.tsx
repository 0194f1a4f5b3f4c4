// "文档引用": every canvas place that refers to a library document, each a
// button that goes there. Opened from the library's card menu and the palette.
import { useEffect, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { useVelStore } from "../../store/useVelStore";
import { usePublicCanvasInteractionLenient } from "./CanvasInteractionProvider";
import { loadDocReferences, openDocReference, type DocReference } from "./docReferences";
import "./docRefDialogs.css";

export interface DocReferencesDialogProps {
  readonly docId: string;
  readonly onClose: () => void;
}

type Loaded = { state: "loading" } | { state: "failed" } | { state: "ready"; list: DocReference[] };

const NO_CANVAS_CONTEXT = { revealSearchResult: () => {} };

export function DocReferencesDialog({ docId, onClose }: DocReferencesDialogProps) {
  const title = useVelStore((s) => s.documents.find((d) => d.id === docId)?.title ?? "");
  const context = usePublicCanvasInteractionLenient() ?? NO_CANVAS_CONTEXT;
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);

  useEffect(() => {
    let current = true;
    loadDocReferences(docId).then(
      (list) => current && setLoaded({ state: "ready", list }),
      () => current && setLoaded({ state: "failed" }),
    );
    return () => {
      current = false;
    };
  }, [docId]);

  const open = async (reference: DocReference) => {
    setBusy(true);
    setError(undefined);
    try {
      await openDocReference(reference.link, context);
      onClose();
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "无法打开引用位置");
      setBusy(false);
    }
  };

  let body;
  if (loaded.state === "loading") body = <p className="vel-backlinks-status">正在读取引用…</p>;
  else if (loaded.state === "failed") body = <p className="vel-backlinks-status">无法读取引用</p>;
  else if (loaded.list.length === 0)
    body = <p className="vel-backlinks-status">暂无画布引用此文档</p>;
  else
    body = (
      <ul className="vel-backlinks-list">
        {loaded.list.map((reference) => (
          <li key={reference.link.id}>
            <button type="button" disabled={busy} onClick={() => void open(reference)}>
              <span className="vel-backlinks-label">{reference.label}</span>
              <span className="vel-backlinks-workspace">{reference.workspaceTitle}</span>
            </button>
          </li>
        ))}
      </ul>
    );

  return (
    <ModalShell
      title="文档引用"
      subtitle={title}
      className="vel-backlinks-dialog"
      onClose={onClose}
    >
      {body}
      {error ? (
        <p role="alert" className="vel-dialog-error">
          {error}
        </p>
      ) : null}
    </ModalShell>
  );
}
