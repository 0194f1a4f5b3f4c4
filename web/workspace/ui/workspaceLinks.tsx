// Link navigation of a workspace view: jumping to an anchor (opening or
// splitting panes as needed), remembering where a jump left for the return
// pill and Alt+←, and making a link from two picked regions.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { REVEAL_MARGIN } from "../../canvas/model/camera";
import { openResourceAnchor } from "../../canvas/ui/docRefActions";
import type { CanvasInteraction } from "../../canvas/model/interactionContext";
import type { BBox } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import type { LinkAnchor as StoredAnchor, SpatialLink } from "../../store/types";
import { listAllGroups } from "../model/dockTree";
import { resolveWorkspace } from "../model/resolve";
import {
  anchorLabel,
  readNavigateRequest,
  resolveAnchorPane,
  type LinkAnchor,
  type NavigateRequest,
} from "../model/spatialLinks";
import type { WorkspaceDocument, WorkspaceResource } from "../model/types";

export interface WorkspaceLinkContextValue {
  readonly workspaceId: string;
  jumpToAnchor(anchor: LinkAnchor, sourcePaneId?: string): Promise<void>;
  jumpToLink(link: SpatialLink, remote: StoredAnchor, localTargetId: string, paneId: string): void;
  linkRegion(source: LinkAnchor, label: string): void;
  readonly readOnly: boolean;
  /** For the labels of hosts that do not hold them, such as the pages of a reader. */
  readonly resources: readonly WorkspaceResource[];
  readonly documents: readonly WorkspaceDocument[];
}

const LinkContext = createContext<WorkspaceLinkContextValue | null>(null);

export const useWorkspaceLinks = () => useContext(LinkContext);

const TOAST_MS = 7000;
export const RESOURCE_UNAVAILABLE = "关联资料不可用";

interface LinkToast {
  readonly linkId: string;
  readonly text: string;
}

const docs = () => useVelStore.getState().documents as unknown as readonly WorkspaceDocument[];

function configOf(workspaceId: string) {
  const root = docs().find((d) => d.id === workspaceId);
  return root ? resolveWorkspace(root, docs()) : undefined;
}

/** The anchor as the store keeps it, read as a workspace anchor (a box of zeros when it has none). */
export function asAnchor(anchor: StoredAnchor): LinkAnchor {
  const box = anchor.bbox as Partial<BBox> | undefined;
  const bbox: BBox =
    box && [box.minX, box.minY, box.maxX, box.maxY].every((v) => Number.isFinite(v))
      ? (box as BBox)
      : { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  return { ...(anchor as unknown as LinkAnchor), docId: anchor.docId ?? "", bbox };
}

/** A jump asked of a workspace by another window, for its view to make once shown. */
export type IncomingNavigation = Pick<NavigateRequest, "workspaceId" | "target">;

/**
 * A bus message asking the main window to follow a link: checked field by field, for a
 * live workspace that is no child document; anything else is undefined.
 */
export function readBusNavigation(
  message: unknown,
  windowId = "main",
): NavigateRequest | undefined {
  if ((message as { type?: unknown } | null)?.type !== "spatial-link-navigate") return undefined;
  const request = readNavigateRequest(message, (id) =>
    docs().some((d) => d.id === id && d.trashedAt == null && !d.parentWorkspaceId),
  );
  // No window named: the main window.
  if ((request?.targetWinId ?? "main") !== windowId) return undefined;
  return request;
}

export interface WorkspaceLinksProps {
  readonly workspaceId: string;
  readonly interaction: CanvasInteraction;
  readonly readOnly: boolean;
  readonly resources: readonly WorkspaceResource[];
  readonly documents: readonly WorkspaceDocument[];
  readonly onMessage: (text: string) => void;
  /** Messages of the multi-window bus. */
  readonly subscribeBus?: (listener: (message: unknown) => void) => () => void;
  /** A jump the host holds for this view; `onNavigationTaken` tells it the jump was made. */
  readonly incomingNavigation?: IncomingNavigation | null;
  readonly onNavigationTaken?: () => void;
  /** The window links are followed in ("main" unless a pop-out's). */
  readonly windowId?: string;
  /** Hands a jump to another window; true when it took it. */
  readonly forwardNavigation?: (anchor: LinkAnchor) => boolean;
  readonly children: ReactNode;
}

export function WorkspaceLinks(props: WorkspaceLinksProps) {
  const { workspaceId, interaction, readOnly, resources, documents, onMessage, subscribeBus } =
    props;
  const { incomingNavigation, onNavigationTaken, forwardNavigation } = props;
  const windowId = props.windowId ?? "main";
  const [toast, setToast] = useState<LinkToast | null>(null);
  const [name, setName] = useState("");
  // Any press, focus or key inside the toast counts as using it and restarts its timer.
  const [toastUse, setToastUse] = useState(0);
  const draft = useVelStore((s) =>
    s.linkingDraft?.workspaceId === workspaceId ? s.linkingDraft : null,
  );
  const rebox = useVelStore((s) => s.reboxingLink);
  const back = useVelStore((s) => {
    const last = s.navHistory.at(-1);
    return last && (last.destinationWorkspaceId ?? last.workspaceId) === workspaceId
      ? last
      : undefined;
  });
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const store = () => useVelStore.getState();

  const jumpToAnchor = useCallback(
    async (anchor: LinkAnchor, sourcePaneId?: string) => {
      if (forwardNavigation?.(anchor)) return;
      try {
        let config = configOf(workspaceId);
        if (!config) throw new Error("workspace is gone");
        // A position inside a resource (a web page's scroll, a video's time): its pane opens and seeks.
        if (anchor.resourceId && anchor.targetId.startsWith("doc:")) {
          if (!(await openResourceAnchor(workspaceId, { ...anchor }, sourcePaneId, false)))
            onMessage(RESOURCE_UNAVAILABLE);
          return;
        }
        let pane = resolveAnchorPane(config, anchor, sourcePaneId, docs());
        if (pane.nextLayout) {
          await store().setWorkspaceDockPreset(workspaceId, pane.nextLayout);
          config = configOf(workspaceId)!;
          const second = listAllGroups(config.dockRoot)[1];
          pane = { ...pane, paneId: second?.id ?? pane.paneId };
        }
        if (pane.switchResourceId) {
          await store().openResourceInPane(workspaceId, pane.paneId, pane.switchResourceId);
        }
        const group =
          (await store().revealTarget(workspaceId, pane.targetId, pane.paneId)) ?? pane.paneId;
        if (pane.targetId.startsWith("pdf-page:") || pane.targetId.startsWith("docx-page:")) {
          if (pane.pageNumber !== undefined) {
            store().requestPdfJump(pane.pageNumber, pane.bbox, anchor.docId, group);
          }
        } else {
          interaction.revealSearchResult(pane.targetId, pane.bbox, group);
        }
      } catch {
        onMessage("无法跳转到关联位置");
      }
    },
    [workspaceId, interaction, onMessage, forwardNavigation],
  );

  const jumpToLink = useCallback(
    (link: SpatialLink, remote: StoredAnchor, localTargetId: string, paneId: string) => {
      const local = link.from.targetId === localTargetId ? link.from : link.to;
      const config = configOf(workspaceId);
      const camera = interaction.getCanvasCamera(localTargetId, paneId);
      const label = config ? anchorLabel(asAnchor(local), config.resources, docs()) : "";
      store().pushNavHistory({
        workspaceId,
        paneId,
        docId: local.docId ?? "",
        targetId: localTargetId,
        ...(camera ? { camera: { x: camera.x, y: camera.y, zoom: camera.zoom } } : {}),
        label,
        timestamp: Date.now(),
      });
      void jumpToAnchor(asAnchor(remote), paneId);
    },
    [workspaceId, interaction, jumpToAnchor],
  );

  const linkRegion = useCallback(
    (source: LinkAnchor, label: string) => {
      if (readOnly) return;
      const held = store().linkingDraft;
      if (held?.workspaceId !== workspaceId) {
        store().startLinkingDraft({ workspaceId, source, suggestedLabel: label });
        return;
      }
      const made = store().completeLinkingDraft(source, "");
      if (!made) return;
      setName("");
      setToast({ linkId: made.id, text: `${held.suggestedLabel} ↔ ${label}` });
    },
    [workspaceId, readOnly],
  );

  const goBack = useCallback(async () => {
    const entry = store().navHistory.at(-1);
    if (!entry || (entry.destinationWorkspaceId ?? entry.workspaceId) !== workspaceId) return;
    store().popNavHistory();
    try {
      const group =
        (await store().revealTarget(workspaceId, entry.targetId, entry.paneId)) ?? entry.paneId;
      if (entry.camera) {
        const element = document.querySelector<HTMLElement>(
          `[data-pane-id="${CSS.escape(group)}"] .vel-canvas[data-target-id="${CSS.escape(entry.targetId)}"]`,
        );
        const { x, y, zoom } = entry.camera;
        // The box of the view as it was, less the room a reveal leaves, so the zoom comes back too.
        const m = REVEAL_MARGIN / 2;
        const width = element?.clientWidth ?? 0;
        const height = element?.clientHeight ?? 0;
        interaction.revealSearchResult(
          entry.targetId,
          {
            minX: (m - x) / zoom,
            minY: (m - y) / zoom,
            maxX: (width - m - x) / zoom,
            maxY: (height - m - y) / zoom,
          },
          group,
        );
      }
    } catch {
      onMessage("无法返回上一个位置");
    }
  }, [workspaceId, interaction, onMessage]);

  // Alt+← goes back, outside text fields; Escape ends a draft or a re-boxing.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as Element | null;
      const typing = target?.closest?.(
        "input, textarea, select, [contenteditable]:not([contenteditable='false'])",
      );
      if (event.key === "ArrowLeft" && event.altKey && !typing) {
        event.preventDefault();
        void goBack();
      } else if (event.key === "Escape") {
        if (store().linkingDraft) store().cancelLinkingDraft();
        if (store().reboxingLink) store().cancelSpatialLinkRebox();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [goBack]);

  // A draft and a re-boxing end with the view.
  useEffect(
    () => () => {
      if (store().linkingDraft?.workspaceId === workspaceId) store().cancelLinkingDraft();
      store().cancelSpatialLinkRebox();
    },
    [workspaceId],
  );

  // Another window asks this one to show an anchor: checked field by field, else dropped.
  useEffect(() => {
    if (!subscribeBus) return;
    return subscribeBus((message) => {
      const request = readBusNavigation(message, windowId);
      if (request?.workspaceId === workspaceId) void jumpToAnchor(request.target);
    });
  }, [subscribeBus, workspaceId, jumpToAnchor, windowId]);

  // A jump asked before this view was shown, made once.
  const taken = useRef<IncomingNavigation | null>(null);
  useEffect(() => {
    if (!incomingNavigation || incomingNavigation.workspaceId !== workspaceId) return;
    if (taken.current === incomingNavigation) return;
    taken.current = incomingNavigation;
    onNavigationTaken?.();
    void jumpToAnchor(incomingNavigation.target);
  }, [incomingNavigation, onNavigationTaken, workspaceId, jumpToAnchor]);

  const closeToast = useCallback(() => setToast(null), []);
  useEffect(() => {
    if (!toast) return;
    toastTimer.current = setTimeout(closeToast, TOAST_MS);
    return () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
    };
  }, [toast, name, toastUse, closeToast]);

  const value = useMemo(
    () => ({ workspaceId, jumpToAnchor, jumpToLink, linkRegion, readOnly, resources, documents }),
    [workspaceId, jumpToAnchor, jumpToLink, linkRegion, readOnly, resources, documents],
  );

  const saveName = () => {
    if (toast && name.trim()) store().renameSpatialLink(toast.linkId, name);
    setToast(null);
  };

  return (
    <LinkContext.Provider value={value}>
      {props.children}
      <div className="study-link-pills">
        {rebox ? (
          <div className="study-pill" role="status">
            拖动框选新的关联范围（按 Esc 取消）
            <button type="button" onClick={() => store().cancelSpatialLinkRebox()}>
              取消
            </button>
          </div>
        ) : null}
        {draft ? (
          <div className="study-pill study-linking-bar" role="status">
            <span>请选择关联目标（在任意 PDF 页或画布点击/框选，按 Esc 取消）</span>
            <span>起点 · {draft.suggestedLabel}</span>
            <button type="button" onClick={() => store().cancelLinkingDraft()}>
              取消
            </button>
          </div>
        ) : null}
        {toast ? (
          <div
            className="study-pill study-link-toast"
            role="status"
            aria-label=" 已建立关联"
            onPointerDown={() => setToastUse((n) => n + 1)}
            onFocus={() => setToastUse((n) => n + 1)}
            onKeyDown={() => setToastUse((n) => n + 1)}
          >
            <strong> 已建立关联</strong>
            <span>{toast.text}</span>
            <input
              aria-label="关联名称"
              placeholder="命名（可选）"
              value={name}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") saveName();
                else if (event.key === "Escape") setToast(null);
              }}
            />
            <button type="button" onClick={saveName}>
              {name.trim() ? "保存" : "完成"}
            </button>
          </div>
        ) : null}
        {back ? (
          <button
            type="button"
            className="study-pill study-return-pill"
            title="返回上一个位置 (Alt+←)"
            onClick={() => void goBack()}
          >
            返回 · {back.label}
          </button>
        ) : null}
      </div>
    </LinkContext.Provider>
  );
}
