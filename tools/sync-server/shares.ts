// Sharing in the stand-in: the owner's temporary links (the server keeps a
// hash of each token), the workspace share policy whose standing link is the
// workspace's share, members, access-list nodes, and the guest side of a link
// (info, password unlock with session tokens, bootstrap from the owner's log).
// The room reads live shares from here by token.
import type { IncomingMessage, ServerResponse } from "node:http";
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";
import { header, sendJson } from "./http";
import type { AccountBook } from "./accounts";
import { reduceOps, type AccountSyncLogs } from "./accountSync";

type Json = Record<string, unknown>;
export type Permission = "view" | "edit";
export type LinkAccess = "off" | "invited_only" | "auth_view" | "auth_edit" | "public_view";
const LINK_ACCESS = new Set<LinkAccess>([
  "off",
  "invited_only",
  "auth_view",
  "auth_edit",
  "public_view",
]);
const MEMBER_ROLES = new Set(["owner", "admin", "editor", "commenter", "viewer"]);
const CONTENT = ["strokes", "notes", "clips", "images", "spatialLinks", "pageFrames", "docRefs"];
const MAX_HOURS = 8760;
const SHA256_TEXT = /^[0-9a-f]{64}$/;

export interface StoredShare {
  readonly id: string;
  readonly workspaceId: string;
  readonly ownerId: string;
  tokenHash: string;
  permission: Permission;
  allowMathOcr: boolean;
  expiresAt: number | null;
  expiresInHours?: number;
  createdAt: number;
  updatedAt: number;
  passwordHash: string | null;
  protect_owner_layer: boolean;
  allow_fork_export: boolean;
  /** Guests without an account are let in only for "public". */
  access: "public" | "login";
  revoked: boolean;
  /** Session tokens handed out by unlocks. */
  readonly sessions: Set<string>;
}

export interface SharePresence {
  clientId: string;
  nickname: string;
  color: string;
  role: string;
}

interface Policy {
  /** The account that first shared the workspace. */
  ownerId: string;
  link_access: LinkAccess;
  allow_fork_export: boolean;
  protect_owner_layer: boolean;
  expires_at: number | null;
  /** Token text of the standing link, as create or rotate answered it. */
  share_token?: string;
  members: Json[];
}

interface AclNode {
  nodeId: string;
  parentId?: string | null;
  inherit: boolean;
  entries: { principalId: string; role: string; principalKind: string; displayName?: string }[];
  permanentLink: { role: string } | null;
}

export type ShareEvent = "updated" | "rotated" | "revoked";

export interface ShareSwitches {
  /** The access-list routes answer this status (a server without them). */
  aclStatus?: number;
}

const now = () => Math.floor(Date.now() / 1000);
const hashToken = (token: string) => createHash("sha256").update(token).digest("hex");

function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString("hex")}:${scryptSync(password, salt, 32).toString("hex")}`;
}

function passwordMatches(stored: string, given: string): boolean {
  const [salt, hash] = stored.split(":");
  const expected = Buffer.from(hash!, "hex");
  const actual = scryptSync(given, Buffer.from(salt!, "hex"), 32);
  return timingSafeEqual(expected, actual);
}

function maskContact(contact: string): string {
  if (contact.includes("@")) {
    const [name, domain] = contact.split("@");
    return `${name!.slice(0, 1)}***@${domain}`;
  }
  return contact.length > 7 ? `${contact.slice(0, 3)}****${contact.slice(-4)}` : "****";
}

export class ShareStore {
  readonly shares = new Map<string, StoredShare>();
  readonly policies = new Map<string, Policy>();
  readonly acl = new Map<string, AclNode>();
  switches: ShareSwitches = {};
  /** Who is in a share's room now; the room sets this. */
  presenceOf: (shareId: string) => SharePresence[] = () => [];
  private readonly listeners = new Set<(share: StoredShare, event: ShareEvent) => void>();

  constructor(
    private readonly accounts: AccountBook,
    private readonly syncLogs: AccountSyncLogs,
  ) {}

  /** Told when a share changes, is rotated (the old token stops) or revoked. */
  onChange(listener: (share: StoredShare, event: ShareEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The live share a token opens, or null (unknown, rotated away, revoked, expired). */
  resolve(token: string): StoredShare | null {
    const hash = hashToken(token);
    for (const share of this.shares.values()) {
      if (share.tokenHash !== hash || share.revoked) continue;
      if (share.expiresAt !== null && share.expiresAt <= now()) return null;
      return share;
    }
    return null;
  }

  /** Whether a guest with this session token may enter the share. */
  admits(share: StoredShare, sessionToken: string | undefined): boolean {
    return !share.passwordHash || (!!sessionToken && share.sessions.has(sessionToken));
  }

  /** A guest request of a live, public share, unlocked when it has a password. */
  opens(token: string, sessionToken: string | undefined): boolean {
    const share = this.resolve(token);
    return !!share && share.access === "public" && this.admits(share, sessionToken);
  }

  activeShareOf(workspaceId: string): StoredShare | null {
    for (const share of this.shares.values())
      if (share.workspaceId === workspaceId && !share.revoked) return share;
    return null;
  }

  private emit(share: StoredShare, event: ShareEvent) {
    for (const listener of this.listeners) listener(share, event);
  }

  private link(share: StoredShare): Json {
    const participants = this.presenceOf(share.id);
    return {
      id: share.id,
      workspaceId: share.workspaceId,
      permission: share.permission,
      allowMathOcr: share.allowMathOcr,
      expiresAt: share.expiresAt,
      ...(share.expiresInHours !== undefined ? { expiresInHours: share.expiresInHours } : {}),
      createdAt: share.createdAt,
      updatedAt: share.updatedAt,
      hasPassword: share.passwordHash !== null,
      participants,
      activeCount: participants.length,
      protect_owner_layer: share.protect_owner_layer,
      allow_fork_export: share.allow_fork_export,
    };
  }

  private workspaceRecord(share: StoredShare): Json | null {
    const log = this.syncLogs.logOf(share.ownerId);
    for (const op of reduceOps(log.ops).values())
      if (op.collection === "documents" && op.entityId === share.workspaceId)
        return op.action === "delete" ? null : { ...(op.value as Json), id: op.entityId };
    return null;
  }

  private title(share: StoredShare): string {
    const title = this.workspaceRecord(share)?.title;
    return typeof title === "string" ? title : "";
  }

  /** The whole shared workspace at the owner's head cursor. */
  bootstrap(share: StoredShare): Json {
    const log = this.syncLogs.logOf(share.ownerId);
    const newest = [...reduceOps(log.ops).values()];
    const documentIds = new Set([share.workspaceId]);
    for (const op of newest) {
      const value = op.value as Json | undefined;
      if (op.collection === "documents" && value?.parentWorkspaceId === share.workspaceId)
        documentIds.add(op.entityId);
    }
    const reply: Json = {
      share: this.link(share),
      cursor: log.headCursor,
      workspace: this.workspaceRecord(share),
      documents: [],
      ...Object.fromEntries(CONTENT.map((name) => [name, []])),
      participants: this.presenceOf(share.id),
      versions: {},
    };
    const versions = reply.versions as Record<string, Record<string, Json>>;
    const hashes = new Set<string>();
    for (const op of newest) {
      const inWorkspace =
        op.collection === "documents"
          ? documentIds.has(op.entityId)
          : documentIds.has(op.documentId);
      if (!inWorkspace) continue;
      (versions[op.collection] ??= {})[op.entityId] = {
        timestamp: op.timestamp,
        opId: op.opId,
        documentId: op.documentId,
      };
      if (op.action === "delete" || !op.value || typeof op.value !== "object") continue;
      const record = { ...(op.value as Json), id: op.entityId };
      for (const [key, value] of Object.entries(record))
        if (/sha256/i.test(key) && typeof value === "string" && SHA256_TEXT.test(value))
          hashes.add(value);
      if (op.collection === "documents") {
        if (op.entityId !== share.workspaceId) (reply.documents as Json[]).push(record);
      } else if (CONTENT.includes(op.collection)) (reply[op.collection] as Json[]).push(record);
    }
    reply.blobHashes = [...hashes];
    return reply;
  }

  private policyOf(workspaceId: string, ownerId: string): Policy {
    let policy = this.policies.get(workspaceId);
    if (!policy) {
      const active = this.activeShareOf(workspaceId);
      const owner = active?.ownerId ?? ownerId;
      policy = {
        ownerId: owner,
        link_access: active ? "public_view" : "off",
        allow_fork_export: active?.allow_fork_export ?? false,
        protect_owner_layer: active?.protect_owner_layer ?? false,
        expires_at: active?.expiresAt ?? null,
        members: [
          {
            user_id: owner,
            role: "owner",
            display_name: this.accounts.accounts.get(owner)?.name,
          },
        ],
      };
      this.policies.set(workspaceId, policy);
    }
    return policy;
  }

  private policyReply(workspaceId: string, policy: Policy): Json {
    const active = this.activeShareOf(workspaceId);
    const standing = active && policy.share_token && this.resolve(policy.share_token) === active;
    return {
      link_access: policy.link_access,
      allow_fork_export: policy.allow_fork_export,
      protect_owner_layer: policy.protect_owner_layer,
      has_password: active?.passwordHash != null,
      expires_at: policy.expires_at,
      ...(standing ? { share_token: policy.share_token } : {}),
      members: policy.members,
    };
  }

  private newShare(ownerId: string, workspaceId: string): { share: StoredShare; token: string } {
    const token = randomBytes(24).toString("base64url");
    const at = now();
    const share: StoredShare = {
      id: `share-${randomUUID()}`,
      workspaceId,
      ownerId,
      tokenHash: hashToken(token),
      permission: "view",
      allowMathOcr: false,
      expiresAt: null,
      createdAt: at,
      updatedAt: at,
      passwordHash: null,
      protect_owner_layer: false,
      allow_fork_export: true,
      access: "public",
      revoked: false,
      sessions: new Set(),
    };
    // A workspace has at most one active link.
    const previous = this.activeShareOf(workspaceId);
    if (previous) this.revoke(previous);
    this.shares.set(share.id, share);
    this.policyOf(workspaceId, ownerId).share_token = token;
    return { share, token };
  }

  private revoke(share: StoredShare) {
    share.revoked = true;
    share.sessions.clear();
    this.emit(share, "revoked");
  }

  /** The guest routes and the owner routes; false when the path is none of them. */
  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    json: unknown,
    bearer: string | undefined,
  ): boolean {
    const path = url.pathname;
    const body = (json && typeof json === "object" ? json : {}) as Json;
    const guest = /^\/api\/share\/([^/]+)\/(info|unlock|bootstrap)$/.exec(path);
    if (guest) {
      this.guestRoute(req, res, decodeURIComponent(guest[1]!), guest[2]!, body);
      return true;
    }
    const owner =
      path === "/api/shares" ||
      path.startsWith("/api/shares/") ||
      /^\/api\/workspaces\/[^/]+\/(share-policy|members\/)/.test(path) ||
      path.startsWith("/api/acl/nodes/");
    if (!owner) return false;
    const refused = this.accounts.refusal(bearer);
    if (refused) {
      sendJson(res, refused.status, refused.body);
      return true;
    }
    const accountId = this.accounts.tokens.get(bearer!)!;
    if (path.startsWith("/api/acl/nodes/")) this.aclRoute(req, res, url, body, accountId);
    else if (path.startsWith("/api/workspaces/")) this.policyRoute(req, res, url, body, accountId);
    else this.linkRoute(req, res, url, body, accountId);
    return true;
  }

  private guestRoute(
    req: IncomingMessage,
    res: ServerResponse,
    token: string,
    leaf: string,
    body: Json,
  ) {
    const share = this.resolve(token);
    if (!share) return sendJson(res, 404, { detail: "Share not found" });
    // Login-only links: guests never carry an account, so they are sent to sign in.
    if (share.access === "login")
      return sendJson(res, 401, {
        code: "LOGIN_REQUIRED",
        detail: "Tarvik ID authentication required",
      });
    if (leaf === "info" && req.method === "GET")
      return sendJson(res, 200, {
        title: this.title(share),
        permission: share.permission,
        activeCount: this.presenceOf(share.id).length,
        requiresPassword: share.passwordHash !== null,
        allow_fork_export: share.allow_fork_export,
      });
    if (leaf === "unlock" && req.method === "POST") {
      const password = typeof body.password === "string" ? body.password : "";
      if (share.passwordHash) {
        if (!password) return sendJson(res, 401, { detail: "Share password required" });
        if (!passwordMatches(share.passwordHash, password))
          return sendJson(res, 401, { detail: "Incorrect share password" });
      }
      const sessionToken = randomBytes(24).toString("base64url");
      share.sessions.add(sessionToken);
      return sendJson(res, 200, { sessionToken });
    }
    if (leaf === "bootstrap" && req.method === "GET") {
      if (!this.admits(share, header(req, "x-velto-share-session")))
        return sendJson(res, 401, { detail: "Share password required" });
      return sendJson(res, 200, this.bootstrap(share));
    }
    sendJson(res, 405, { detail: "Method Not Allowed" });
  }

  private ownShare(res: ServerResponse, id: string, accountId: string): StoredShare | null {
    const share = this.shares.get(id);
    if (!share || share.revoked) {
      sendJson(res, 404, { detail: "Share not found" });
      return null;
    }
    if (share.ownerId !== accountId) {
      sendJson(res, 403, { detail: "Not the owner of this share" });
      return null;
    }
    return share;
  }

  private linkRoute(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Json,
    accountId: string,
  ) {
    const method = req.method ?? "GET";
    if (url.pathname === "/api/shares") {
      if (method === "GET") {
        const workspaceId = url.searchParams.get("workspaceId") ?? "";
        const share = this.activeShareOf(workspaceId);
        return sendJson(res, 200, {
          share: share && share.ownerId === accountId ? this.link(share) : null,
        });
      }
      if (method !== "POST") return sendJson(res, 405, { detail: "Method Not Allowed" });
      const problem = checkLinkFields(body, true);
      if (problem) return sendJson(res, 422, { detail: problem });
      const workspaceId = body.workspaceId as string;
      const other = this.activeShareOf(workspaceId);
      const owner = this.policies.get(workspaceId)?.ownerId ?? other?.ownerId ?? accountId;
      if (owner !== accountId)
        return sendJson(res, 403, { detail: "Not the owner of this workspace" });
      const { share, token } = this.newShare(accountId, workspaceId);
      applyLinkFields(share, body);
      const policy = this.policyOf(workspaceId, accountId);
      policy.link_access = "public_view";
      policy.expires_at = share.expiresAt;
      return sendJson(res, 200, { share: this.link(share), token });
    }
    const m = /^\/api\/shares\/([^/]+)(\/rotate)?$/.exec(url.pathname);
    if (!m) return sendJson(res, 404, { detail: "Not Found" });
    const share = this.ownShare(res, decodeURIComponent(m[1]!), accountId);
    if (!share) return;
    if (m[2]) {
      if (method !== "POST") return sendJson(res, 405, { detail: "Method Not Allowed" });
      const token = randomBytes(24).toString("base64url");
      share.tokenHash = hashToken(token);
      share.sessions.clear();
      share.updatedAt = now();
      this.policyOf(share.workspaceId, accountId).share_token = token;
      this.emit(share, "rotated");
      return sendJson(res, 200, { share: this.link(share), token });
    }
    if (method === "DELETE") {
      this.revoke(share);
      this.policyOf(share.workspaceId, accountId).link_access = "off";
      return sendJson(res, 200, { ok: true });
    }
    if (method !== "PATCH") return sendJson(res, 405, { detail: "Method Not Allowed" });
    const problem = checkLinkFields(body, false);
    if (problem) return sendJson(res, 422, { detail: problem });
    applyLinkFields(share, body);
    share.updatedAt = now();
    this.emit(share, "updated");
    return sendJson(res, 200, { share: this.link(share) });
  }

  private policyRoute(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Json,
    accountId: string,
  ) {
    const method = req.method ?? "GET";
    const m = /^\/api\/workspaces\/([^/]+)\/(share-policy|members\/invite|members\/([^/]+))$/.exec(
      url.pathname,
    );
    if (!m) return sendJson(res, 404, { detail: "Not Found" });
    const workspaceId = decodeURIComponent(m[1]!);
    const policy = this.policyOf(workspaceId, accountId);
    if (policy.ownerId !== accountId)
      return sendJson(res, 403, { detail: "Not the owner of this workspace" });
    if (m[2] === "share-policy") {
      if (method === "GET") return sendJson(res, 200, this.policyReply(workspaceId, policy));
      if (method !== "PUT") return sendJson(res, 405, { detail: "Method Not Allowed" });
      const problem = checkPolicy(body);
      if (problem) return sendJson(res, 422, { detail: problem });
      Object.assign(policy, {
        link_access: body.link_access,
        allow_fork_export: body.allow_fork_export,
        protect_owner_layer: body.protect_owner_layer,
        expires_at: body.expires_at,
      });
      this.applyPolicy(workspaceId, accountId, policy, body);
      return sendJson(res, 200, this.policyReply(workspaceId, policy));
    }
    if (m[2] === "members/invite") {
      if (method !== "POST") return sendJson(res, 405, { detail: "Method Not Allowed" });
      const contact = typeof body.contact === "string" ? body.contact.trim() : "";
      if (!contact || (body.role !== "viewer" && body.role !== "editor"))
        return sendJson(res, 422, { detail: "contact and a role of viewer or editor are needed" });
      const account = [...this.accounts.accounts.values()].find(
        (a) => a.phone === contact || a.email === contact,
      );
      const member: Json = {
        user_id: account?.id ?? `invite:${randomUUID()}`,
        role: body.role,
        masked_contact: maskContact(contact),
        ...(account ? { display_name: account.name } : {}),
      };
      policy.members = policy.members.filter((x) => x.user_id !== member.user_id);
      policy.members.push(member);
      return sendJson(res, 200, { member });
    }
    if (method !== "DELETE") return sendJson(res, 405, { detail: "Method Not Allowed" });
    const strokePolicy = url.searchParams.get("stroke_policy");
    if (strokePolicy !== "keep" && strokePolicy !== "remove")
      return sendJson(res, 422, { detail: "stroke_policy must be keep or remove" });
    const userId = decodeURIComponent(m[3]!);
    const member = policy.members.find((x) => x.user_id === userId);
    if (!member) return sendJson(res, 404, { detail: "Member not found" });
    if (member.role === "owner") return sendJson(res, 422, { detail: "The owner stays" });
    policy.members = policy.members.filter((x) => x !== member);
    return sendJson(res, 200, { ok: true, removed: userId, stroke_policy: strokePolicy });
  }

  /** The standing link follows the policy: created, changed or stopped with it. */
  private applyPolicy(workspaceId: string, ownerId: string, policy: Policy, body: Json) {
    let share = this.activeShareOf(workspaceId);
    if (policy.link_access === "off") {
      if (share) this.revoke(share);
      return;
    }
    share ??= this.newShare(ownerId, workspaceId).share;
    share.permission = policy.link_access === "auth_edit" ? "edit" : "view";
    share.access = policy.link_access === "public_view" ? "public" : "login";
    share.expiresAt = policy.expires_at;
    delete share.expiresInHours;
    share.allow_fork_export = policy.allow_fork_export;
    share.protect_owner_layer = policy.protect_owner_layer;
    if (typeof body.password === "string" && body.password) {
      share.passwordHash = hashPassword(body.password);
      share.sessions.clear();
    } else if (body.password === null) share.passwordHash = null;
    share.updatedAt = now();
    this.emit(share, "updated");
  }

  private aclRoute(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Json,
    accountId: string,
  ) {
    if (this.switches.aclStatus)
      return sendJson(res, this.switches.aclStatus, { detail: "Access lists are not offered" });
    const m =
      /^\/api\/acl\/nodes\/(workspace|canvas|document)\/([^/]+)(\/inherit|\/link|\/entries(?:\/([^/]+))?)?$/.exec(
        url.pathname,
      );
    if (!m) return sendJson(res, 404, { detail: "Not Found" });
    const method = req.method ?? "GET";
    const [kind, id] = [m[1]!, decodeURIComponent(m[2]!)];
    if (kind === "workspace" && this.policies.get(id)?.ownerId !== undefined) {
      if (this.policies.get(id)!.ownerId !== accountId)
        return sendJson(res, 403, { detail: "Not the owner of this workspace" });
    }
    const key = `${kind}:${id}`;
    let node = this.acl.get(key);
    if (!node) {
      node = {
        nodeId: id,
        // A workspace is a root; the parent of a canvas or document is not known here.
        ...(kind === "workspace" ? { parentId: null } : {}),
        inherit: kind !== "workspace",
        entries: [{ principalId: accountId, role: "owner", principalKind: "user" }],
        permanentLink: null,
      };
      this.acl.set(key, node);
    }
    const leaf = m[3] ?? "";
    if (!leaf && method === "GET") return sendJson(res, 200, { node: aclReply(node), kind });
    if (leaf === "/inherit" && method === "PUT") {
      if (typeof body.inherit !== "boolean")
        return sendJson(res, 422, { detail: "inherit must be a boolean" });
      node.inherit = body.inherit;
    } else if (leaf === "/link" && method === "PUT") {
      if (typeof body.enabled !== "boolean" || typeof body.role !== "string")
        return sendJson(res, 422, { detail: "enabled and role are needed" });
      node.permanentLink = body.enabled ? { role: body.role } : null;
    } else if (leaf === "/entries" && method === "POST") {
      if (typeof body.principalId !== "string" || !MEMBER_ROLES.has(String(body.role)))
        return sendJson(res, 422, { detail: "principalId and a known role are needed" });
      const entry = {
        principalId: body.principalId,
        role: String(body.role),
        principalKind: typeof body.principalKind === "string" ? body.principalKind : "user",
      };
      node.entries = [...node.entries.filter((e) => e.principalId !== entry.principalId), entry];
      node.inherit = false;
      // A workspace entry is the member's role in the policy's list too.
      if (kind === "workspace") {
        const member = this.policies.get(id)?.members.find((x) => x.user_id === entry.principalId);
        if (member) member.role = entry.role;
      }
    } else if (m[4] && method === "DELETE") {
      const principal = decodeURIComponent(m[4]);
      node.entries = node.entries.filter((e) => e.principalId !== principal || e.role === "owner");
    } else return sendJson(res, 405, { detail: "Method Not Allowed" });
    sendJson(res, 200, { node: aclReply(node) });
  }

  /** Control routes under /__control/shares; null when the path is not one of them. */
  control(method: string, path: string, body: Json): Json | null {
    if (method === "GET" && path === "/__control/shares")
      return {
        shares: [...this.shares.values()].map((s) => ({
          ...this.link(s),
          ownerId: s.ownerId,
          tokenHash: s.tokenHash,
          access: s.access,
          revoked: s.revoked,
        })),
        policies: Object.fromEntries(
          [...this.policies].map(([id, { share_token: _t, ownerId: _o, ...p }]) => [id, p]),
        ),
        acl: Object.fromEntries(this.acl),
      };
    if (method === "POST" && path === "/__control/shares/switches") {
      this.switches = { ...this.switches, ...(body as ShareSwitches) };
      return { ok: true, switches: this.switches };
    }
    return null;
  }
}

function aclReply(node: AclNode): Json {
  return {
    ...node,
    entries: node.entries.map((e) => ({ ...e })),
    isOverridden: !node.inherit,
  };
}

function checkLinkFields(body: Json, creating: boolean): string | null {
  if (creating && (typeof body.workspaceId !== "string" || !body.workspaceId))
    return "workspaceId is needed";
  if (body.permission !== undefined && body.permission !== "view" && body.permission !== "edit")
    return "permission must be view or edit";
  if (creating && body.permission === undefined) return "permission is needed";
  if (body.allowMathOcr !== undefined && typeof body.allowMathOcr !== "boolean")
    return "allowMathOcr must be a boolean";
  const hours = body.expiresInHours;
  if (
    hours !== undefined &&
    hours !== null &&
    !(typeof hours === "number" && hours >= 1 && hours <= MAX_HOURS)
  )
    return "expiresInHours must lie between 1 and 8760";
  if (!creating && hours === null) return "use clearExpiry to remove the expiry";
  if (body.password !== undefined && (typeof body.password !== "string" || !body.password))
    return "password must be a text";
  return null;
}

function applyLinkFields(share: StoredShare, body: Json) {
  if (body.permission === "view" || body.permission === "edit") share.permission = body.permission;
  if (typeof body.allowMathOcr === "boolean") share.allowMathOcr = body.allowMathOcr;
  if (typeof body.expiresInHours === "number") {
    share.expiresInHours = body.expiresInHours;
    share.expiresAt = now() + Math.round(body.expiresInHours * 3600);
  } else if (body.expiresInHours === null || body.clearExpiry === true) {
    delete share.expiresInHours;
    share.expiresAt = null;
  }
  if (typeof body.password === "string") {
    share.passwordHash = hashPassword(body.password);
    share.sessions.clear();
  } else if (body.clearPassword === true) share.passwordHash = null;
}

function checkPolicy(body: Json): string | null {
  if (!LINK_ACCESS.has(body.link_access as LinkAccess)) return "unknown link_access";
  if (typeof body.allow_fork_export !== "boolean") return "allow_fork_export must be a boolean";
  if (typeof body.protect_owner_layer !== "boolean") return "protect_owner_layer must be a boolean";
  if (!(body.expires_at === null || (typeof body.expires_at === "number" && body.expires_at > 0)))
    return "expires_at must be Unix seconds or null";
  if (!("expires_at" in body)) return "expires_at is needed";
  if (body.password !== undefined && body.password !== null && typeof body.password !== "string")
    return "password must be a text or null";
  return null;
}
