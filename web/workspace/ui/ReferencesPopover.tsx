// The workspace's references in the top bar: its links (the implicit links of
// clips and document cards among them), newest first, each leading to either
// end; links drawn by hand can be deleted here. Resting on a row shows what
// lies at its target.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePublicCanvasInteractionLenient } from "../../canvas/ui/CanvasInteractionProvider";
import { FloatingPanel } from "../../kit/glass/FloatingLayer";
import { RefractBackdrop } from "../../kit/glass/GlassSurface";
import { DOC_REF_LINK_PREFIX } from "../../store/links";
import { mayEdit } from "../../store/slices/workspaceShared";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import type { LinkAnchor as StoredAnchor, SpatialLink } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import { resolveWorkspace } from "../model/resolve";
import { anchorLabel } from "../model/spatialLinks";
import type { WorkspaceDocument } from "../model/types";
import { LinkPeek, usePeekHover } from "./LinkPeek";
import { asAnchor } from "./workspaceLinks";

const kindName = (link: SpatialLink) =>
  link.from.kind === "document" || link.to.kind === "document"
    ? "文档引用"
    : link.kind === "clip"
      ? "PDF 摘录"
      : "空间双向链接";

/** The place a jump from the list leaves, for the return pill. */
function rememberOrigin(workspaceId: string, origin: StoredAnchor, label: string): void {
  useVelStore.getState().pushNavHistory({
    workspaceId,
    paneId: "",
    docId: origin.docId ?? "",
    targetId: origin.targetId,
    label,
    timestamp: Date.now(),
  });
}

export function ReferencesPopover({ workspace }: { workspace: LibraryDocument }) {
  const [open, setOpen] = useState(false);
  const [failed, setFailed] = useState(false);
  const busy = useRef(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const [trigger, setTrigger] = useState<HTMLButtonElement | null>(null);
  const bindTrigger = useCallback((node: HTMLButtonElement | null) => {
    triggerRef.current = node;
    setTrigger(node);
  }, []);
  const interaction = usePublicCanvasInteractionLenient();
  const hover = usePeekHover();
  const closePeek = hover.close;
  const links = useVelStore((s) => s.spatialLinks);
  const editable = mayEdit();
  const documents = useVelStore((s) => s.documents) as unknown as readonly WorkspaceDocument[];
  const trashed = (id: string | undefined) =>
    id !== undefined && documents.some((d) => d.id === id && d.trashedAt != null);
  const references = links
    .filter((l) => l.workspaceId === workspace.id && !trashed(l.from.docId) && !trashed(l.to.docId))
    .sort((a, b) => b.createdAt - a.createdAt);

  useEffect(() => {
    if (!open) return;
    const close = () => {
      closePeek();
      setOpen(false);
      triggerRef.current?.focus();
    };
    // The peek card lies outside the panel but belongs to it.
    const onDown = (event: PointerEvent) => {
      const target = event.target as Element;
      if (
        !rootRef.current?.contains(target) &&
        !panelRef.current?.contains(target) &&
        !target.closest?.(".spatial-link-hover-peek")
      )
        close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, closePeek]);

  const resources = resolveWorkspace(
    workspace as unknown as WorkspaceDocument,
    documents,
  ).resources;
  const labelOf = (anchor: StoredAnchor) => anchorLabel(asAnchor(anchor), resources, documents);

  const jump = async (origin: StoredAnchor, anchor: StoredAnchor) => {
    if (busy.current) return;
    busy.current = true;
    closePeek();
    setFailed(false);
    const store = useVelStore.getState();
    try {
      rememberOrigin(workspace.id, origin, labelOf(origin));
      if (anchor.kind !== "document") {
        const group = await store.revealTarget(workspace.id, anchor.targetId);
        const box = asAnchor(anchor);
        if (anchor.targetId.startsWith("pdf-page:") || anchor.targetId.startsWith("docx-page:")) {
          store.requestPdfJump(box.pageNumber ?? 1, box.bbox, anchor.docId, group);
        } else {
          interaction?.revealSearchResult(anchor.targetId, box.bbox);
        }
      }
      setOpen(false);
    } catch {
      setFailed(true);
    } finally {
      busy.current = false;
    }
  };

  return (
    <div ref={rootRef} className="references-popover">
      <button
        ref={bindTrigger}
        type="button"
        className="ws-text-button"
        aria-expanded={open}
        onClick={() => setOpen((held) => !held)}
      >
        引用清单
        {references.length > 0 ? <span className="ws-badge">{references.length}</span> : null}
      </button>
      {open ? (
        <FloatingPanel
          ref={panelRef}
          anchor={trigger}
          band="popover"
          placement={{ side: "below", align: "end" }}
          fitHeight
          className="lg-control vel-popover-panel vel-popover-end references-popover-panel lg-popover-glass"
          role="dialog"
          aria-label="引用清单"
        >
          <RefractBackdrop bucket="lg-refract-card" />
          <h2>引用清单</h2>
          <p>{references.length} 条引用</p>
          {failed ? <p role="alert">无法打开引用位置</p> : null}
          {references.length === 0 ? (
            <p>当前工作区暂无引用 · 框选内容可建立跨文档关联</p>
          ) : (
            <ul className="references-list">
              {references.map((link) => {
                const from = labelOf(link.from);
                const to = labelOf(link.to);
                const label = link.label || to;
                const deletable =
                  editable && link.kind === "link" && !link.id.startsWith(DOC_REF_LINK_PREFIX);
                return (
                  <li
                    key={link.id}
                    data-reference-id={link.id}
                    onPointerEnter={(event) => {
                      const row = event.currentTarget;
                      hover.enter(() =>
                        row.isConnected
                          ? {
                              anchor: link.to,
                              label,
                              trigger: row.getBoundingClientRect(),
                              beside: true,
                              jump: () => void jump(link.from, link.to),
                            }
                          : null,
                      );
                    }}
                    onPointerLeave={hover.leave}
                  >
                    <button type="button" onClick={() => void jump(link.from, link.to)}>
                      <span>{kindName(link)}</span> <strong>{label}</strong>
                      <span>
                        {from} → {to}
                      </span>
                    </button>
                    <button
                      type="button"
                      title="跳至起点"
                      aria-label={`跳至起点 · ${from}`}
                      onClick={() => void jump(link.to, link.from)}
                    >
                      ↖
                    </button>
                    <button
                      type="button"
                      title="跳至终点"
                      aria-label={`跳至终点 · ${to}`}
                      onClick={() => void jump(link.from, link.to)}
                    >
                      ↘
                    </button>
                    {deletable ? (
                      <button
                        type="button"
                        title="删除关联"
                        aria-label={`删除关联 · ${label}`}
                        onClick={() => useVelStore.getState().deleteSpatialLink(link.id)}
                      >
                        ✕
                      </button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          )}
        </FloatingPanel>
      ) : null}
      {open ? <LinkPeek hover={hover} /> : null}
    </div>
  );
}
