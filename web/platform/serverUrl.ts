// Server addresses read from settings or links must never point back at the
// page's own asset origin (the host would answer them, not a server) and must
// not carry credentials in the address itself.

/** The origin under which the desktop host serves the front end. */
export const APP_HOST_ORIGIN = "velto-app://localhost";

const appHost = new URL(APP_HOST_ORIGIN);
const APP_HOST_PROTOCOL = appHost.protocol;
const APP_HOST_NAME = appHost.hostname;

function parse(address: string | URL): URL | null {
  if (address instanceof URL) return address;
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

export function isAppHostUrl(address: string | URL): boolean {
  const url = parse(address);
  if (!url) return false;
  if (url.protocol === APP_HOST_PROTOCOL) return true;
  const host = url.hostname.toLowerCase().replace(/\.$/, "");
  return host === APP_HOST_NAME || host.endsWith(`.${APP_HOST_NAME}`);
}

export function safeServerUrl(text: string): string | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  const url = parse(trimmed);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return undefined;
  if (url.username || url.password || isAppHostUrl(url)) return undefined;
  return trimmed;
}

export function resolveServerUrl(address: string, fallback?: string): string {
  if (!isAppHostUrl(address)) return address;
  if (fallback === undefined) return address;
  return safeServerUrl(fallback) ?? address;
}
