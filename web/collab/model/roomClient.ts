// One WebSocket connection to the collaboration room of one share: heartbeat,
// reconnects, message limits, operations in flight and throttled live sends.
// What the messages mean is for the store and the bridge to decide.
import { systemClock, type Clock } from "../../core/clock";
import { isRecord } from "../../core/guards";
import { normalizeServerUrl } from "../../sync/model/http";
import type { SyncOp } from "../../sync/model/ops";
import {
  decodeRoomOp,
  encodeRoomOpMessage,
  fitsUtf8Budget,
  ROOM_MESSAGE_LIMIT,
  utf8ByteLength,
} from "./roomCodec";
import type {
  CursorMessage as ReceivedCursor,
  Identity,
  LaserMessage as ReceivedLaser,
  LivePhase,
  LivePoint,
  StrokeLiveMessage as ReceivedStrokeLive,
  ViewportMessage as ReceivedViewport,
} from "./liveMessages";

export const HEARTBEAT_MS = 25_000;
/** A live message is refused when the socket's queue would grow past this. */
export const LIVE_BUFFER_LIMIT = 262_144;
/** Operations wait while the socket's queue holds more than this. */
export const OP_BUFFER_PAUSE = 196_608;
export const MAX_OPS_IN_FLIGHT = 32;
export const SEND_RETRY_MS = 75;
export const LIVE_POINTS_PER_MESSAGE = 512;
export const CURSOR_THROTTLE_MS = 33;
export const STROKE_MOVE_BATCH_MS = 33;
export const VIEWPORT_THROTTLE_MS = 150;
export const REMEMBERED_SENT_OPS = 4_096;
const RECONNECT_BASE_MS = 500;
const RECONNECT_MAX_MS = 30_000;
const RECONNECT_MAX_DOUBLINGS = 6;
const RATE_LIMITED_RECONNECT_MS = 5_000;

export const CLOSE_NORMAL = 1000;
export const CLOSE_HEARTBEAT = 4000;
export const CLOSE_RATE_LIMITED = 4429;
const OPEN = 1;

/** Close codes after which the room is over, with the reason reported. */
function terminalReason(code: number, reason: string): string | undefined {
  switch (code) {
    case 4401:
      return "unauthorized";
    // A refused client would otherwise knock again for ever.
    case 4403:
      return "forbidden";
    case 4404:
      return "unavailable";
    case 4410:
      return reason === "rotated" ? "rotated" : "revoked";
    default:
      return undefined;
  }
}

export function reconnectDelay(attempt: number, closeCode?: number): number {
  const delay = Math.min(
    RECONNECT_MAX_MS,
    RECONNECT_BASE_MS * 2 ** Math.min(attempt, RECONNECT_MAX_DOUBLINGS),
  );
  return closeCode === CLOSE_RATE_LIMITED ? Math.max(delay, RATE_LIMITED_RECONNECT_MS) : delay;
}

/** What the client needs of a WebSocket; the browser's and the `ws` package's both fit. */
export interface RoomSocket {
  readonly readyState: number;
  readonly bufferedAmount: number;
  onopen: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
  onerror: ((event: never) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}
export type RoomSocketConstructor = new (url: string) => RoomSocket;

export type RoomMode = "owner" | "guest";
export type RoomStatus = "connecting" | "connected" | "disconnected" | "closed";

export interface RoomClientOptions {
  readonly mode: RoomMode;
  readonly serverUrl: string;
  /** Owner: the share link's id. */
  readonly shareId?: string;
  /** Guest: the share token. */
  readonly token?: string;
  /** Guest: from a password unlock. */
  readonly sessionToken?: string;
  /** Owner: the account token. */
  readonly authToken?: string;
  readonly nickname: string;
  readonly clientId?: string;
  readonly color?: string;
  /** Guest: the room cursor the local copy already holds. */
  readonly cursor?: number;
}

export interface RoomIdentity {
  readonly clientId: string;
  readonly nickname: string;
  readonly color: string;
}

/** A received message; fields are as the room sent them and checked by whoever reads them. */
export interface RoomMessage {
  readonly type: string;
  readonly [field: string]: unknown;
}
export interface RoomOpMessage extends RoomMessage {
  readonly op: SyncOp;
}
export interface RoomStatusEvent {
  readonly status: RoomStatus;
  readonly reason?: string;
}

export const ROOM_MESSAGE_TYPES = [
  "welcome",
  "presence",
  "cursor",
  "viewport",
  "stroke-live",
  "laser",
  "op",
  "op-ack",
  "viewport_request",
  "spotlight",
  "follow_state",
  "room-config",
  "room-closed",
  "error",
] as const;
export type RoomMessageType = (typeof ROOM_MESSAGE_TYPES)[number];
const RECEIVED = new Set<string>(ROOM_MESSAGE_TYPES);

export type RoomEvents = { [K in Exclude<RoomMessageType, "op">]: RoomMessage } & {
  op: RoomOpMessage;
  status: RoomStatusEvent;
  "send-ready": undefined;
};
export type RoomEventType = keyof RoomEvents;
type Listener<K extends RoomEventType> = (event: RoomEvents[K]) => void;

export type SendOpResult = "sent" | "blocked" | "too-large";

/** What the sender writes; the client adds its identity and the send time. */
type Outgoing<T> = Omit<T, keyof Identity>;
export type CursorMessage = Outgoing<ReceivedCursor>;
export type ViewportMessage = Outgoing<ReceivedViewport>;
export type StrokeLiveMessage = Outgoing<ReceivedStrokeLive>;
export type LaserMessage = Outgoing<ReceivedLaser>;
export type { LivePoint, LivePhase as StrokeLivePhase };

/** A trailing throttle: the newest payload waits out the rest of the interval. */
class Throttle<T> {
  private last = Number.NEGATIVE_INFINITY;
  private timer: unknown = null;
  private pending: T | undefined;

  constructor(
    private readonly clock: Clock,
    private readonly interval: number,
    private readonly run: (payload: T) => void,
  ) {}

  push(payload: T): void {
    this.pending = payload;
    if (this.timer !== null) return;
    const wait = this.interval - (this.clock.now() - this.last);
    if (wait <= 0) this.fire();
    else this.timer = this.clock.setTimeout(() => this.fire(), wait);
  }

  /** Sends now, dropping what was waiting. */
  now(payload: T): void {
    this.cancel();
    this.pending = payload;
    this.fire();
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = undefined;
  }

  reset(): void {
    this.cancel();
    this.last = Number.NEGATIVE_INFINITY;
  }

  private fire(): void {
    this.timer = null;
    const payload = this.pending as T;
    this.pending = undefined;
    this.last = this.clock.now();
    this.run(payload);
  }
}

interface PendingMoves {
  message: StrokeLiveMessage;
  points: LivePoint[];
}

export class CollabRoomClient {
  private socket: RoomSocket | null = null;
  private stopped = true;
  private joined = false;
  private compactStrokes = false;
  private identity: RoomIdentity;
  private bootstrapCursor: number;
  private readonly listeners = new Map<RoomEventType, Set<Listener<never>>>();
  private readonly sentOps = new Set<string>();
  private readonly inFlightOps = new Set<string>();
  private attempts = 0;
  private reconnectTimer: unknown = null;
  private heartbeatTimer: unknown = null;
  private awaitingPong = false;
  private readonly cursorThrottle: Throttle<CursorMessage>;
  private readonly viewportThrottle: Throttle<ViewportMessage>;
  private latestViewport: ViewportMessage | null = null;
  private following = false;
  private readonly pendingMoves = new Map<string, PendingMoves>();
  private strokeTimer: unknown = null;
  private retryTimer: unknown = null;

  constructor(
    private readonly options: RoomClientOptions,
    private readonly WebSocketImpl: RoomSocketConstructor = globalThis.WebSocket,
    private readonly clock: Clock = systemClock,
  ) {
    this.identity = {
      clientId: options.clientId ?? "",
      nickname: options.nickname,
      color: options.color ?? "",
    };
    this.bootstrapCursor = options.mode === "guest" ? (validCursor(options.cursor) ?? 0) : 0;
    this.cursorThrottle = new Throttle(clock, CURSOR_THROTTLE_MS, (m) =>
      this.sendLive("cursor", m),
    );
    this.viewportThrottle = new Throttle(clock, VIEWPORT_THROTTLE_MS, (m) =>
      this.sendLive("viewport", m),
    );
  }

  get mode(): RoomMode {
    return this.options.mode;
  }

  /** The identity the room gave this client (the options' until the first welcome). */
  get self(): RoomIdentity {
    return this.identity;
  }

  get isJoined(): boolean {
    return this.joined;
  }

  on<K extends RoomEventType>(type: K, listener: Listener<K>): () => void;
  /** For binders that check what they receive themselves. */
  on(type: string, listener: (event: never) => void): () => void;
  on(type: string, listener: (event: never) => void): () => void {
    const key = type as RoomEventType;
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  connect(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.attempts = 0;
    this.open();
  }

  disconnect(): void {
    this.stop();
    this.emit("status", { status: "disconnected" });
  }

  close(reason?: string): void {
    this.stop();
    this.emit("status", reason === undefined ? { status: "closed" } : { status: "closed", reason });
  }

  setCursor(cursor: number): void {
    if (this.options.mode !== "guest") return;
    const valid = validCursor(cursor);
    if (valid !== undefined) this.bootstrapCursor = valid;
  }

  sendCursor(cursor: CursorMessage): boolean {
    if (!this.joined) return false;
    this.cursorThrottle.push(cursor);
    return true;
  }

  sendViewport(viewport: ViewportMessage): boolean {
    if (!this.joined || this.following) return false;
    this.latestViewport = viewport;
    this.viewportThrottle.push(viewport);
    return true;
  }

  rememberViewport(viewport: ViewportMessage): void {
    this.latestViewport = viewport;
  }

  refreshViewport(): boolean {
    if (!this.joined || this.following || !this.latestViewport) return false;
    this.viewportThrottle.now(this.latestViewport);
    return true;
  }

  requestViewport(clientId: string): boolean {
    if (!this.joined) return false;
    return this.sendMessage({ type: "viewport_request", targetClientId: clientId });
  }

  sendFollowState(clientId: string | null): boolean {
    this.following = clientId !== null;
    if (this.following) this.viewportThrottle.cancel();
    if (!this.joined) return false;
    return this.sendMessage({ type: "follow_state", followingClientId: clientId });
  }

  sendSpotlight(): boolean {
    if (!this.joined) return false;
    this.refreshViewport();
    return this.sendMessage({ type: "spotlight" });
  }

  sendStrokeLive(message: StrokeLiveMessage): boolean {
    if (!this.joined) return false;
    const { strokeId } = message;
    if (message.phase === "move") {
      const entry = this.pendingMoves.get(strokeId);
      if (entry) {
        entry.message = message;
        for (const point of message.points) entry.points.push(point);
      } else this.pendingMoves.set(strokeId, { message, points: [...message.points] });
      if (this.strokeTimer === null) {
        this.strokeTimer = this.clock.setTimeout(() => this.flushAllMoves(), STROKE_MOVE_BATCH_MS);
      }
      return true;
    }
    if (message.phase === "end") this.flushMoves(strokeId);
    else this.pendingMoves.delete(strokeId);
    if (this.pendingMoves.size === 0) this.clearStrokeTimer();
    const points = message.points.slice(0, LIVE_POINTS_PER_MESSAGE);
    return this.sendLive("stroke-live", { ...message, points });
  }

  sendLaser(message: LaserMessage): boolean {
    if (!this.joined) return false;
    const points = message.points.slice(-LIVE_POINTS_PER_MESSAGE);
    return this.sendLive("laser", { ...message, points });
  }

  canSendOp(): boolean {
    const socket = this.socket;
    if (!this.joined || !socket || socket.readyState !== OPEN) return false;
    if (this.inFlightOps.size >= MAX_OPS_IN_FLIGHT) return false;
    if (socket.bufferedAmount > OP_BUFFER_PAUSE) {
      this.startSendRetry();
      return false;
    }
    return true;
  }

  sendOp(op: SyncOp): SendOpResult {
    const socket = this.socket;
    if (!socket || this.inFlightOps.has(op.opId) || !this.canSendOp()) return "blocked";
    const text = encodeRoomOpMessage(op, this.compactStrokes);
    if (text === undefined || !fitsUtf8Budget(text, ROOM_MESSAGE_LIMIT)) return "too-large";
    try {
      socket.send(text);
    } catch {
      this.startSendRetry();
      return "blocked";
    }
    this.sentOps.delete(op.opId);
    this.sentOps.add(op.opId);
    if (this.sentOps.size > REMEMBERED_SENT_OPS) {
      this.sentOps.delete(this.sentOps.values().next().value!);
    }
    this.inFlightOps.add(op.opId);
    return "sent";
  }

  private stop(): void {
    this.stopped = true;
    this.clearTimer("reconnectTimer");
    const socket = this.socket;
    if (!socket) return;
    this.socket = null;
    this.resetSocketState();
    try {
      socket.close(CLOSE_NORMAL);
    } catch {
      // Already closing; nothing more to do.
    }
  }

  private open(): void {
    this.emit("status", { status: "connecting" });
    if (this.stopped) return;
    let socket: RoomSocket;
    try {
      socket = new this.WebSocketImpl(this.address());
    } catch {
      // The address holds tokens: say nothing about why.
      this.stopped = true;
      this.emit("status", { status: "closed", reason: "unavailable" });
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (socket === this.socket) this.startHeartbeat();
    };
    socket.onmessage = (event: { data: unknown }) => {
      if (socket === this.socket) this.receive(event.data);
    };
    socket.onclose = (event: { code: number; reason: string }) => {
      this.handleClose(socket, event.code, event.reason);
    };
    socket.onerror = () => {
      // A close event follows.
    };
  }

  private address(): string {
    const { mode, shareId, token, sessionToken, authToken, nickname } = this.options;
    const base = normalizeServerUrl(this.options.serverUrl);
    const key = mode === "owner" ? shareId : token;
    if (!key) throw new Error("room address needs a share");
    const path =
      mode === "owner"
        ? `/api/shares/${encodeURIComponent(key)}/ws`
        : `/api/share/${encodeURIComponent(key)}/ws`;
    const query = new URLSearchParams({ nickname, strokeCodec: "d1" });
    if (this.identity.clientId) query.set("clientId", this.identity.clientId);
    if (this.identity.color) query.set("color", this.identity.color);
    if (mode === "guest") {
      query.set("cursor", String(this.bootstrapCursor));
      if (sessionToken) query.set("session", sessionToken);
    } else if (authToken?.trim()) query.set("token", authToken.trim());
    return `${base.replace(/^http/, "ws")}${path}?${query.toString()}`;
  }

  private handleClose(socket: RoomSocket, code: number, reason: string): void {
    if (socket !== this.socket) return;
    this.socket = null;
    this.resetSocketState();
    const terminal = terminalReason(code, reason);
    if (terminal !== undefined) {
      this.stopped = true;
      this.clearTimer("reconnectTimer");
      this.emit("status", { status: "closed", reason: terminal });
      return;
    }
    if (this.stopped) return;
    this.emit("status", { status: "connecting" });
    if (this.stopped) return;
    const delay = reconnectDelay(this.attempts, code);
    this.attempts++;
    this.clearTimer("reconnectTimer");
    this.reconnectTimer = this.clock.setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.stopped && !this.socket) this.open();
    }, delay);
  }

  private resetSocketState(): void {
    this.joined = false;
    this.following = false;
    this.latestViewport = null;
    this.awaitingPong = false;
    this.clearTimer("heartbeatTimer");
    this.clearTimer("retryTimer");
    this.inFlightOps.clear();
    this.cursorThrottle.reset();
    this.viewportThrottle.reset();
    this.clearStrokeTimer();
    this.pendingMoves.clear();
  }

  private startHeartbeat(): void {
    this.clearTimer("heartbeatTimer");
    const tick = () => {
      const socket = this.socket;
      this.heartbeatTimer = null;
      if (!socket) return;
      if (this.awaitingPong) {
        try {
          socket.close(CLOSE_HEARTBEAT);
        } catch {
          // Closing a dead socket may throw; the room is given up on either way.
        }
        // A dead peer may never finish the close handshake.
        this.handleClose(socket, CLOSE_HEARTBEAT, "");
        return;
      }
      if (this.sendMessage({ type: "ping" })) this.awaitingPong = true;
      this.heartbeatTimer = this.clock.setTimeout(tick, HEARTBEAT_MS);
    };
    this.heartbeatTimer = this.clock.setTimeout(tick, HEARTBEAT_MS);
  }

  private receive(data: unknown): void {
    if (typeof data !== "string" || data.length > ROOM_MESSAGE_LIMIT) return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isRecord(message) || typeof message.type !== "string") return;
    const type = message.type;
    if (type === "pong") {
      this.awaitingPong = false;
      return;
    }
    if (!RECEIVED.has(type)) return;
    let event = message as RoomMessage;
    switch (type) {
      case "welcome":
        this.identity = {
          clientId: textOr(message.clientId, this.identity.clientId),
          nickname: textOr(message.nickname, this.identity.nickname),
          color: textOr(message.color, this.identity.color),
        };
        this.compactStrokes = message.strokeCodec === "d1";
        this.attempts = 0;
        this.joined = true;
        break;
      case "op": {
        const op = message.op;
        if (!isRecord(op) || typeof op.opId !== "string") return;
        if (this.sentOps.has(op.opId)) return;
        if (this.identity.clientId && message.clientId === this.identity.clientId) return;
        const decoded = decodeRoomOp(op as unknown as SyncOp);
        if (!decoded) return;
        event = { ...message, type, op: decoded } satisfies RoomOpMessage;
        break;
      }
      case "op-ack":
      case "error":
        if (typeof message.opId === "string") this.inFlightOps.delete(message.opId);
        break;
    }
    this.emit(type as RoomMessageType, event as RoomOpMessage);
    if (type === "welcome" && this.joined) this.emit("status", { status: "connected" });
    if (type === "room-closed" && !this.stopped) {
      this.close(typeof message.reason === "string" ? message.reason : undefined);
    }
  }

  private sendLive(type: string, payload: object): boolean {
    const { clientId, nickname, color } = this.identity;
    return this.sendMessage({ ...payload, type, clientId, nickname, color, ts: Date.now() });
  }

  private sendMessage(message: object): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return false;
    const text = JSON.stringify(message);
    if (!fitsUtf8Budget(text, ROOM_MESSAGE_LIMIT)) return false;
    if (socket.bufferedAmount + utf8ByteLength(text) > LIVE_BUFFER_LIMIT) return false;
    try {
      socket.send(text);
      return true;
    } catch {
      return false;
    }
  }

  private flushAllMoves(): void {
    this.strokeTimer = null;
    for (const strokeId of [...this.pendingMoves.keys()]) this.flushMoves(strokeId);
  }

  private flushMoves(strokeId: string): void {
    const entry = this.pendingMoves.get(strokeId);
    if (!entry) return;
    this.pendingMoves.delete(strokeId);
    for (let i = 0; i < entry.points.length; i += LIVE_POINTS_PER_MESSAGE) {
      const points = entry.points.slice(i, i + LIVE_POINTS_PER_MESSAGE);
      this.sendLive("stroke-live", { ...entry.message, phase: "move", points });
    }
  }

  private clearStrokeTimer(): void {
    if (this.strokeTimer !== null) this.clock.clearTimeout(this.strokeTimer);
    this.strokeTimer = null;
  }

  private startSendRetry(): void {
    if (this.retryTimer !== null) return;
    this.retryTimer = this.clock.setTimeout(() => {
      this.retryTimer = null;
      if (this.canSendOp()) this.emit("send-ready", undefined);
    }, SEND_RETRY_MS);
  }

  private clearTimer(name: "reconnectTimer" | "heartbeatTimer" | "retryTimer"): void {
    const timer = this[name];
    if (timer !== null) this.clock.clearTimeout(timer);
    this[name] = null;
  }

  private emit<K extends RoomEventType>(type: K, event: RoomEvents[K]): void {
    const set = this.listeners.get(type);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        (listener as Listener<K>)(event);
      } catch (error) {
        console.error(`[collab] room ${type} listener failed`, error);
      }
    }
  }
}

function validCursor(value: unknown): number | undefined {
  return Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : undefined;
}

const textOr = (value: unknown, fallback: string): string =>
  typeof value === "string" ? value : fallback;
