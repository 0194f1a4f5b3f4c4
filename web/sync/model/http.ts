// The request layer every call to the sync server goes through: address
// normalisation, the token decision, headers, deadlines, the stall watchdog,
// typed errors and the account-session signal.
import { newId } from "../../core/ids";
import {
  SyncAbortError,
  SyncStallError,
  syncErrorFromResponse,
  timeoutError,
  toAbortError,
  type SyncHttpError,
} from "./errors";

export const DEFAULT_DEADLINE_MS = 15_000;
export const DEFAULT_IDLE_TIMEOUT_MS = 45_000;
export const GZIP_MIN_CHARS = 65_536;
const UPLOAD_ABORTED = "上传已取消";
const BAD_SERVER_URL = "同步服务器地址须为同源路径或 HTTP / HTTPS URL";
const CLEAR_TEXT_SERVER_URL = "明文 HTTP 同步地址仅限本机，请使用 HTTPS";

export interface ShareHeaders {
  "X-Velto-Share-Token": string;
  "X-Velto-Share-Session"?: string;
}

export interface SyncClientOptions {
  serverUrl: string;
  authToken: string;
  accountId?: string;
  trustedServerUrl?: string;
  shareHeaders?: ShareHeaders;
  idleTimeoutMs?: number;
  notifyQuota?: boolean;
  /** Where upload progress comes from; the browser's XMLHttpRequest unless given. */
  createXhr?: () => XMLHttpRequest;
}

function pageOrigin(): string {
  const origin = globalThis.location?.origin;
  return origin && origin !== "null" ? origin : "http://localhost";
}

const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/** The canonical server base: no trailing "/", http only for this machine. */
export function normalizeServerUrl(input: string): string {
  const trimmed = input.trim();
  const hasScheme = /^[a-z][a-z0-9+.-]*:/i.test(trimmed);
  if (trimmed.includes("\\") || (!hasScheme && trimmed.startsWith("//")))
    throw new Error(BAD_SERVER_URL);
  if (hasScheme && !/^https?:\/\//i.test(trimmed)) throw new Error(BAD_SERVER_URL);
  let url: URL;
  try {
    url = hasScheme ? new URL(trimmed) : new URL(trimmed, `${pageOrigin()}/`);
  } catch {
    throw new Error(BAD_SERVER_URL);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(BAD_SERVER_URL);
  if (
    url.username ||
    url.password ||
    url.search ||
    url.hash ||
    trimmed.includes("?") ||
    trimmed.includes("#")
  ) {
    throw new Error(BAD_SERVER_URL);
  }
  if (!hasScheme && url.origin !== pageOrigin()) throw new Error(BAD_SERVER_URL);
  // A bearer token over plain http to another machine would travel in clear.
  if (url.protocol === "http:" && !LOOPBACK_HOST.test(url.hostname))
    throw new Error(CLEAR_TEXT_SERVER_URL);
  return url.href.replace(/\/+$/, "");
}

export function isSameHttpOrigin(url: string, base: string): boolean {
  try {
    if (url.includes("\\") || base.includes("\\")) return false;
    const a = new URL(url, `${pageOrigin()}/`);
    const b = new URL(base, `${pageOrigin()}/`);
    for (const u of [a, b]) {
      if (u.protocol !== "http:" && u.protocol !== "https:") return false;
      if (u.username || u.password) return false;
    }
    return a.origin === b.origin;
  } catch {
    return false;
  }
}

export function phoneAuthPath(base: string, leaf: string): string {
  const trimmed = base.trim().replace(/^\/+|\/+$/g, "");
  if (
    !trimmed ||
    /[\\?#:]/.test(trimmed) ||
    trimmed.split("/").some((s) => s === "." || s === "..")
  ) {
    throw new Error("手机认证服务路径无效");
  }
  return `/${trimmed}/${leaf}`;
}

export interface JsonBody {
  body: string | Blob;
  headers: Record<string, string>;
  compressed: boolean;
  bytes: number;
}

/** JSON for a request; gzip from 65,536 characters when the runtime can compress. */
export async function buildJsonBody(value: unknown): Promise<JsonBody> {
  const text = JSON.stringify(value);
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (text.length >= GZIP_MIN_CHARS && typeof CompressionStream === "function") {
    try {
      const stream = new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"));
      const blob = await new Response(stream).blob();
      return {
        body: blob,
        headers: { ...headers, "Content-Encoding": "gzip" },
        compressed: true,
        bytes: blob.size,
      };
    } catch {
      // fall back to the plain text
    }
  }
  return { body: text, headers, compressed: false, bytes: text.length };
}

// --- account session ---------------------------------------------------------------------------

type AuthFailureListener = (error: SyncHttpError, options: SyncClientOptions) => void;
const authFailureListeners = new Set<AuthFailureListener>();
let sessionController = new AbortController();
let sessionProvider: (() => { serverUrl: string; authToken: string } | null | undefined) | null =
  null;

export function onSyncAuthFailure(listener: AuthFailureListener): () => void {
  authFailureListeners.add(listener);
  return () => authFailureListeners.delete(listener);
}

export function setSyncSessionProvider(provider: NonNullable<typeof sessionProvider>): () => void {
  sessionProvider = provider;
  return () => {
    if (sessionProvider === provider) sessionProvider = null;
  };
}

/** Aborts when the signed-in account's session ends; account requests outside this layer listen to it. */
export function accountSessionSignal(): AbortSignal {
  return sessionController.signal;
}

export function endAccountSessionRequests(): void {
  sessionController.abort(new DOMException("账号会话已结束", "AbortError"));
  sessionController = new AbortController();
}

const clientHeaders = new WeakSet<Headers>();

export function isSyncClientHeaders(headers: unknown): boolean {
  return headers instanceof Headers && clientHeaders.has(headers);
}

/** Runs an operation with a deadline; the deadline or the caller's abort wins over the operation's own error. */
export async function withDeadline<T>(
  signal: AbortSignal | null | undefined,
  operation: (signal: AbortSignal) => Promise<T>,
  ms: number = DEFAULT_DEADLINE_MS,
): Promise<T> {
  if (signal?.aborted) throw toAbortError(signal);
  const inner = new AbortController();
  const onAbort = () => inner.abort(toAbortError(signal));
  signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => inner.abort(timeoutError()), ms);
  // The abort settles the call even when the operation does not heed its signal (Node's fetch
  // can leave a body read waiting after an abort).
  let onInnerAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onInnerAbort = () => reject(inner.signal.reason);
    inner.signal.addEventListener("abort", onInnerAbort, { once: true });
  });
  aborted.catch(() => {});
  try {
    const work = operation(inner.signal);
    work.catch(() => {});
    return await Promise.race([work, aborted]);
  } catch (error) {
    if (inner.signal.aborted) throw inner.signal.reason;
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
    inner.signal.removeEventListener("abort", onInnerAbort);
  }
}

/** One signal that aborts when any of the given ones does. */
export function anySignal(signals: Array<AbortSignal | null | undefined>): AbortSignal {
  const present = signals.filter((s): s is AbortSignal => !!s);
  if (present.length === 1) return present[0]!;
  return AbortSignal.any(present);
}

// --- request primitives ------------------------------------------------------------------------

export interface Requester {
  readonly base: string;
  readonly trusted: boolean;
  readonly guest: boolean;
  readonly bearer: string | null;
  readonly options: SyncClientOptions;
  request(path: string, init?: RequestInit, shareScoped?: boolean): Promise<Response>;
  requestJson<T = unknown>(
    path: string,
    method?: string,
    body?: unknown,
    signal?: AbortSignal | null,
    deadline?: number | null,
    stage?: string,
  ): Promise<T>;
  requestJsonWithCookies<T = unknown>(
    path: string,
    method: string,
    body?: unknown,
    signal?: AbortSignal | null,
  ): Promise<T>;
  signedFetch(url: string, init?: RequestInit): Promise<Response>;
  uploadWithProgress(
    path: string,
    blob: Blob,
    onProgress?: (loaded: number, total: number) => void,
    signal?: AbortSignal | null,
  ): Promise<Response>;
}

const MUTATIONS = new Set(["POST", "PUT", "PATCH", "DELETE"]);

export function createRequester(options: SyncClientOptions): Requester {
  const base = normalizeServerUrl(options.serverUrl);
  const token = options.authToken.trim();
  let signedInServer: string | null = null;
  if (token && sessionProvider) {
    const session = sessionProvider();
    if (session && session.authToken.trim() === token) {
      signedInServer = session.serverUrl.trim() ? session.serverUrl.trim() : pageOrigin();
    }
  }
  const trusted =
    isSameHttpOrigin(base, options.trustedServerUrl ?? options.serverUrl) &&
    (signedInServer === null || isSameHttpOrigin(base, signedInServer));
  const guest = !!options.shareHeaders;
  const bearer = trusted && !guest && token ? token : null;
  const sessionSignal = trusted && !guest ? sessionController.signal : null;
  const notifyQuota = options.notifyQuota ?? true;
  const idleMs = options.idleTimeoutMs ?? DEFAULT_IDLE_TIMEOUT_MS;

  const combined = (signal?: AbortSignal | null) => anySignal([signal, sessionSignal]);

  async function failure(
    response: Response,
    requestId: string | undefined,
  ): Promise<SyncHttpError> {
    let body: unknown;
    try {
      body = JSON.parse(await response.text());
    } catch {
      body = undefined;
    }
    return syncErrorFromResponse(
      response.status,
      body,
      requestId,
      notifyQuota,
      response.headers.get("X-Velto-Error-Code"),
    );
  }

  async function request(
    path: string,
    init: RequestInit = {},
    shareScoped = false,
  ): Promise<Response> {
    const signal = combined(init.signal);
    if (signal.aborted) throw toAbortError(signal);
    const headers = new Headers(init.headers);
    headers.delete("Authorization");
    const method = (init.method ?? "GET").toUpperCase();
    if (MUTATIONS.has(method)) headers.set("X-Requested-With", "Velto");
    if (path.startsWith("/api/sync/") && !headers.has("X-Client-Request-Id")) {
      headers.set("X-Client-Request-Id", newId());
    }
    let sentAuth = false;
    if (shareScoped && options.shareHeaders) {
      headers.set("X-Velto-Share-Token", options.shareHeaders["X-Velto-Share-Token"]);
      const session = options.shareHeaders["X-Velto-Share-Session"];
      if (session) headers.set("X-Velto-Share-Session", session);
    } else if (bearer) {
      headers.set("Authorization", `Bearer ${bearer}`);
      sentAuth = true;
    }
    clientHeaders.add(headers);
    const response = await fetch(base + path, {
      ...init,
      method,
      signal,
      headers,
      credentials: trusted && !guest ? (init.credentials ?? "omit") : "omit",
      redirect: "error",
      cache: "no-store",
      ...(shareScoped ? { referrerPolicy: "no-referrer" as const } : {}),
    });
    if (signal.aborted) throw toAbortError(signal);
    if (response.ok) return response;
    const error = await failure(response, headers.get("X-Client-Request-Id") ?? undefined);
    if (sentAuth && !response.redirected && isSameHttpOrigin(response.url || base, base)) {
      for (const listener of authFailureListeners) listener(error, options);
    }
    throw error;
  }

  async function requestJson<T>(
    path: string,
    method = "GET",
    body?: unknown,
    signal?: AbortSignal | null,
    deadline: number | null = DEFAULT_DEADLINE_MS,
    stage = "pull",
  ): Promise<T> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const requestId = path.startsWith("/api/sync/") ? newId() : undefined;
    if (requestId) headers["X-Client-Request-Id"] = requestId;
    const payload = body === undefined ? undefined : JSON.stringify(body);
    if (deadline !== null) {
      return withDeadline(
        signal,
        async (inner) => {
          const response = await request(path, { method, headers, body: payload, signal: inner });
          return parseJson<T>(await response.text());
        },
        deadline,
      );
    }
    return stallGuarded<T>(path, method, headers, payload, signal, stage, requestId ?? newId());
  }

  async function stallGuarded<T>(
    path: string,
    method: string,
    headers: Record<string, string>,
    payload: string | undefined,
    signal: AbortSignal | null | undefined,
    stage: string,
    requestId: string,
  ): Promise<T> {
    if (signal?.aborted) throw new SyncAbortError(stage, requestId);
    headers["X-Client-Request-Id"] = requestId;
    const controller = new AbortController();
    const started = Date.now();
    let stalled: SyncStallError | null = null;
    let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        stalled = new SyncStallError(stage, Date.now() - started, requestId);
        controller.abort(stalled);
        void reader?.cancel(stalled).catch(() => undefined);
      }, idleMs);
    };
    const onAbort = () => controller.abort(toAbortError(signal));
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      arm();
      const response = await request(path, {
        method,
        headers,
        body: payload,
        signal: controller.signal,
      });
      arm();
      if (!response.body) return parseJson<T>(await response.text());
      reader = response.body.getReader();
      const chunks: Uint8Array[] = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        arm();
      }
      return parseJson<T>(new TextDecoder().decode(concatBytes(chunks)));
    } catch (error) {
      if (stalled) throw stalled;
      if (signal?.aborted || controller.signal.aborted || sessionSignal?.aborted) {
        throw new SyncAbortError(stage, requestId);
      }
      throw error;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    }
  }

  async function requestJsonWithCookies<T>(
    path: string,
    method: string,
    body?: unknown,
    signal?: AbortSignal | null,
  ) {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const response = await request(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: "include",
      signal: signal ?? null,
    });
    return parseJson<T>(await response.text());
  }

  async function signedFetch(url: string, init: RequestInit = {}): Promise<Response> {
    const signal = combined(init.signal);
    if (signal.aborted) throw toAbortError(signal);
    const headers = new Headers(init.headers);
    headers.delete("Authorization");
    const response = await fetch(url, {
      ...init,
      signal,
      headers,
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      referrerPolicy: "no-referrer",
    });
    if (response.ok) return response;
    throw await failure(response, undefined);
  }

  async function uploadWithProgress(
    path: string,
    blob: Blob,
    onProgress?: (loaded: number, total: number) => void,
    signal?: AbortSignal | null,
  ): Promise<Response> {
    const merged = combined(signal);
    if (merged.aborted) throw toAbortError(merged, UPLOAD_ABORTED);
    const makeXhr =
      options.createXhr ??
      (typeof XMLHttpRequest === "function" ? () => new XMLHttpRequest() : null);
    if (!trusted || guest || !makeXhr) {
      try {
        const response = await request(path, {
          method: "PUT",
          headers: { "Content-Type": "application/octet-stream" },
          body: blob,
          signal: merged,
        });
        onProgress?.(blob.size, blob.size);
        return response;
      } catch (error) {
        if (merged.aborted) throw toAbortError(merged, UPLOAD_ABORTED);
        throw error;
      }
    }
    const url = base + path;
    return new Promise<Response>((resolve, reject) => {
      const xhr = makeXhr();
      const onAbort = () => xhr.abort();
      const finish = () => merged.removeEventListener("abort", onAbort);
      xhr.open("PUT", url);
      xhr.setRequestHeader("Content-Type", "application/octet-stream");
      xhr.setRequestHeader("X-Requested-With", "Velto");
      if (bearer) xhr.setRequestHeader("Authorization", `Bearer ${bearer}`);
      xhr.upload.onprogress = (event) => onProgress?.(event.loaded, blob.size);
      xhr.onerror = () => {
        finish();
        reject(new TypeError("Blob upload network error"));
      };
      xhr.onabort = () => {
        finish();
        reject(toAbortError(merged, UPLOAD_ABORTED));
      };
      xhr.onload = () => {
        finish();
        // XMLHttpRequest follows redirects on its own; an answer from elsewhere is refused.
        if (xhr.responseURL && xhr.responseURL !== url) {
          reject(new TypeError("Blob upload was redirected"));
          return;
        }
        const bodyText = xhr.responseText;
        if (xhr.status < 200 || xhr.status > 299) {
          let parsed: unknown;
          try {
            parsed = JSON.parse(bodyText);
          } catch {
            parsed = undefined;
          }
          const error = syncErrorFromResponse(
            xhr.status,
            parsed,
            undefined,
            notifyQuota,
            xhr.getResponseHeader("X-Velto-Error-Code"),
          );
          if (bearer) for (const listener of authFailureListeners) listener(error, options);
          reject(error);
          return;
        }
        onProgress?.(blob.size, blob.size);
        const empty = xhr.status === 204 || xhr.status === 205;
        resolve(new Response(empty ? null : bodyText, { status: xhr.status }));
      };
      merged.addEventListener("abort", onAbort, { once: true });
      xhr.send(blob);
    });
  }

  return {
    base,
    trusted,
    guest,
    bearer,
    options,
    request,
    requestJson,
    requestJsonWithCookies,
    signedFetch,
    uploadWithProgress,
  };
}

function parseJson<T>(text: string): T {
  return (text === "" ? null : JSON.parse(text)) as T;
}

export function concatBytes(chunks: Uint8Array[]): Uint8Array {
  let total = 0;
  for (const chunk of chunks) total += chunk.length;
  const out = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.length;
  }
  return out;
}
