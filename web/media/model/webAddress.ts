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
