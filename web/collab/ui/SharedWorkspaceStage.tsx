// The shared workspace once a guest has joined: a reduced top bar (title and
// permission, saving a copy, transfers, the hydration pill, presence and
// follow, page and zoom controls), the workspace view limited to the allowed
// resources, the pen box only while the guest may draw, and one notice line.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { ArrowLeft, X, ZoomIn, ZoomOut, Maximize } from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { useActiveTarget, useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { PenToolbar } from "../../pen-tools/ui/PenToolbar";
import { WorkspaceView } from "../../workspace/ui/WorkspaceView";
import { PageWellGroup } from "../../workspace/ui/PageWellGroup";
import { useLivePages } from "../../workspace/ui/useLivePages";
import { documentPage } from "../../workspace/model/paneChrome";
import { activeView, documentPageCount } from "../../workspace/model/tabTargets";
import { canvasTargetOf, primaryCanvasOf } from "../../workspace/model/resources";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { TransferPill } from "../../sync/ui/TransferPill";
import { AutoMathWatcher } from "../../math/ui/AutoMathWatcher";
import { useVelStore } from "../../store/useVelStore";
import { useCollabStore } from "../model/useCollabStore";
import { permissionBadge } from "../model/guestLanding";
import { PresenceStrip } from "./PresenceStrip";
import { FollowStatus } from "./FollowStatus";
import { SaveCopyButton } from "./SaveCopyButton";
import "./guestLanding.css";

const ZOOM_STEP = 1.2;
const MIN_ZOOM = 0.1;
const MAX_ZOOM = 5;
export const SYNCED_FADE_MS = 1_600;
export const SYNCED_GONE_MS = 1_840;
const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

export interface SharedWorkspaceStageProps {
  readonly workspaceId: string;
  readonly token: string;
  readonly serverUrl: string;
  readonly sessionToken: string | null;
  readonly allowedResourceIds: ReadonlySet<string> | null;
  /** The join still runs without a skeleton: the ink is not all in yet. */
  readonly loadingInk: boolean;
  readonly allowFork: boolean;
  readonly desktopButton: React.ReactNode;
  readonly onOpenWorkspace?: ((workspaceId: string) => void | Promise<void>) | undefined;
  readonly onBack?: (() => void) | undefined;
}

function HydrationPill() {
  const hydration = useCollabStore((s) => s.hydration);
  const [fade, setFade] = useState<"shown" | "fading" | "gone">("shown");
  useEffect(() => {
    if (hydration.phase !== "synced") return;
    const toFade = setTimeout(() => setFade("fading"), SYNCED_FADE_MS);
    const toGone = setTimeout(() => setFade("gone"), SYNCED_GONE_MS);
    return () => {
      clearTimeout(toFade);
      clearTimeout(toGone);
      setFade("shown");
    };
  }, [hydration.phase]);
  if (hydration.phase === "idle" || hydration.phase === "loading") return null;
  if (hydration.phase === "synced")
    return fade === "gone" ? null : (
      <span className="vel-guest-hydration" data-fading={fade === "fading" || undefined}>
        已同步
      </span>
    );
  const percent = Math.round(Math.min(100, Math.max(0, hydration.percent)));
  return (
    <span className="vel-guest-hydration" role="status">
      正在同步画布 · {percent}%
      <span className="vel-guest-hydration-track" aria-hidden="true">
        <span style={{ width: `${percent}%` }} />
      </span>
    </span>
  );
}

/** The first notice that applies. */
function NoticeLine({ readOnlyForJoin }: { readonly readOnlyForJoin: boolean }) {
  const interaction = useCanvasInteraction();
  const operationNotice = useCollabStore((s) => s.operationNotice);
  const mathNotice = useCollabStore((s) => s.mathServiceNotice);
  const connected = useCollabStore((s) => s.connectionStatus === "connected");
  const canvasStatus = useSyncExternalStore(
    (listener) => interaction.subscribeStatus(listener),
    () => interaction.status,
  );
  const [now, setNow] = useState(() => Date.now());
  const mathRunning = mathNotice !== null && mathNotice.retryAt > now;
  useEffect(() => {
    if (!mathRunning) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [mathRunning]);

  if (operationNotice)
    return (
      <GlassSurface tier="control" className="vel-guest-notice" role="status">
        {operationNotice}
        <button
          type="button"
          className="ws-icon-button"
          aria-label="关闭提示"
          title="关闭提示"
          onClick={() => useCollabStore.getState().setOperationNotice(null)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </GlassSurface>
    );
  const text = canvasStatus
    ? canvasStatus
    : mathRunning
      ? mathNotice.message
      : readOnlyForJoin
        ? "正在载入共享墨迹…"
        : !connected
          ? "正在连接协作房间…"
          : "";
  if (!text) return null;
  return (
    <GlassSurface tier="control" className="vel-guest-notice" role="status">
      {text}
    </GlassSurface>
  );
}

export function SharedWorkspaceStage(props: SharedWorkspaceStageProps) {
  const { workspaceId } = props;
  const workspace = useVelStore((s) => s.documents.find((d) => d.id === workspaceId));
  const documents = useVelStore((s) => s.documents);
  const permission = useCollabStore((s) => s.permission);
  const connected = useCollabStore((s) => s.connectionStatus === "connected");
  const editable = !props.loadingInk && permission === "edit";
  const interaction = useCanvasInteraction();
  const activeTarget = useActiveTarget();
  const livePages = useLivePages();
  const [canvasZoom, setCanvasZoom] = useState(1);
  const fit = useRef<(() => void) | null>(null);
  const registerFit = useCallback((next: (() => void) | null) => {
    fit.current = next;
  }, []);

  // The surface the guest looks at is downloaded first.
  useEffect(() => {
    useCollabStore.getState().setHydrationPriorityTarget(activeTarget || null);
  }, [activeTarget]);
  useEffect(() => () => useCollabStore.getState().setHydrationPriorityTarget(null), []);

  if (!workspace) return null;
  const models = documents as unknown as readonly WorkspaceDocument[];
  const context = activeView(workspace as unknown as WorkspaceDocument, models, livePages);
  const readerDoc = context?.readerDoc ?? null;
  const readingZoom = (readerDoc?.readingState as { zoom?: unknown } | undefined)?.zoom;
  const zoom = readerDoc ? (typeof readingZoom === "number" ? readingZoom : 1) : canvasZoom;
  const pauseFollow = () => useCollabStore.getState().pauseFollow();
  const zoomTo = (next: number) => {
    pauseFollow();
    const wanted = clampZoom(next);
    if (readerDoc) useVelStore.getState().patchReadingState(readerDoc.id, { zoom: wanted });
    else interaction.zoomCanvas(interaction.getActiveTarget(), wanted / zoom);
  };
  const pageCount = readerDoc ? documentPageCount(readerDoc) : 0;
  // The pen box draws on the focused surface, else the main canvas.
  const drawTarget =
    activeTarget && !activeTarget.startsWith("doc:")
      ? activeTarget
      : canvasTargetOf(
          primaryCanvasOf(
            resolveWorkspace(workspace as unknown as WorkspaceDocument, models).resources,
            workspaceId,
          ),
        );

  return (
    <div className="vel-workspace-screen vel-guest-stage">
      <header className="vel-top-bar vel-material-l1 vel-guest-bar" aria-label="协作空间工具栏">
        <GlassSurface tier="control" className="ws-capsule vel-guest-title">
          {props.onBack ? (
            <button
              type="button"
              className="ws-text-button"
              aria-label="返回书架"
              title="返回书架"
              onClick={props.onBack}
            >
              <ArrowLeft size={15} aria-hidden="true" />
              <span>书架</span>
            </button>
          ) : null}
          <h1 className="vel-guest-title-text">{workspace.title}</h1>
          <span className="vel-guest-badge">{permissionBadge(permission)}</span>
          {props.desktopButton}
          <SaveCopyButton
            allowed={props.allowFork}
            serverUrl={props.serverUrl}
            token={props.token}
            sessionToken={props.sessionToken}
            workspaceId={workspaceId}
            title={workspace.title}
            onOpenWorkspace={props.onOpenWorkspace}
          />
          <TransferPill />
          <HydrationPill />
        </GlassSurface>
        <GlassSurface tier="control" className="ws-capsule ws-capsule-center">
          {readerDoc && pageCount > 0 ? (
            <span onClickCapture={pauseFollow}>
              <PageWellGroup
                docId={readerDoc.id}
                page={context?.livePage ?? documentPage(readerDoc, livePages.get(readerDoc.id))}
                count={pageCount}
                {...(context?.groupId ? { groupId: context.groupId } : {})}
              />
            </span>
          ) : null}
          <div className="vel-topbar-view-controls" role="group" aria-label="缩放">
            <button
              type="button"
              className="ws-icon-button"
              aria-label="缩小"
              title="缩小"
              onClick={() => zoomTo(zoom / ZOOM_STEP)}
            >
              <ZoomOut size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="ws-zoom-percent"
              aria-label={`缩放 ${Math.round(zoom * 100)}%，恢复原始大小`}
              onClick={() => zoomTo(1)}
            >
              {Math.round(zoom * 100)}%
            </button>
            <button
              type="button"
              className="ws-icon-button"
              aria-label="放大"
              title="放大"
              onClick={() => zoomTo(zoom * ZOOM_STEP)}
            >
              <ZoomIn size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="ws-icon-button"
              aria-label="适合窗口"
              title="适合窗口"
              onClick={() => {
                pauseFollow();
                if (fit.current) fit.current();
                else interaction.fitCanvas(interaction.getActiveTarget());
              }}
            >
              <Maximize size={15} aria-hidden="true" />
            </button>
          </div>
        </GlassSurface>
        <GlassSurface tier="control" className="ws-capsule ws-capsule-right vel-guest-presence">
          <PresenceStrip workspaceId={workspaceId} />
          <FollowStatus workspaceId={workspaceId} />
        </GlassSurface>
      </header>
      <div className="vel-workspace-stage">
        <WorkspaceView
          workspaceId={workspaceId}
          readOnly={!editable}
          shareScopeKey={props.token}
          {...(props.allowedResourceIds ? { allowedResourceIds: props.allowedResourceIds } : {})}
          onCanvasZoom={setCanvasZoom}
          registerFit={registerFit}
        />
        <NoticeLine readOnlyForJoin={props.loadingInk} />
        {editable && connected ? <AutoMathWatcher targetId={activeTarget} ready /> : null}
        {editable && drawTarget ? (
          <PenToolbar
            historyTarget={{ targetId: drawTarget, workspaceId }}
            clipAvailable={documents.some((d) => d.kind === "pdf")}
          />
        ) : null}
      </div>
    </div>
  );
}
