// The room's reading of a stroke op's `d1` points: checked in one pass with
// no scratch objects before the op is relayed, and made plain in one more for
// the stored log and peers without d1.
type Json = Record<string, unknown>;

const safe = (v: unknown): v is number => Number.isSafeInteger(v);
const isJson = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * Walks a d1 list: false when it is malformed; with `into`, the plain points
 * are pushed there.
 */
function walkD1(list: unknown, into: Json[] | null): boolean {
  if (!Array.isArray(list) || list.length === 0 || list.length % 6 !== 0) return false;
  let x = 0;
  let y = 0;
  let pressure = 0;
  let tiltX = 0;
  let tiltY = 0;
  let time = 0;
  for (let at = 0; at < list.length; at += 6) {
    const dx: unknown = list[at];
    const dy: unknown = list[at + 1];
    if (!safe(dx) || !safe(dy) || !safe(x + dx) || !safe(y + dy)) return false;
    x += dx;
    y += dy;
    // A null leaves the field out and its running value as it was.
    const dp: unknown = list[at + 2];
    const dtx: unknown = list[at + 3];
    const dty: unknown = list[at + 4];
    const dt: unknown = list[at + 5];
    if (dp !== null && (!safe(dp) || !safe((pressure += dp)))) return false;
    if (dtx !== null && (!safe(dtx) || !safe((tiltX += dtx)))) return false;
    if (dty !== null && (!safe(dty) || !safe((tiltY += dty)))) return false;
    if (dt !== null && (!safe(dt) || !safe((time += dt)))) return false;
    if (!into) continue;
    const point: Json = { x: x / 100, y: y / 100 };
    if (dp !== null) point.pressure = pressure / 1000;
    if (dtx !== null) point.tiltX = tiltX / 10;
    if (dty !== null) point.tiltY = tiltY / 10;
    if (dt !== null) point.timestamp = time / 10;
    into.push(point);
  }
  return true;
}

/** Points of a d1 list as plain objects, or null when the list is malformed. */
export function d1Points(list: unknown): Json[] | null {
  const points: Json[] = [];
  return walkD1(list, points) ? points : null;
}

/** The d1 list of a stroke put that carries one, else undefined. */
export function d1ListOf(op: Json): unknown {
  const value = op.value;
  if (op.collection !== "strokes" || op.action !== "put" || !isJson(value)) return undefined;
  if (value.points === undefined || Array.isArray(value.points)) return undefined;
  return isJson(value.points) ? (value.points.d1 ?? null) : null;
}

export const isWellFormedD1 = (list: unknown): boolean => walkD1(list, null);

/** The op with d1 points made plain; null when they are malformed; the op itself without d1. */
export function plainOp(op: Json): Json | null {
  const list = d1ListOf(op);
  if (list === undefined) return op;
  const points = d1Points(list);
  return points ? { ...op, value: { ...(op.value as Json), points } } : null;
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COLON = 0x3a;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

function skipSpace(text: string, at: number): number {
  for (; at < text.length; at++) {
    const c = text.charCodeAt(at);
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) break;
  }
  return at;
}

/** The index after the string opening at `at`, or -1. */
function afterString(text: string, at: number): number {
  for (let i = at + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === BACKSLASH) i++;
    else if (c === QUOTE) return i + 1;
  }
  return -1;
}

/** The index after the value starting at `at`, or -1. */
function afterValue(text: string, at: number): number {
  const first = text.charCodeAt(at);
  if (first === QUOTE) return afterString(text, at);
  if (first !== OPEN_BRACE && first !== OPEN_BRACKET) {
    let i = at;
    for (; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === COMMA || c === CLOSE_BRACE || c === CLOSE_BRACKET || skipSpace(text, i) !== i)
        break;
    }
    return i;
  }
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = afterString(text, i) - 1;
      if (i < 0) return -1;
    } else if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if ((c === CLOSE_BRACE || c === CLOSE_BRACKET) && --depth === 0) return i + 1;
  }
  return -1;
}

/**
 * Where the value of the top-level member `key` lies in the text of a JSON
 * object that JSON.parse took: the last such member, as JSON.parse keeps it.
 * Null when it is missing or a top-level name is escaped (its name unknown here).
 */
export function memberSpan(text: string, key: string): { start: number; end: number } | null {
  let at = skipSpace(text, 0);
  if (text.charCodeAt(at) !== OPEN_BRACE) return null;
  at = skipSpace(text, at + 1);
  let found: { start: number; end: number } | null = null;
  while (text.charCodeAt(at) === QUOTE) {
    const nameEnd = afterString(text, at);
    if (nameEnd < 0) return null;
    const name = text.slice(at + 1, nameEnd - 1);
    if (name.includes("\\")) return null;
    at = skipSpace(text, nameEnd);
    if (text.charCodeAt(at) !== COLON) return null;
    const start = skipSpace(text, at + 1);
    const end = afterValue(text, start);
    if (end < 0) return null;
    if (name === key) found = { start, end };
    at = skipSpace(text, end);
    if (text.charCodeAt(at) !== COMMA) break;
    at = skipSpace(text, at + 1);
  }
  return found;
}

/**
 * The text of `{"type":"op","op":…,"clientId":…}` with the op as the sender
 * wrote it in `message` and `tail` appended to it: the same members JSON.parse
 * gives for the op with the tail spread over it, without writing the op again.
 * Null when that cannot be done from the text (the caller writes it whole):
 * the op is not an object there, or it holds one of the `reserved` members,
 * which only the room may set.
 */
export function relayedOpText(
  message: string,
  op: Json,
  tail: Json,
  clientId: string,
  reserved: readonly string[],
): string | null {
  for (const key of reserved) if (Object.hasOwn(op, key)) return null;
  for (const key of Object.keys(tail)) if (!reserved.includes(key)) return null;
  const span = memberSpan(message, "op");
  if (!span || message.charCodeAt(span.start) !== OPEN_BRACE) return null;
  const close = span.end - 1;
  const empty = skipSpace(message, span.start + 1) === close;
  const tailText = JSON.stringify(tail).slice(1, -1);
  const sep = empty || tailText === "" ? "" : ",";
  return (
    `{"type":"op","op":${message.slice(span.start, close)}${sep}${tailText}}` +
    `,"clientId":${JSON.stringify(clientId)}}`
  );
}

/**
 * `value` with its `points` made plain from a checked d1 list when first read:
 * the log keeps one list of numbers per stroke instead of an object per point
 * until a pull or a catch-up reads them.
 */
export function withPointsOnRead(value: Json, list: readonly unknown[]): Json {
  const settle = (points: unknown) =>
    Object.defineProperty(value, "points", {
      value: points,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  return Object.defineProperty(value, "points", {
    get() {
      const points = d1Points(list);
      settle(points);
      return points;
    },
    set: settle,
    enumerable: true,
    configurable: true,
  });
}
