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
