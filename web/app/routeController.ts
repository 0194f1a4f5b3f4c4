// The one place that performs navigations of the main shell, one after
// another: it keeps the page address in step with the active workspace tab,
// keeps the open shared rooms, restores the last workspace at start and hands
// deep links from the host to the same chain.
import type { AppLink } from "../platform/appLinks";
import {
  isExplicitRoute,
  parseRoute,
  pushRoute,
  resolveStartupRoute,
  type AppRoute,
  type HistoryLike,
} from "../platform/routes";
import type { LibraryFilter } from "../library/model/libraryModel";
import { normalizeServerUrl, isSameHttpOrigin } from "../sync/model/http";
import { flushPersistence, useVelStore } from "../store/useVelStore";
import { useCollabStore } from "../collab/model/useCollabStore";
import { errorText } from "./errorText";

export interface SharedRoomTab {
  readonly id: string;
  readonly token: string;
  readonly serverUrl: string;
}

export interface RouteState {
  readonly filter: LibraryFilter;
  readonly tabs: readonly SharedRoomTab[];
  readonly activeShare: SharedRoomTab | null;
  readonly localTabs: readonly { readonly id: string; readonly title: string }[];
  readonly switching: boolean;
  readonly issue: string;
}

export interface NavigateOptions {
  readonly serverUrl?: string;
  readonly resourceId?: string;
  readonly libraryFilter?: LibraryFilter;
  readonly history?: boolean;
  readonly replace?: boolean;
}

export const OTHER_SERVER = "请先在云同步设置中连接此链接所在的服务器。";
export const NOT_DOWNLOADED = "工作区尚未下载，请连接云同步后重试此链接。";
export const NO_ACCESS = "工作区不存在或当前账号无权访问。";

export function filterOfRoute(route: AppRoute): LibraryFilter {
  if (route.kind !== "library") return { kind: "all" };
  const f = route.filter;
  return f.kind === "folder" ? { kind: "folder", value: f.folderId } : { kind: f.kind };
}

export function routeOfFilter(filter: LibraryFilter): AppRoute {
  if (filter.kind === "folder")
    return { kind: "library", filter: { kind: "folder", folderId: filter.value } };
  if (filter.kind === "tag") return { kind: "library", filter: { kind: "all" } };
  return { kind: "library", filter: { kind: filter.kind } };
}

const store = () => useVelStore.getState();
const isLive = (d: { trashedAt?: unknown }) => d.trashedAt == null;

export interface RouteControllerEnvironment {
  readonly window: HistoryLike & Pick<Window, "addEventListener" | "removeEventListener">;
  readonly origin: string;
  /** Leaves the open guest room; the collaboration bridge's, loaded on demand, by default. */
  readonly leaveGuestRoom?: () => Promise<void>;
}

const leaveGuestRoomOnDemand = () =>
  import("../store/collab/collabBridge").then((m) => m.leaveActiveGuestRoom());

export class RouteController {
  private state: RouteState = {
    filter: { kind: "all" },
    tabs: [],
    activeShare: null,
    localTabs: [],
    switching: false,
    issue: "",
  };
  private readonly listeners = new Set<() => void>();
  private chain: Promise<void> = Promise.resolve();
  private restoreDone = false;
  private restoreBegun = false;
  private navigatedSinceStart = false;
  private inNavigation = false;
  private disposed = false;
  private lastActiveTab: string | null = null;
  private readonly initialPath: string;
  private readonly env: RouteControllerEnvironment;
  private readonly stops: (() => void)[] = [];

  constructor(initialPath: string, env: RouteControllerEnvironment) {
    this.initialPath = initialPath;
    this.env = env;
    const initial = parseRoute(initialPath);
    if (initial.kind === "library") this.state = { ...this.state, filter: filterOfRoute(initial) };
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  readonly snapshot = () => this.state;

  private update(patch: Partial<RouteState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Starts tab tracking and history navigation; returns the stop function. */
  start(): () => void {
    this.disposed = false;
    const onPop = () =>
      void this.navigate(parseRoute(this.env.window.location.pathname), { history: false });
    this.env.window.addEventListener("popstate", onPop);
    this.stops.push(() => this.env.window.removeEventListener("popstate", onPop));
    this.stops.push(useVelStore.subscribe(() => this.trackTabs()));
    this.lastActiveTab = store().activeTabId;
    this.trackTabs();
    return () => this.dispose();
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.stops.splice(0)) stop();
  }

  readonly dismissIssue = () => this.update({ issue: "" });

  private trackTabs(): void {
    // A guest room's store holds the shared workspace, not this user's tabs.
    if (this.state.activeShare || useCollabStore.getState().mode === "guest") return;
    const s = store();
    const localTabs = s.openTabIds.flatMap((id) => {
      const doc = s.documents.find((d) => d.id === id);
      return doc ? [{ id, title: doc.title }] : [];
    });
    const same =
      localTabs.length === this.state.localTabs.length &&
      localTabs.every(
        (t, i) =>
          t.id === this.state.localTabs[i]!.id && t.title === this.state.localTabs[i]!.title,
      );
    if (!same) this.update({ localTabs });
    const active = s.activeTabId;
    if (active === this.lastActiveTab) return;
    this.lastActiveTab = active;
    if (!this.restoreDone || this.inNavigation) return;
    pushRoute(
      active ? { kind: "workspace", workspaceId: active } : routeOfFilter(this.state.filter),
      false,
      this.env.window,
    );
  }

  navigate(route: AppRoute, options: NavigateOptions = {}): Promise<void> {
    this.navigatedSinceStart = true;
    const run = this.chain.then(() => this.perform(route, options));
    this.chain = run.catch(() => {});
    return run;
  }

  readonly navigateLibrary = (filter: LibraryFilter) =>
    this.navigate(routeOfFilter(filter), { libraryFilter: filter });

  readonly join = (link: AppLink) =>
    link.kind === "share"
      ? this.navigate(
          { kind: "share", token: link.token },
          link.serverUrl ? { serverUrl: link.serverUrl } : {},
        )
      : this.navigate(
          { kind: "workspace", workspaceId: link.workspaceId },
          {
            ...(link.serverUrl ? { serverUrl: link.serverUrl } : {}),
            ...(link.resourceId ? { resourceId: link.resourceId } : {}),
          },
        );

  async closeShare(id: string): Promise<void> {
    if (this.state.activeShare?.id === id) {
      await this.navigate({ kind: "library", filter: { kind: "all" } });
    }
    this.update({ tabs: this.state.tabs.filter((t) => t.id !== id) });
  }

  /** The configured server's origin, or the page's. */
  private baseServer(): string {
    return store().workspaceSettings.serverUrl.trim() || this.env.origin;
  }

  /** Whether a link's server is another one than the configured server. */
  isOtherServer(serverUrl: string | undefined): boolean {
    return serverUrl !== undefined && !isSameHttpOrigin(serverUrl, this.baseServer());
  }

  private async perform(route: AppRoute, options: NavigateOptions): Promise<void> {
    this.inNavigation = true;
    try {
      const server = options.serverUrl ? normalizeServerUrl(options.serverUrl) : undefined;
      const shown = this.state.activeShare;
      if (route.kind === "share" && shown && shown.token === route.token) {
        if (!server || isSameHttpOrigin(server, shown.serverUrl)) return;
      }
      if (shown) {
        this.update({ switching: true, activeShare: null });
        // The user's own library and tabs are back only once the room is left.
        await (this.env.leaveGuestRoom ?? leaveGuestRoomOnDemand)();
      }
      if (route.kind === "share") {
        const base = this.baseServer();
        let roomServer = server ?? normalizeServerUrl(base || "/");
        if (!isSameHttpOrigin(roomServer, base)) roomServer = new URL(roomServer).origin;
        if (store().hydrated) {
          await flushPersistence();
          await store().waitForWorkspaceWrites();
        }
        const id = `${roomServer}/s/${encodeURIComponent(route.token)}`;
        const tab = { id, token: route.token, serverUrl: roomServer };
        const tabs = this.state.tabs.some((t) => t.id === id)
          ? this.state.tabs
          : [...this.state.tabs, tab];
        this.update({ tabs, activeShare: tab });
      } else if (route.kind === "workspace") {
        if (server && !isSameHttpOrigin(server, this.baseServer())) throw new Error(OTHER_SERVER);
        const find = () => store().documents.find((d) => d.id === route.workspaceId && isLive(d));
        let doc = find();
        if (!doc) {
          const settings = store().workspaceSettings;
          if (!settings.syncEnabled || !settings.serverUrl.trim()) throw new Error(NOT_DOWNLOADED);
          await store().reloadLibrary(true);
          doc = find();
        }
        if (!doc) throw new Error(NO_ACCESS);
        const workspaceId = (doc.parentWorkspaceId as string | undefined) || doc.id;
        if (store().activeTabId !== workspaceId) store().openTab(workspaceId);
        if (options.resourceId) {
          await store().hydrateWorkspace(workspaceId);
          await store().openResource(workspaceId, options.resourceId);
        }
      } else {
        const filter = options.libraryFilter ?? filterOfRoute(route);
        this.update({ filter });
        if (store().activeTabId) store().goToLibrary();
      }
      this.lastActiveTab = store().activeTabId;
      if (options.history !== false) pushRoute(route, options.replace ?? false, this.env.window);
      this.update({ issue: "" });
    } catch (err) {
      this.update({ issue: errorText(err) });
    } finally {
      this.inNavigation = false;
      if (this.state.switching) this.update({ switching: false });
    }
  }

  /** Start-up restore: once, the first time the library is ready. */
  async restoreAtStart(): Promise<void> {
    if (this.restoreBegun) return;
    this.restoreBegun = true;
    const last = store().activeTabId;
    const initial = parseRoute(this.initialPath);
    if (isExplicitRoute(this.initialPath)) {
      this.restoreDone = true;
      await this.navigate(initial, { history: false });
      return;
    }
    // A navigation before the restore (a deep link at start) wins; the address follows tabs all the same.
    if (
      this.disposed ||
      this.navigatedSinceStart ||
      this.env.window.location.pathname !== this.initialPath
    ) {
      this.restoreDone = true;
      return;
    }
    const s = store();
    const valid = s.documents
      .filter((d) => isLive(d) && !d.parentWorkspaceId && d.kind === "board")
      .map((d) => d.id);
    const start = resolveStartupRoute(
      this.initialPath,
      typeof s.workspaceSettings.startupBehavior === "string"
        ? s.workspaceSettings.startupBehavior
        : undefined,
      last,
      valid,
    );
    const { shouldReplaceUrl, ...route } = start;
    await this.navigate(route as AppRoute, {
      history: shouldReplaceUrl,
      replace: shouldReplaceUrl,
    });
    this.restoreDone = true;
    this.lastActiveTab = store().activeTabId;
  }
}
