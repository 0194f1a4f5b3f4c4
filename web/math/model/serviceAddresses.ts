// Where recognition and maths evaluation are sent, with which credentials:
// the OCR back end or the sync server (the bearer token only to the sync
// server's own origin), a guest's room with its share headers, and on the
// desktop the local maths service.
import { getGuestShareAuthHeaders, useCollabStore } from "../../collab/model/useCollabStore";
import { frontendConfig } from "../../platform/config";
import { isDesktopHost } from "../../platform/hostBridge";
import { isAppHostUrl, resolveServerUrl } from "../../platform/serverUrl";
import { withDeadline, type ShareHeaders } from "../../sync/model/http";

export const OCR_SERVICE_PATH = "/api/ocr";
export const MATH_SERVICE_PATH = "/api/math/eval";
/** The maths service the desktop runs beside the host, on this machine only. */
export const LOCAL_MATH_SERVICE_URL = "http://127.0.0.1:8765/api/math/eval";

/** The settings recognition reads; passed in by the caller. */
export interface ServiceSettings {
  readonly ocrBackendUrl?: string;
  readonly serverUrl?: string;
  readonly authToken?: string;
}

/** What the page is: its origin, and whether the desktop host carries it. */
export interface PageContext {
  readonly origin?: string;
  readonly desktop: boolean;
}

export function currentPage(): PageContext {
  const origin = globalThis.location?.origin;
  return { origin: origin && origin !== "null" ? origin : undefined, desktop: isDesktopHost() };
}

const LOOPBACK = /^(?:localhost|127(?:\.\d{1,3}){3}|\[::1\])$/i;
const LOOPBACK_PREFIX = /^(?:localhost|\d{1,3}(?:\.\d{1,3}){3}|\[::1\])(?::\d*)?(?:\/|$)/i;
const LOOPBACK_SCHEME_LIKE = /^(?:localhost|\d{1,3}(?:\.\d{1,3}){3}|\[::1\]):/i;

function isLoopbackPage(page: PageContext): boolean {
  if (page.desktop || !page.origin) return false;
  try {
    const url = new URL(page.origin);
    return (url.protocol === "http:" || url.protocol === "https:") && LOOPBACK.test(url.hostname);
  } catch {
    return false;
  }
}

function complete(address: string): string {
  if (address.startsWith("/") && !address.startsWith("//") && !address.startsWith("/\\"))
    return address;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(address)) return address;
  if (/^[a-z][a-z0-9+.-]*:/i.test(address) && !LOOPBACK_SCHEME_LIKE.test(address)) return address;
  return (LOOPBACK_PREFIX.test(address) ? "http://" : "https://") + address;
}

/** The service's URL at an address as users type it (host, host and port, URL or path); nothing when unusable. */
export function resolveServiceUrl(
  address: string,
  servicePath: string,
  base?: string,
): string | undefined {
  const trimmed = address.trim();
  if (!trimmed) return undefined;
  let url: URL;
  try {
    const origin = base ?? globalThis.location?.origin;
    url =
      origin && origin !== "null" ? new URL(complete(trimmed), origin) : new URL(complete(trimmed));
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  // The desktop page's own host is its scheme or a *.localhost name; plain localhost is a local service.
  const ownHost = isAppHostUrl(url) && url.hostname !== "localhost";
  if (url.username || url.password || ownHost) return undefined;
  let path = url.pathname.replace(/\/+$/, "");
  if (servicePath === MATH_SERVICE_PATH && path.endsWith(OCR_SERVICE_PATH)) {
    path = path.slice(0, -OCR_SERVICE_PATH.length);
  }
  if (!path.endsWith(servicePath)) path += servicePath;
  url.pathname = path;
  url.hash = "";
  return url.toString();
}

/** The sync server the settings name; the app's own origin means the built-in server. */
export function syncServerAddress(settings: ServiceSettings): string {
  return resolveServerUrl(settings.serverUrl ?? "", frontendConfig.cloud.defaultServerUrl);
}

/** The token, when `endpoint` is on the sync server's own origin. */
export function scopedToken(
  settings: ServiceSettings,
  endpoint: string,
  base?: string,
): string | undefined {
  const token = settings.authToken?.trim();
  if (!token) return undefined;
  const server = resolveServiceUrl(syncServerAddress(settings), OCR_SERVICE_PATH, base);
  if (!server) return undefined;
  try {
    const origin = base ?? globalThis.location?.origin;
    const target = origin ? new URL(endpoint, origin) : new URL(endpoint);
    return target.origin === new URL(server).origin ? token : undefined;
  } catch {
    return undefined;
  }
}

function isGuestSession(): boolean {
  return useCollabStore.getState().mode === "guest";
}

/** A guest may use the room's maths service: allowed by the owner, room open, headers current, no notice running. */
export function guestMathAllowed(shareHeaders?: ShareHeaders | null, now = Date.now()): boolean {
  const room = useCollabStore.getState();
  if (room.mode !== "guest" || !room.allowMathOcr || room.connectionStatus === "closed")
    return false;
  if (shareHeaders) {
    if (shareHeaders["X-Velto-Share-Token"] !== room.shareToken) return false;
    if ((shareHeaders["X-Velto-Share-Session"] ?? null) !== (room.shareSessionToken ?? null)) {
      return false;
    }
  }
  return !(room.mathServiceNotice && room.mathServiceNotice.retryAt > now);
}

const MAX_RETRY_AFTER_S = 86_400;
const DEFAULT_RETRY_AFTER_S = 60;
const FORBIDDEN_RETRY_MS = 15_000;

function retryAfterSeconds(value: string | null | undefined, now: number): number {
  const text = value?.trim() ?? "";
  let seconds: number;
  if (/^\d+$/.test(text)) seconds = Number(text);
  else {
    const at = text ? Date.parse(text) : NaN;
    if (!Number.isFinite(at)) return DEFAULT_RETRY_AFTER_S;
    seconds = Math.ceil((at - now) / 1000);
  }
  return Math.min(MAX_RETRY_AFTER_S, Math.max(1, seconds));
}

export interface MathServiceNoticeRecord {
  readonly message: string;
  readonly retryAt: number;
}

/** The notice a refusal of the room's maths service gives, or nothing. */
export function mathServiceNoticeFor(
  status: number,
  retryAfter: string | null | undefined,
  now: number,
): MathServiceNoticeRecord | undefined {
  if (status === 403)
    return { message: "房主已关闭公式识别与求值。", retryAt: now + FORBIDDEN_RETRY_MS };
  if (status === 429) {
    return {
      message: "房间的公式识别与求值已达到每分钟 20 次上限，请稍后重试。",
      retryAt: now + retryAfterSeconds(retryAfter, now) * 1000,
    };
  }
  return undefined;
}

function sameHeaders(a: ShareHeaders, b: ShareHeaders | null): boolean {
  return (
    !!b &&
    a["X-Velto-Share-Token"] === b["X-Velto-Share-Token"] &&
    (a["X-Velto-Share-Session"] ?? null) === (b["X-Velto-Share-Session"] ?? null)
  );
}

/** Keeps the room's refusal of a guest request as the collaboration store's notice. */
export function recordMathServiceNotice(
  response: Pick<Response, "status" | "headers">,
  shareHeaders: ShareHeaders | null | undefined,
  now = Date.now(),
): void {
  if (!shareHeaders || !sameHeaders(shareHeaders, getGuestShareAuthHeaders())) return;
  const notice = mathServiceNoticeFor(response.status, response.headers.get("Retry-After"), now);
  if (notice) useCollabStore.getState().setMathServiceNotice(notice);
}

export type OcrEndpoint =
  | { readonly backendUrl: string; readonly authToken?: string }
  | { readonly backendUrl: string; readonly shareHeaders: ShareHeaders };

function guestEndpoint(
  servicePath: string,
): { url: string; shareHeaders: ShareHeaders } | undefined {
  const headers = getGuestShareAuthHeaders();
  const server = useCollabStore.getState().serverUrl;
  if (!headers || !server || !guestMathAllowed(headers)) return undefined;
  const url = resolveServiceUrl(server, servicePath);
  return url ? { url, shareHeaders: headers } : undefined;
}

/** The OCR service to ask, with its credentials; nothing when there is none. */
export function resolveOcrEndpoint(
  settings: ServiceSettings,
  page: PageContext = currentPage(),
): OcrEndpoint | undefined {
  if (isGuestSession()) {
    const guest = guestEndpoint(OCR_SERVICE_PATH);
    return guest ? { backendUrl: guest.url, shareHeaders: guest.shareHeaders } : undefined;
  }
  for (const address of [settings.ocrBackendUrl ?? "", syncServerAddress(settings)]) {
    const backendUrl = resolveServiceUrl(address, OCR_SERVICE_PATH, page.origin);
    if (!backendUrl) continue;
    const authToken = scopedToken(settings, backendUrl, page.origin);
    return authToken ? { backendUrl, authToken } : { backendUrl };
  }
  if (isLoopbackPage(page)) return { backendUrl: OCR_SERVICE_PATH };
  return undefined;
}

export interface MathEndpoints {
  readonly endpoints: readonly string[];
  readonly authToken?: string;
  readonly shareHeaders?: ShareHeaders;
}

/** The maths services to try in order, with the token for the first or a guest's share headers. */
export function resolveMathEndpoints(
  settings: ServiceSettings,
  page: PageContext = currentPage(),
): MathEndpoints {
  if (isGuestSession()) {
    const guest = guestEndpoint(MATH_SERVICE_PATH);
    return guest ? { endpoints: [guest.url], shareHeaders: guest.shareHeaders } : { endpoints: [] };
  }
  const candidates = [
    settings.ocrBackendUrl?.trim() ?? "",
    isLoopbackPage(page) ? MATH_SERVICE_PATH : "",
    syncServerAddress(settings).trim(),
  ];
  for (const candidate of candidates) {
    const url = resolveServiceUrl(candidate, MATH_SERVICE_PATH, page.origin);
    if (!url) continue;
    const parsed = new URL(url);
    const relative = candidate.startsWith("/") && !candidate.startsWith("//");
    const endpoint = relative ? parsed.pathname + parsed.search : url;
    const endpoints = [endpoint];
    if ((relative || LOOPBACK.test(parsed.hostname)) && url !== LOCAL_MATH_SERVICE_URL) {
      endpoints.push(LOCAL_MATH_SERVICE_URL);
    }
    const authToken = scopedToken(settings, url, page.origin);
    return authToken ? { endpoints, authToken } : { endpoints };
  }
  return { endpoints: page.desktop ? [LOCAL_MATH_SERVICE_URL] : [] };
}

export interface ServicePost {
  readonly endpoint: string;
  readonly body: unknown;
  /** Sent as a bearer token unless share headers are given. */
  readonly authToken?: string;
  readonly shareHeaders?: ShareHeaders;
  readonly signal?: AbortSignal;
  readonly deadlineMs: number;
  /** Names the request in the error of a failure status. */
  readonly what: string;
  readonly fetch?: typeof fetch;
}

/**
 * POSTs JSON to a recognition or maths service: no cookies, no redirects, no
 * cache, no referrer for a guest; a failure status records the room's notice
 * and throws. The reply's JSON.
 */
export async function postServiceJson(post: ServicePost): Promise<unknown> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (post.shareHeaders) Object.assign(headers, post.shareHeaders);
  else if (post.authToken) headers.Authorization = `Bearer ${post.authToken}`;
  const fetchFn = post.fetch ?? ((input, init) => globalThis.fetch(input, init));
  return withDeadline(
    post.signal,
    async (deadline) => {
      const response = await fetchFn(post.endpoint, {
        method: "POST",
        headers,
        body: JSON.stringify(post.body),
        credentials: "omit",
        redirect: "error",
        cache: "no-store",
        signal: deadline,
        ...(post.shareHeaders ? { referrerPolicy: "no-referrer" as const } : {}),
      });
      if (!response.ok) {
        recordMathServiceNotice(response, post.shareHeaders);
        throw new Error(`${post.what} failed (${response.status})`);
      }
      return (await response.json()) as unknown;
    },
    post.deadlineMs,
  );
}
