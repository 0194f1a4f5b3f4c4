// One workspace on screen: the dock grid of tab groups, each showing its
// active tab in the pane its resource kind registered, the source files of
// the reader panes, the focus and active target, and the view's pills.
import {
  useCallback,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { EditSession, registerEditSession } from "../../canvas/model/editSession";
import { useVelStore } from "../../store/useVelStore";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import { cameraStore } from "../../store/slices/workspaceViewState";
import { listAllGroups } from "../model/dockTree";
import { resourceForTab } from "../model/dockConfig";
import { dockTabTitle } from "../model/labels";
import { PRIMARY_CANVAS_LABEL, uniqueResources } from "../model/resources";
import { tabTarget } from "../model/tabTargets";
import type {
  DockGroup,
  DockTab,
  ExternalOrigin,
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../model/types";
import { viewDocuments } from "../model/viewDocuments";
import { DockGrid } from "./DockGrid";
import { DockGroupView } from "./DockGroupView";
import { AiBatchPill } from "./AiBatchPill";
import { groupChrome } from "./groupChrome";
import { HandoffPill } from "./HandoffPill";
import { WorkspaceExplorer } from "./WorkspaceExplorer";
import { WorkspaceLinks, type IncomingNavigation } from "./workspaceLinks";
import { PaneContent } from "./PaneContent";
import { PdfGroupToolbar, QuickPdfGroup } from "./PdfGroupControls";
import { usePageFrameImport } from "./usePageFrameImport";
import { usePaneKinds } from "./paneRegistry";
import { useLivePages } from "./useLivePages";
import { useReaderFits } from "./useReaderFits";
import { useReaderReports } from "./useReaderReports";
import { useSourceLoader } from "./useSourceLoader";
import { useShownConfig } from "./useShownConfig";
import { useWorkspaceCoverUpkeep } from "./coverUpkeep";
import { ExternalDriveDialog } from "../../media/ui/ExternalDriveDialog";
import { PopoutActions, RecallEntries, usePopoutEntries } from "./popoutActions";
import { popoutWindows, runningPopouts } from "../../windows/ui/popoutServices";
import { popoutShowsAnchor } from "../../windows/model/popoutAnchors";
import { windowBus } from "../../platform/multiWindowBus";
import type { LinkAnchor } from "../model/spatialLinks";
import type { LivePages } from "../model/tabTargets";
import "./workspace.css";

export interface WorkspaceViewProps {
  readonly workspaceId: string;
  /** The organizer's "导出选中页": the document and its ticked pages. */
  readonly onExportPages?: (docId: string, pages: readonly number[]) => void;
  readonly readOnly?: boolean;
  /** Picks documents to import into this workspace; answers the added resources. */
  readonly onImport?: () => Promise<readonly WorkspaceResource[]>;
  readonly onAttachFiles?: (
    files: readonly File[],
    groupId?: string,
    origins?: readonly (ExternalOrigin | undefined)[],
  ) => Promise<readonly WorkspaceResource[]>;
  /** Gives the host the fit-to-width of the focused pane (null when the view goes). */
  readonly registerFit?: (fit: (() => void) | null) => void;
  readonly onCanvasZoom?: (zoom: number) => void;
  /** An expired login: the host signs in again before the load retries. */
  readonly onAuthExpired?: () => void;
  /** Messages of the multi-window bus (link navigation from other windows). */
  readonly subscribeBus?: (listener: (message: unknown) => void) => () => void;
  /** A link followed elsewhere into this workspace, jumped to once shown; then the callback. */
  readonly incomingNavigation?: IncomingNavigation | null;
  readonly onNavigationTaken?: () => void;
  /** Shared views: only these resources (by resource or document id). */
  readonly allowedResourceIds?: ReadonlySet<string>;
  /** Names a guest's own layout of the workspace (the share token). */
  readonly shareScopeKey?: string;
  /** The presentation conversion under way or failed, and its dismissal. */
  readonly pptxToast?: PresentationToast | null;
  readonly onDismissPptx?: () => void;
  /** Sends a resource kept on this device only to the cloud. */
  readonly onUploadResource?: (resourceId: string) => Promise<void>;
  /** Extra content over the panes (the host's pills). */
  readonly children?: ReactNode;
  /** The main window: tabs may be popped out into windows of their own. */
  readonly enablePopout?: boolean;
  /** A pop-out window: the one tab, under the pop-out's own header. */
  readonly popout?: PopoutMode;
}

export interface PopoutMode {
  readonly winId: string;
  readonly tab: DockTab;
  /** The header over the pane, given the reader's page and the pane's toolbar. */
  readonly renderHeader: (page: number | undefined, toolbar: ReactNode) => ReactNode;
}

export type PresentationToast =
  | { readonly kind: "converting"; readonly name: string; readonly percent: number }
  | { readonly kind: "error"; readonly message: string };

const TOAST_MS = 4000;
const EMPTY_DOCS: readonly LibraryDocument[] = [];

/** The edit session of the workspace's canvases, over the surfaces they show. */
function workspaceEditSession() {
  let targets: readonly string[] = [];
  const session = new EditSession(() => {
    const s = useVelStore.getState();
    return targets.flatMap((t) => (s.strokesByTarget[t] ?? []).map((x) => x.id));
  });
  return {
    session,
    show(next: readonly string[]) {
      targets = next;
      return registerEditSession(session, next);
    },
  };
}

const modelDocs = (docs: readonly LibraryDocument[]) =>
  docs as unknown as readonly WorkspaceDocument[];

export function WorkspaceView(props: WorkspaceViewProps) {
  const { workspaceId, readOnly = false } = props;
  const shown = useShownConfig(props);
  const { root, library: all, browseOnly, paneReadOnly } = shown;
  const { popout } = props;
  // A pop-out shows its one tab in a group named after its window.
  const config = usePopoutConfig(shown.config, popout);
  const popoutsOn = props.enablePopout === true && !browseOnly && !popout;
  const popoutEntries = usePopoutEntries(workspaceId, popoutsOn);
  useWorkspaceCoverUpkeep(workspaceId, shown.shared);
  // The previous render's list: documents that say the same keep their objects.
  const [heldDocs, setHeldDocs] = useState<readonly LibraryDocument[]>(EMPTY_DOCS);
  const documents = viewDocuments(workspaceId, config, all, heldDocs);
  if (documents !== heldDocs) setHeldDocs(documents);
  const documentIds = useMemo(() => new Set(documents.map((d) => d.id)), [documents]);
  usePaneKinds();

  const interaction = useCanvasInteraction();
  const [toast, setToast] = useState<string | null>(null);
  const [driveOpen, setDriveOpen] = useState(false);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const groups = useMemo(() => (config ? listAllGroups(config.dockRoot) : []), [config]);
  // Tabs of a document's pages show the page its reader reports.
  const livePages = useLivePages();
  const targets = useMemo(() => {
    const map = new Map<string, string | null>();
    if (!config) return map;
    for (const group of groups) {
      const tab = group.tabs.find((t) => t.id === group.activeTabId);
      map.set(group.id, tab ? tabTarget(tab, config, modelDocs(documents), livePages) : null);
    }
    return map;
  }, [config, groups, documents, livePages]);

  // One edit session for the canvases of this workspace.
  const [session] = useState(workspaceEditSession);
  const editSession = session.session;
  const targetKey = [...new Set([...targets.values()].filter((t): t is string => !!t))].join("\n");
  useEffect(() => session.show(targetKey ? targetKey.split("\n") : []), [session, targetKey]);
  const sessionPhase = useSyncExternalStore(
    (onChange) => editSession.subscribe(onChange),
    () => editSession.getState().phase,
  );

  // The active target follows the active group's tab.
  const activeGroupId = config?.activeGroupId;
  const activeTarget = activeGroupId ? targets.get(activeGroupId) : undefined;
  useEffect(() => {
    if (activeGroupId && activeTarget) interaction.setActiveTarget(activeTarget, activeGroupId);
  }, [interaction, activeGroupId, activeTarget]);
  const { registerFit, onExportPages } = props;
  const readerFits = useReaderFits();
  useEffect(() => {
    if (!registerFit) return;
    registerFit(() => {
      const focused = interaction.getFocusedPane();
      const readerFit = readerFits.fitOf(focused);
      if (readerFit) readerFit();
      else interaction.fitCanvas(interaction.getActiveTarget(), focused);
    });
    return () => registerFit(null);
  }, [registerFit, interaction, readerFits]);

  const sources = useSourceLoader(config, documents, groups, props.onAuthExpired);
  const reports = useReaderReports(
    workspaceId,
    config,
    (popoutsOn || !!popout) && !browseOnly,
    popout?.winId ?? null,
  );
  // The groups whose reader shows its page organizer in place of its pages.
  const [organizers, setOrganizers] = useState<ReadonlySet<string>>(() => new Set());
  const setOrganizer = useCallback((groupId: string, open: boolean) => {
    setOrganizers((held) => {
      if (held.has(groupId) === open) return held;
      const next = new Set(held);
      if (open) next.add(groupId);
      else next.delete(groupId);
      return next;
    });
  }, []);

  const focusGroup = useCallback(
    (groupId: string) => {
      const target = targets.get(groupId);
      if (target) interaction.setActiveTarget(target, groupId);
      // A guest's active group is their own layout's.
      if (config?.activeGroupId !== groupId) {
        useVelStore
          .getState()
          .setActiveDockGroup(workspaceId, groupId)
          .catch(() => setToast("无法更新标签组"));
      }
    },
    [targets, interaction, workspaceId, config],
  );

  const pageFrames = usePageFrameImport(workspaceId, !browseOnly);
  const { onCanvasZoom } = props;
  const { rememberAttached } = pageFrames;
  const attach = props.onAttachFiles;
  const pick = props.onImport;
  const onAttachFiles = useMemo(
    () =>
      attach &&
      (async (
        files: readonly File[],
        groupId?: string,
        origins?: readonly (ExternalOrigin | undefined)[],
      ) => {
        const added = await attach(files, groupId, origins);
        rememberAttached(added);
        return added;
      }),
    [attach, rememberAttached],
  );
  const onImport = useMemo(
    () =>
      pick &&
      (async () => {
        const added = await pick();
        rememberAttached(added);
        return added;
      }),
    [pick, rememberAttached],
  );
  const renderGroup = useCallback(
    (group: DockGroup, lower: boolean) => {
      if (!config) return null;
      const resources = uniqueResources(config);
      const details = group.tabs.map((tab) => {
        const resource = resourceForTab(tab, config);
        return {
          title: dockTabTitle(tab, resource, modelDocs(documents)),
          sourceType: resource?.sourceType,
        };
      });
      const focused = group.id === config.activeGroupId;
      const activeTab = group.tabs.find((t) => t.id === group.activeTabId);
      const isPdf = activeTab ? resourceForTab(activeTab, config)?.kind === "pdf" : false;
      const organizerOpen = isPdf && organizers.has(group.id);
      const onOrganizerChange = (open: boolean) => setOrganizer(group.id, open);
      const pane = (
        <PaneContent
          workspaceId={workspaceId}
          group={group}
          config={config}
          documents={modelDocs(documents)}
          targetId={targets.get(group.id) ?? null}
          readOnly={paneReadOnly(activeTab)}
          focused={focused}
          cameraStore={cameraStore()}
          editSession={editSession}
          sources={sources}
          onMessage={setToast}
          organizerOpen={organizerOpen}
          onOrganizerChange={onOrganizerChange}
          onPage={(docId, page) => reports.onPage(group.id, docId, page)}
          registerFit={readerFits.registerFor(group.id)}
          pageFramesFor={(docId) => pageFrames.hostFor(config, group.id, docId)}
          {...(onExportPages ? { onExportPages } : {})}
          {...(focused && onCanvasZoom ? { onZoom: onCanvasZoom } : {})}
        />
      );
      const reported = reports.pages.get(group.id);
      const toolbar = isPdf ? (
        <PdfGroupToolbar
          organizerOpen={organizerOpen}
          onOrganizerChange={onOrganizerChange}
          page={reported?.docId === activeTab?.docId ? reported?.page : undefined}
        />
      ) : null;
      if (popout) {
        return (
          <section className="study-pane is-popout" data-group-id={group.id}>
            {popout.renderHeader(
              reported?.docId === activeTab?.docId ? reported?.page : undefined,
              toolbar,
            )}
            <div className="study-pane-body" style={{ position: "relative" }}>
              {pane}
            </div>
          </section>
        );
      }
      if (config.mode === "quick-pdf") {
        return (
          <QuickPdfGroup
            groupId={group.id}
            organizerOpen={organizerOpen}
            onOrganizerChange={onOrganizerChange}
            onFocus={() => focusGroup(group.id)}
          >
            {pane}
          </QuickPdfGroup>
        );
      }
      const popoutTab = (tab: DockTab) =>
        popoutTabOut(workspaceId, root?.title ?? "", group.id, tab, details, group, setToast);
      return (
        <DockGroupView
          group={group}
          workspaceId={workspaceId}
          resources={resources}
          scope={{ workspaceId, dockRoot: config.dockRoot, resources, groups: config.groups ?? [] }}
          tabDetails={details}
          focused={focused}
          isLowerPane={lower}
          browseOnly={browseOnly}
          onFocus={() => focusGroup(group.id)}
          onError={setToast}
          {...(onAttachFiles
            ? { onAttachFiles: (files: readonly File[]) => onAttachFiles(files) }
            : {})}
          {...(onImport ? { onAttach: async () => (await onImport())[0] } : {})}
          {...(root && activeTab
            ? groupChrome({
                workspace: root,
                group,
                resource: resourceForTab(activeTab, config),
                documents: modelDocs(documents),
                readOnly: browseOnly,
                onError: setToast,
              })
            : {})}
          {...(toolbar ? { toolbar } : {})}
          {...(popoutsOn
            ? {
                onPopout: (tabId: string) => {
                  const tab = group.tabs.find((t) => t.id === tabId);
                  if (tab) popoutTab(tab);
                },
                renderWindowActions: (close: () => void) => (
                  <RecallEntries entries={popoutEntries} onDone={close} onError={setToast} />
                ),
              }
            : {})}
          content={
            popoutsOn && group.tabs.length === 0 && popoutEntries.length > 0 ? (
              <PopoutActions entries={popoutEntries} onError={setToast} />
            ) : (
              pane
            )
          }
        />
      );
    },
    [
      root,
      config,
      documents,
      targets,
      workspaceId,
      browseOnly,
      paneReadOnly,
      focusGroup,
      onAttachFiles,
      onImport,
      onCanvasZoom,
      editSession,
      sources,
      organizers,
      setOrganizer,
      reports,
      readerFits,
      pageFrames,
      popout,
      popoutsOn,
      popoutEntries,
      onExportPages,
    ],
  );

  if (!root || !config) return null;
  const forwardNavigation = (anchor: LinkAnchor) =>
    popout
      ? forwardFromPopout(workspaceId, popout, anchor, config, documents, livePages)
      : (runningPopouts()?.forwardNavigationToPopout(
          workspaceId,
          anchor,
          config,
          modelDocs(documents),
          livePages,
        ) ?? false);
  const links = {
    workspaceId,
    interaction,
    readOnly,
    resources: config.resources,
    documents: modelDocs(documents),
    onMessage: setToast,
    ...(props.subscribeBus ? { subscribeBus: props.subscribeBus } : {}),
    incomingNavigation: props.incomingNavigation,
    onNavigationTaken: props.onNavigationTaken,
    ...(popout || popoutsOn ? { forwardNavigation } : {}),
  };
  if (popout) {
    return (
      <WorkspaceLinks {...links} windowId={popout.winId}>
        <div className="study-workspace is-popout" data-workspace-id={workspaceId}>
          {renderGroup(config.dockRoot as DockGroup, false)}
          <div className="study-workspace-pills">
            {toast ? (
              <div className="study-pill study-toast" role="status">
                {toast}
              </div>
            ) : null}
          </div>
        </div>
      </WorkspaceLinks>
    );
  }
  const quickPdf = config.mode === "quick-pdf" && config.dockRoot.type === "group";
  return (
    <WorkspaceLinks {...links}>
      <div className="study-workspace" data-workspace-id={workspaceId}>
        <div className="study-workspace-stage">
          {quickPdf ? null : (
            <WorkspaceExplorer
              workspaceId={workspaceId}
              config={config}
              documents={modelDocs(documents)}
              readOnly={browseOnly}
              onError={setToast}
              {...(onImport
                ? { onAttach: () => void onImport().catch(() => setToast("无法添加资料")) }
                : {})}
              {...(onAttachFiles ? { onAttachFiles } : {})}
              {...(browseOnly ? {} : { onOpenExternalDrive: () => setDriveOpen(true) })}
              {...(props.onUploadResource && !browseOnly
                ? { onUploadResource: props.onUploadResource }
                : {})}
            />
          )}
          {driveOpen ? (
            <ExternalDriveDialog
              workspaceId={workspaceId}
              onClose={() => setDriveOpen(false)}
              onToast={setToast}
              {...(onAttachFiles
                ? {
                    onAttachFiles: (files, groupId, origins) =>
                      onAttachFiles(files, groupId ?? undefined, origins),
                  }
                : {})}
            />
          ) : null}
          {quickPdf ? (
            renderGroup(config.dockRoot as DockGroup, false)
          ) : config.resources.length === 0 ? (
            <EmptyWorkspace
              workspaceId={workspaceId}
              browseOnly={browseOnly}
              onError={setToast}
              {...(onImport ? { onImport } : {})}
            />
          ) : (
            <DockGrid
              root={config.dockRoot}
              preset={config.dockPreset}
              layoutReadOnly={readOnly}
              renderGroup={renderGroup}
              onResize={(splitId, index, sizes) =>
                useVelStore
                  .getState()
                  .resizeWorkspaceSplit(workspaceId, splitId, index, sizes)
                  .catch(() => setToast("无法调整窗格大小"))
              }
            />
          )}
        </div>
        <div className="study-workspace-pills">
          {shown.guestLayoutDiffers ? (
            <button type="button" className="study-pill" onClick={shown.resetGuestLayout}>
              恢复房主排版
            </button>
          ) : null}
          <AiBatchPill documentIds={documentIds} />
          {sessionPhase !== "EDITING" ? (
            <div className="study-pill" role="status">
              正在同步云端更新…
            </div>
          ) : null}
          {props.children}
          {props.pptxToast ? (
            <div
              className="study-pill study-pptx-toast"
              role={props.pptxToast.kind === "error" ? "alert" : "status"}
            >
              {props.pptxToast.kind === "converting" ? (
                <>
                  <span>{`正在转换「${props.pptxToast.name}」…`}</span>
                  <progress aria-label="转换进度" max={100} value={props.pptxToast.percent} />
                </>
              ) : (
                <span>{props.pptxToast.message}</span>
              )}
              {props.onDismissPptx ? (
                <button type="button" onClick={props.onDismissPptx}>
                  关闭
                </button>
              ) : null}
            </div>
          ) : null}
          {toast ? (
            <div className="study-pill study-toast" role="status">
              {toast}
            </div>
          ) : null}
          <HandoffPill onError={setToast} />
        </div>
      </div>
    </WorkspaceLinks>
  );
}

function usePopoutConfig(
  config: ResolvedWorkspace | undefined,
  popout: PopoutMode | undefined,
): ResolvedWorkspace | undefined {
  const winId = popout?.winId;
  const tab = popout?.tab;
  return useMemo(() => {
    if (!config || !winId || !tab) return config;
    return {
      ...config,
      mode: "workspace",
      dockRoot: { type: "group", id: winId, tabs: [tab], activeTabId: tab.id },
      activeGroupId: winId,
    } as ResolvedWorkspace;
  }, [config, winId, tab]);
}

/** In a pop-out: a link to what it shows is followed here, anything else in the main window. */
function forwardFromPopout(
  workspaceId: string,
  popout: PopoutMode,
  anchor: LinkAnchor,
  config: ResolvedWorkspace,
  documents: readonly LibraryDocument[],
  livePages: LivePages,
): boolean {
  if (popoutShowsAnchor(popout.tab, anchor, config, modelDocs(documents), livePages)) return false;
  windowBus().publish({
    type: "spatial-link-navigate",
    workspaceId,
    target: anchor,
    targetWinId: "main",
  });
  popoutWindows().focusMain();
  return true;
}

function popoutTabOut(
  workspaceId: string,
  workspaceTitle: string,
  groupId: string,
  tab: DockTab,
  details: readonly { title: string }[],
  group: DockGroup,
  onMessage: (text: string) => void,
) {
  const service = runningPopouts();
  if (!service) return;
  const title = details[group.tabs.indexOf(tab)]?.title ?? tab.title ?? "";
  service
    .openPopout(workspaceId, workspaceTitle, groupId, tab, title)
    .then((opened) => {
      if (!opened) onMessage("未能弹出独立窗口，请检查浏览器的弹窗设置");
    })
    .catch(() => onMessage("无法弹出独立窗口"));
}

function EmptyWorkspace(props: {
  workspaceId: string;
  browseOnly: boolean;
  onImport?: () => Promise<readonly WorkspaceResource[]>;
  onError: (message: string) => void;
}) {
  const { workspaceId, browseOnly, onImport, onError } = props;
  const store = () => useVelStore.getState();
  return (
    <div className="study-workspace-empty">
      <p>当前工作区暂无资料或画布</p>
      {browseOnly ? null : (
        <div className="study-workspace-empty-actions">
          {onImport ? (
            <button
              type="button"
              onClick={() =>
                onImport()
                  .then((added) => added[0] && store().openResource(workspaceId, added[0].id))
                  .catch(() => onError("无法添加资料"))
              }
            >
              添加 PDF / DOCX
            </button>
          ) : null}
          <button
            type="button"
            onClick={() =>
              store()
                .createWorkspaceCanvas(workspaceId, PRIMARY_CANVAS_LABEL)
                .then((canvas) => store().openResource(workspaceId, canvas.id))
                .catch(() => onError("无法新建画布"))
            }
          >
            新建画布
          </button>
        </div>
      )}
    </div>
  );
}
