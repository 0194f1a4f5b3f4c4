// Links into the application: share and workspace links as web addresses,
// bare paths, velto: scheme links or "velto://open?url=" wrappings of those;
// the desktop link built from a web address; the guarded opener of outside
// web addresses; and the desktop listener that hands the host's deep links on.
import { invokeHostCommand, isDesktopHost, listenHostEvent } from "./hostBridge";

export type AppLink =
  | { readonly kind: "share"; readonly token: string; readonly serverUrl?: string }
  | {
      readonly kind: "workspace";
      readonly workspaceId: string;
      readonly resourceId?: string;
      readonly serverUrl?: string;
    };

export const DEEP_LINK_EVENT = "velto://deep-link";
export const EXTERNAL_URL_INVALID = "外部链接必须使用有效的 HTTPS 地址";

// Relative links resolve against a host that can never be reached.
const PLACEHOLDER_ORIGIN = "https://links.velto.invalid";
const MAX_PASSES = 5;
const RESOURCE_KEYS = ["resourceId", "resource", "docId"] as const;
const LINK_PATH = /^\/([sw])\/([^/]+)\/?$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

const usable = (value: string) => value.trim() !== "" && !CONTROL.test(value);

/** The share or workspace link a text names, or null; never throws. */
export function parseAppLink(text: string): AppLink | null {
  try {
    let current = text.trim();
    for (let pass = 0; pass < MAX_PASSES; pass++) {
      const relative = current.startsWith("/") && !current.startsWith("//");
      const url = relative ? new URL(current, PLACEHOLDER_ORIGIN) : new URL(current);
      if (url.username !== "" || url.password !== "") return null;
      if (url.protocol === "velto:" && url.host === "open") {
        const wrapped = url.searchParams.get("url");
        if (!wrapped) return null;
        current = wrapped;
        continue;
      }
      const web = url.protocol === "https:" || url.protocol === "http:";
      if (!web && url.protocol !== "velto:") return null;
      const match = LINK_PATH.exec(web ? url.pathname : `/${url.host}${url.pathname}`);
      if (!match) return null;
      const value = decodeURIComponent(match[2]!);
      if (!usable(value)) return null;
      const server = web && !relative ? { serverUrl: url.origin } : {};
      if (match[1] === "s") return { kind: "share", token: value, ...server };
      const key = RESOURCE_KEYS.find((k) => url.searchParams.has(k));
      const resourceId = key === undefined ? undefined : url.searchParams.get(key)!;
      if (resourceId !== undefined && !usable(resourceId)) return null;
      return {
        kind: "workspace",
        workspaceId: value,
        ...(resourceId !== undefined ? { resourceId } : {}),
        ...server,
      };
    }
    return null;
  } catch {
    return null;
  }
}

/** The desktop link that opens a web address in the application. */
export const buildOpenLink = (address: string) => `velto://open?url=${encodeURIComponent(address)}`;

const HTTPS_START = /^https:\/\/[^/\\?#\s]/i;

/** Opens an HTTPS address in the system browser (desktop) or a new browsing context. */
export async function openExternalUrl(address: string): Promise<void> {
  let valid = HTTPS_START.test(address);
  if (valid) {
    try {
      new URL(address);
    } catch {
      valid = false;
    }
  }
  if (!valid) throw new Error(EXTERNAL_URL_INVALID);
  if (isDesktopHost()) {
    await invokeHostCommand("open_external_url", { url: address });
    return;
  }
  window.open(address, "_blank", "noopener,noreferrer");
}

export interface DeepLinkTarget {
  join(link: AppLink): void;
  reportIssue(message: string): void;
}

const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/**
 * Hands the host's deep links to `target`: listens first, then takes the link
 * that was pending before the page was ready, so none is lost in between.
 * Returns the stop function; nothing happens outside the desktop host.
 */
export function listenForDeepLinks(target: DeepLinkTarget): () => void {
  if (!isDesktopHost()) return () => {};
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const handle = (text: unknown) => {
    if (typeof text !== "string") return;
    const link = parseAppLink(text);
    if (link) target.join(link);
  };
  void (async () => {
    try {
      const stop = await listenHostEvent<unknown>(DEEP_LINK_EVENT, (event) =>
        handle(event.payload),
      );
      if (stopped) {
        stop();
        return;
      }
      unlisten = stop;
      const pending = await invokeHostCommand<unknown>("take_pending_deep_link");
      if (!stopped) handle(pending);
    } catch (err) {
      if (!stopped) target.reportIssue(failureText(err));
    }
  })();
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
