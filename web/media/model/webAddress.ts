// Web addresses that a pane may show: typed text becomes an http(s) address
// on a public host, or nothing.

const PUBLIC_IPV6 = /^[23][0-9a-f]{3}:/i;
const DOCUMENTATION_IPV6 = /^2001:0?db8:/i;
const PRIVATE_SUFFIXES = [".localhost", ".local", ".internal", ".home.arpa"];
const DOTTED_IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const DEFAULT_SCHEME = "https://";
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
/** "example.com:8080" has no scheme, only a port. */
const HOST_AND_PORT = /^[^:/]+:\d/;
const FIRST_PRINTABLE = 0x20;

/** Non-public IPv4 ranges as [first octets, prefix length]. */
const PRIVATE_IPV4: readonly (readonly [readonly number[], number])[] = [
  [[0], 8],
  [[10], 8],
  [[127], 8],
  [[224], 3],
  [[100, 64], 10],
  [[169, 254], 16],
  [[172, 16], 12],
  [[192, 168], 16],
  [[192, 0, 0], 24],
  [[192, 0, 2], 24],
  [[198, 18], 15],
  [[198, 51, 100], 24],
  [[203, 0, 113], 24],
];

function ipv4Number(octets: readonly number[]): number {
  return octets.reduce((n, o) => n * 256 + o, 0);
}

function inRange(address: number, start: readonly number[], bits: number): boolean {
  const base = ipv4Number([...start, 0, 0, 0, 0].slice(0, 4));
  const size = 2 ** (32 - bits);
  return address >= base && address < base + size;
}

/** Whether a host name (IPv6 in brackets) names a public place on the internet. */
export function isPublicHost(host: string): boolean {
  const name = host.toLowerCase().replace(/\.+$/, "");
  if (name.startsWith("[")) {
    const inner = name.replace(/^\[|\]$/g, "");
    return PUBLIC_IPV6.test(inner) && !DOCUMENTATION_IPV6.test(inner);
  }
  if (!name.includes(".")) return false;
  if (PRIVATE_SUFFIXES.some((suffix) => name.endsWith(suffix))) return false;
  const v4 = DOTTED_IPV4.exec(name);
  if (!v4) return true;
  const octets = v4.slice(1).map(Number);
  if (octets.some((o) => o > 255)) return false;
  const address = ipv4Number(octets);
  return !PRIVATE_IPV4.some(([start, bits]) => inRange(address, start, bits));
}

function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) < FIRST_PRINTABLE) return true;
  return false;
}

/** The address typed or stored, as a public http(s) address, or nothing. */
export function parseWebAddress(text: string): string | undefined {
  const trimmed = text.trim();
  if (!trimmed || trimmed.includes("\\") || hasControlCharacter(trimmed)) return undefined;
  const withScheme =
    HAS_SCHEME.test(trimmed) && !HOST_AND_PORT.test(trimmed) ? trimmed : DEFAULT_SCHEME + trimmed;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  if (url.username || url.password) return undefined;
  if (!isPublicHost(url.hostname)) return undefined;
  return url.href;
}

const TIME_OFFSET = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s?)?$/i;

/** "1h2m3s", "90", "2m": a start time in whole seconds, or nothing. */
export function parseTimeOffset(text: string): number | undefined {
  const match = TIME_OFFSET.exec(text.trim());
  if (!match || !text.trim()) return undefined;
  const [hours, minutes, seconds] = match.slice(1).map((part) => Number(part ?? 0));
  const total = hours! * 3600 + minutes! * 60 + seconds!;
  return Number.isSafeInteger(total) && total > 0 ? total : undefined;
}

const YOUTUBE_HOSTS = new Set(["youtube.com", "www.youtube.com", "m.youtube.com"]);
const YOUTUBE_SHORT_HOST = "youtu.be";
const YOUTUBE_ID = /^[A-Za-z0-9_-]{11}$/;
const YOUTUBE_NESTED = new Set(["embed", "shorts", "live"]);
const BILIBILI_SHORT_HOST = "b23.tv";
const BILIBILI_HOST = "bilibili.com";
const BV_ID = /^bv[0-9a-z]{10}$/i;
const AV_ID = /^av(\d+)$/i;
const POSITIVE_INTEGER = /^[1-9]\d*$/;

function youtubeId(url: URL, segments: readonly string[]): string | undefined {
  const host = url.hostname.toLowerCase();
  let id: string | null | undefined;
  if (host === YOUTUBE_SHORT_HOST) id = segments[0];
  else if (!YOUTUBE_HOSTS.has(host)) return undefined;
  else if (segments[0] === "watch") id = url.searchParams.get("v");
  else if (YOUTUBE_NESTED.has(segments[0] ?? "")) id = segments[1];
  return id && YOUTUBE_ID.test(id) ? id : undefined;
}

function isBilibili(host: string): boolean {
  return (
    host === BILIBILI_SHORT_HOST || host === BILIBILI_HOST || host.endsWith(`.${BILIBILI_HOST}`)
  );
}

/** The embeddable player of a YouTube or Bilibili video address, starting at `startSec`. */
export function videoEmbedAddress(text: string, startSec?: number): string | undefined {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return undefined;
  }
  const segments = url.pathname.split("/").filter(Boolean);
  const query = url.searchParams;
  const start =
    startSec !== undefined && Number.isFinite(startSec)
      ? Math.floor(startSec)
      : query.has("t")
        ? parseTimeOffset(query.get("t")!)
        : query.has("start")
          ? parseTimeOffset(query.get("start")!)
          : undefined;
  const youtube = youtubeId(url, segments);
  if (youtube) {
    const embed = new URL(`https://www.youtube.com/embed/${youtube}`);
    if (start && start > 0) embed.searchParams.set("start", String(start));
    return embed.href;
  }
  if (!isBilibili(url.hostname.toLowerCase())) return undefined;
  const id = segments[0] === "video" ? segments[1] : segments[0];
  const player = new URL("https://player.bilibili.com/player.html");
  const av = id ? AV_ID.exec(id) : null;
  if (id && BV_ID.test(id)) player.searchParams.set("bvid", id);
  else if (av) player.searchParams.set("aid", av[1]!);
  else return undefined;
  const page = query.get("p");
  if (page && POSITIVE_INTEGER.test(page)) player.searchParams.set("page", page);
  if (start && start > 0) player.searchParams.set("t", String(start));
  player.searchParams.set("autoplay", "0");
  return player.href;
}
