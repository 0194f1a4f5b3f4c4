// The pop-out service of this window, bound to the store, the bus and the
// window system the page runs in. Set once by the composition root.
import { findHostBridge } from "../../platform/hostBridge";
import { windowBus } from "../../platform/multiWindowBus";
import { applyPopoutJournal } from "../../store/popoutJournal";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import { isSameTabTarget, listAllGroups } from "../../workspace/model/dockTree";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { DockTab, WorkspaceDocument } from "../../workspace/model/types";
import { createPopouts, type MainGroups, type Popouts } from "../model/popoutCoordinator";
import { createPopoutList, type PopoutList } from "../model/popoutList";
import {
  browserPopoutWindows,
  desktopPopoutWindows,
  type PopoutWindows,
} from "../model/popoutWindows";

const store = () => useVelStore.getState();

const docs = (documents: readonly LibraryDocument[]) =>
  documents as unknown as readonly WorkspaceDocument[];

function resolved(workspaceId: string) {
  const { documents } = store();
  const root = documents.find((d) => d.id === workspaceId && d.kind === "board");
  return root ? resolveWorkspace(root as unknown as WorkspaceDocument, docs(documents)) : undefined;
}

export function mainGroupsOf(workspaceId: string): MainGroups | null {
  const config = resolved(workspaceId);
  if (!config) return null;
  const groups = listAllGroups(config.dockRoot).map((g, i) => ({ id: g.id, label: `组 ${i + 1}` }));
  return { groups, activeGroupId: config.activeGroupId ?? null };
}

function sessionStore(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

let windows: PopoutWindows | null = null;
/** The window system's pop-out operations for this page. */
export function popoutWindows(): PopoutWindows {
  if (!windows) {
    const bridge = findHostBridge();
    windows = bridge
      ? desktopPopoutWindows(bridge)
      : browserPopoutWindows({
          open: (url, name, features) => window.open(url, name, features),
          get opener() {
            return window.opener as Window | null;
          },
          close: () => window.close(),
          location: window.location,
          setInterval: (run, ms) => window.setInterval(run, ms),
          clearInterval: (id) => window.clearInterval(id),
          setTimeout: (run, ms) => window.setTimeout(run, ms),
        });
  }
  return windows;
}

let list: PopoutList | null = null;
/** The tabs of this (main) window that are popped out. */
export function popoutList(): PopoutList {
  list ??= createPopoutList(sessionStore());
  return list;
}

let service: Popouts | null = null;
type Refresh = (targets: ReadonlyMap<string, string>, workspaces: ReadonlySet<string>) => void;

/** Builds the main window's pop-out service; `refresh` re-reads what a replay wrote. */
export function mainPopouts(refresh?: () => Refresh | null): Popouts {
  service ??= createPopouts({
    bus: windowBus(),
    list: popoutList(),
    windows: popoutWindows(),
    store: {
      hasWorkspace: (id) => resolved(id) !== undefined,
      groupsOf: mainGroupsOf,
      async closeTab(workspaceId, tab: DockTab) {
        const config = resolved(workspaceId);
        if (!config) return;
        // The tab itself; a reloaded pop-out's tab may have been reopened under another id.
        const groups = listAllGroups(config.dockRoot);
        const find = (match: (t: DockTab) => boolean) => {
          for (const group of groups) {
            const held = group.tabs.find(match);
            if (held) return { group, held };
          }
          return undefined;
        };
        const found = find((t) => t.id === tab.id) ?? find((t) => isSameTabTarget(t, tab));
        if (found) await store().closeWorkspaceTab(workspaceId, found.group.id, found.held.id);
      },
      restoreTab: (workspaceId, tab, preferred, fallback) =>
        store().restoreTabToDock(workspaceId, tab, preferred, fallback),
      async replayCheckpoint(winId) {
        let storage: Storage | null;
        try {
          storage = window.localStorage;
        } catch {
          storage = null;
        }
        const enqueue = refresh?.() ?? null;
        await applyPopoutJournal(winId, {
          db: storeDatabase(),
          storage,
          bus: windowBus(),
          documents: store().documents,
          ...(enqueue ? { refresh: enqueue } : {}),
        });
        // The refresh loop re-reads only surfaces this window holds; one that was empty here
        // when the tab went out would miss the strokes drawn in the pop-out.
        const workspaceId = popoutList().byWindow(winId)?.workspaceId;
        if (workspaceId) await store().hydrateWorkspace(workspaceId, { force: true });
      },
      pinWorkspace: (id) => store().pinWorkspace(id),
      setOpenInterceptor: (check) => store().setOpenInterceptor(check),
      subscribeDocuments(listener) {
        return useVelStore.subscribe((s, prev) => {
          if (s.documents !== prev.documents) listener();
        });
      },
      reportError: (message) => store().reportPersistenceError(message),
    },
  });
  return service;
}

/** The running service, when this window is the main one (null in pop-outs and tests). */
export function runningPopouts(): Popouts | null {
  return service;
}
