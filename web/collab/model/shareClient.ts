// The share client: the owner's temporary share links, the workspace share
// policy with its members, access lists, AI batch reverts, and the guest side
// of a link. Every call goes through one request function and fails with a
// `CollabHttpError` when the server answers with an error.
import {
  accountSessionSignal,
  anySignal,
  normalizeServerUrl,
  withDeadline,
} from "../../sync/model/http";

const DEFAULT_DEADLINE_MS = 15_000;
const LONG_DEADLINE_MS = 60_000;
const MAX_SKELETON_PERCENT = 99;
const enc = encodeURIComponent;

type Json = Record<string, unknown>;

export interface CollabContext {
  readonly serverUrl: string;
  readonly authToken?: string;
}

export class CollabHttpError extends Error {
  readonly status: number;
  /** Whole seconds, 0 or more; null when the server named none or an unreadable one. */
  readonly retryAfter: number | null;
  readonly code?: string;
  readonly detail?: string;

  constructor(
    status: number,
    fields: { retryAfter?: number | null; code?: string; detail?: string } = {},
  ) {
    super(fields.detail ?? `分享请求失败（${status}）`);
    this.name = "CollabHttpError";
    this.status = status;
    this.retryAfter = fields.retryAfter ?? null;
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.detail !== undefined) this.detail = fields.detail;
  }
}

export type SharePermission = "view" | "edit";

export interface Participant {
  readonly clientId: string;
  readonly nickname: string;
  readonly color: string;
  readonly role: string;
}

export interface ShareLink {
  readonly id: string;
  readonly workspaceId: string;
  readonly permission: SharePermission;
  readonly allowMathOcr: boolean;
  readonly expiresAt: number | null;
  readonly expiresInHours?: number;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly hasPassword: boolean;
  readonly participants: readonly Participant[];
  readonly activeCount: number;
  readonly protect_owner_layer?: boolean;
  readonly allow_fork_export?: boolean;
  readonly [field: string]: unknown;
}

export interface ShareInfo {
  readonly title: string;
  readonly permission: SharePermission;
  readonly activeCount: number;
  readonly requiresPassword: boolean;
  readonly allow_fork_export: boolean;
  readonly [field: string]: unknown;
}

export interface ShareBootstrap {
  readonly share: Pick<
    ShareLink,
    | "id"
    | "workspaceId"
    | "permission"
    | "allowMathOcr"
    | "expiresAt"
    | "hasPassword"
    | "protect_owner_layer"
    | "allow_fork_export"
  >;
  readonly cursor: number;
  readonly workspace: Json;
  readonly documents: readonly Json[];
  readonly strokes: readonly Json[];
  readonly notes: readonly Json[];
  readonly clips: readonly Json[];
  readonly images: readonly Json[];
  readonly spatialLinks: readonly Json[];
  readonly pageFrames?: readonly Json[];
  readonly docRefs?: readonly Json[];
  readonly blobHashes: readonly string[];
  readonly participants: readonly Participant[];
  readonly versions?: Record<
    string,
    Record<string, { timestamp: number; opId: string; documentId?: string }>
  >;
  readonly allowedResourceIds?: readonly string[] | null;
}

export type ShareSkeleton = Pick<
  ShareBootstrap,
  | "share"
  | "cursor"
  | "workspace"
  | "documents"
  | "participants"
  | "blobHashes"
  | "allowedResourceIds"
> & { readonly initialTargetId?: string; readonly bundle: Json };

export interface SkeletonProgress {
  readonly loadedBytes: number;
  readonly totalBytes: number;
  readonly percent: number;
}

export type LinkAccess = "off" | "invited_only" | "auth_view" | "auth_edit" | "public_view";

export interface WorkspaceMember {
  readonly user_id: string;
  readonly role: string;
  readonly display_name?: string;
  readonly masked_contact?: string;
  readonly avatar_url?: string;
}

export interface WorkspaceSharePolicy {
  readonly link_access: LinkAccess;
  readonly allow_fork_export: boolean;
  readonly protect_owner_layer: boolean;
  readonly has_password: boolean;
  readonly expires_at: number | null;
  readonly share_token?: string;
  readonly members: readonly WorkspaceMember[];
}

export interface SharePolicyWrite {
  readonly link_access: LinkAccess;
  readonly allow_fork_export: boolean;
  readonly protect_owner_layer: boolean;
  readonly expires_at: number | null;
  /** A new password, null to remove the current one; absent keeps it. */
  readonly password?: string | null;
}

export type AclKind = "workspace" | "canvas" | "document";
export type LinkPermission = "off" | "view" | "edit";

export interface AclEntry {
  readonly principalId: string;
  readonly displayName?: string;
  readonly role: string;
  readonly principalKind?: string;
}

export interface AclNode {
  readonly nodeId?: string;
  readonly parentId?: string | null;
  readonly inherit: boolean;
  readonly isOverridden: boolean;
  readonly entries: readonly AclEntry[];
  readonly permanentLink?: { readonly role: string } | null;
  readonly linkPermission?: LinkPermission;
  readonly link?: { readonly permission: LinkPermission };
  readonly [field: string]: unknown;
}

export interface ShareLinkCreate {
  readonly workspaceId: string;
  readonly permission: SharePermission;
  readonly allowMathOcr: boolean;
  readonly expiresInHours: number | null;
  readonly password?: string;
}

export interface ShareLinkPatch {
  readonly permission?: SharePermission;
  readonly allowMathOcr?: boolean;
  readonly password?: string;
  readonly clearPassword?: true;
  readonly expiresInHours?: number;
  readonly clearExpiry?: true;
}

/** `Retry-After` as whole seconds: digits as they are, an HTTP date from now; else null. */
export function parseRetryAfter(value: string | null, now = Date.now()): number | null {
  if (value === null) return null;
  const text = value.trim();
  let seconds: number;
  if (/^\d+$/.test(text)) seconds = Number(text);
  else {
    const at = Date.parse(text);
    // An HTTP date names its day and month; bare numbers with signs are not dates.
    if (!/[a-z]/i.test(text) || Number.isNaN(at)) return null;
    seconds = Math.ceil((at - now) / 1000);
  }
  return Number.isFinite(seconds) ? Math.max(0, seconds) : null;
}

const nonEmpty = (value: unknown): string | undefined =>
  typeof value === "string" && value.trim() ? value.trim() : undefined;

/** The typed failure of a reply that is not 2xx. */
export async function collabErrorFromResponse(
  response: Response,
  now = Date.now(),
): Promise<CollabHttpError> {
  const retryAfter = parseRetryAfter(response.headers.get("Retry-After"), now);
  let code = nonEmpty(response.headers.get("X-Velto-Error-Code"));
  let detail: string | undefined;
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = undefined;
  }
  if (body && typeof body === "object") {
    const record = body as Json;
    code = nonEmpty(record.code) ?? code;
    if (record.detail && typeof record.detail === "object") {
      const inner = record.detail as Json;
      code ??= nonEmpty(inner.code);
      detail = nonEmpty(inner.detail);
    } else detail = nonEmpty(record.detail);
  }
  return new CollabHttpError(response.status, {
    retryAfter,
    ...(code !== undefined ? { code } : {}),
    ...(detail !== undefined ? { detail } : {}),
  });
}

interface RequestOptions {
  readonly method?: string;
  readonly body?: unknown;
  readonly headers?: Record<string, string>;
  readonly signal?: AbortSignal | null;
  /** Guest calls: no account token, no cookies. */
  readonly guest?: boolean;
  readonly deadlineMs?: number;
  /** Hands the successful response over instead of parsing it. */
  readonly raw?: boolean;
}

const MUTATIONS = new Set(["POST", "PUT", "PATCH", "DELETE"]);

async function fetchShare(
  context: CollabContext,
  path: string,
  options: RequestOptions,
  read: (response: Response) => Promise<unknown>,
): Promise<unknown> {
  const base = normalizeServerUrl(context.serverUrl);
  const method = options.method ?? "GET";
  const headers: Record<string, string> = {};
  const token = options.guest ? "" : (context.authToken ?? "").trim();
  if (token) headers.Authorization = `Bearer ${token}`;
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  if (MUTATIONS.has(method)) headers["X-Requested-With"] = "Velto";
  Object.assign(headers, options.headers);
  // Account calls end with the account session; guest calls belong to the page.
  const outer = token ? anySignal([options.signal, accountSessionSignal()]) : options.signal;
  return withDeadline(
    outer,
    async (signal) => {
      const response = await fetch(base + path, {
        method,
        headers,
        body: options.body === undefined ? undefined : JSON.stringify(options.body),
        credentials: options.guest ? "omit" : "same-origin",
        cache: "no-store",
        redirect: "error",
        referrerPolicy: "no-referrer",
        signal,
      });
      if (!response.ok) throw await collabErrorFromResponse(response);
      return read(response);
    },
    options.deadlineMs ?? DEFAULT_DEADLINE_MS,
  );
}

/** The one request of the share client; 204 gives nothing, any other success its JSON. */
export async function collabRequest<T = unknown>(
  context: CollabContext,
  path: string,
  options: RequestOptions = {},
): Promise<T> {
  return (await fetchShare(context, path, options, async (response) => {
    if (response.status === 204) return undefined;
    return JSON.parse(await response.text());
  })) as T;
}

// --- the owner's share links ------------------------------------------------------------------

export const createShareLink = (context: CollabContext, body: ShareLinkCreate) =>
  collabRequest<{ share: ShareLink; token: string }>(context, "/api/shares", {
    method: "POST",
    body,
  });

export async function listShareLink(
  context: CollabContext,
  workspaceId: string,
  signal?: AbortSignal | null,
): Promise<ShareLink | null> {
  const reply = await collabRequest<{ share?: ShareLink | null }>(
    context,
    `/api/shares?workspaceId=${enc(workspaceId)}`,
    { signal },
  );
  return reply?.share ?? null;
}

export const updateShareLink = (context: CollabContext, shareId: string, patch: ShareLinkPatch) =>
  collabRequest<{ share: ShareLink }>(context, `/api/shares/${enc(shareId)}`, {
    method: "PATCH",
    body: patch,
  });

export const rotateShareLink = (context: CollabContext, shareId: string) =>
  collabRequest<{ share: ShareLink; token: string }>(
    context,
    `/api/shares/${enc(shareId)}/rotate`,
    { method: "POST" },
  );

export async function revokeShareLink(context: CollabContext, shareId: string): Promise<void> {
  await collabRequest(context, `/api/shares/${enc(shareId)}`, { method: "DELETE" });
}

// --- the guest side of a link ----------------------------------------------------------------

const guestHeaders = (token: string, sessionToken?: string | null): Record<string, string> => ({
  "X-Velto-Share-Token": token,
  ...(sessionToken ? { "X-Velto-Share-Session": sessionToken } : {}),
});

const sharePath = (token: string, leaf: string) => `/api/share/${enc(token)}/${leaf}`;

export const getShareInfo = (
  serverUrl: string,
  token: string,
  options: { prepareBundle?: boolean; signal?: AbortSignal | null } = {},
) =>
  collabRequest<ShareInfo>(
    { serverUrl },
    sharePath(token, options.prepareBundle ? "info?prepareBundle=true" : "info"),
    { guest: true, headers: guestHeaders(token), signal: options.signal },
  );

export async function unlockShare(
  serverUrl: string,
  token: string,
  password: string,
  signal?: AbortSignal | null,
): Promise<string> {
  const reply = await collabRequest<{ sessionToken?: unknown }>(
    { serverUrl },
    sharePath(token, "unlock"),
    { guest: true, method: "POST", body: { password }, headers: guestHeaders(token), signal },
  );
  if (typeof reply?.sessionToken !== "string" || !reply.sessionToken)
    throw new Error("The unlock reply carries no session token");
  return reply.sessionToken;
}

export const getShareBootstrap = (
  serverUrl: string,
  token: string,
  sessionToken?: string | null,
  signal?: AbortSignal | null,
) =>
  collabRequest<ShareBootstrap>({ serverUrl }, sharePath(token, "bootstrap"), {
    guest: true,
    headers: guestHeaders(token, sessionToken),
    signal,
    deadlineMs: LONG_DEADLINE_MS,
  });

async function readSkeleton(
  response: Response,
  onProgress?: (progress: SkeletonProgress) => void,
): Promise<unknown> {
  const length = response.headers.get("Content-Length");
  const total = length && /^\d+$/.test(length.trim()) ? Number(length.trim()) : 0;
  const decoder = new TextDecoder("utf-8", { fatal: true });
  if (!response.body) {
    const text = decoder.decode(new Uint8Array(await response.arrayBuffer()));
    onProgress?.({ loadedBytes: 0, totalBytes: total, percent: 100 });
    return JSON.parse(text);
  }
  const reader = response.body.getReader();
  const pieces: string[] = [];
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    loaded += value.byteLength;
    pieces.push(decoder.decode(value, { stream: true }));
    const percent =
      total > 0 ? Math.min(MAX_SKELETON_PERCENT, Math.floor((loaded / total) * 100)) : 0;
    onProgress?.({ loadedBytes: loaded, totalBytes: total, percent });
  }
  pieces.push(decoder.decode());
  onProgress?.({ loadedBytes: loaded, totalBytes: total, percent: 100 });
  return JSON.parse(pieces.join(""));
}

/** The light first answer of the two-stage download, read with progress. */
export async function getShareSkeleton(
  serverUrl: string,
  token: string,
  options: {
    sessionToken?: string | null;
    onProgress?: (progress: SkeletonProgress) => void;
    signal?: AbortSignal | null;
  } = {},
): Promise<ShareSkeleton> {
  const headers: Record<string, string> = options.sessionToken
    ? { "X-Velto-Share-Session": options.sessionToken }
    : {};
  try {
    return (await fetchShare(
      { serverUrl },
      // Only gzip: WebKitGTK leaves zstd bodies compressed, and chunks are hashed as delivered.
      sharePath(token, "skeleton?encoding=gzip"),
      { guest: true, headers, signal: options.signal, deadlineMs: LONG_DEADLINE_MS },
      (response) => readSkeleton(response, options.onProgress),
    )) as ShareSkeleton;
  } catch (error) {
    // The skeleton's failures carry only their status.
    if (error instanceof CollabHttpError) throw new CollabHttpError(error.status);
    throw error;
  }
}

/** The bundle manifest of a link (gzip chunks). */
export const getShareBundleManifest = (
  serverUrl: string,
  token: string,
  sessionToken?: string | null,
  signal?: AbortSignal | null,
) =>
  collabRequest<Json>({ serverUrl }, sharePath(token, "bundle?encoding=gzip"), {
    guest: true,
    headers: guestHeaders(token, sessionToken),
    signal,
  });

// --- workspace access ------------------------------------------------------------------------

export interface AccessSettings {
  readonly serverUrl: string;
  readonly authToken: string;
}

/** Adds `linkPermission` and `link` to a node that carries `permanentLink`. */
export function normalizeAclLink<T extends Json>(node: T): T & Partial<AclNode> {
  if (!("permanentLink" in node)) return node;
  const link = node.permanentLink as { role?: unknown } | null;
  const permission: LinkPermission = !link ? "off" : link.role === "editor" ? "edit" : "view";
  return { ...node, linkPermission: permission, link: { permission } };
}

const aclPath = (kind: AclKind, id: string, leaf = "") =>
  `/api/acl/nodes/${enc(kind)}/${enc(id)}${leaf}`;

async function aclNodeRequest(
  settings: AccessSettings,
  path: string,
  options: RequestOptions,
): Promise<AclNode> {
  const reply = await collabRequest<Json>(settings, path, options);
  if (!reply || typeof reply !== "object") throw new Error("The access list reply is not a record");
  const { node, ...rest } = reply;
  const merged = node && typeof node === "object" ? { ...rest, ...(node as Json) } : reply;
  return normalizeAclLink(merged) as unknown as AclNode;
}

export async function revertSyncBatch(
  settings: AccessSettings,
  batchId: string,
  skipModified = true,
): Promise<{ reverted: unknown[]; skipped: unknown[] }> {
  const reply = await collabRequest<Json | null>(
    settings,
    `/api/sync/batches/${enc(batchId)}/revert`,
    { method: "POST", body: { skipModified } },
  );
  return {
    reverted: Array.isArray(reply?.reverted) ? reply.reverted : [],
    skipped: Array.isArray(reply?.skipped) ? reply.skipped : [],
  };
}

export const getWorkspaceSharePolicy = (
  settings: AccessSettings,
  workspaceId: string,
  signal?: AbortSignal | null,
) =>
  collabRequest<WorkspaceSharePolicy>(
    settings,
    `/api/workspaces/${enc(workspaceId)}/share-policy`,
    { signal },
  );

export const putWorkspaceSharePolicy = (
  settings: AccessSettings,
  workspaceId: string,
  policy: SharePolicyWrite,
) =>
  collabRequest<WorkspaceSharePolicy>(
    settings,
    `/api/workspaces/${enc(workspaceId)}/share-policy`,
    { method: "PUT", body: policy },
  );

export async function inviteWorkspaceMember(
  settings: AccessSettings,
  workspaceId: string,
  body: { contact: string; role: "viewer" | "editor" },
): Promise<WorkspaceMember> {
  const reply = await collabRequest<{ member: WorkspaceMember }>(
    settings,
    `/api/workspaces/${enc(workspaceId)}/members/invite`,
    { method: "POST", body },
  );
  return reply?.member;
}

export const removeWorkspaceMember = (
  settings: AccessSettings,
  workspaceId: string,
  userId: string,
  strokePolicy: "keep" | "remove",
) =>
  collabRequest<unknown>(
    settings,
    `/api/workspaces/${enc(workspaceId)}/members/${enc(userId)}?stroke_policy=${enc(strokePolicy)}`,
    { method: "DELETE" },
  );

export const getAclNode = (
  settings: AccessSettings,
  kind: AclKind,
  id: string,
  signal?: AbortSignal | null,
) => aclNodeRequest(settings, aclPath(kind, id), { signal });

export const setAclInherit = (
  settings: AccessSettings,
  kind: AclKind,
  id: string,
  body: { inherit: boolean },
) => aclNodeRequest(settings, aclPath(kind, id, "/inherit"), { method: "PUT", body });

export const putAclEntry = (
  settings: AccessSettings,
  kind: AclKind,
  id: string,
  entry: { principalId: string; role: string; principalKind?: string },
) =>
  aclNodeRequest(settings, aclPath(kind, id, "/entries"), {
    method: "POST",
    body: { principalKind: "user", ...entry },
  });

export const deleteAclEntry = (
  settings: AccessSettings,
  kind: AclKind,
  id: string,
  principal: string,
) =>
  aclNodeRequest(settings, aclPath(kind, id, `/entries/${enc(principal)}`), {
    method: "DELETE",
  });

export const setAclLink = (
  settings: AccessSettings,
  kind: AclKind,
  id: string,
  permission: LinkPermission,
) =>
  aclNodeRequest(settings, aclPath(kind, id, "/link"), {
    method: "PUT",
    body: { enabled: permission !== "off", role: permission === "edit" ? "editor" : "viewer" },
  });
