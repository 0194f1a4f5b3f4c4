// The bar across the top while a workspace is open: navigation (back, the
// explorer, the open workspaces, a new workspace, undo and redo), the zoom and
// fit of the focused pane, the layout presets, layers and paper, and zen mode.
// An action the host does not give is not shown.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  ArrowLeft,
  Layers,
  LayoutGrid,
  Maximize,
  PanelLeft,
  Plus,
  Redo2,
  Undo2,
  ZoomIn,
  ZoomOut,
} from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { LayerPanel } from "../../canvas/ui/LayerPanel";
import { canRedo, canUndo, useVelStore } from "../../store/useVelStore";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import { detectDockPreset } from "../model/dockTree";
import { layoutToPreset } from "../model/layout";
import { resolveWorkspace } from "../model/resolve";
import { documentPage } from "../model/paneChrome";
import { activeView, documentPageCount, type ActiveView } from "../model/tabTargets";
import { DOCK_PRESETS, type DockPreset, type WorkspaceDocument } from "../model/types";
import { CanvasPaperMenu } from "./CanvasPaperMenu";
import { PageWellGroup } from "./PageWellGroup";
import { PresetGlyph } from "./PresetGlyph";
import { useLivePages } from "./useLivePages";
import { ReferencesPopover } from "./ReferencesPopover";
import { ShareButton, WorkspaceShareDialog, type ShareActions } from "../../collab/ui/ShareButton";
import { PresenceStrip } from "../../collab/ui/PresenceStrip";
import { FollowStatus } from "../../collab/ui/FollowStatus";
import { useCollabStore } from "../../collab/model/useCollabStore";

export const ZOOM_STEP = 1.2;
const ZEN_GRACE_MS = 700;

export interface WorkspaceTopBarProps {
  /** The open workspace; without it the bar renders nothing. */
  readonly document: LibraryDocument | undefined;
  readonly zoom: number;
  readonly onZoomChange: (zoom: number) => void;
  readonly onFit: () => void;
  /** The surface whose undo history the bar uses. */
  readonly historyTarget?: string;
  /** The focused pane's view; computed from the workspace when not given. */
  readonly focusedContext?: ActiveView | null;
  readonly onBack?: () => void;
  /** The library's strip of open workspaces. */
  readonly workspaceTabs?: ReactNode;
  readonly onAttachResource?: () => void;
  readonly onCreateBlockDoc?: () => void;
  readonly onCommand?: () => void;
  readonly onSettings?: () => void;
  readonly onAbout?: () => void;
  readonly onOpen?: () => void;
  /** Opens or closes the time machine of this workspace. */
  readonly onToggleTimeMachine?: () => void;
  /** The account corner: transfers, apps and the account menu. */
  readonly utility?: ReactNode;
  /** Opens the export dialog for the focused tab. */
  readonly onExport?: () => void;
  /** Sharing the workspace: the push before sharing and the sign-in request. */
  readonly sharing?: ShareActions;
}

const PRESET_LABELS: Readonly<Record<DockPreset, string>> = {
  single: "单格",
  "split-2": "双格",
  "t-3": "T型三格",
  "cols-3": "三栏",
  "grid-2x2": "2×2 四格",
};

const PAPER_PREFIXES = ["board:", "workspace-canvas:", "pdf-scratch-doc:"];

/** The shape of the dock tree, else the older layout value. */
export function currentPreset(workspace: unknown): DockPreset {
  const config = (workspace ?? {}) as { dockRoot?: unknown; layout?: unknown };
  return detectDockPreset(config.dockRoot as never) ?? layoutToPreset(config.layout);
}

export function LayoutPresetMenu({ workspace }: { workspace: LibraryDocument }) {
  const current = currentPreset(workspace.workspace);
  return (
    <PopoverMenu
      label="布局"
      align="end"
      closeOnSelect
      trigger={
        <span className="ws-trigger">
          <LayoutGrid size={15} aria-hidden="true" />
          布局
        </span>
      }
    >
      {DOCK_PRESETS.map((preset) => (
        <button
          key={preset}
          type="button"
          data-menu-item=""
          aria-pressed={preset === current}
          className="ws-menu-item"
          onClick={() => void useVelStore.getState().setWorkspaceDockPreset(workspace.id, preset)}
        >
          <PresetGlyph preset={preset} />
          {PRESET_LABELS[preset]}
        </button>
      ))}
    </PopoverMenu>
  );
}

function IconButton(props: {
  label: string;
  onClick: () => void;
  children: ReactNode;
  pressed?: boolean;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className="ws-icon-button"
      aria-label={props.label}
      title={props.label}
      {...(props.pressed !== undefined ? { "aria-pressed": props.pressed } : {})}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function WorkspaceTopBar(props: WorkspaceTopBarProps) {
  const { document: workspace, zoom, onZoomChange, onFit, historyTarget } = props;
  const documents = useVelStore((s) => s.documents);
  const zenMode = useVelStore((s) => s.zenMode);
  const timeMachineOpen = useVelStore((s) => s.timeMachineOpen);
  const sidebarOpen = useVelStore((s) => s.workspaceSidebarOpen);
  const undoable = useVelStore((s) => canUndo(s, historyTarget, workspace?.id));
  const redoable = useVelStore((s) => canRedo(s, historyTarget, workspace?.id));
  const livePages = useLivePages();
  const barRef = useRef<HTMLElement>(null);
  const graceUntil = useRef(0);
  const [armed, setArmed] = useState(true);
  // The share dialog stays with the workspace it was opened for.
  const [shareFor, setShareFor] = useState<string | null>(null);
  const following = useCollabStore(
    (s) => s.followingClientId !== null && s.workspaceId === workspace?.id,
  );

  useEffect(() => {
    if (!zenMode) return;
    graceUntil.current = performance.now() + ZEN_GRACE_MS;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && barRef.current?.contains(focused)) focused.blur();
  }, [zenMode]);

  const models = documents as unknown as readonly WorkspaceDocument[];
  const root = workspace as unknown as WorkspaceDocument | undefined;
  const context =
    props.focusedContext !== undefined ? props.focusedContext : activeView(root, models, livePages);
  if (!workspace || !root) return null;

  const store = () => useVelStore.getState();
  // Page notes stand for the document they annotate.
  const readerDoc =
    context?.readerDoc ?? (context?.kind === "companion" ? context.ownerDoc : null) ?? null;
  const readerShown = Boolean(readerDoc);
  const paperContext =
    (context?.kind === "canvas" || !readerShown) &&
    historyTarget !== undefined &&
    PAPER_PREFIXES.some((prefix) => historyTarget.startsWith(prefix));
  const layerOwner = context?.kind === "empty" ? null : (context?.ownerDoc?.id ?? workspace.id);
  const layerKind =
    context?.kind === "pdf" || context?.kind === "docx"
      ? context.kind
      : context?.kind === "companion"
        ? "companion"
        : "canvas";
  const resolved = resolveWorkspace(root, models);
  const quickPdf = resolved.mode === "quick-pdf";
  const canvasResource =
    context?.resource?.kind === "canvas"
      ? context.resource
      : resolved.resources.find((r) => r.kind === "canvas");

  if (zenMode) {
    return (
      <header ref={barRef} className="vel-top-bar vel-material-l1" aria-label="工作区工具栏">
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-sm"
          className="zen-exit-pill"
          onPointerEnter={(event) => {
            if (event.pointerType === "touch") return;
            // A pointer resting where the pill appears does not count until it comes back.
            if (performance.now() < graceUntil.current) setArmed(false);
            else if (armed) store().setZenMode(false);
          }}
          onPointerLeave={() => setArmed(true)}
        >
          <button type="button" onClick={() => store().setZenMode(false)}>
            退出禅模式 <kbd>Tab</kbd>
          </button>
        </GlassSurface>
        <FollowStatus workspaceId={workspace.id} />
      </header>
    );
  }

  const percent = Math.round(zoom * 100);
  return (
    <header
      ref={barRef}
      className="vel-top-bar vel-material-l1"
      aria-label="工作区工具栏"
      data-workspace-stage=""
      {...(paperContext ? { "data-context-paper": "" } : {})}
      {...(following ? { "data-collab-following": "" } : {})}
    >
      <GlassSurface
        tier="control"
        bucket="lg-refract-pill-sm"
        className="ws-capsule ws-capsule-left vel-topbar-navigation"
      >
        {props.onBack ? (
          <button
            type="button"
            className="vel-back-to-library"
            aria-label="返回书架"
            title="返回书架"
            onClick={props.onBack}
          >
            <ArrowLeft size={15} aria-hidden="true" />
            <span>书架</span>
          </button>
        ) : null}
        <IconButton
          label={"展开/收起工作区资料栏 (Ctrl+\\)"}
          pressed={sidebarOpen && !zenMode}
          onClick={() => store().toggleWorkspaceSidebar()}
        >
          <PanelLeft size={15} aria-hidden="true" />
        </IconButton>
        {props.workspaceTabs}
        <IconButton label="新建工作区" onClick={() => void store().createWorkspace()}>
          <Plus size={15} aria-hidden="true" />
        </IconButton>
        <span className="ws-divider" aria-hidden="true" />
        <IconButton
          label="撤销 (Ctrl+Z)"
          disabled={!undoable}
          onClick={() => store().undo(historyTarget, workspace.id)}
        >
          <Undo2 size={15} aria-hidden="true" />
        </IconButton>
        <IconButton
          label="重做 (Ctrl+Y)"
          disabled={!redoable}
          onClick={() => store().redo(historyTarget, workspace.id)}
        >
          <Redo2 size={15} aria-hidden="true" />
        </IconButton>
      </GlassSurface>
      {context?.kind === "empty" ? null : (
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-lg"
          className="ws-capsule ws-capsule-center"
        >
          <div className="vel-topbar-view-controls" role="group" aria-label="缩放">
            <IconButton label="缩小" onClick={() => onZoomChange(zoom / ZOOM_STEP)}>
              <ZoomOut size={15} aria-hidden="true" />
            </IconButton>
            <button
              type="button"
              className="ws-zoom-percent"
              title="恢复 100%"
              aria-label={`缩放 ${percent}%，恢复原始大小`}
              onClick={() => onZoomChange(1)}
            >
              {percent}%
            </button>
            <IconButton label="放大" onClick={() => onZoomChange(zoom * ZOOM_STEP)}>
              <ZoomIn size={15} aria-hidden="true" />
            </IconButton>
            <span className="ws-divider" aria-hidden="true" />
            <IconButton label={readerShown ? "适应宽度" : "适应内容"} onClick={onFit}>
              <Maximize size={15} aria-hidden="true" />
            </IconButton>
          </div>
          <div className="vel-topbar-document-tools">
            {readerDoc ? (
              <PageWellGroup
                docId={readerDoc.id}
                page={context?.livePage ?? documentPage(readerDoc, livePages.get(readerDoc.id))}
                count={documentPageCount(readerDoc)}
                // From the notes, whichever pane reads the document turns the page.
                {...(context?.readerDoc && context.groupId ? { groupId: context.groupId } : {})}
              />
            ) : null}
            <LayoutPresetMenu workspace={workspace} />
            <PopoverMenu
              label="图层"
              align="end"
              disabled={layerOwner === null}
              trigger={<Layers size={15} aria-label="图层" />}
            >
              {layerOwner !== null ? (
                <LayerPanel
                  key={`${layerOwner}|${layerKind}`}
                  ownerDocId={layerOwner}
                  resourceKind={layerKind}
                  {...(historyTarget ? { targetId: historyTarget } : {})}
                />
              ) : null}
            </PopoverMenu>
            {paperContext && canvasResource ? (
              <CanvasPaperMenu workspace={workspace} resource={canvasResource} />
            ) : null}
          </div>
        </GlassSurface>
      )}
      <GlassSurface
        tier="control"
        bucket="lg-refract-pill-sm"
        className="ws-capsule ws-capsule-right vel-topbar-actions"
      >
        {props.onAttachResource ? (
          <button
            type="button"
            className="ws-text-button"
            title="向当前工作区添加资料"
            onClick={props.onAttachResource}
          >
            添加资料
          </button>
        ) : null}
        {props.onToggleTimeMachine ? (
          <button
            type="button"
            className="ws-text-button"
            title="时光机 — 历史快照"
            aria-pressed={timeMachineOpen}
            onClick={props.onToggleTimeMachine}
          >
            时光机
          </button>
        ) : null}
        {props.sharing ? (
          <ShareButton workspaceId={workspace.id} onOpen={() => setShareFor(workspace.id)} />
        ) : null}
        {props.onExport ? (
          <button
            type="button"
            className="ws-text-button"
            title="导出 (Ctrl+E)"
            onClick={props.onExport}
          >
            导出
          </button>
        ) : null}
        {quickPdf ? null : <ReferencesPopover workspace={workspace} />}
        <PresenceStrip workspaceId={workspace.id} />
        {props.onCommand ? (
          <IconButton label="搜索 (Ctrl+K / Ctrl+F)" onClick={props.onCommand}>
            <span aria-hidden="true">⌕</span>
          </IconButton>
        ) : null}
        {props.utility}
        {props.onSettings ? (
          <IconButton label="设置" onClick={props.onSettings}>
            <span aria-hidden="true">⚙</span>
          </IconButton>
        ) : null}
        <PopoverMenu label="更多操作" align="end" closeOnSelect trigger={<span>更多</span>}>
          {props.onAttachResource ? (
            <button type="button" data-menu-item="" onClick={props.onAttachResource}>
              添加资料到工作区
            </button>
          ) : null}
          {props.onCreateBlockDoc ? (
            <button type="button" data-menu-item="" onClick={props.onCreateBlockDoc}>
              新建块文档
            </button>
          ) : null}
          {props.onExport ? (
            <button type="button" data-menu-item="" onClick={props.onExport}>
              导出
            </button>
          ) : null}
          {props.onToggleTimeMachine ? (
            <button type="button" data-menu-item="" onClick={props.onToggleTimeMachine}>
              {timeMachineOpen ? "关闭时光机" : "时光机"}
            </button>
          ) : null}
          {props.sharing ? (
            <button type="button" data-menu-item="" onClick={() => setShareFor(workspace.id)}>
              分享
            </button>
          ) : null}
          {props.onOpen ? (
            <button type="button" data-menu-item="" onClick={props.onOpen}>
              导入 PDF / DOCX / .velto
            </button>
          ) : null}
          {props.onCommand ? (
            <button type="button" data-menu-item="" onClick={props.onCommand}>
              搜索与命令 <kbd>Ctrl K</kbd>
            </button>
          ) : null}
          {props.onSettings ? (
            <button type="button" data-menu-item="" onClick={props.onSettings}>
              设置
            </button>
          ) : null}
          <button type="button" data-menu-item="" onClick={() => store().setZenMode(true)}>
            禅模式 <kbd>Tab</kbd>
          </button>
          {props.onAbout ? (
            <button type="button" data-menu-item="" onClick={props.onAbout}>
              关于与开源致谢
            </button>
          ) : null}
        </PopoverMenu>
        <IconButton label="禅模式 (Tab)" onClick={() => store().setZenMode(true)}>
          <span aria-hidden="true">◎</span>
        </IconButton>
      </GlassSurface>
      <FollowStatus workspaceId={workspace.id} />
      {props.sharing && shareFor === workspace.id ? (
        <WorkspaceShareDialog
          workspaceId={workspace.id}
          title={workspace.title}
          actions={props.sharing}
          onClose={() => setShareFor(null)}
        />
      ) : null}
    </header>
  );
}
