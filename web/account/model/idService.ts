// The account service of the sync server (/api/id/), its captcha settings and
// the OpenID Connect steps the server brokers. Every call stays on the
// server's own origin; a refused token goes to the session guard.
import { SyncHttpError, isFeatureMissingError } from "../../sync/model/errors";
import { normalizeServerUrl } from "../../sync/model/http";
import { isDesktopHost } from "../../platform/hostBridge";
import { sessionGuard } from "../../sync/model/sessionGuard";

type Json = Record<string, unknown>;

export interface IdServiceConfig {
  readonly brand_name: string;
  readonly signup_mode: string;
  readonly terms_version: string;
  readonly privacy_version: string;
  readonly captcha_enabled: boolean;
  readonly captcha_prefix?: string;
  readonly captcha_scene_id?: string;
  readonly captcha_region?: string;
  readonly reset_password_url?: string;
  readonly account_url?: string;
  readonly [field: string]: unknown;
}

export interface CaptchaConfig {
  readonly captcha_enabled: boolean;
  readonly captcha_prefix?: string;
  readonly captcha_scene_id?: string;
  readonly captcha_region?: string;
}

export const DEFAULT_ID_CONFIG: IdServiceConfig = {
  brand_name: "Tarvik ID",
  signup_mode: "invite",
  terms_version: "2026-12-17",
  privacy_version: "2026-12-17",
  captcha_enabled: false,
};

const BAD_ENDPOINT = "Invalid Tarvik ID endpoint";
const isRecord = (v: unknown): v is Json =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined =>
  typeof v === "string" && v.trim() ? v.trim() : undefined;

function flatten(reply: unknown): Json {
  if (!isRecord(reply)) return {};
  return isRecord(reply.data) ? { ...reply, ...reply.data } : reply;
}

async function readJson(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return undefined;
  }
}

/** The failure of a reply: the server's code and its text joined by " · ". */
export function replyError(status: number, body: unknown): SyncHttpError {
  const b = isRecord(body) ? body : {};
  const nested = isRecord(b.detail) ? b.detail : isRecord(b.error) ? b.error : {};
  const code = text(b.code) ?? text(nested.code);
  const message =
    text(b.detail) ??
    text(b.message) ??
    text(nested.detail) ??
    text(nested.message) ??
    text(b.error);
  const detail = [code, message].filter(Boolean).join(" · ");
  return new SyncHttpError(status, { ...(detail ? { detail } : {}), ...(code ? { code } : {}) });
}

function idTarget(server: string, path: string): string {
  const base = new URL(`${normalizeServerUrl(server)}/`);
  const target = new URL(path, base);
  if (target.origin !== base.origin || !target.pathname.startsWith(`${base.pathname}api/id/`))
    throw new Error(BAD_ENDPOINT);
  return target.href;
}

async function idRequest<T = Json>(
  server: string,
  path: string,
  init: { method?: string; body?: unknown; token?: string; signal?: AbortSignal | undefined },
): Promise<T> {
  const headers: Record<string, string> = {};
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  if (init.token) headers.Authorization = `Bearer ${init.token}`;
  const response = await fetch(idTarget(server, path), {
    method: init.method ?? (init.body === undefined ? "GET" : "POST"),
    headers,
    ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}),
    credentials: isDesktopHost() ? "omit" : "include",
    redirect: "error",
    cache: "no-store",
    ...(init.signal ? { signal: init.signal } : {}),
  });
  const body = await readJson(response);
  if (!response.ok) {
    const error = replyError(response.status, body);
    if (init.token && !init.signal?.aborted)
      sessionGuard().reportSyncAuthError(error, { authToken: init.token });
    throw error;
  }
  return body as T;
}

function captchaFields(source: Json): Partial<CaptchaConfig> & { enabled?: boolean } {
  const nested = isRecord(source.captcha) ? source.captcha : {};
  const enabled =
    typeof source.captcha_enabled === "boolean"
      ? source.captcha_enabled
      : typeof nested.enabled === "boolean"
        ? nested.enabled
        : undefined;
  const prefix = text(source.captcha_prefix) ?? text(nested.prefix);
  const scene = text(source.captcha_scene_id) ?? text(nested.scene_id) ?? text(nested.sceneId);
  const region = text(source.captcha_region) ?? text(nested.region);
  return {
    ...(enabled !== undefined ? { enabled } : {}),
    ...(prefix ? { captcha_prefix: prefix } : {}),
    ...(scene ? { captcha_scene_id: scene } : {}),
    ...(region ? { captcha_region: region } : {}),
  };
}

export async function getCaptchaConfig(
  server: string,
  signal?: AbortSignal,
): Promise<CaptchaConfig> {
  const response = await fetch(`${normalizeServerUrl(server)}/api/auth/captcha-config`, {
    credentials: "omit",
    redirect: "error",
    cache: "no-store",
    ...(signal ? { signal } : {}),
  });
  if ([404, 405, 501].includes(response.status)) return { captcha_enabled: false };
  const body = await readJson(response);
  if (!response.ok) throw replyError(response.status, body);
  const { enabled, ...rest } = captchaFields(flatten(body));
  return { captcha_enabled: enabled === true, ...rest };
}

const idConfigs = new Map<string, Promise<IdServiceConfig>>();

/** Loaded once per server; `force` asks again (a captcha refusal may mean it changed). */
export function getIdServiceConfig(
  server: string,
  signal?: AbortSignal,
  force = false,
): Promise<IdServiceConfig> {
  const key = normalizeServerUrl(server);
  const cached = force ? undefined : idConfigs.get(key);
  if (cached) return cached;
  const loading = fetchIdServiceConfig(server, signal);
  idConfigs.set(key, loading);
  loading.catch(() => {
    if (idConfigs.get(key) === loading) idConfigs.delete(key);
  });
  return loading;
}

async function fetchIdServiceConfig(
  server: string,
  signal?: AbortSignal,
): Promise<IdServiceConfig> {
  let reply: Json = {};
  try {
    reply = flatten(await idRequest(server, "api/id/config", { signal }));
  } catch (error) {
    if (!isFeatureMissingError(error)) throw error;
  }
  const { enabled, ...captcha } = captchaFields(reply);
  const config: Json = { ...DEFAULT_ID_CONFIG };
  for (const [key, value] of Object.entries(reply)) {
    if (key === "captcha" || key === "data") continue;
    if (typeof value === "string" && !value.trim()) continue;
    config[key] = value;
  }
  Object.assign(config, captcha, { captcha_enabled: enabled === true });
  const complete =
    enabled === false || (enabled === true && captcha.captcha_prefix && captcha.captcha_scene_id);
  if (!complete) {
    const fallback = await getCaptchaConfig(server, signal);
    config.captcha_enabled = enabled ?? fallback.captcha_enabled;
    config.captcha_prefix ??= fallback.captcha_prefix;
    config.captcha_scene_id ??= fallback.captcha_scene_id;
    config.captcha_region ??= fallback.captcha_region;
    for (const key of ["captcha_prefix", "captcha_scene_id", "captcha_region"])
      if (config[key] === undefined) delete config[key];
  }
  return config as IdServiceConfig;
}

export const validateInvite = (server: string, code: string, signal?: AbortSignal) =>
  idRequest<{ valid?: boolean; message?: string }>(server, "api/id/invites/validate", {
    body: { code: code.trim() },
    signal,
  });

export interface SmsCodeRequest {
  readonly phone: string;
  readonly purpose: "login" | "register";
  readonly invite_code?: string;
  readonly captcha_verify_param?: string;
}

export const sendIdSmsCode = (server: string, body: SmsCodeRequest, signal?: AbortSignal) =>
  idRequest<{ ok?: boolean; message?: string }>(server, "api/id/sms/send-code", { body, signal });

export const registerIdAccount = (server: string, body: Json, signal?: AbortSignal) =>
  idRequest(server, "api/id/register", { body, signal });

export const loginIdAccount = (server: string, body: Json, signal?: AbortSignal) =>
  idRequest(server, "api/id/login", { body, signal });

export const getIdAccount = (server: string, token: string, signal?: AbortSignal) =>
  idRequest(server, "api/id/me", { token, signal });

/** The account page or the password-reset page of the ID service. */
export function idServiceLink(
  server: string,
  config: Partial<IdServiceConfig> | null,
  kind: "account" | "reset",
): string | undefined {
  let base: URL;
  try {
    base = new URL(`${normalizeServerUrl(server)}/`);
  } catch {
    return undefined;
  }
  const fallback = new URL(kind === "account" ? "account" : "reset-password", base).href;
  const configured = text(kind === "account" ? config?.account_url : config?.reset_password_url);
  if (!configured) return fallback;
  if (configured.startsWith("//") || configured.includes("\\")) return fallback;
  try {
    const url = new URL(configured, base);
    if (url.username || url.password) return fallback;
    if (url.protocol === "https:" || (url.origin === base.origin && url.protocol === base.protocol))
      return url.href;
  } catch {
    return fallback;
  }
  return fallback;
}

/** The token of a login reply, from whichever field the route uses. */
export function tokenOfReply(reply: unknown): string | undefined {
  if (!isRecord(reply)) return undefined;
  for (const key of ["token", "authToken", "accessToken", "access_token"]) {
    const value = text(reply[key]);
    if (value) return value;
  }
  return undefined;
}

export function accountIdOf(record: unknown): string | undefined {
  const r = flatten(record);
  for (const key of ["accountId", "account_id", "id"]) {
    const value = r[key];
    if (typeof value === "number" && Number.isFinite(value)) return String(value);
    const t = text(value);
    if (t) return t;
  }
  return undefined;
}

// --- OpenID Connect -----------------------------------------------------------------------------

export const OIDC_STORAGE_KEY = "velto.oidc.pkce";
export const DESKTOP_REDIRECT_URI = "velto://auth/callback";
export const WEB_CALLBACK_PATH = "/auth/oidc/callback";
const OIDC_BAD_START = "服务器未返回有效的统一身份登录信息";
const OIDC_EXPIRED = "统一身份登录已失效，请重新登录";
const OIDC_NOT_DONE = "统一身份登录未完成，请重试";

export interface OidcPayload {
  readonly code: string;
  readonly codeVerifier: string;
  readonly redirectUri: string;
  readonly state: string;
}

export function oidcRedirectUri(
  desktop: boolean,
  origin = globalThis.location?.origin ?? "",
): string {
  return desktop ? DESKTOP_REDIRECT_URI : `${origin}${WEB_CALLBACK_PATH}`;
}

function isHttpUrl(text: string): boolean {
  try {
    const { protocol } = new URL(text);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

async function oidcCall(server: string, leaf: string, body?: unknown, signal?: AbortSignal) {
  const response = await fetch(`${normalizeServerUrl(server)}/api/auth/oidc/${leaf}`, {
    method: body === undefined ? "GET" : "POST",
    ...(body !== undefined
      ? { body: JSON.stringify(body), headers: { "Content-Type": "application/json" } }
      : {}),
    credentials: "omit",
    redirect: "error",
    cache: "no-store",
    ...(signal ? { signal } : {}),
  });
  const reply = await readJson(response);
  if (!response.ok) throw replyError(response.status, reply);
  return reply;
}

export async function getOidcConfig(server: string, signal?: AbortSignal) {
  const reply = await oidcCall(server, "config", undefined, signal);
  return { enabled: isRecord(reply) && reply.enabled === true };
}

export async function startOidc(
  server: string,
  redirectUri: string,
  signal?: AbortSignal,
  storage: Pick<Storage, "setItem"> = sessionStorage,
): Promise<{ authorizeUrl: string; state: string }> {
  const reply = await oidcCall(server, "authorize", { redirectUri }, signal);
  const r = isRecord(reply) ? reply : {};
  const authorizeUrl = text(r.authorizeUrl);
  const state = text(r.state);
  const codeVerifier = text(r.codeVerifier);
  if (!authorizeUrl || !state || !codeVerifier || !isHttpUrl(authorizeUrl))
    throw new Error(OIDC_BAD_START);
  storage.setItem(
    OIDC_STORAGE_KEY,
    JSON.stringify({ state, codeVerifier, serverUrl: normalizeServerUrl(server) }),
  );
  // The verifier stays in the hand-over record only.
  return { authorizeUrl, state };
}

/** Takes the hand-over record (once) and checks the callback against it. */
export function parseOidcCallback(
  callbackUrl: string,
  redirectUri: string,
  storage: Pick<Storage, "getItem" | "removeItem"> = sessionStorage,
): { serverUrl: string; payload: OidcPayload } {
  let url: URL;
  try {
    url = new URL(callbackUrl);
  } catch {
    throw new Error(OIDC_EXPIRED);
  }
  const bare = callbackUrl.split(/[?#]/, 1)[0];
  const stored = storage.getItem(OIDC_STORAGE_KEY);
  const state = url.searchParams.get("state");
  if (bare !== redirectUri || stored === null || !state) throw new Error(OIDC_EXPIRED);
  storage.removeItem(OIDC_STORAGE_KEY);
  let record: Json;
  try {
    const parsed: unknown = JSON.parse(stored);
    record = isRecord(parsed) ? parsed : {};
  } catch {
    throw new Error(OIDC_EXPIRED);
  }
  if (
    record.state !== state ||
    typeof record.codeVerifier !== "string" ||
    !record.codeVerifier ||
    typeof record.serverUrl !== "string"
  )
    throw new Error(OIDC_EXPIRED);
  if (url.searchParams.has("error")) throw new Error(OIDC_NOT_DONE);
  const code = url.searchParams.get("code");
  if (!code) throw new Error(OIDC_EXPIRED);
  return {
    serverUrl: normalizeServerUrl(record.serverUrl),
    payload: { code, codeVerifier: record.codeVerifier, redirectUri, state },
  };
}

export const finishOidc = (server: string, payload: OidcPayload, signal?: AbortSignal) =>
  oidcCall(server, "callback", payload, signal);
