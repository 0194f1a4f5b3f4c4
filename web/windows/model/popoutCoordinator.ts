// The main window's side of pop-outs: opening them, taking their tabs back
// when they merge, close or vanish, and answering their questions.
import type { BusMessage } from "../../platform/busMessages";
import type { MultiWindowBus } from "../../platform/multiWindowBus";
import type { LinkAnchor } from "../../workspace/model/spatialLinks";
import type { LivePages } from "../../workspace/model/tabTargets";
import type { DockTab, WorkspaceConfig, WorkspaceDocument } from "../../workspace/model/types";
import { popoutShowsAnchor } from "./popoutAnchors";
import { newPopoutWindowId, popoutWindowLabel } from "./popoutAddress";
import type { PopoutEntry, PopoutList } from "./popoutList";
import type { PopoutWindows } from "./popoutWindows";

/** A window that went without a word gets this long for its own message to arrive first. */
export const GONE_GRACE_MS = 400;

export interface MainGroups {
  readonly groups: readonly { readonly id: string; readonly label: string }[];
  readonly activeGroupId: string | null;
}

/** What the coordinator needs of the main window's store. */
export interface PopoutStorePort {
  hasWorkspace(workspaceId: string): boolean;
  groupsOf(workspaceId: string): MainGroups | null;
  /** Closes the tab in the main dock when it is there. */
  closeTab(workspaceId: string, tab: DockTab): Promise<void>;
  restoreTab(
    workspaceId: string,
    tab: DockTab,
    preferredGroupId: string | undefined,
    fallbackGroupId: string,
  ): Promise<void>;
  /** Writes the strokes the window left behind into the database and announces them. */
  replayCheckpoint(winId: string): Promise<void>;
  pinWorkspace(workspaceId: string): () => void;
  setOpenInterceptor(check: ((workspaceId: string, tab: DockTab) => boolean) | null): void;
  subscribeDocuments(listener: () => void): () => void;
  reportError(message: string): void;
}

export interface PopoutDeps {
  readonly bus: Pick<MultiWindowBus, "publish" | "subscribe">;
  readonly list: PopoutList;
  readonly windows: PopoutWindows;
  readonly store: PopoutStorePort;
  readonly setTimeout?: (run: () => void, ms: number) => unknown;
}

export interface Popouts {
  openPopout(
    workspaceId: string,
    workspaceTitle: string,
    sourceGroupId: string,
    tab: DockTab,
    title?: string,
  ): Promise<boolean>;
  recallPopout(entry: Pick<PopoutEntry, "workspaceId" | "winId">, targetGroupId?: string): void;
  focusPopout(winId: string): Promise<boolean>;
  /** A link into a tab that is out goes to its window (true); false when no pop-out shows it. */
  forwardNavigationToPopout(
    workspaceId: string,
    anchor: LinkAnchor,
    config: WorkspaceConfig,
    documents: readonly WorkspaceDocument[],
    livePages?: LivePages,
  ): boolean;
  /** Starts the coordinator; answers its stop. */
  start(): () => void;
}

const errorText = (err: unknown) =>
  err instanceof Error ? err.message : typeof err === "string" ? err : String(err);

const sameGroups = (a: MainGroups | undefined, b: MainGroups) =>
  a !== undefined &&
  a.activeGroupId === b.activeGroupId &&
  a.groups.length === b.groups.length &&
  a.groups.every((g, i) => g.id === b.groups[i]!.id);

export function createPopouts(deps: PopoutDeps): Popouts {
  const { bus, list, windows, store } = deps;
  const later = deps.setTimeout ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const pending = new Map<string, Promise<boolean>>();
  const merging = new Map<string, Promise<void>>();

  const openPopout: Popouts["openPopout"] = async (
    workspaceId,
    workspaceTitle,
    sourceGroupId,
    tab,
    title,
  ) => {
    const existing = list.find(workspaceId, tab);
    if (existing) {
      const open = pending.get(existing.winId);
      if (open) return open;
      if (!merging.has(existing.winId) && (await windows.focus(existing.winId))) return true;
      // Its window is gone (or going): the tab comes back first, then goes out anew.
      takeBack(existing.winId, existing.tab, existing.sourceGroupId, undefined);
      await merging.get(existing.winId);
      if (list.byWindow(existing.winId)) return false;
      return openPopout(workspaceId, workspaceTitle, sourceGroupId, tab, title);
    }
    const winId = newPopoutWindowId(tab.id);
    const entry: PopoutEntry = { workspaceId, tab, sourceGroupId, winId };
    list.add(entry);
    const open = (async () => {
      let opened: boolean;
      try {
        opened = await windows.open(
          {
            workspaceId,
            tabId: tab.id,
            winId,
            tab,
            sourceGroupId,
            ...(workspaceTitle ? { workspaceTitle } : {}),
          },
          title || tab.title || workspaceTitle,
        );
      } catch (err) {
        list.remove(winId);
        bus.publish({ type: "recall-popout", workspaceId, winId });
        throw err;
      }
      if (!opened) {
        list.remove(winId);
        return false;
      }
      await store.closeTab(workspaceId, tab);
      bus.publish({ type: "tab-popped-out", workspaceId, tab, sourceGroupId, winId });
      return true;
    })();
    pending.set(winId, open);
    try {
      return await open;
    } finally {
      pending.delete(winId);
    }
  };

  const takeBack = (
    winId: string,
    tab: DockTab,
    sourceGroupId: string | undefined,
    targetGroupId: string | undefined,
  ) => {
    const entry = list.byWindow(winId);
    if (!entry || merging.has(winId)) return;
    const run = (async () => {
      try {
        await pending.get(winId)?.catch(() => false);
        await store.replayCheckpoint(winId);
        await store.restoreTab(
          entry.workspaceId,
          tab,
          targetGroupId,
          sourceGroupId || entry.sourceGroupId,
        );
        windows.forget(winId);
        list.remove(winId);
      } catch (err) {
        store.reportError(errorText(err));
      } finally {
        merging.delete(winId);
      }
    })();
    merging.set(winId, run);
  };

  const onMessage = (message: BusMessage) => {
    const m = message as BusMessage & Record<string, unknown>;
    switch (message.type) {
      case "request-main-groups": {
        const groups = store.groupsOf(message.workspaceId);
        if (!groups) return;
        bus.publish({
          type: "main-groups-snapshot",
          workspaceId: message.workspaceId,
          targetWinId: m.winId as string,
          groups: groups.groups,
          activeGroupId: groups.activeGroupId,
        });
        return;
      }
      case "companion-pin-sync": {
        const holder = list
          .ofWorkspace(message.workspaceId)
          .find((e) => e.tab.id === m.tabId && e.tab.kind === "companion-notes");
        if (!holder) return;
        list.update(holder.winId, (e) => {
          const { pinnedPage: _drop, ...rest } = e.tab;
          void _drop;
          const pinnedPage = m.pinnedPage as number | null;
          return {
            ...e,
            tab: {
              ...rest,
              scope: "page",
              followMode: m.followMode === "pinned" ? "pinned" : "follow",
              ...(pinnedPage !== null ? { pinnedPage } : {}),
            },
          };
        });
        return;
      }
      case "tab-merge-back":
        takeBack(
          m.winId as string,
          m.tab as DockTab,
          m.sourceGroupId as string,
          (m.targetGroupId as string | null) ?? undefined,
        );
        return;
      case "popout-closed":
        takeBack(m.winId as string, m.tab as DockTab, m.sourceGroupId as string, undefined);
        return;
      case "tab-popped-out": {
        const winId = m.winId as string;
        const sourceGroupId = m.sourceGroupId as string;
        const tab = m.tab as DockTab;
        if (!sourceGroupId) return;
        const held = merging.get(winId);
        if (list.byWindow(winId) && !held) return;
        void (async () => {
          await held;
          await store.closeTab(message.workspaceId, tab).catch(() => undefined);
          if (!list.byWindow(winId))
            list.add({ workspaceId: message.workspaceId, tab, sourceGroupId, winId });
        })();
        return;
      }
      default:
        return;
    }
  };

  // A window that ended without a word: its entry's tab goes back as if it had said so.
  const onGone = (label: string) => {
    later(() => {
      const entry = list.read().find((e) => popoutWindowLabel(e.winId) === label);
      if (entry) takeBack(entry.winId, entry.tab, entry.sourceGroupId, undefined);
    }, GONE_GRACE_MS);
  };

  const start = () => {
    const pins = new Map<string, () => void>();
    const snapshots = new Map<string, MainGroups>();
    const refreshPins = () => {
      const wanted = new Set(list.read().map((e) => e.workspaceId));
      for (const [ws, release] of pins) {
        if (wanted.has(ws)) continue;
        release();
        pins.delete(ws);
        snapshots.delete(ws);
      }
      for (const ws of wanted) {
        if (pins.has(ws)) continue;
        pins.set(ws, store.pinWorkspace(ws));
        const groups = store.groupsOf(ws);
        if (groups) snapshots.set(ws, groups);
      }
    };
    refreshPins();
    const stopList = list.subscribe(refreshPins);
    store.setOpenInterceptor((workspaceId, tab) => {
      const entry = list.find(workspaceId, tab);
      if (!entry) return false;
      const open = pending.get(entry.winId);
      if (open) void open.catch(() => false);
      else void windows.focus(entry.winId);
      return true;
    });
    const stopBus = bus.subscribe(onMessage);
    const stopGone = windows.onWindowGone(onGone);
    const stopDocs = store.subscribeDocuments(() => {
      for (const ws of pins.keys()) {
        const groups = store.groupsOf(ws);
        if (!groups || sameGroups(snapshots.get(ws), groups)) continue;
        snapshots.set(ws, groups);
        bus.publish({ type: "main-groups-snapshot", workspaceId: ws, ...groups });
      }
    });
    return () => {
      store.setOpenInterceptor(null);
      stopList();
      stopBus();
      stopGone();
      stopDocs();
      for (const release of pins.values()) release();
      pins.clear();
    };
  };

  return {
    openPopout,
    recallPopout({ workspaceId, winId }, targetGroupId) {
      bus.publish({
        type: "recall-popout",
        workspaceId,
        winId,
        ...(targetGroupId ? { targetGroupId } : {}),
      });
    },
    focusPopout: (winId) => windows.focus(winId),
    forwardNavigationToPopout(workspaceId, anchor, config, documents, livePages) {
      const entry = list
        .ofWorkspace(workspaceId)
        .find((e) => popoutShowsAnchor(e.tab, anchor, config, documents, livePages));
      if (!entry) return false;
      bus.publish({
        type: "spatial-link-navigate",
        workspaceId,
        target: anchor,
        targetWinId: entry.winId,
      });
      void windows.focus(entry.winId);
      return true;
    },
    start,
  };
}
