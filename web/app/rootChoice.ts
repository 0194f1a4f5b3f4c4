// Which root view a page shows: a shared room, a pop-out window, or the main shell.
import { parseRoute } from "../platform/routes";

export interface PopoutParams {
  readonly workspaceId: string;
  readonly tabId: string;
  readonly winId: string;
  readonly sourceGroupId?: string;
  readonly workspaceTitle?: string;
}

export type RootChoice =
  | { readonly kind: "share"; readonly token: string }
  | { readonly kind: "popout"; readonly params: PopoutParams }
  | { readonly kind: "main"; readonly pathname: string };

/** The pop-out parameters of a query string, present only when all three ids are given. */
export function parsePopoutParams(search: string): PopoutParams | null {
  const query = new URLSearchParams(search);
  const workspaceId = query.get("workspaceId");
  const tabId = query.get("tabId");
  const winId = query.get("winId");
  if (query.get("popout") !== "1" || !workspaceId || !tabId || !winId) return null;
  const sourceGroupId = query.get("sourceGroupId");
  const workspaceTitle = query.get("workspaceTitle");
  return {
    workspaceId,
    tabId,
    winId,
    ...(sourceGroupId ? { sourceGroupId } : {}),
    ...(workspaceTitle ? { workspaceTitle } : {}),
  };
}

export function chooseRoot(pathname: string, search: string): RootChoice {
  const route = parseRoute(pathname);
  if (route.kind === "share") return { kind: "share", token: route.token };
  const params = parsePopoutParams(search);
  if (params) return { kind: "popout", params };
  return { kind: "main", pathname };
}
