// Cloud drives (Baidu Netdisk, WebDAV) reached through the sync server's
// integrations routes, which hold the drive credentials. On the desktop a
// file comes straight from the drive through the host's loopback stream; in
// a browser the server relays it.
import { findHostBridge } from "../../platform/hostBridge";
import { normalizeServerUrl } from "../../sync/model/http";

export const INTEGRATIONS_BASE = "/api/integrations";

export const NO_SERVER_MESSAGE = "请先在云存储与同步中配置 Velto 服务器";
export const INVALID_SERVER_MESSAGE = "请检查云存储与同步中的 Velto 服务器地址";
export const NETWORK_MESSAGE = "无法连接 Velto 服务器，请检查服务器地址和网络";
export const INVALID_RESPONSE_MESSAGE = "Velto 服务器未返回有效的云盘数据";
const DIRECT_LINK_MISSING = {
  baidu: "Baidu direct download link is unavailable",
  webdav: "WebDAV direct download link is unavailable",
} as const;
const DIRECT_STREAM_FAILED = "Desktop direct download could not be registered";

export type DriveProvider = "baidu" | "webdav";

export class ExternalDriveError extends Error {
  override readonly name = "ExternalDriveError";
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

export interface DriveSettings {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
  readonly syncEnabled?: boolean;
}

export interface DriveItem {
  readonly id: string;
  readonly name: string;
  readonly path: string;
  readonly is_dir: boolean;
  readonly size: number;
  readonly supported_kind?: string;
}

export interface DirectLink {
  readonly dlink?: string;
  readonly access_token_url?: string;
  readonly url?: string;
  readonly headers?: Record<string, string>;
  readonly filename?: string;
  readonly size?: number;
  readonly content_type?: string;
  readonly expires_at?: number;
}

export interface StreamTicket {
  readonly stream_url: string;
  readonly expires_in?: number;
  readonly [field: string]: unknown;
}

export interface DirectStreamRegistration {
  readonly streamId?: string;
  readonly localUrl?: string;
  readonly expiresAt?: number;
}

export interface DownloadOptions {
  readonly signal?: AbortSignal;
  readonly onProgress?: (loaded: number, total: number | undefined) => void;
}

/** What the client reaches the world through; tests hand in their own host. */
export interface DriveSeams {
  fetch: typeof fetch;
  /** The host's command call, or null in a browser. */
  host: () => ((command: string, args: Record<string, unknown>) => Promise<unknown>) | null;
  pageOrigin: () => string | null;
}

const defaultSeams: DriveSeams = {
  fetch: (...args) => globalThis.fetch(...args),
  host: () => {
    const bridge = findHostBridge();
    return bridge ? (command, args) => bridge.invoke(command, args) : null;
  },
  pageOrigin: () => {
    const origin = globalThis.location?.origin;
    return origin && origin !== "null" && /^https?:/.test(origin) ? origin : null;
  },
};
let seams: DriveSeams = defaultSeams;

/** Replaces some seams; the returned function puts the old ones back. */
export function setDriveSeams(next: Partial<DriveSeams>): () => void {
  const before = seams;
  seams = { ...seams, ...next };
  return () => {
    seams = before;
  };
}

export const isOnDesktop = () => seams.host() !== null;
/** The host's command call on the desktop, else null. */
export const driveHost = () => seams.host();
/** The fetch drive requests go through. */
export const driveFetch: typeof fetch = (...args) => seams.fetch(...args);

const isAbort = (error: unknown, signal?: AbortSignal) =>
  !!signal?.aborted || (error as { name?: string } | null)?.name === "AbortError";

function serverOf(settings: DriveSettings): string {
  const typed = settings.serverUrl.trim();
  const raw = typed || (isOnDesktop() ? "" : (seams.pageOrigin() ?? ""));
  if (!raw) throw new ExternalDriveError(0, "NO_SERVER", NO_SERVER_MESSAGE);
  try {
    return normalizeServerUrl(raw);
  } catch {
    throw new ExternalDriveError(0, "INVALID_SERVER", INVALID_SERVER_MESSAGE);
  }
}

/** The error a reply that is not 2xx stands for. */
export async function driveErrorOf(response: Response): Promise<ExternalDriveError> {
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (parsed && typeof parsed === "object") body = parsed as Record<string, unknown>;
  } catch {
    // An empty or non-JSON body keeps the defaults.
  }
  const detail = body.detail;
  const detailRecord =
    detail && typeof detail === "object" ? (detail as Record<string, unknown>) : undefined;
  const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : undefined);
  const code =
    text(body.code) ??
    text(detailRecord?.code) ??
    text(response.headers.get("X-Velto-Error-Code")) ??
    `HTTP_${response.status}`;
  const message =
    text(detail) ??
    text(detailRecord?.message) ??
    text(body.message) ??
    `外部云盘请求失败（HTTP ${response.status}）`;
  return new ExternalDriveError(response.status, code, message);
}

// Whether a cross-origin server takes credentialed requests, decided once per server.
const credentialModes = new Map<string, Promise<{ mode: RequestCredentials; probe?: Response }>>();

/** Forgets the credential decisions (a new page would). */
export function resetCredentialProbes(): void {
  credentialModes.clear();
}

function credentialsFor(
  server: string,
  token: string,
  signal: AbortSignal | undefined,
): Promise<{ mode: RequestCredentials; probe?: Response }> {
  const origin = seams.pageOrigin();
  if (!token || (origin && new URL(server).origin === origin))
    return Promise.resolve({ mode: "include" });
  const known = credentialModes.get(server);
  if (known) return known.then(({ mode }) => ({ mode }));
  const probe = async (mode: RequestCredentials) =>
    seams.fetch(`${server}${INTEGRATIONS_BASE}/status`, {
      headers: { Authorization: `Bearer ${token}` },
      credentials: mode,
      cache: "no-store",
      redirect: "error",
      ...(signal ? { signal } : {}),
    });
  const decided = probe("include").then(
    (response) => ({ mode: "include" as const, probe: response }),
    async (error: unknown) => {
      if (isAbort(error, signal)) throw error;
      try {
        return { mode: "omit" as const, probe: await probe("omit") };
      } catch (second) {
        if (isAbort(second, signal)) throw second;
        return { mode: "omit" as const };
      }
    },
  );
  credentialModes.set(server, decided);
  // An aborted probe decides nothing.
  decided.catch(() => credentialModes.delete(server));
  return decided;
}

interface RequestInitLite {
  readonly method?: string;
  readonly query?: Record<string, string | number | undefined>;
  readonly json?: unknown;
  readonly signal?: AbortSignal;
}

async function request(
  settings: DriveSettings,
  path: string,
  init: RequestInitLite = {},
): Promise<{ response: Response; server: string }> {
  const server = serverOf(settings);
  const method = init.method ?? "GET";
  const token = settings.authToken.trim();
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (method !== "GET" && method !== "HEAD") headers["X-Requested-With"] = "Velto";
  if (init.json !== undefined) headers["Content-Type"] = "application/json";
  const url = new URL(`${server}${INTEGRATIONS_BASE}${path}`);
  for (const [k, v] of Object.entries(init.query ?? {}))
    if (v !== undefined) url.searchParams.set(k, String(v));
  try {
    const { mode, probe } = await credentialsFor(server, token, init.signal);
    let response: Response;
    if (probe && path === "/status" && method === "GET") response = probe;
    else {
      void probe?.body?.cancel().catch(() => {});
      response = await seams.fetch(url.href, {
        method,
        headers,
        credentials: mode,
        cache: "no-store",
        redirect: "error",
        ...(init.json !== undefined ? { body: JSON.stringify(init.json) } : {}),
        ...(init.signal ? { signal: init.signal } : {}),
      });
    }
    if (!response.ok) throw await driveErrorOf(response);
    return { response, server };
  } catch (error) {
    throw asDriveError(error, init.signal);
  }
}

function asDriveError(error: unknown, signal?: AbortSignal): unknown {
  if (error instanceof ExternalDriveError || isAbort(error, signal)) return error;
  return new ExternalDriveError(0, "NETWORK", NETWORK_MESSAGE);
}

async function requestJson<T>(
  settings: DriveSettings,
  path: string,
  init?: RequestInitLite,
): Promise<T> {
  const { response } = await request(settings, path, init);
  try {
    return JSON.parse(await response.text()) as T;
  } catch (error) {
    if (isAbort(error, init?.signal)) throw error;
    throw new ExternalDriveError(response.status, "INVALID_RESPONSE", INVALID_RESPONSE_MESSAGE);
  }
}

const enc = encodeURIComponent;

export const getIntegrationsStatus = (s: DriveSettings, signal?: AbortSignal) =>
  requestJson<Record<string, unknown>>(s, "/status", { ...(signal ? { signal } : {}) });
export const getBaiduStatus = (s: DriveSettings, signal?: AbortSignal) =>
  requestJson<Record<string, unknown>>(s, "/baidu/status", { ...(signal ? { signal } : {}) });
export const getBaiduAuthUrl = (s: DriveSettings) =>
  requestJson<{ auth_url?: string; url?: string }>(s, "/baidu/auth-url");
export const disconnectBaidu = (s: DriveSettings) =>
  request(s, "/baidu/disconnect", { method: "DELETE" }).then(() => undefined);
export const listBaiduFiles = (
  s: DriveSettings,
  query: { dir?: string; page?: number; limit?: number; search?: string },
  signal?: AbortSignal,
) =>
  requestJson<{ items: DriveItem[] }>(s, "/baidu/files", {
    query: {
      dir: query.dir ?? "/",
      page: query.page ?? 1,
      limit: query.limit ?? 100,
      search: query.search || undefined,
    },
    ...(signal ? { signal } : {}),
  });
export const baiduDirectLink = (s: DriveSettings, fsId: string, signal?: AbortSignal) =>
  requestJson<DirectLink>(s, "/baidu/direct-link", {
    method: "POST",
    json: { fs_id: fsId },
    ...(signal ? { signal } : {}),
  });
export const createWebdavConnection = (
  s: DriveSettings,
  connection: { label: string; base_url: string; username: string; password: string },
) =>
  requestJson<{ id: string; label: string }>(s, "/webdav/connections", {
    method: "POST",
    json: connection,
  });
export const deleteWebdavConnection = (s: DriveSettings, id: string) =>
  request(s, `/webdav/connections/${enc(id)}`, { method: "DELETE" }).then(() => undefined);
export const listWebdavFiles = (s: DriveSettings, id: string, dir: string, signal?: AbortSignal) =>
  requestJson<{ items: DriveItem[] }>(s, `/webdav/${enc(id)}/files`, {
    query: { dir },
    ...(signal ? { signal } : {}),
  });
export const webdavDirectLink = (
  s: DriveSettings,
  id: string,
  path: string,
  signal?: AbortSignal,
) =>
  requestJson<DirectLink>(s, `/webdav/${enc(id)}/direct-link`, {
    method: "POST",
    json: { path },
    ...(signal ? { signal } : {}),
  });

/** A ticket's `stream_url` as an absolute address. */
export function absoluteStreamUrl(server: string, streamUrl: string): string {
  if (streamUrl.startsWith(`${INTEGRATIONS_BASE}/`)) return `${server}${streamUrl}`;
  return new URL(streamUrl, `${server}/`).href;
}

async function ticket(s: DriveSettings, path: string, json: unknown, signal?: AbortSignal) {
  const { response, server } = await request(s, path, {
    method: "POST",
    ...(json !== undefined ? { json } : {}),
    ...(signal ? { signal } : {}),
  });
  let body: StreamTicket;
  try {
    body = JSON.parse(await response.text()) as StreamTicket;
  } catch (error) {
    if (isAbort(error, signal)) throw error;
    throw new ExternalDriveError(response.status, "INVALID_RESPONSE", INVALID_RESPONSE_MESSAGE);
  }
  const url = typeof body?.stream_url === "string" ? body.stream_url : "";
  return { ...body, stream_url: url ? absoluteStreamUrl(server, url) : "" };
}

export const baiduStreamTicket = (s: DriveSettings, fsId: string, signal?: AbortSignal) =>
  ticket(s, `/baidu/stream-ticket/${enc(fsId)}`, undefined, signal);
export const webdavStreamTicket = (
  s: DriveSettings,
  id: string,
  path: string,
  signal?: AbortSignal,
) => ticket(s, `/webdav/${enc(id)}/stream-ticket`, { path }, signal);

const OCTET = "application/octet-stream";
const TYPES: Record<string, string> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  ppt: "application/vnd.ms-powerpoint",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  avif: "image/avif",
};

export function contentTypeByName(name: string): string {
  const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? "";
  return TYPES[ext] ?? OCTET;
}

const bareType = (value: string | null | undefined) => {
  const type = (value ?? "").split(";")[0]!.trim().toLowerCase();
  return type && type !== OCTET ? type : undefined;
};

/**
 * Reads a download whole, reporting progress. A body shorter or longer than
 * its known total is a cut transfer: it fails rather than import a torn file.
 */
async function readDownload(
  response: Response,
  knownTotal: number | undefined,
  options: DownloadOptions,
): Promise<Blob> {
  const length = Number(response.headers.get("Content-Length"));
  const total = length > 0 ? length : knownTotal && knownTotal > 0 ? knownTotal : undefined;
  const parts: Uint8Array[] = [];
  let loaded = 0;
  if (options.onProgress && response.body) {
    options.onProgress(0, total);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      loaded += value.byteLength;
      options.onProgress(loaded, total);
    }
  } else {
    const whole = new Uint8Array(await response.arrayBuffer());
    parts.push(whole);
    loaded = whole.byteLength;
    options.onProgress?.(loaded, loaded);
  }
  if (total !== undefined && loaded !== total)
    throw new ExternalDriveError(0, "NETWORK", NETWORK_MESSAGE);
  return new Blob(parts as BlobPart[]);
}

async function downloadRelayed(
  settings: DriveSettings,
  path: string,
  query: Record<string, string> | undefined,
  fileName: string,
  knownSize: number | undefined,
  options: DownloadOptions,
): Promise<File> {
  const { response } = await request(settings, path, {
    ...(query ? { query } : {}),
    ...(options.signal ? { signal: options.signal } : {}),
  });
  try {
    const blob = await readDownload(response, knownSize, options);
    const type = bareType(response.headers.get("Content-Type")) ?? contentTypeByName(fileName);
    return new File([blob], fileName, { type });
  } catch (error) {
    throw asDriveError(error, options.signal);
  }
}

async function downloadOnDesktop(
  settings: DriveSettings,
  provider: DriveProvider,
  link: DirectLink,
  fileName: string,
  options: DownloadOptions,
): Promise<File> {
  const host = seams.host()!;
  const address = provider === "baidu" ? (link.access_token_url ?? link.dlink) : link.url;
  if (!address)
    throw new ExternalDriveError(0, "DESKTOP_DIRECT_LINK", DIRECT_LINK_MISSING[provider]);
  let registration: DirectStreamRegistration;
  try {
    registration = (await host("register_direct_stream", {
      request: {
        url: address,
        headers: link.headers ?? {},
        filename: link.filename ?? fileName,
        size: link.size,
        contentType: link.content_type,
        expiresAt: link.expires_at,
      },
    })) as DirectStreamRegistration;
  } catch {
    throw new ExternalDriveError(0, "DESKTOP_DIRECT_STREAM", DIRECT_STREAM_FAILED);
  }
  const streamId = registration?.streamId;
  try {
    if (!streamId || !registration.localUrl)
      throw new ExternalDriveError(0, "DESKTOP_DIRECT_STREAM", DIRECT_STREAM_FAILED);
    let response: Response;
    try {
      response = await seams.fetch(registration.localUrl, {
        cache: "no-store",
        ...(options.signal ? { signal: options.signal } : {}),
      });
    } catch (error) {
      throw asDriveError(error, options.signal);
    }
    if (!response.ok) throw await driveErrorOf(response);
    const blob = await readDownload(response, link.size, options).catch((error: unknown) => {
      throw asDriveError(error, options.signal);
    });
    const type =
      bareType(response.headers.get("Content-Type")) ??
      bareType(link.content_type) ??
      contentTypeByName(fileName);
    return new File([blob], fileName, { type });
  } finally {
    if (streamId) await host("unregister_direct_stream", { streamId }).catch(() => {});
  }
}

export async function downloadBaiduFile(
  settings: DriveSettings,
  fsId: string,
  fileName: string,
  options: DownloadOptions & { size?: number } = {},
): Promise<File> {
  if (isOnDesktop()) {
    const link = await baiduDirectLink(settings, fsId, options.signal);
    return downloadOnDesktop(settings, "baidu", link, fileName, options);
  }
  return downloadRelayed(
    settings,
    `/baidu/download/${enc(fsId)}`,
    undefined,
    fileName,
    options.size,
    options,
  );
}

export async function downloadWebdavFile(
  settings: DriveSettings,
  connectionId: string,
  path: string,
  fileName: string,
  options: DownloadOptions & { size?: number } = {},
): Promise<File> {
  if (isOnDesktop()) {
    const link = await webdavDirectLink(settings, connectionId, path, options.signal);
    return downloadOnDesktop(settings, "webdav", link, fileName, options);
  }
  return downloadRelayed(
    settings,
    `/webdav/${enc(connectionId)}/stream`,
    { path, download: "1" },
    fileName,
    options.size,
    options,
  );
}
