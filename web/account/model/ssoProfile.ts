// The single-sign-on profile of the signed-in account: fetched at most once a
// minute per source, one fetch at a time.
import type { FrontendConfig } from "../../platform/config";
import { normalizeAccountProfile, type AccountProfile } from "./profile";
import { replyError } from "./idService";

const MIN_INTERVAL_MS = 60_000;
const BAD_PROFILE_ENDPOINT = "Invalid suite profile endpoint";

export interface SsoBinding {
  readonly token: string;
  readonly serverUrl: string;
  readonly accountId: string;
}

interface Cache {
  key: string;
  lastFetch: Map<string, number>;
  running: Promise<AccountProfile | null> | null;
  controller: AbortController | null;
}

let cache: Cache | null = null;

function cacheFor(binding: SsoBinding): Cache {
  const key = JSON.stringify([binding.token, binding.serverUrl, binding.accountId]);
  if (cache?.key !== key) {
    cache?.controller?.abort();
    cache = { key, lastFetch: new Map(), running: null, controller: null };
  }
  return cache;
}

export function resetSsoProfileCache(): void {
  cache?.controller?.abort();
  cache = null;
}

/** The profile address: `profilePath` on the base, which must keep its origin. */
export function ssoProfileUrl(config: FrontendConfig["sso"], base: string): string {
  let root = new URL(base);
  const endpoint = config.endpoint.trim();
  if (endpoint) {
    const given = new URL(endpoint, root);
    if (given.protocol === "http:" || given.protocol === "https:") root = given;
  }
  const url = new URL(config.profilePath, root);
  if (
    (url.protocol !== "http:" && url.protocol !== "https:") ||
    url.origin !== root.origin ||
    url.username ||
    url.password
  )
    throw new Error(BAD_PROFILE_ENDPOINT);
  return url.href;
}

/**
 * Fetches the profile when the last fetch of this source is a minute old; nothing when the
 * suite is off or the account changed meanwhile.
 */
export function refreshSsoProfile(
  config: Pick<FrontendConfig, "enabled" | "sso">,
  binding: SsoBinding,
  base: string,
  now = Date.now(),
): Promise<AccountProfile | null> {
  if (!config.enabled || !binding.token) return Promise.resolve(null);
  const entry = cacheFor(binding);
  if (entry.running) return entry.running;
  const source = JSON.stringify([config.sso.endpoint, config.sso.profilePath, base]);
  const last = entry.lastFetch.get(source);
  if (last !== undefined && now - last < MIN_INTERVAL_MS) return Promise.resolve(null);
  entry.lastFetch.set(source, now);
  const controller = new AbortController();
  entry.controller = controller;
  const run = (async () => {
    const url = ssoProfileUrl(config.sso, base);
    const response = await fetch(url, {
      headers: { Authorization: `Bearer ${binding.token}` },
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      signal: controller.signal,
    });
    const body: unknown = await response.json().catch(() => undefined);
    // A refused token reaches the session guard through the page's fetch watch.
    if (!response.ok) throw replyError(response.status, body);
    const profile = normalizeAccountProfile(body, binding.serverUrl);
    if (profile?.accountId && profile.accountId !== binding.accountId) return null;
    return profile;
  })().finally(() => {
    if (entry.running === run) entry.running = null;
  });
  entry.running = run;
  return run;
}
