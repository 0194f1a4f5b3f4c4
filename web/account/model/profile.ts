// Account profiles from the server's records: names, avatar and theme
// colours, with avatars admitted only from addresses that cannot leak the
// page or smuggle credentials.
import { isAppHostUrl } from "../../platform/serverUrl";

export interface AccountProfile {
  readonly accountId?: string;
  readonly name?: string;
  readonly username?: string;
  readonly phone?: string;
  /** null: the server removed the avatar. */
  readonly avatarUrl?: string | null;
  readonly accentColor?: string;
  readonly lightAccentColor?: string;
  readonly darkAccentColor?: string;
  readonly themeMode?: "light" | "dark" | "system";
}

type Json = Record<string, unknown>;
const isRecord = (v: unknown): v is Json =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined =>
  typeof v === "string" && v.trim() ? v.trim() : undefined;
const COLOR = /^#[0-9a-f]{6}$/i;
const DATA_IMAGE = /^data:image\/(png|jpeg|webp|gif);base64,[a-z0-9+/=\s]+$/i;

/** The avatar address to keep, or undefined when it must be dropped. */
export function acceptAvatar(value: string, server?: string): string | undefined {
  if (DATA_IMAGE.test(value)) return value;
  if (!server) return value.startsWith("/") && !value.startsWith("//") ? value : undefined;
  let url: URL;
  let base: URL;
  try {
    base = new URL(server);
    url = new URL(value, base);
  } catch {
    return undefined;
  }
  if (url.username || url.password || isAppHostUrl(url)) return undefined;
  if (url.protocol === "https:") return url.href;
  if (url.protocol === "http:" && url.origin === base.origin) return url.href;
  return undefined;
}

export function normalizeAccountProfile(record: unknown, server?: string): AccountProfile | null {
  if (!isRecord(record)) return null;
  const data = isRecord(record.data) ? record.data : undefined;
  const user = isRecord(data?.user) ? data.user : isRecord(record.user) ? record.user : undefined;
  const userProfile = isRecord(user?.profile) ? user.profile : undefined;
  const profile = isRecord(data?.profile)
    ? data.profile
    : isRecord(record.profile)
      ? record.profile
      : undefined;
  const merged: Json = { ...record, ...data, ...user, ...userProfile, ...profile };
  const out: Record<string, unknown> = {};
  const accountId = text(merged.accountId) ?? text(merged.account_id);
  if (accountId) out.accountId = accountId;
  const name =
    text(merged.nickname) ??
    text(merged.display_name) ??
    text(merged.displayName) ??
    text(merged.name);
  if (name) out.name = name;
  for (const key of ["username", "phone"] as const) {
    const v = text(merged[key]);
    if (v) out[key] = v;
  }
  for (const key of ["accentColor", "lightAccentColor", "darkAccentColor"] as const) {
    const v = text(merged[key]);
    if (v && COLOR.test(v)) out[key] = v;
  }
  if (merged.themeMode === "light" || merged.themeMode === "dark" || merged.themeMode === "system")
    out.themeMode = merged.themeMode;
  const avatarKey = ["avatarUrl", "avatar_url", "avatar"].find((k) => k in merged);
  if (avatarKey) {
    const raw = merged[avatarKey];
    if (raw === null || (typeof raw === "string" && !raw.trim())) out.avatarUrl = null;
    else if (typeof raw === "string") {
      const kept = acceptAvatar(raw.trim(), server);
      if (kept) out.avatarUrl = kept;
    }
  }
  return out as AccountProfile;
}

/** What the settings keep of a profile: signed (expiring) avatar addresses are left out. */
export function persistedProfile(profile: AccountProfile): Record<string, string> {
  const out: Record<string, string> = {};
  if (profile.name) out.name = profile.name;
  if (profile.username) out.username = profile.username;
  if (profile.avatarUrl && !profile.avatarUrl.includes("?")) out.avatarUrl = profile.avatarUrl;
  return out;
}

export function profileDisplayName(profile: { name?: unknown; username?: unknown } | undefined) {
  return text(profile?.name) ?? text(profile?.username) ?? "Tarvik ID 账户";
}
