// The main screen of the local user: the library or the open workspace, and
// around them what belongs to the whole session: the start-up overlay, the
// import flows and their pills, notices, the quit dialog, About, the
// command palette, the join dialog, keyboard shortcuts and the upkeep that
// runs once the library is ready (the search index follows the store).
import {
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
} from "react";
import { FolderInput, Presentation, X } from "lucide-react";
import { useCanvasInteraction } from "../canvas/ui/CanvasInteractionProvider";
import {
  DEFAULT_ON_DEMAND_MAX_BYTES,
  DEFAULT_ON_DEMAND_TTL_DAYS,
  evictOnDemandCacheLru,
  touchWorkspaceOnDemandCache,
} from "../db/onDemandCache";
import { storeDatabase } from "../store/services";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { GlassButton } from "../kit/ui/GlassButton";
import { AppLogo } from "../kit/ui/AppLogo";
import type { PaletteCommand } from "../library/model/commandPalette";
import type { LibraryEntry, LibraryFilter } from "../library/model/libraryModel";
import { CommandPalette } from "../library/ui/CommandPalette";
import { createAndOpenBlockDocument } from "../office/ui/blockDocOps";
import { LibraryScreen } from "../library/ui/LibraryScreen";
import type { SharedWorkspace } from "../library/ui/SharedView";
import { platformAdapter } from "../platform/adapter";
import { listenForDeepLinks, type AppLink } from "../platform/appLinks";
import { windowBus } from "../platform/multiWindowBus";
import { startSearchIndexRefresh } from "../store/searchIndexRefresh";
import { useVelStore } from "../store/useVelStore";
import { readBusNavigation, type IncomingNavigation } from "../workspace/ui/workspaceLinks";
import { AboutDialog } from "./AboutDialog";
import { AccountCapsule, askSignIn } from "./AccountCapsule";
import { hostAcknowledgements, packageAcknowledgements } from "./acknowledgements";
import { StylusHud } from "../pen-tools/ui/StylusHud";
import type { Updater } from "../settings/ui/useUpdater";
import { DocReferencesDialog } from "../canvas/ui/DocReferencesDialog";
import { InsertDocRefDialog } from "../canvas/ui/InsertDocRefDialog";
import { BoardCoverRefresher } from "./BoardCoverRefresher";
import { errorText } from "./errorText";
import { desktopExitAdapter } from "./exitGuardAdapter";
import { ExitGuardDialog } from "./ExitGuardDialog";
import { useImportNotices } from "./importFile";
import {
  answerPdfChoice,
  dropFoldersOnLibrary,
  dropOnWorkspaceCard,
  handleWindowDrop,
  importChosenFolder,
  loadPdfImportMode,
  notify,
  openImportPicker,
  pickFileForWorkspace,
  setCurrentLibraryFolder,
  setPdfImportMode,
  useMainScreenNotices,
} from "./importFlows";
import { JoinLinkDialog } from "./JoinLinkDialog";
import { LazySettingsModal, LazySharedWorkspaceView } from "./lazyViews";
import { MobileReader } from "./MobileReader";
import { useMobileMode } from "./mobileReader";
import { insertDocRefFromPalette, jumpToSearchHit } from "./paletteActions";
import { PdfOpenModeDialog } from "./PdfOpenModeDialog";
import type { RouteController } from "./routeController";
import { mainCanvasTargetOf, WorkspaceScreen } from "./WorkspaceScreen";
import {
  ensureActiveWorkspaceDownloaded,
  pushForQuit,
  runSync,
  useActiveDownload,
  usableSettings,
  useScreenSync,
} from "./screenSync";
import { WorkspaceLoadingOverlay } from "./WorkspaceLoadingOverlay";
import {
  purgeExpiredFromLibrary,
  purgeFromLibrary,
  runStorageMode,
  storageConfigured,
} from "./storageCommands";
import "./app.css";

/** How long a notice stays before it goes by itself (a newer one restarts it). */
export const NOTICE_MS = 5000;

const store = () => useVelStore.getState();
const libraryStorage = {
  configured: storageConfigured,
  run: runStorageMode,
  purge: purgeFromLibrary,
};

const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable ||
    ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) ||
    target.getAttribute("role") === "textbox");

const settingsCredits = (desktop: boolean) => [
  ...packageAcknowledgements(),
  ...(desktop ? hostAcknowledgements() : []),
];

const hasFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;

function StartupOverlay({ blocked }: { blocked: boolean }) {
  return (
    <div className="vel-launch-overlay">
      <div className="vel-launch-card">
        <span className="vel-launch-orb lg-control">
          <AppLogo size={38} />
        </span>
        <h1 className="font-display">Velto</h1>
        <p className={`vel-launch-status${blocked ? " is-blocked" : ""}`} role="status">
          <span className="vel-launch-dot" aria-hidden="true" />
          {blocked ? "正在等待其他 Velto 标签页关闭以完成本地库升级…" : "正在载入书架与本地工作区…"}
        </p>
        {blocked ? (
          <p className="vel-launch-hint">关闭其他已打开的 Velto 标签页后，这里会自动继续。</p>
        ) : null}
        <div className="vel-launch-track" aria-hidden="true">
          <span />
        </div>
      </div>
    </div>
  );
}

function Pills() {
  const folderPill = useMainScreenNotices((s) => s.folderPill);
  const pptx = useImportNotices((s) => s.pptxToast);
  const activeTabId = useVelStore((s) => s.activeTabId);
  return (
    <div className="vel-workspace-activity">
      {folderPill ? (
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-sm"
          className="vel-activity-pill"
          role="status"
          title={folderPill.kind === "done" ? folderPill.details : undefined}
        >
          <FolderInput size={14} aria-hidden="true" />
          {folderPill.kind === "scanning" ? <span>正在读取文件夹…</span> : null}
          {folderPill.kind === "importing" ? (
            <>
              <span>{`正在导入文献 ${folderPill.completed} / ${folderPill.total}…`}</span>
              <progress
                aria-label="文献导入进度"
                max={100}
                value={Math.round((100 * folderPill.completed) / Math.max(1, folderPill.total))}
              />
              <span>{`${Math.round((100 * folderPill.completed) / Math.max(1, folderPill.total))}%`}</span>
            </>
          ) : null}
          {folderPill.kind === "done" ? (
            <>
              <span className="vel-folder-import-result">{folderPill.message}</span>
              <button
                type="button"
                className="vel-pill-close"
                aria-label="关闭导入结果"
                onClick={() => useMainScreenNotices.setState({ folderPill: null })}
              >
                <X size={13} aria-hidden="true" />
              </button>
            </>
          ) : null}
        </GlassSurface>
      ) : null}
      {pptx && !activeTabId ? (
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-sm"
          className="vel-activity-pill"
          role={pptx.kind === "error" ? "alert" : "status"}
        >
          <Presentation size={14} aria-hidden="true" />
          {pptx.kind === "converting" ? (
            <>
              <span>{`正在转换「${pptx.name}」…`}</span>
              <progress aria-label="转换进度" max={100} value={pptx.percent} />
              <span>{`${pptx.percent}%`}</span>
            </>
          ) : (
            <span>{pptx.message}</span>
          )}
          <button
            type="button"
            className="vel-pill-close"
            aria-label="关闭转换提示"
            onClick={() => useImportNotices.setState({ pptxToast: null })}
          >
            <X size={13} aria-hidden="true" />
          </button>
        </GlassSurface>
      ) : null}
    </div>
  );
}

export interface LibraryMainScreenProps {
  readonly controller: RouteController;
  /** The shell's updater, shown in settings and About. */
  readonly updater?: Updater;
}

export function LibraryMainScreen({ controller, updater }: LibraryMainScreenProps) {
  const route = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const libraryReady = useVelStore((s) => s.libraryReady);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const documents = useVelStore((s) => s.documents);
  const handedness = useVelStore((s) => s.workspaceSettings.handedness);
  const persistenceError = useVelStore((s) => s.persistenceError);
  const notice = useMainScreenNotices((s) => s.notice);
  const pendingPdfs = useMainScreenNotices((s) => s.pendingPdfs);
  const pdfMode = useMainScreenNotices((s) => s.pdfMode);
  const [overlay, setOverlay] = useState<"about" | "settings" | "command" | null>(null);
  const stylusHudOpen = useVelStore((s) => s.stylusHudOpen);
  const mobile = useMobileMode();
  // A document's reference card to insert, or its references to list.
  const [references, setReferences] = useState<{
    readonly docId: string;
    readonly kind: "insert" | "list";
  } | null>(null);
  const [join, setJoin] = useState<{ text: string } | null>(null);
  const [blocked, setBlocked] = useState(false);
  // A link followed in another window, held until the view of its workspace makes the jump.
  const [incoming, setIncoming] = useState<IncomingNavigation | null>(null);
  const generation = useRef(0);
  const interaction = useCanvasInteraction();
  const adapter = platformAdapter();
  const exitAdapter = useMemo(
    () => (adapter.platform === "desktop" ? desktopExitAdapter(adapter, pushForQuit) : null),
    [adapter],
  );

  useScreenSync(libraryReady);
  const download = useActiveDownload();
  const active = documents.find((d) => d.id === activeTabId && d.trashedAt == null) ?? null;
  const mainCanvasTarget = useMemo(
    () => (active ? mainCanvasTargetOf(active, documents) : undefined),
    [active, documents],
  );
  const filter = route.filter;

  useEffect(() => loadPdfImportMode(), []);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(
      () => useMainScreenNotices.setState((s) => (s.notice === notice ? { notice: "" } : s)),
      NOTICE_MS,
    );
    return () => clearTimeout(timer);
  }, [notice]);
  useEffect(() => {
    setCurrentLibraryFolder(() =>
      controller.snapshot().filter.kind === "folder"
        ? (controller.snapshot().filter as { value: string }).value
        : null,
    );
  }, [controller]);

  // Start-up restore and deep links, once the library is ready.
  useEffect(() => {
    if (!libraryReady) return;
    void controller.restoreAtStart();
    return listenForDeepLinks({
      join: (link: AppLink) => {
        // A room on another server than the configured one is only offered, never entered.
        if (link.kind === "share" && controller.isOtherServer(link.serverUrl)) {
          setJoin({ text: `${link.serverUrl}/s/${encodeURIComponent(link.token)}` });
          return;
        }
        void controller.join(link);
      },
      reportIssue: (message) => notify(message),
    });
  }, [libraryReady, controller]);

  // While the library loads, an upgrade blocked by another tab says so.
  useEffect(() => {
    if (libraryReady) return;
    const db = storeDatabase();
    const onBlocked = () => setBlocked(true);
    db.on("blocked", onBlocked);
    return () => db.on("blocked").unsubscribe(onBlocked);
  }, [libraryReady]);

  // A change of the active workspace: a new generation, the store's active id, its content.
  useEffect(() => {
    generation.current += 1;
    store().setActiveWorkspaceId(activeTabId);
    if (libraryReady && activeTabId) {
      store()
        .hydrateWorkspace(activeTabId)
        .then(() => ensureActiveWorkspaceDownloaded(activeTabId))
        .catch((err: unknown) => useVelStore.setState({ persistenceError: errorText(err) }));
    }
  }, [activeTabId, libraryReady]);
  useEffect(() => () => store().setActiveWorkspaceId(null), []);

  // Another window follows a link into a workspace: a view that shows it listens itself;
  // any other is opened and given the jump to make once it is shown.
  useEffect(
    () =>
      windowBus().subscribe((message) => {
        const request = readBusNavigation(message);
        if (!request) return;
        const { workspaceId, target } = request;
        const s = store();
        const shown =
          s.activeTabId === workspaceId &&
          s.hydratedWorkspaceIds.includes(workspaceId) &&
          !controller.snapshot().activeShare;
        if (shown) return;
        setIncoming({ workspaceId, target });
        void controller.navigate({ kind: "workspace", workspaceId });
      }),
    [controller],
  );
  // A jump waits only while its workspace is the one being opened.
  const [incomingTab, setIncomingTab] = useState(activeTabId);
  if (incomingTab !== activeTabId) {
    setIncomingTab(activeTabId);
    if (incoming && incoming.workspaceId !== activeTabId) setIncoming(null);
  }
  const navigationTaken = useCallback(() => setIncoming(null), []);
  const navigation = useMemo(
    () => ({ incomingNavigation: incoming, onNavigationTaken: navigationTaken }),
    [incoming, navigationTaken],
  );

  // Upkeep: the on-demand cache and the trash purge.
  useEffect(() => {
    if (!libraryReady) return;
    const db = storeDatabase();
    const settings = store().workspaceSettings;
    const limit = (value: unknown, fallback: number) =>
      typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback;
    void (async () => {
      try {
        if (activeTabId) await touchWorkspaceOnDemandCache(db, activeTabId);
        await evictOnDemandCacheLru(db, {
          maxBytes: limit(settings.onDemandCacheMaxBytes, DEFAULT_ON_DEMAND_MAX_BYTES),
          ttlDays: limit(settings.onDemandCacheTtlDays, DEFAULT_ON_DEMAND_TTL_DAYS),
          activeWorkspaceId: activeTabId,
        });
      } catch (err) {
        notify(`无法维护按需缓存 · ${errorText(err)}`);
      }
    })();
    purgeExpiredFromLibrary().catch((err: unknown) =>
      notify(`回收站清理待重试 · ${errorText(err)}`),
    );
  }, [libraryReady, activeTabId]);

  // The search index follows the notes and transcriptions of the store.
  useEffect(() => startSearchIndexRefresh(libraryReady), [libraryReady]);

  // Ctrl/⌘+K anywhere, Ctrl/⌘+F outside text fields: the palette opens, or closes when it is open.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key !== "k" && key !== "f") return;
      if (event.isComposing || event.repeat) return;
      if (key === "f" && isEditable(event.target)) return;
      event.preventDefault();
      setOverlay((current) => (current === "command" ? null : (current ?? "command")));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Workspace keys: zoom and fit of the focused canvas.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (
        !store().activeTabId ||
        overlay ||
        join ||
        event.defaultPrevented ||
        event.altKey ||
        event.isComposing
      )
        return;
      if (isEditable(event.target)) return;
      if (document.querySelector('dialog[open], [aria-modal="true"]')) return;
      const mod = event.ctrlKey || event.metaKey;
      const target = interaction.getActiveTarget();
      const camera = interaction.getCanvasCamera(target);
      const zoomTo = (next: number) => {
        if (!camera) return;
        const clamped = Math.min(5, Math.max(0.1, next));
        interaction.zoomCanvas(target, clamped / camera.zoom);
      };
      if ((event.key === "+" && !mod) || (event.key === "=" && mod))
        zoomTo((camera?.zoom ?? 1) * 1.2);
      else if (event.key === "-" && !mod) zoomTo((camera?.zoom ?? 1) / 1.2);
      else if (event.key === "0" && !mod) interaction.fitCanvas(target);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [interaction, overlay, join]);

  const onDragOver = (event: DragEvent) => {
    if (!event.defaultPrevented && hasFiles(event)) event.preventDefault();
  };
  const onDrop = (event: DragEvent) => {
    if (event.defaultPrevented || !hasFiles(event)) return;
    event.preventDefault();
    handleWindowDrop(event.dataTransfer, event.shiftKey);
  };
  const onContextMenu = (event: React.MouseEvent) => {
    const keep = (event.target as Element).closest?.(
      "[data-spatial-link-badge], [data-dock-tab-id], [data-wheel-slot], [data-folder-context-trigger]",
    );
    if (!keep) event.preventDefault();
  };

  const openShared = useCallback(
    (workspace: SharedWorkspace) =>
      void (workspace.token
        ? controller.join({ kind: "share", token: workspace.token })
        : controller.join({ kind: "workspace", workspaceId: workspace.workspace_id })),
    [controller],
  );
  // A copy saved from a shared room lives on the server: the room is left, the copy pulled, then opened.
  const openSavedCopy = async (workspaceId: string) => {
    await controller.navigateLibrary(filter);
    await runSync(true);
    await controller.navigate({ kind: "workspace", workspaceId });
  };
  const onFilter = useCallback(
    (next: LibraryFilter) => void controller.navigateLibrary(next),
    [controller],
  );
  const openPalette = useCallback(() => setOverlay("command"), []);
  const closeOverlay = useCallback(() => setOverlay(null), []);
  const openWorkspaceId = active?.id;
  const paletteActions = useMemo<readonly PaletteCommand[]>(
    () => [
      {
        label: "新建工作区",
        keywords: "new board 白板 canvas",
        run: () =>
          void store()
            .createWorkspace()
            .catch(() => notify("无法新建工作区")),
      },
      {
        label: "打开 PDF / DOCX / Velto",
        keywords: "open import",
        run: () => void openImportPicker(),
      },
      {
        label: "书架",
        keywords: "library home",
        run: () => void controller.navigateLibrary(filter),
      },
      {
        label: "加入协作 / 打开链接",
        keywords: "join collab link share 协作 房间 打开链接 velto",
        run: () => setJoin({ text: "" }),
      },
      ...(openWorkspaceId
        ? [
            {
              label: "新建块文档",
              keywords: "new blockdoc notion",
              run: () =>
                void createAndOpenBlockDocument(openWorkspaceId).catch((e: unknown) =>
                  notify(e instanceof Error ? e.message : "无法创建块文档"),
                ),
            },
          ]
        : []),
      { label: "切换禅模式", keywords: "zen", run: () => store().toggleZenMode() },
    ],
    [controller, filter, openWorkspaceId],
  );
  const activePdfId = useVelStore((s) => s.activePdfDocId);
  const activePdf = documents.find((d) => d.id === activePdfId) ?? null;
  const stored = active?.workspace as { dockRoot?: unknown; layout?: unknown } | undefined;
  const plainBoard = active && active.kind === "board" && !stored?.dockRoot && !stored?.layout;

  return (
    <div
      className="vel-app"
      data-velto-ready="1"
      data-handedness={handedness}
      onDragOver={onDragOver}
      onDrop={onDrop}
      onContextMenu={onContextMenu}
      onAuxClick={(event) => event.button === 1 && event.preventDefault()}
    >
      {exitAdapter ? <ExitGuardDialog adapter={exitAdapter} /> : null}
      {plainBoard && libraryReady ? <BoardCoverRefresher boardId={active.id} /> : null}
      <div className="vel-workspace">
        {!libraryReady ? (
          <StartupOverlay blocked={blocked} />
        ) : route.activeShare ? (
          <Suspense fallback={<p role="status">正在载入协作房间…</p>}>
            <LazySharedWorkspaceView
              key={route.activeShare.id}
              token={route.activeShare.token}
              serverUrl={route.activeShare.serverUrl}
              embedded
              onBack={() => void controller.navigateLibrary(filter)}
              onOpenWorkspace={(workspaceId) => void openSavedCopy(workspaceId)}
            />
          </Suspense>
        ) : mobile.isMobileMode ? (
          <MobileReader
            key={active?.id ?? "library"}
            workspace={active}
            onOpenWorkspace={(workspaceId) =>
              void controller.navigate({ kind: "workspace", workspaceId })
            }
            onLibrary={() => void controller.navigateLibrary(filter)}
            onDesktop={mobile.dismiss}
            onAuthExpired={askSignIn}
          />
        ) : active && download.workspaceId === active.id && download.state !== "ready" ? (
          <WorkspaceLoadingOverlay
            failed={download.state === "failed"}
            onLibrary={() => void controller.navigateLibrary(filter)}
            onRetry={() => {
              if (!usableSettings()) askSignIn();
              else void ensureActiveWorkspaceDownloaded(active.id);
            }}
          />
        ) : active ? (
          <WorkspaceScreen
            key={active.id}
            workspace={active}
            mainCanvasTarget={mainCanvasTarget}
            navigation={navigation}
            onBack={() => void controller.navigateLibrary(filter)}
            onSettings={() => setOverlay("settings")}
            onCommand={openPalette}
            utility={<AccountCapsule workspaceId={active.id} />}
          />
        ) : (
          <LibraryScreen
            filter={filter}
            onFilter={onFilter}
            onImport={() => void openImportPicker()}
            onImportFolder={(files) => void importChosenFolder(files)}
            onDropFolders={dropFoldersOnLibrary}
            onAddResources={(id) => void pickFileForWorkspace(id)}
            onDropOnCard={dropOnWorkspaceCard}
            {...(pdfMode ? { onResetPdfMode: () => setPdfImportMode(null) } : {})}
            storage={libraryStorage}
            onRetrySync={() => void runSync(true)}
            onJoin={() => setJoin({ text: "" })}
            onOpenShared={openShared}
            onAbout={() => setOverlay("about")}
            onSettings={() => setOverlay("settings")}
            onCommand={openPalette}
            onInsertReference={(docId) => setReferences({ docId, kind: "insert" })}
            onShowReferences={(docId) => setReferences({ docId, kind: "list" })}
            notify={notify}
            utility={<AccountCapsule />}
          />
        )}
        {stylusHudOpen && !active ? <StylusHud /> : null}
        {persistenceError ? (
          <GlassSurface tier="control" className="vel-workspace-status" role="alert">
            {`无法保存工作区 · ${persistenceError}`}
            <GlassButton size="sm" onClick={() => store().dismissPersistenceError()}>
              关闭
            </GlassButton>
          </GlassSurface>
        ) : null}
      </div>
      <Pills />
      {route.issue ? (
        <GlassSurface tier="control" className="vel-issue-bar" role="alert">
          <span>{route.issue}</span>
          <GlassButton size="sm" onClick={controller.dismissIssue}>
            关闭
          </GlassButton>
        </GlassSurface>
      ) : null}
      {notice ? (
        <GlassSurface tier="control" className="vel-notice-toast" role="status">
          <span>{notice}</span>
          <button
            type="button"
            className="vel-pill-close"
            aria-label="关闭"
            onClick={() => useMainScreenNotices.setState({ notice: "" })}
          >
            <X size={13} aria-hidden="true" />
          </button>
        </GlassSurface>
      ) : null}
      {pendingPdfs.length ? (
        <PdfOpenModeDialog
          files={pendingPdfs}
          onChoose={(mode, remember) => answerPdfChoice({ mode, remember })}
          onClose={() => answerPdfChoice(null)}
        />
      ) : null}
      {join ? (
        <JoinLinkDialog
          initialText={join.text}
          onClose={() => setJoin(null)}
          onJoin={(link) => controller.join(link)}
        />
      ) : null}
      {overlay === "about" ? <AboutDialog onClose={() => setOverlay(null)} /> : null}
      {overlay === "settings" ? (
        <Suspense
          fallback={
            <GlassSurface tier="control" className="vel-workspace-status" role="status">
              正在加载设置…
            </GlassSurface>
          }
        >
          <LazySettingsModal
            onClose={() => setOverlay(null)}
            onAbout={() => setOverlay("about")}
            stylusHudOpen={stylusHudOpen}
            onToggleStylusHud={(open) => store().setStylusHudOpen(open)}
            credits={settingsCredits(adapter.platform === "desktop")}
            {...(updater ? { updater } : {})}
          />
        </Suspense>
      ) : null}
      {overlay === "command" ? (
        <CommandPalette
          onClose={closeOverlay}
          actions={paletteActions}
          onFilter={onFilter}
          onJump={(entry) => void jumpToSearchHit(entry, interaction, notify)}
          activePdf={activePdf as unknown as LibraryEntry | null}
          onInsertDocRef={(docId) =>
            insertDocRefFromPalette(docId, interaction, notify, (id) =>
              setReferences({ docId: id, kind: "insert" }),
            )
          }
        />
      ) : null}
      {references?.kind === "insert" ? (
        <InsertDocRefDialog docId={references.docId} onClose={() => setReferences(null)} />
      ) : null}
      {references?.kind === "list" ? (
        <DocReferencesDialog docId={references.docId} onClose={() => setReferences(null)} />
      ) : null}
    </div>
  );
}
