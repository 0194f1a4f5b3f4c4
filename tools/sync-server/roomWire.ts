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
