// The collaboration room of the stand-in: WebSocket rooms per share link on the
// API listeners (plain and TLS). Who a connection is comes from its share and
// token, never from what it sends: the room stamps `clientId`, names and the
// author of every relayed op. Accepted ops land in the owner's sync log, so a
// guest catches up from its cursor and a sync run sees what the room took.
// Per-room switches make the link misbehave for tests.
import type { IncomingMessage, Server } from "node:http";
import type { Duplex } from "node:stream";
import { randomUUID } from "node:crypto";
import { WebSocketServer, type WebSocket, type RawData } from "ws";
import type { AccountBook } from "./accounts";
import { reducedState, type AccountSyncLogs } from "./accountSync";
import type { BlobStore } from "./blobs";
import type { StoredOp, SyncOpLog } from "./ops";
import { d1ListOf, d1Points, isWellFormedD1, relayedOpText, withPointsOnRead } from "./roomWire";
import { RoomShareBook, type RoomShare, type RoomShareSource } from "./roomShares";
import {
  RoomSwitchboard,
  deliverOp,
  deliverRelayed,
  deliverText,
  type RoomSwitches,
} from "./roomSwitches";

export {
  RoomShareBook,
  firstShareSource,
  roomSharesOf,
  type RoomShare,
  type RoomShareSource,
} from "./roomShares";
export type { RoomSwitches } from "./roomSwitches";

type Json = Record<string, unknown>;
export type { RoomPermission } from "./roomShares";

export interface RoomParticipant {
  clientId: string;
  nickname: string;
  color: string;
  role: string;
}

/** What happened in a room, without tokens: tests read it through the control route. */
export interface RoomEvent {
  at: number;
  shareId: string;
  event: "join" | "refuse" | "leave" | "op" | "op-refused" | "close";
  clientId?: string;
  role?: string;
  code?: number | string;
  opId?: string;
}

export const ROOM_MESSAGE_LIMIT = 65_536;
const MAX_CATCH_UP = 2_000;
const CLIENT_ID = /^[A-Za-z0-9_-]{1,64}$/;
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const PALETTE = ["#e5484d", "#3e63dd", "#30a46c", "#f76b15", "#8e4ec6", "#0090ff", "#d6409f"];
const ACTIONS = new Set(["put", "patch", "delete"]);
const CONTENT = new Set(["strokes", "notes", "clips", "images", "docRefs", "pageFrames"]);
const LIVE = new Set(["cursor", "viewport", "stroke-live", "laser"]);
const HASH_KEYS = new Set(["sha256", "sourceSha256", "blobSha256", "imageSha256", "imageBlobHash"]);
const SHA256 = /^[0-9a-f]{64}$/;

interface Member {
  readonly ws: WebSocket;
  readonly room: Room;
  readonly clientId: string;
  readonly nickname: string;
  readonly color: string;
  readonly role: "owner" | "guest";
  readonly userId: string;
  readonly authorName: string;
  readonly d1: boolean;
  followingClientId: string | null;
  viewport: Json | null;
  sent: number;
  heldOp: { text: Buffer; timer: NodeJS.Timeout } | null;
}

interface Room {
  readonly shareId: string;
  readonly members: Set<Member>;
}

const isJson = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): v is string => typeof v === "string" && v !== "";

function collectHashes(value: unknown, into: Set<string>, depth = 0): void {
  if (depth > 12 || typeof value !== "object" || value === null) return;
  for (const [key, v] of Object.entries(value)) {
    if (HASH_KEYS.has(key) && typeof v === "string" && SHA256.test(v)) into.add(v);
    else collectHashes(v, into, depth + 1);
  }
}

/** The members of a relayed op that only the room sets. */
const RESERVED = ["authorUserId", "authorName", "via", "batchId", "cursor"];

/** An op without the identity a sender may not set, nor the room's cursor. */
function withoutIdentity(op: Json): Json {
  const { authorUserId: _a, authorName: _n, via: _v, batchId: _b, cursor: _c, ...rest } = op;
  return rest;
}

/** The relayed text of an op: stamped with the room's identity and cursor. */
function opMessage(op: Json, tail: Json, clientId: string): Buffer {
  return Buffer.from(
    JSON.stringify({ type: "op", op: { ...withoutIdentity(op), ...tail }, clientId }),
  );
}

export interface CollabRoomsDeps {
  accounts: AccountBook;
  syncLogs: AccountSyncLogs;
  blobs: BlobStore;
}

export class CollabRooms {
  /** Where shares come from; the share routes plug theirs in beside the test book. */
  shares: RoomShareSource;
  readonly book = new RoomShareBook();
  readonly events: RoomEvent[] = [];
  private readonly rooms = new Map<string, Room>();
  private readonly board = new RoomSwitchboard();
  private readonly documentSets = new Map<
    string,
    { log: SyncOpLog; scanned: number; ids: Set<string> }
  >();
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: ROOM_MESSAGE_LIMIT });

  constructor(private readonly deps: CollabRoomsDeps) {
    this.shares = this.book;
  }

  /** Takes the room's upgrade requests on a listener. */
  attach(server: Server): void {
    server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const owner = /^\/api\/shares\/([^/]+)\/ws$/.exec(url.pathname);
      const guest = /^\/api\/share\/([^/]+)\/ws$/.exec(url.pathname);
      if (!owner && !guest) {
        socket.destroy();
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) =>
        this.admit(ws, url, owner ? { shareId: owner[1]! } : { token: guest![1]! }),
      );
    });
  }

  participantsOf(shareId: string): RoomParticipant[] {
    return [...(this.rooms.get(shareId)?.members ?? [])].map((m) => this.participant(m));
  }

  switchesOf(shareId: string): RoomSwitches {
    return this.board.of(shareId);
  }

  setSwitches(shareId: string, changes: RoomSwitches): void {
    const next = this.board.set(shareId, changes);
    const room = this.rooms.get(shareId);
    if (!room) return;
    for (const member of room.members) {
      const raw = (member.ws as unknown as { _socket?: { pause(): void; resume(): void } })._socket;
      if (next.slowConsumer) raw?.pause();
      else raw?.resume();
    }
    if (next.closeCode !== undefined)
      for (const member of [...room.members]) member.ws.close(next.closeCode, next.closeReason);
  }

  clearSwitches(shareId?: string): void {
    for (const id of shareId ? [shareId] : this.board.ids()) {
      this.setSwitches(id, { slowConsumer: false });
      this.board.delete(id);
    }
  }

  /** Cuts every connection of the room at once, as a lost network would. */
  cut(shareId: string): number {
    const members = [...(this.rooms.get(shareId)?.members ?? [])];
    for (const member of members) member.ws.terminate();
    return members.length;
  }

  /** The share routes tell the room about changes of a link. */
  shareChanged(shareId: string, event: "updated" | "rotated" | "revoked"): void {
    const room = this.rooms.get(shareId);
    if (!room) return;
    if (event === "updated") {
      const share = this.shares.byId(shareId);
      if (!share) return;
      const config = {
        type: "room-config",
        permission: share.permission,
        allowMathOcr: share.allowMathOcr ?? false,
        expiresAt: share.expiresAt ?? null,
      };
      for (const member of room.members) this.send(member, config);
      return;
    }
    for (const member of [...room.members]) member.ws.close(4410, event);
    this.log({ shareId, event: "close", code: `4410 ${event}` });
  }

  /** /__control/room routes; null when the path is not one of them. */
  control(method: string, path: string, body: Json): Json | null {
    const shareId = typeof body.shareId === "string" ? body.shareId : "";
    switch (`${method} ${path}`) {
      case "POST /__control/room/shares": {
        const token = body.token;
        const { workspaceId, ownerUserId } = body;
        if (!text(token) || !text(shareId) || !text(workspaceId) || !text(ownerUserId)) return null;
        this.book.set(token, {
          shareId,
          workspaceId,
          ownerUserId,
          permission: body.permission === "edit" ? "edit" : "view",
          protect_owner_layer: body.protect_owner_layer === true,
          allowMathOcr: body.allowMathOcr === true,
          expiresAt: typeof body.expiresAt === "number" ? body.expiresAt : null,
          ...(Array.isArray(body.sessionTokens)
            ? { sessionTokens: body.sessionTokens.filter(text) }
            : {}),
        });
        this.shareChanged(shareId, "updated");
        return { ok: true };
      }
      case "POST /__control/room/rotate":
      case "POST /__control/room/revoke": {
        const event = path.endsWith("rotate") ? "rotated" : "revoked";
        const share = this.book.byId(shareId);
        this.book.forget(shareId);
        if (event === "rotated" && share && text(body.token)) this.book.set(body.token, share);
        this.shareChanged(shareId, event);
        return { ok: true };
      }
      case "POST /__control/room/switches":
        if (!shareId || !isJson(body.switches)) return null;
        this.setSwitches(shareId, body.switches as RoomSwitches);
        return { ok: true, switches: { ...this.switchesOf(shareId) } };
      case "DELETE /__control/room/switches":
        this.clearSwitches(shareId || undefined);
        return { ok: true };
      case "POST /__control/room/cut":
        return { ok: true, cut: this.cut(shareId) };
      case "POST /__control/room/state":
        return {
          participants: this.participantsOf(shareId),
          events: this.events.filter((e) => !shareId || e.shareId === shareId),
        };
    }
    return null;
  }

  close(): void {
    for (const room of this.rooms.values())
      for (const member of room.members) member.ws.terminate();
    this.wss.close();
  }

  private log(event: Omit<RoomEvent, "at">): void {
    this.events.push({ at: Date.now(), ...event });
  }

  private refuse(ws: WebSocket, shareId: string, code: number, reason: string): void {
    this.log({ shareId, event: "refuse", code });
    ws.close(code, reason);
  }

  private admit(ws: WebSocket, url: URL, key: { shareId: string } | { token: string }): void {
    const query = url.searchParams;
    let share: RoomShare | null;
    let role: "owner" | "guest";
    let userId: string;
    let authorName: string;
    const nickname = (query.get("nickname") ?? "").slice(0, 64) || "访客";
    if ("shareId" in key) {
      role = "owner";
      const shareId = decodeURIComponent(key.shareId);
      const token = query.get("token") ?? undefined;
      const refused = this.deps.accounts.refusal(token);
      if (refused) return this.refuse(ws, shareId, refused.status === 403 ? 4403 : 4401, "");
      share = this.shares.byId(shareId);
      if (!share) return this.refuse(ws, shareId, 4404, "");
      userId = this.deps.accounts.tokens.get(token!)!;
      if (share.ownerUserId !== userId) return this.refuse(ws, shareId, 4403, "");
      authorName = this.deps.accounts.accounts.get(userId)?.name ?? nickname;
    } else {
      role = "guest";
      const token = decodeURIComponent(key.token);
      share = this.shares.byToken(token);
      if (!share) return this.refuse(ws, "", 4404, "");
      if (!this.shares.admits(token, query.get("session") ?? undefined))
        return this.refuse(ws, share.shareId, 4401, "");
      userId = "";
      authorName = nickname;
    }
    const switches = this.switchesOf(share.shareId);
    if (switches.closeCode !== undefined)
      return this.refuse(ws, share.shareId, switches.closeCode, switches.closeReason ?? "");

    let room = this.rooms.get(share.shareId);
    if (!room)
      this.rooms.set(share.shareId, (room = { shareId: share.shareId, members: new Set() }));
    const taken = new Set([...room.members].map((m) => m.clientId));
    const asked = query.get("clientId") ?? "";
    const clientId = CLIENT_ID.test(asked) && !taken.has(asked) ? asked : randomUUID();
    const askedColor = query.get("color") ?? "";
    const color = HEX_COLOR.test(askedColor)
      ? askedColor.toLowerCase()
      : PALETTE[room.members.size % PALETTE.length]!;
    const member: Member = {
      ws,
      room,
      clientId,
      nickname,
      color,
      role,
      userId: role === "owner" ? userId : `guest:${clientId}`,
      authorName,
      d1: query.get("strokeCodec") === "d1",
      followingClientId: null,
      viewport: null,
      sent: 0,
      heldOp: null,
    };
    room.members.add(member);
    this.log({ shareId: share.shareId, event: "join", clientId, role });
    if (switches.slowConsumer) (ws as unknown as { _socket?: { pause(): void } })._socket?.pause();

    ws.on("message", (data: RawData, isBinary: boolean) => {
      if (!isBinary) this.receive(member, data.toString("utf8"));
    });
    ws.on("close", (code: number) => this.leave(member, code));
    ws.on("error", () => ws.terminate());

    const log = this.logOf(share);
    const cursorText = query.get("cursor");
    const from = role === "guest" && cursorText !== null ? Number(cursorText) : null;
    const catchUp = from === null ? [] : this.catchUp(share, log, from);
    this.send(member, {
      type: "welcome",
      clientId,
      nickname,
      color,
      role,
      ...(member.d1 ? { strokeCodec: "d1" } : {}),
      // The link's permission, as every room-config says it: the owner checks guests' ops by it.
      permission: share.permission,
      allowMathOcr: share.allowMathOcr ?? false,
      expiresAt: share.expiresAt ?? null,
      participants: this.participantsOf(share.shareId),
      followStates: Object.fromEntries(
        [...room.members].map((m) => [m.clientId, m.followingClientId]),
      ),
      viewports: Object.fromEntries(
        [...room.members].filter((m) => m.viewport).map((m) => [m.clientId, m.viewport]),
      ),
      cursor: log.headCursor,
      catchUpTruncated: catchUp === null,
      blobHashes: this.blobHashesOf(share, log),
    });
    for (const op of catchUp ?? []) this.send(member, { type: "op", op });
    this.broadcastPresence(room);
  }

  private leave(member: Member, code: number): void {
    const room = member.room;
    if (!room.members.delete(member)) return;
    if (member.heldOp) clearTimeout(member.heldOp.timer);
    this.log({ shareId: room.shareId, event: "leave", clientId: member.clientId, code });
    this.broadcastPresence(room);
  }

  private participant(member: Member): RoomParticipant {
    return {
      clientId: member.clientId,
      nickname: member.nickname,
      color: member.color,
      role: member.role,
    };
  }

  private broadcastPresence(room: Room): void {
    const message = { type: "presence", participants: this.participantsOf(room.shareId) };
    for (const member of room.members) this.send(member, message);
  }

  private logOf(share: RoomShare): SyncOpLog {
    return this.deps.syncLogs.logOf(share.ownerUserId);
  }

  /** The ops a guest at `from` lacks, or null when the room cannot replay them all. */
  private catchUp(share: RoomShare, log: SyncOpLog, from: number): StoredOp[] | null {
    if (this.switchesOf(share.shareId).catchUpTruncated) return null;
    if (!Number.isSafeInteger(from) || from < 0 || from > log.headCursor) return null;
    if (from < log.oldestRetainedCursor) return null;
    const documents = this.documentsOf(share, log);
    const missing = log.ops.filter((op) => op.cursor > from && documents.has(op.documentId));
    return missing.length > MAX_CATCH_UP ? null : missing;
  }

  /** The workspace and its documents as the owner's log leaves them. */
  private documentsOf(share: RoomShare, log: SyncOpLog): Set<string> {
    // Only document ops change the set: reuse it while none was appended since.
    const key = `${share.ownerUserId}\u0000${share.workspaceId}`;
    const cached = this.documentSets.get(key);
    if (cached && cached.log === log && cached.scanned <= log.ops.length) {
      const added = log.ops.slice(cached.scanned);
      if (!added.some((op) => op.collection === "documents")) {
        cached.scanned = log.ops.length;
        return cached.ids;
      }
    }
    const ids = this.readDocuments(share, log);
    this.documentSets.set(key, { log, scanned: log.ops.length, ids });
    return ids;
  }

  private readDocuments(share: RoomShare, log: SyncOpLog): Set<string> {
    const records = reducedState(log.ops).documents ?? {};
    const ids = new Set([share.workspaceId]);
    const workspace = records[share.workspaceId];
    const resources =
      isJson(workspace) && Array.isArray(workspace.resources) ? workspace.resources : [];
    for (const resource of resources)
      if (isJson(resource) && text(resource.docId)) ids.add(resource.docId);
    for (const [id, record] of Object.entries(records))
      if (isJson(record) && record.parentWorkspaceId === share.workspaceId) ids.add(id);
    return ids;
  }

  private blobHashesOf(share: RoomShare, log: SyncOpLog): string[] {
    const documents = this.documentsOf(share, log);
    const hashes = new Set<string>();
    for (const op of log.ops) if (documents.has(op.documentId)) collectHashes(op.value, hashes);
    return [...hashes].filter((hash) => this.deps.blobs.blobs.has(hash));
  }

  private receive(member: Member, data: string): void {
    const switches = this.switchesOf(member.room.shareId);
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isJson(message) || typeof message.type !== "string") return;
    const { type } = message;
    if (type === "ping") {
      if (!switches.silent) this.send(member, { type: "pong" });
      return;
    }
    const stamp = { clientId: member.clientId, nickname: member.nickname, color: member.color };
    if (LIVE.has(type)) {
      if (type === "viewport") member.viewport = { ...message, ...stamp };
      this.relay(member, { ...message, ...stamp, type });
      return;
    }
    switch (type) {
      case "viewport_request": {
        const target = message.targetClientId;
        const out = { type, targetClientId: text(target) ? target : undefined, ...stamp };
        for (const other of member.room.members) {
          if (other === member) continue;
          if (!text(target) || other.clientId === target) this.send(other, out);
        }
        return;
      }
      case "follow_state": {
        const following = text(message.followingClientId) ? message.followingClientId : null;
        member.followingClientId = following;
        const out = { type, clientId: member.clientId, followingClientId: following };
        for (const other of member.room.members) this.send(other, out);
        return;
      }
      case "spotlight": {
        const out = {
          type,
          clientId: member.clientId,
          userName: member.nickname,
          color: member.color,
          ...(member.viewport ? { viewport: member.viewport } : {}),
        };
        this.relay(member, out);
        return;
      }
      case "op":
        this.takeOp(member, message.op, data);
        return;
    }
  }

  private takeOp(member: Member, raw: unknown, message: string): void {
    const shareId = member.room.shareId;
    // Rights are read again for every op: the owner may have changed them.
    const share = this.shares.byId(shareId);
    const opId = isJson(raw) && typeof raw.opId === "string" ? raw.opId : undefined;
    if (!share) return this.refuseOp(member, opId, "SHARE_GONE");
    if (!isJson(raw) || !opId) return this.refuseOp(member, opId, "INVALID_OP");
    // The checks never read a stroke's points: they run on the op as sent, before any decoding.
    const d1 = d1ListOf(raw);
    const wellFormed = d1 === undefined || isWellFormedD1(d1);
    const refusal = wellFormed ? this.refusalOf(member, share, raw) : "INVALID_OP";
    const unchecked = this.switchesOf(shareId).relayUnchecked === true;
    if (refusal && !unchecked) return this.refuseOp(member, opId, refusal);

    const envelope: Json = {
      authorUserId: member.userId,
      authorName: member.authorName,
      via: "gui",
      ...(member.role === "owner" && text(raw.batchId) ? { batchId: raw.batchId } : {}),
    };
    let cursor: number | undefined;
    let fresh = true;
    if (!refusal) {
      const stored = withoutIdentity(raw);
      let value = stored.value;
      if (stored.collection === "strokes" && stored.action === "put" && isJson(value)) {
        value = {
          ...value,
          authorUserId: envelope.authorUserId,
          authorName: envelope.authorName,
        };
        if (d1 !== undefined) value = withPointsOnRead(value as Json, d1 as unknown[]);
      }
      const kept = this.logOf(share).appendFromRoom({
        ...(stored as unknown as StoredOp),
        value,
        ...envelope,
      });
      cursor = kept.stored?.cursor;
      // A repeat (a resend after a reconnect) was relayed the first time.
      fresh = kept.fresh;
    }
    if (fresh) {
      const tail = { ...envelope, ...(cursor !== undefined ? { cursor } : {}) };
      // Written once for every receiver that speaks the same form; peers before the ack.
      // The op as sent is not written again: the tail goes into its own text.
      const spliced = relayedOpText(message, raw, tail, member.clientId, RESERVED);
      const asSent =
        spliced === null ? opMessage(raw, tail, member.clientId) : Buffer.from(spliced);
      let asPlain: Buffer | undefined = d1 === undefined || !wellFormed ? asSent : undefined;
      for (const other of member.room.members) {
        if (other === member) continue;
        if (other.d1) {
          this.sendOp(other, asSent);
          continue;
        }
        asPlain ??= opMessage(
          { ...raw, value: { ...(raw.value as Json), points: d1Points(d1) } },
          tail,
          member.clientId,
        );
        this.sendOp(other, asPlain);
      }
    }
    this.send(member, { type: "op-ack", opId, ...(cursor !== undefined ? { cursor } : {}) });
    this.log({
      shareId,
      event: "op",
      clientId: member.clientId,
      opId,
      ...(refusal ? { code: "unchecked" } : {}),
    });
  }

  private refuseOp(member: Member, opId: string | undefined, code: string): void {
    const shareId = member.room.shareId;
    this.log({ shareId, event: "op-refused", clientId: member.clientId, code, opId });
    this.send(member, { type: "error", ...(opId ? { opId } : {}), code });
  }

  /** Why the room refuses an op, or null when it takes it. */
  private refusalOf(member: Member, share: RoomShare, op: Json): string | null {
    if (member.role === "guest" && share.permission !== "edit") return "VIEW_ONLY";
    if (!text(op.opId) || !text(op.documentId) || !text(op.collection) || !text(op.entityId))
      return "INVALID_OP";
    if (!ACTIONS.has(String(op.action)) || !Number.isFinite(op.timestamp)) return "INVALID_OP";
    const log = this.logOf(share);
    const documents = this.documentsOf(share, log);
    const value = isJson(op.value) ? op.value : undefined;
    const joins =
      op.collection === "documents" &&
      op.action === "put" &&
      value?.parentWorkspaceId === share.workspaceId;
    if (!documents.has(op.documentId) && !joins) return "OUT_OF_SCOPE";
    // A guest may change what is shared, never delete the shared workspace itself.
    if (
      member.role === "guest" &&
      op.collection === "documents" &&
      op.action === "delete" &&
      op.entityId === share.workspaceId
    )
      return "OUT_OF_SCOPE";
    if (
      member.role === "guest" &&
      share.protect_owner_layer &&
      CONTENT.has(op.collection) &&
      this.touchesOwnerLayer(share, log, op)
    )
      return "OWNER_LAYER_PROTECTED";
    return null;
  }

  /** Whether an op writes or removes content on a layer that is not a collaborator's. */
  private touchesOwnerLayer(share: RoomShare, log: SyncOpLog, op: Json): boolean {
    const state = reducedState(log.ops);
    const doc = state.documents?.[op.documentId as string];
    const layers = isJson(doc) && Array.isArray(doc.layers) ? doc.layers : [];
    const collaborators = new Set(
      layers
        .filter(
          (l): l is Json =>
            isJson(l) &&
            l.visibility === "shared" &&
            text(l.id) &&
            l.ownerUserId !== share.ownerUserId,
        )
        .map((l) => l.id as string),
    );
    const onOwners = (record: unknown) =>
      !isJson(record) || !text(record.layerId) || !collaborators.has(record.layerId);
    const existing = state[op.collection as string]?.[op.entityId as string];
    if (existing !== undefined && onOwners(existing)) return true;
    return op.action === "put" && onOwners(op.value);
  }

  private relay(from: Member, message: Json): void {
    for (const other of from.room.members) if (other !== from) this.sendRelayed(other, message);
  }

  private sendRelayed(member: Member, message: Json): void {
    const shareId = member.room.shareId;
    deliverRelayed(
      member,
      message,
      this.switchesOf(shareId),
      () => this.board.random(shareId),
      ROOM_MESSAGE_LIMIT,
    );
  }

  private sendOp(member: Member, text: Buffer): void {
    const shareId = member.room.shareId;
    deliverOp(
      member,
      text,
      this.switchesOf(shareId),
      () => this.board.random(shareId),
      ROOM_MESSAGE_LIMIT,
    );
  }

  private send(member: Member, message: Json): void {
    this.sendText(member, JSON.stringify(message));
  }

  private sendText(member: Member, data: string | Buffer): void {
    deliverText(member, data, this.switchesOf(member.room.shareId));
  }
}
