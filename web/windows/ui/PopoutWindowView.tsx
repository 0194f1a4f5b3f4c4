// The root view of a pop-out window: one tab of a workspace with the full
// workspace view, its own header and the pen box. It hands the tab back to
// the main window when it merges, closes or goes away.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useActiveTarget } from "../../canvas/ui/CanvasInteractionProvider";
import { documentIdOfTarget, parseTargetId, targetKind } from "../../core/targetId";
import { windowBus } from "../../platform/multiWindowBus";
import { PenToolbar } from "../../pen-tools/ui/PenToolbar";
import { storeService } from "../../store/services";
import {
  checkpointPopoutVel,
  configurePopoutVelCheckpoint,
  flushPersistence,
  useVelStore,
} from "../../store/useVelStore";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import { resourceForTab } from "../../workspace/model/dockConfig";
import { findDockTab, listAllGroups } from "../../workspace/model/dockTree";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { tabTarget } from "../../workspace/model/tabTargets";
import type { DockTab, WorkspaceDocument } from "../../workspace/model/types";
import { ResourceIcon } from "../../workspace/ui/icons";
import { CompanionPinHeader } from "../../pdf/ui/CompanionNotesPanel";
import { findDocument } from "../../workspace/model/documents";
import { companionPin } from "../../workspace/model/paneChrome";
import { stripDocumentExtension } from "../../workspace/model/resources";
import { useLivePages } from "../../workspace/ui/useLivePages";
import { WorkspaceView } from "../../workspace/ui/WorkspaceView";
import { moveSharedPage } from "../../workspace/ui/useReaderReports";
import type { PopoutAddress } from "../model/popoutAddress";
import { popoutAddress } from "../model/popoutAddress";
import type { MainGroups } from "../model/popoutCoordinator";
import { popoutFocusTarget, popoutShownTab } from "../model/popoutTab";
import { popoutDocumentTitle, popoutTitleOf } from "../model/popoutTitle";
import { popoutWindows } from "./popoutServices";
import "./popout.css";

export interface PopoutWindowViewProps {
  readonly params: PopoutAddress;
  /** The window's own services (refresh loop, input routing); answers their stop. */
  readonly startWindowServices?: () => () => void;
}

type CloseMode = "merge" | "close";

const store = () => useVelStore.getState();
const subscribeBus = (listener: (message: unknown) => void) => windowBus().subscribe(listener);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const SYNC_FAILED = "无法同步当前工作区，仍可使用本地内容";

function wasReloaded(): boolean {
  const entry = performance.getEntriesByType?.("navigation")[0] as
    PerformanceNavigationTiming | undefined;
  return entry?.type === "reload";
}

export function PopoutWindowView({ params, startWindowServices }: PopoutWindowViewProps) {
  const { workspaceId, winId } = params;
  const libraryReady = useVelStore((s) => s.libraryReady);
  const documents = useVelStore((s) => s.documents);
  const persistenceError = useVelStore((s) => s.persistenceError);
  const hydrated = useVelStore((s) => s.hydratedWorkspaceIds.includes(workspaceId));
  const workspace = documents.find((d) => d.id === workspaceId && d.kind === "board") as
    LibraryDocument | undefined;
  const config = useMemo(
    () =>
      workspace
        ? resolveWorkspace(
            workspace as unknown as WorkspaceDocument,
            documents as unknown as readonly WorkspaceDocument[],
          )
        : undefined,
    [workspace, documents],
  );
  const [pinned, setPinned] = useState<DockTab | undefined>(undefined);
  const given: DockTab | undefined =
    pinned ?? params.tab ?? (config ? findDockTab(config.dockRoot, params.tabId)?.tab : undefined);
  const tab = useMemo(
    () => (given && config ? popoutShownTab(given, config, workspaceId) : given),
    [given, config, workspaceId],
  );
  const sourceGroupId =
    params.sourceGroupId ??
    (config
      ? listAllGroups(config.dockRoot).find((g) => g.tabs.some((t) => t.id === params.tabId))?.id
      : undefined) ??
    "";
  const [groups, setGroups] = useState<MainGroups | null>(null);
  const [closing, setClosing] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  // The sync download, once the library is known; the tab shows after it.
  const [downloading, setDownloading] = useState(true);
  const download = useRef<Promise<void> | null>(null);
  const announced = useRef(false);
  const busy = useRef<Promise<void> | null>(null);
  const current = useRef({ tab, sourceGroupId });
  useLayoutEffect(() => {
    current.current = { tab, sourceGroupId };
  }, [tab, sourceGroupId]);

  // Start-up: the window's services, the stroke checkpoint under this window's name, the library.
  useEffect(() => {
    configurePopoutVelCheckpoint(winId);
    const stop = startWindowServices?.();
    store()
      .initLibrary()
      .catch((err: unknown) => store().reportPersistenceError(errorText(err)));
    return () => stop?.();
  }, [winId, startWindowServices]);

  useEffect(() => {
    if (!libraryReady) return;
    const release = store().pinWorkspace(workspaceId);
    store()
      .hydrateWorkspace(workspaceId)
      .catch((err: unknown) => store().reportPersistenceError(errorText(err)));
    return release;
  }, [libraryReady, workspaceId]);

  useEffect(() => {
    if (!libraryReady || download.current) return;
    const focusTargetId = popoutFocusTarget(tab, config, documents as never, workspaceId);
    download.current = storeService("ensureWorkspaceDownloaded")(workspaceId, { focusTargetId })
      .catch(() => setStatus(SYNC_FAILED))
      .finally(() => setDownloading(false));
  }, [libraryReady, tab, config, documents, workspaceId]);

  const announce = useCallback(
    (mode: CloseMode, targetGroupId: string | null) => {
      const { tab: shown, sourceGroupId: from } = current.current;
      if (!shown) return;
      announced.current = true;
      windowBus().publish(
        mode === "merge"
          ? {
              type: "tab-merge-back",
              workspaceId,
              winId,
              tab: shown,
              sourceGroupId: from,
              targetGroupId,
            }
          : { type: "popout-closed", workspaceId, winId, tab: shown, sourceGroupId: from },
      );
    },
    [workspaceId, winId],
  );

  const close = useCallback(
    (mode: CloseMode, targetGroupId: string | null = null) => {
      if (busy.current) return busy.current;
      setClosing(true);
      const run = (async () => {
        try {
          if (!announced.current) {
            await flushPersistence();
            announce(mode, targetGroupId);
          }
          if (mode === "merge") popoutWindows().focusMain();
          await popoutWindows().closeCurrent();
        } catch {
          setStatus("无法保存并关闭独立窗口，请重试");
        } finally {
          busy.current = null;
          setClosing(false);
        }
      })();
      busy.current = run;
      return run;
    },
    [announce],
  );

  // Going away without a word: the strokes go to the checkpoint, the tab back to the main window.
  useEffect(() => {
    const onLeave = () => {
      if (announced.current) return;
      announced.current = true;
      checkpointPopoutVel();
      void flushPersistence().catch(() => undefined);
      const { tab: shown, sourceGroupId: from } = current.current;
      if (shown)
        windowBus().publish({
          type: "popout-closed",
          workspaceId,
          winId,
          tab: shown,
          sourceGroupId: from,
        });
    };
    const onHidden = () => {
      if (document.visibilityState === "hidden") void flushPersistence().catch(() => undefined);
    };
    window.addEventListener("beforeunload", onLeave);
    window.addEventListener("pagehide", onLeave);
    document.addEventListener("visibilitychange", onHidden);
    const stopClose = popoutWindows().onCloseRequested(() => void close("close"));
    return () => {
      window.removeEventListener("beforeunload", onLeave);
      window.removeEventListener("pagehide", onLeave);
      document.removeEventListener("visibilitychange", onHidden);
      stopClose();
    };
  }, [workspaceId, winId, close]);

  // The main window's groups, its recall and pin changes.
  useEffect(() => {
    const stop = windowBus().subscribe((message) => {
      if (message.workspaceId !== workspaceId) return;
      const m = message as typeof message & Record<string, unknown>;
      if (message.type === "main-groups-snapshot") {
        if (m.targetWinId !== undefined && m.targetWinId !== winId) return;
        setGroups({
          groups: m.groups as MainGroups["groups"],
          activeGroupId: m.activeGroupId as string | null,
        });
      } else if (message.type === "pdf-page-sync" && m.targetWinId === winId) {
        // The main window's readers: where they are when this window opens.
        moveSharedPage(m.docId as string, m.pageNumber as number);
      } else if (message.type === "recall-popout" && m.winId === winId) {
        void close("merge", (m.targetGroupId as string | undefined) ?? null);
      } else if (message.type === "companion-pin-sync") {
        const shown = current.current.tab;
        if (!shown || shown.kind !== "companion-notes" || shown.id !== m.tabId) return;
        const { pinnedPage: _old, pinnedPageNumber: _number, ...rest } = shown;
        void _old;
        void _number;
        const page = m.pinnedPage as number | null;
        setPinned({
          ...rest,
          scope: "page",
          followMode: m.followMode === "pinned" ? "pinned" : "follow",
          ...(page !== null ? { pinnedPage: page } : {}),
        });
      }
    });
    windowBus().publish({ type: "request-main-groups", workspaceId, winId });
    return stop;
  }, [workspaceId, winId, close]);

  useEffect(() => {
    if (!libraryReady) return;
    windowBus().publish({ type: "request-main-groups", workspaceId, winId });
    const { tab: shown, sourceGroupId: from } = current.current;
    if (shown && params.sourceGroupId && wasReloaded())
      windowBus().publish({
        type: "tab-popped-out",
        workspaceId,
        winId,
        tab: shown,
        sourceGroupId: from,
      });
  }, [libraryReady, workspaceId, winId, params.sourceGroupId]);

  const resource = tab && config ? resourceForTab(tab, config) : undefined;
  const title = tab ? popoutTitleOf(tab, resource?.label) : "";
  useEffect(() => {
    if (title) document.title = popoutDocumentTitle(title);
  }, [title]);

  // The address keeps the tab as it is now, so a reload shows the same pin.
  useEffect(() => {
    if (!pinned) return;
    const page = window.location.pathname;
    window.history.replaceState(
      null,
      "",
      popoutAddress(page, { ...params, tab: pinned, ...(sourceGroupId ? { sourceGroupId } : {}) }),
    );
  }, [pinned, params, sourceGroupId]);

  const activeTarget = useActiveTarget();
  const penTarget = useMemo(() => {
    const parsed = parseTargetId(activeTarget);
    if (parsed && targetKind(parsed) !== "doc" && config) {
      const owner = documentIdOfTarget(parsed);
      if (owner === workspaceId || config.resources.some((r) => r.docId === owner)) return parsed;
    }
    const own = tab && config ? tabTarget(tab, config, documents as never) : null;
    return own ? (parseTargetId(own) ?? undefined) : undefined;
  }, [activeTarget, config, tab, documents, workspaceId]);
  const clipAvailable = config?.resources.some((r) => r.kind === "pdf") ?? false;

  // Page notes: their pin shown in the header, and toggled there for every window.
  const livePages = useLivePages();
  const notesDoc =
    tab?.kind === "companion-notes"
      ? findDocument(documents as unknown as readonly WorkspaceDocument[], tab.docId)
      : undefined;
  const pinHeader =
    tab?.kind === "companion-notes"
      ? (() => {
          const pin = companionPin(tab, notesDoc, livePages.get(tab.docId ?? ""));
          return (
            <CompanionPinHeader
              documentTitle={stripDocumentExtension(notesDoc?.title ?? "")}
              pageNumber={pin.pageNumber}
              followMode={pin.pinned ? "pinned" : "follow"}
              onTogglePin={() => {
                const { pinnedPage: _page, pinnedPageNumber: _number, ...rest } = tab;
                void _page;
                void _number;
                const next: DockTab =
                  pin.toggleTo === null
                    ? { ...rest, scope: "page", followMode: "follow" }
                    : {
                        ...rest,
                        scope: "page",
                        followMode: "pinned",
                        pinnedPage: pin.toggleTo,
                        pinnedPageNumber: pin.pageNumber,
                      };
                setPinned(next);
                windowBus().publish({
                  type: "companion-pin-sync",
                  workspaceId,
                  tabId: tab.id,
                  followMode: next.followMode ?? "follow",
                  pinnedPage: pin.toggleTo,
                });
              }}
            />
          );
        })()
      : null;

  const popout = useMemo(
    () =>
      tab
        ? {
            winId,
            tab,
            renderHeader: (_page: number | undefined, toolbar: ReactNode) => (
              <PopoutHeader
                workspaceTitle={
                  tab.kind === "canvas" && resource?.docId && resource.docId !== workspaceId
                    ? undefined
                    : (workspace?.title ?? params.workspaceTitle)
                }
                tab={tab}
                title={title}
                toolbar={toolbar}
                pin={pinHeader}
                closing={closing}
                groups={groups}
                onMerge={(target) => void close("merge", target)}
                onAskGroups={() =>
                  windowBus().publish({ type: "request-main-groups", workspaceId, winId })
                }
              />
            ),
          }
        : undefined,
    [
      tab,
      winId,
      resource,
      workspace,
      params,
      title,
      closing,
      groups,
      close,
      workspaceId,
      pinHeader,
    ],
  );

  const line = status ?? (persistenceError ? `无法保存工作区 · ${persistenceError}` : null);
  if (downloading || !workspace || !tab || !config || !hydrated || !popout) {
    return (
      <div className="vel-popout-window is-empty">
        {libraryReady && !downloading && (!workspace || (!tab && hydrated)) ? (
          <div className="vel-popout-missing" role="alert">
            <p>找不到此标签或工作区</p>
            <button type="button" onClick={() => void popoutWindows().closeCurrent()}>
              关闭独立窗口
            </button>
          </div>
        ) : (
          <p role="status">正在加载独立窗口…</p>
        )}
        {line ? <p role="status">{line}</p> : null}
      </div>
    );
  }
  return (
    <div className="vel-popout-window" data-popout-window={winId}>
      <WorkspaceView workspaceId={workspaceId} popout={popout} subscribeBus={subscribeBus} />
      {penTarget ? (
        <PenToolbar
          historyTarget={{ targetId: penTarget, workspaceId }}
          clipAvailable={clipAvailable}
        />
      ) : null}
      {line ? (
        <p className="vel-popout-status" role="status">
          {line}
        </p>
      ) : null}
    </div>
  );
}

function PopoutHeader(props: {
  workspaceTitle: string | undefined;
  tab: DockTab;
  title: string;
  toolbar: ReactNode;
  pin: ReactNode;
  closing: boolean;
  groups: MainGroups | null;
  onMerge: (targetGroupId: string | null) => void;
  onAskGroups: () => void;
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const choices = props.groups?.groups ?? [];
  return (
    <header className="vel-popout-header" role="toolbar" aria-label="独立窗口">
      <span className="vel-popout-brand">Velto</span>
      {props.workspaceTitle ? (
        <span className="vel-popout-workspace">{props.workspaceTitle}</span>
      ) : null}
      <span className="vel-popout-tab">
        <ResourceIcon kind={props.tab.kind} />
        <span>{props.title}</span>
      </span>
      {props.pin}
      <span className="vel-popout-tools">{props.toolbar}</span>
      <button type="button" disabled={props.closing} onClick={() => props.onMerge(null)}>
        合并回主窗口
      </button>
      {choices.length > 1 ? (
        <div
          className="vel-popout-merge"
          ref={menuRef}
          onBlur={(event) => {
            if (!menuRef.current?.contains(event.relatedTarget as Node | null)) setMenuOpen(false);
          }}
          onKeyDown={(event) => {
            if (event.key === "Escape") setMenuOpen(false);
          }}
        >
          <button
            type="button"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            disabled={props.closing}
            onClick={() => {
              if (!menuOpen) props.onAskGroups();
              setMenuOpen(!menuOpen);
            }}
          >
            选择合并位置
          </button>
          {menuOpen ? (
            <div role="menu" aria-label="选择合并位置">
              {choices.map((g) => (
                <button
                  key={g.id}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenuOpen(false);
                    props.onMerge(g.id);
                  }}
                >
                  {`合并到${g.label}`}
                </button>
              ))}
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  props.onMerge(null);
                }}
              >
                归还原位置
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
    </header>
  );
}
