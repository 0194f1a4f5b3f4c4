// The host's link rules written over Node's WHATWG URL and URLSearchParams:
// the oracle that the host's own parser and checks must agree with.

// C0 controls, and which code points a rule refuses, by number.
const anyCodePoint = (text, refused) => [...text].some((ch) => refused(ch.codePointAt(0)));
const isC0OrDelete = (cp) => cp <= 0x1f || cp === 0x7f;
export const trimWhiteSpace = (text) => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
export const parse = (input, base) => {
  try {
    return base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
};

const placeholderBase = "https://links.velto.invalid";
function validToken(segment) {
  const bytes = [];
  for (let i = 0; i < segment.length; i++) {
    if (segment[i] !== "%") {
      bytes.push(...Buffer.from(segment[i], "utf8"));
      continue;
    }
    const hex = segment.slice(i + 1, i + 3);
    if (!/^[0-9A-Fa-f]{2}$/.test(hex)) return false;
    bytes.push(parseInt(hex, 16));
    i += 2;
  }
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from(bytes));
  } catch {
    return false;
  }
  return !/\p{Cc}/u.test(text) && trimWhiteSpace(text) !== "";
}
function validPath(path) {
  if (!path.startsWith("/")) return false;
  let rest = path.slice(1);
  if (rest.length > 1 && rest.endsWith("/")) rest = rest.slice(0, -1);
  const parts = rest.split("/");
  return parts.length === 2 && (parts[0] === "s" || parts[0] === "w") && validToken(parts[1]);
}

/** Whether `raw` is a share or workspace link the page can open. */
export function parseDeepLink(raw) {
  let text = trimWhiteSpace(raw);
  for (let unwraps = 0; ; ) {
    const url = text.startsWith("/") && !text.startsWith("//") ? parse(text, placeholderBase) : parse(text);
    if (!url || url.username !== "" || url.password !== "") return false;
    if (url.protocol === "velto:" && url.host === "open") {
      const wrapped = new URLSearchParams(url.search).get("url");
      if (wrapped === null || ++unwraps === 5) return false;
      text = wrapped;
      continue;
    }
    if (url.protocol === "velto:") return url.host !== "" && validPath("/" + url.host + url.pathname);
    if (url.protocol === "http:" || url.protocol === "https:") return validPath(url.pathname);
    return false;
  }
}

/** What open_external_url does with `input`: {opens: address} or {error: message}. */
export function externalUrlVerdict(input) {
  if (anyCodePoint(input, isC0OrDelete)) return { error: "URL must not contain control characters" };
  const text = trimWhiteSpace(input);
  if (text === "") return { error: "URL 不能为空" };
  if (Buffer.byteLength(text, "utf8") > 4096) return { error: "URL 长度超过限制" };
  if (anyCodePoint(text, (cp) => cp < 0x21 || cp === 0x7f) || /\p{White_Space}/u.test(text)) {
    return { error: "URL 不得包含控制字符或空白字符" };
  }
  const url = parse(text);
  if (!url) return { error: "URL 格式无效" };
  if (url.protocol !== "https:") return { error: "外部 URL 必须使用 HTTPS" };
  if (url.host === "") return { error: "URL 必须包含主机名" };
  if (url.username !== "" || url.password !== "") return { error: "URL 不得包含用户凭据" };
  return { opens: url.href };
}

// The page's own reading of a link, which also takes paths and web links and
// refuses only C0 controls and DEL in what it decodes.
const pageUsable = (text) => text.trim() !== "" && !anyCodePoint(text, isC0OrDelete);

/** The AppLink the page makes of `raw`, or null. */
export function pageLink(raw) {
  let text = raw.trim();
  for (let pass = 0; pass < 5; pass++) {
    const relative = text.startsWith("/") && !text.startsWith("//");
    const url = relative ? parse(text, placeholderBase) : parse(text);
    if (!url || url.username !== "" || url.password !== "") return null;
    if (url.protocol === "velto:" && url.host === "open") {
      text = url.searchParams.get("url") ?? "";
      if (text === "") return null;
      continue;
    }
    const web = url.protocol === "http:" || url.protocol === "https:";
    if (!web && url.protocol !== "velto:") return null;
    const path = web ? url.pathname : "/" + url.host + url.pathname;
    const parts = path.replace(/\/$/, "").split("/");
    if (parts.length !== 3 || parts[0] !== "" || (parts[1] !== "s" && parts[1] !== "w")) return null;
    let value;
    try {
      value = decodeURIComponent(parts[2]);
    } catch {
      return null;
    }
    if (parts[2] === "" || !pageUsable(value)) return null;
    const server = web && !relative ? { serverUrl: url.origin } : {};
    if (parts[1] === "s") return { kind: "share", token: value, ...server };
    const key = ["resourceId", "resource", "docId"].find((k) => url.searchParams.has(k));
    if (key === undefined) return { kind: "workspace", workspaceId: value, ...server };
    const resourceId = url.searchParams.get(key);
    if (!pageUsable(resourceId)) return null;
    return { kind: "workspace", workspaceId: value, resourceId, ...server };
  }
  return null;
}

const LOOPBACK_UPSTREAM = "loopback upstream is not allowed";

/** What the streamer's address check says of `text`: null when it passes, else its message. */
export function upstreamUrlVerdict(text) {
  if ([...Buffer.from(text, "utf8")].some((b) => b < 0x21 || b === 0x7f)) return "invalid upstream URL";
  const url = parse(text);
  if (!url) return "invalid upstream URL";
  if (url.protocol !== "http:" && url.protocol !== "https:") return "upstream URL must use https";
  if (url.username !== "" || url.password !== "") return "upstream URL userinfo is not allowed";
  if (url.hostname === "") return "upstream URL host required";
  const host = url.hostname.replace(/\.+$/, "");
  const lower = host.toLowerCase();
  if (lower === "localhost" || (lower.length > 9 && lower.endsWith(".localhost"))) return LOOPBACK_UPSTREAM;
  if (host === "[::1]") return LOOPBACK_UPSTREAM;
  if (/^\d+\.\d+\.\d+\.\d+$/.test(host) && host.startsWith("127.")) return LOOPBACK_UPSTREAM;
  return null;
}
