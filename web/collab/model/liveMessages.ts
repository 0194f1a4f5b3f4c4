// Live room messages come from other people's pages: each is rebuilt field by
// field here, and a message with one wrong field is dropped whole.
import { normalizeHexColor } from "../../pen-tools/model/color";

export const LIVE_POINTS_MAX = 512;
const ID_MAX = 256;
const TARGET_MAX = 512;
const LABEL_MAX = 64;
const NAME_MAX = 80;

type Raw = Record<string, unknown>;
const isRaw = (value: unknown): value is Raw =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const finite = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);
const text = (value: unknown, max: number): value is string =>
  typeof value === "string" && value.length > 0 && value.length <= max;
/** Absent stays absent; present must be right. */
const optional = <T>(value: unknown, check: (v: unknown) => v is T): boolean =>
  value === undefined || value === null || check(value);

export interface LivePoint {
  readonly x: number;
  readonly y: number;
  readonly p?: number;
  readonly t?: number;
}

export interface Identity {
  readonly clientId: string;
  readonly nickname?: string;
  readonly color?: string;
  readonly ts?: number;
}

export interface CursorMessage extends Identity {
  readonly targetId: string;
  readonly x: number;
  readonly y: number;
  readonly tool?: string;
  readonly active: boolean;
  readonly page?: number;
}

export type LivePhase = "start" | "move" | "end" | "cancel";
const PHASES: ReadonlySet<string> = new Set(["start", "move", "end", "cancel"]);

export interface StrokeLiveMessage extends Identity {
  readonly strokeId: string;
  readonly targetId: string;
  readonly phase: LivePhase;
  readonly tool?: string;
  readonly strokeColor?: string;
  readonly size?: number;
  readonly opacity?: number;
  readonly points: readonly LivePoint[];
}

export interface LaserMessage extends Identity {
  readonly trailId: string;
  readonly targetId: string;
  readonly strokeColor?: string;
  readonly size?: number;
  readonly points: readonly LivePoint[];
}

export interface RoomViewport {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
  readonly centerX?: number;
  readonly centerY?: number;
  readonly visibleWidth?: number;
  readonly visibleHeight?: number;
  /** Scrolling readers: the scroll offset and where the view's middle sits in its page (0..1). */
  readonly scrollY?: number;
  readonly pageOffsetRatio?: number;
}

export interface ViewportMessage extends Identity {
  readonly activeTargetId: string;
  readonly viewport: RoomViewport;
  readonly page?: number;
}

export interface SpotlightMessage {
  readonly clientId: string;
  readonly userName?: string;
  readonly color?: string;
  readonly viewport?: ViewportMessage;
}

export interface FollowStateMessage {
  readonly clientId: string;
  readonly followingClientId: string | null;
}

export interface RoomParticipant {
  readonly clientId: string;
  readonly nickname: string;
  readonly color: string;
  readonly role: string;
}

function identityOf(raw: Raw): Identity | null {
  if (!text(raw.clientId, ID_MAX)) return null;
  if (!optional(raw.nickname, (v): v is string => typeof v === "string" && v.length <= NAME_MAX))
    return null;
  if (!optional(raw.ts, finite)) return null;
  const color = raw.color == null ? undefined : normalizeHexColor(raw.color);
  if (color === null) return null;
  return {
    clientId: raw.clientId,
    ...(typeof raw.nickname === "string" ? { nickname: raw.nickname } : {}),
    ...(color ? { color } : {}),
    ...(finite(raw.ts) ? { ts: raw.ts } : {}),
  };
}

function pointsOf(value: unknown, withPressure: boolean): LivePoint[] | null {
  if (!Array.isArray(value) || value.length > LIVE_POINTS_MAX) return null;
  const points: LivePoint[] = [];
  for (const raw of value) {
    if (!isRaw(raw) || !finite(raw.x) || !finite(raw.y)) return null;
    if (!optional(raw.t, finite) || (withPressure && !optional(raw.p, finite))) return null;
    points.push({
      x: raw.x,
      y: raw.y,
      ...(withPressure && finite(raw.p) ? { p: raw.p } : {}),
      ...(finite(raw.t) ? { t: raw.t } : {}),
    });
  }
  return points;
}

/** The optional drawing look of a stroke or laser; null when a field is wrong. */
function lookOf(raw: Raw): { strokeColor?: string; size?: number; opacity?: number } | null {
  const strokeColor = raw.strokeColor == null ? undefined : normalizeHexColor(raw.strokeColor);
  if (strokeColor === null) return null;
  if (!optional(raw.size, finite) || !optional(raw.opacity, finite)) return null;
  return {
    ...(strokeColor ? { strokeColor } : {}),
    ...(finite(raw.size) ? { size: raw.size } : {}),
    ...(finite(raw.opacity) ? { opacity: raw.opacity } : {}),
  };
}

export function cursorFrom(value: unknown): CursorMessage | null {
  if (!isRaw(value)) return null;
  const id = identityOf(value);
  if (!id || !text(value.targetId, TARGET_MAX) || !finite(value.x) || !finite(value.y)) return null;
  if (!optional(value.tool, (v): v is string => text(v, LABEL_MAX))) return null;
  if (!optional(value.page, finite) || !optional(value.active, isBool)) return null;
  return {
    ...id,
    targetId: value.targetId,
    x: value.x,
    y: value.y,
    ...(typeof value.tool === "string" ? { tool: value.tool } : {}),
    active: value.active === true,
    ...(finite(value.page) ? { page: value.page } : {}),
  };
}

const isBool = (v: unknown): v is boolean => typeof v === "boolean";

export function strokeLiveFrom(value: unknown): StrokeLiveMessage | null {
  if (!isRaw(value)) return null;
  const id = identityOf(value);
  if (!id || !text(value.strokeId, ID_MAX) || !text(value.targetId, TARGET_MAX)) return null;
  if (typeof value.phase !== "string" || !PHASES.has(value.phase)) return null;
  if (!optional(value.tool, (v): v is string => text(v, LABEL_MAX))) return null;
  const look = lookOf(value);
  const points = pointsOf(value.points ?? [], true);
  if (!look || !points) return null;
  return {
    ...id,
    strokeId: value.strokeId,
    targetId: value.targetId,
    phase: value.phase as LivePhase,
    ...(typeof value.tool === "string" ? { tool: value.tool } : {}),
    ...look,
    points,
  };
}

export function laserFrom(value: unknown): LaserMessage | null {
  if (!isRaw(value)) return null;
  const id = identityOf(value);
  if (!id || !text(value.trailId, ID_MAX) || !text(value.targetId, TARGET_MAX)) return null;
  const look = lookOf(value);
  const points = pointsOf(value.points ?? [], false);
  if (!look || !points) return null;
  const { opacity: _opacity, ...laserLook } = look;
  return { ...id, trailId: value.trailId, targetId: value.targetId, ...laserLook, points };
}

function roomViewportFrom(value: unknown): RoomViewport | null {
  if (!isRaw(value) || !finite(value.x) || !finite(value.y) || !finite(value.zoom)) return null;
  const extra = [
    "centerX",
    "centerY",
    "visibleWidth",
    "visibleHeight",
    "scrollY",
    "pageOffsetRatio",
  ] as const;
  const out: Record<string, number> = { x: value.x, y: value.y, zoom: value.zoom };
  for (const key of extra) {
    if (!optional(value[key], finite)) return null;
    if (finite(value[key])) out[key] = value[key];
  }
  return out as unknown as RoomViewport;
}

export function viewportFrom(value: unknown): ViewportMessage | null {
  if (!isRaw(value)) return null;
  const id = identityOf(value);
  const viewport = roomViewportFrom(value.viewport);
  if (!id || !viewport || !text(value.activeTargetId, TARGET_MAX)) return null;
  if (!optional(value.page, finite)) return null;
  return {
    ...id,
    activeTargetId: value.activeTargetId,
    viewport,
    ...(finite(value.page) ? { page: value.page } : {}),
  };
}

export function spotlightFrom(value: unknown): SpotlightMessage | null {
  if (!isRaw(value) || !text(value.clientId, ID_MAX)) return null;
  if (!optional(value.userName, (v): v is string => typeof v === "string" && v.length <= NAME_MAX))
    return null;
  const color = value.color == null ? undefined : normalizeHexColor(value.color);
  if (color === null) return null;
  const viewport = value.viewport == null ? undefined : viewportFrom(value.viewport);
  if (viewport === null) return null;
  return {
    clientId: value.clientId,
    ...(typeof value.userName === "string" ? { userName: value.userName } : {}),
    ...(color ? { color } : {}),
    ...(viewport ? { viewport } : {}),
  };
}

export function followStateFrom(value: unknown): FollowStateMessage | null {
  if (!isRaw(value) || !text(value.clientId, ID_MAX)) return null;
  const following = value.followingClientId ?? null;
  if (following !== null && !text(following, ID_MAX)) return null;
  return { clientId: value.clientId, followingClientId: following };
}

/** A participants list; wrong entries are left out, a non-list is empty. */
export function participantsFrom(value: unknown): RoomParticipant[] {
  if (!Array.isArray(value)) return [];
  const out: RoomParticipant[] = [];
  for (const raw of value) {
    if (!isRaw(raw) || !text(raw.clientId, ID_MAX)) continue;
    const color = normalizeHexColor(raw.color);
    out.push({
      clientId: raw.clientId,
      nickname: typeof raw.nickname === "string" ? raw.nickname.slice(0, NAME_MAX) : "",
      color: color ?? "#888888",
      role: typeof raw.role === "string" ? raw.role.slice(0, LABEL_MAX) : "",
    });
  }
  return out;
}
