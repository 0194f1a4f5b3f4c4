// The page's address forms: the library with a filter, one workspace, or a
// shared room. The query string is never part of a route.

export type RouteFilter =
  | { readonly kind: "all" }
  | { readonly kind: "folder"; readonly folderId: string }
  | { readonly kind: "trash" | "starred" | "recent" | "shared" };

export type AppRoute =
  | { readonly kind: "workspace"; readonly workspaceId: string }
  | { readonly kind: "share"; readonly token: string }
  | { readonly kind: "library"; readonly filter: RouteFilter };

const NAMED_FILTERS = ["trash", "starred", "recent", "shared"] as const;
const SEGMENT_ROUTE = /^\/(folder|w|s)\/([^/]+)$/;

function decodeSegment(segment: string): string | null {
  try {
    const decoded = decodeURIComponent(segment);
    return decoded === "" ? null : decoded;
  } catch {
    return null;
  }
}

export function parseRoute(path: string): AppRoute {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) || "/" : path;
  const match = SEGMENT_ROUTE.exec(trimmed);
  const value = match ? decodeSegment(match[2]!) : null;
  if (match && value !== null) {
    if (match[1] === "w") return { kind: "workspace", workspaceId: value };
    if (match[1] === "s") return { kind: "share", token: value };
    return { kind: "library", filter: { kind: "folder", folderId: value } };
  }
  const name = trimmed.slice(1);
  const named = NAMED_FILTERS.find((kind) => kind === name);
  return { kind: "library", filter: named ? { kind: named } : { kind: "all" } };
}

export function buildRoute(route: AppRoute): string {
  switch (route.kind) {
    case "workspace":
      return `/w/${encodeURIComponent(route.workspaceId)}`;
    case "share":
      return `/s/${encodeURIComponent(route.token)}`;
    case "library": {
      const filter = route.filter;
      if (filter.kind === "folder") return `/folder/${encodeURIComponent(filter.folderId)}`;
      return filter.kind === "all" ? "/" : `/${filter.kind}`;
    }
    default: {
      const never: never = route;
      return never;
    }
  }
}

/** Whether the path names something other than the library's start page. */
export const isExplicitRoute = (path: string) => buildRoute(parseRoute(path)) !== "/";

export type StartupRoute = AppRoute & { readonly shouldReplaceUrl: boolean };

/**
 * Where the page starts: an explicit address as it stands; "/" reopens the
 * last workspace when so set and it still exists; anything else is the library.
 */
export function resolveStartupRoute(
  path: string,
  behaviour: string | undefined,
  lastWorkspaceId: string | null | undefined,
  validWorkspaceIds: readonly string[],
): StartupRoute {
  if (isExplicitRoute(path)) return { ...parseRoute(path), shouldReplaceUrl: false };
  if (
    path === "/" &&
    (behaviour ?? "restore_last") === "restore_last" &&
    lastWorkspaceId &&
    validWorkspaceIds.includes(lastWorkspaceId)
  ) {
    return { kind: "workspace", workspaceId: lastWorkspaceId, shouldReplaceUrl: true };
  }
  return { kind: "library", filter: { kind: "all" }, shouldReplaceUrl: false };
}

export interface HistoryLike {
  readonly location: { readonly pathname: string };
  readonly history: Pick<History, "pushState" | "replaceState">;
}

/** Writes the route's path into the history (nothing when it is the current one). */
export function pushRoute(route: AppRoute, replace = false, win: HistoryLike = window): void {
  const path = buildRoute(route);
  if (win.location.pathname === path) return;
  if (replace) win.history.replaceState(null, "", path);
  else win.history.pushState(null, "", path);
}
