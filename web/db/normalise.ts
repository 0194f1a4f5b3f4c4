// Normalisation of stroke rows before they are stored, sent or compared:
// the old transcription form listed every stroke id of its cluster; the
// stored form keeps only a count and a hash of the id set.
// Identity means unchanged: each function returns its input when nothing changed.
import { normalizePageFrame, type PageFrame } from "../core/boardContent";

const FNV_PRIME = 0x01000193;
const FNV_OFFSET_A = 0x811c9dc5;
const FNV_OFFSET_B = 0x9e3779b1;

type Json = { [field: string]: unknown };

function isPlainObject(value: unknown): value is Json {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function distinctIds(ids: readonly unknown[]): string[] {
  return Array.from(new Set(ids.filter((id): id is string => typeof id === "string")));
}

/** Two 32-bit FNV-1a hashes over the sorted distinct ids joined by U+0000, as 16 hex digits. */
export function strokeSetHash(ids: Iterable<string>): string {
  const sorted = Array.from(new Set(ids)).sort();
  const bytes = new TextEncoder().encode(sorted.join("\u0000"));
  let a = FNV_OFFSET_A;
  let b = FNV_OFFSET_B;
  for (const byte of bytes) {
    a = Math.imul(a ^ byte, FNV_PRIME) >>> 0;
    b = Math.imul(b ^ byte, FNV_PRIME) >>> 0;
  }
  return a.toString(16).padStart(8, "0") + b.toString(16).padStart(8, "0");
}

export function normaliseTranscription<T extends Json>(transcription: T): T {
  if (!("strokeIds" in transcription)) return transcription;
  const { strokeIds, ...rest } = transcription;
  const out: Json = rest;
  if (Array.isArray(strokeIds)) {
    const ids = distinctIds(strokeIds);
    if (typeof out.strokeCount !== "number") out.strokeCount = ids.length;
    if (typeof out.strokeHash !== "string") out.strokeHash = strokeSetHash(ids);
  }
  return out as T;
}

export function normaliseStoredStroke<T extends Json>(stroke: T): T {
  const transcription = stroke.transcription;
  if (!isObject(transcription) || !("strokeIds" in transcription)) return stroke;
  return { ...stroke, transcription: normaliseTranscription(transcription) };
}

export interface SyncOpLike {
  readonly collection: string;
  readonly action: string;
  readonly value?: unknown;
}

export function normaliseSyncOp<T extends SyncOpLike>(op: T): T {
  if (op.action !== "put") return op;
  let value: unknown = op.value;
  if (op.collection === "pageFrames" && isPlainObject(op.value)) {
    value = normalizePageFrame(op.value as unknown as PageFrame);
  } else if (op.collection === "strokes" && isObject(op.value)) {
    value = normaliseStoredStroke(op.value);
  }
  return value === op.value ? op : { ...op, value };
}
