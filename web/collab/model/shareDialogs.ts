// The rules behind the share dialogs: which dialog opens, link addresses,
// expiry choices of links and policies, what a save sends, the names of
// members and principals, and the error texts.
import { SyncHttpError } from "../../sync/model/errors";
import { isAppHostUrl } from "../../platform/serverUrl";
import {
  CollabHttpError,
  type AclEntry,
  type AclKind,
  type AclNode,
  type LinkAccess,
  type ShareLink,
  type ShareLinkCreate,
  type ShareLinkPatch,
  type SharePermission,
  type SharePolicyWrite,
  type WorkspaceMember,
  type WorkspaceSharePolicy,
} from "./shareClient";

export const HOUR_S = 3600;
export const DAY_S = 86_400;
export const MAX_EXPIRY_HOURS = 8760;
export const DEFAULT_EXPIRY_HOURS = 168;
/** How far the days left may be from a preset and still count as it. */
const POLICY_PRESET_SLACK_DAYS = 0.75;
export const SAFETY_SNAPSHOT_LABEL = "开启协作分享前自动保底";

export const LINK_ACCESS_LABELS: Readonly<Record<LinkAccess, string>> = {
  off: "关闭",
  invited_only: "仅受邀成员",
  auth_view: "登录可查看",
  auth_edit: "登录可编辑",
  public_view: "免登录游客可查看",
};
export const LINK_ACCESS_ORDER: readonly LinkAccess[] = [
  "off",
  "invited_only",
  "auth_view",
  "auth_edit",
  "public_view",
];

const MEMBER_ROLE_LABELS: Readonly<Record<string, string>> = {
  owner: "所有者",
  admin: "管理员",
  editor: "编辑者",
  commenter: "评论者",
  viewer: "查看者",
};
export const MEMBER_ROLES = ["owner", "admin", "editor", "commenter", "viewer"] as const;

export const memberRoleLabel = (role: string) =>
  Object.hasOwn(MEMBER_ROLE_LABELS, role) ? MEMBER_ROLE_LABELS[role]! : "协作者";
export const participantRoleLabel = (role: string) => (role === "owner" ? "房主" : "协作者");

// --- which dialog -------------------------------------------------------------------------------

export interface DialogChoiceInput {
  readonly workspaceId: string;
  readonly resourceKind?: AclKind;
  readonly resourceId?: string;
  readonly aclNode?: (Partial<AclNode> & { kind?: AclKind; id?: string }) | null;
  readonly unified?: boolean;
  readonly serverUsable: boolean;
}

export type DialogChoice =
  | { readonly dialog: "link" }
  | { readonly dialog: "policy" | "acl"; readonly kind: AclKind; readonly id: string };

export function chooseShareDialog(input: DialogChoiceInput): DialogChoice {
  const node = input.aclNode ?? null;
  if (!input.serverUsable || (!input.resourceKind && !input.resourceId && !node))
    return { dialog: "link" };
  const kind = input.resourceKind ?? node?.kind ?? "workspace";
  const id = input.resourceId ?? node?.id ?? input.workspaceId;
  if (kind === "workspace" && input.unified) return { dialog: "policy", kind, id };
  return { dialog: "acl", kind, id };
}

// --- addresses ----------------------------------------------------------------------------------

/** Where share addresses point: the server on the desktop, else the page itself. */
export function linkOrigin(input: {
  readonly desktop: boolean;
  readonly pageOrigin: string;
  readonly serverUrl: string;
}): string | null {
  const onDesktop = input.desktop || isAppHostUrl(input.pageOrigin);
  if (!onDesktop) return input.pageOrigin;
  let url: URL;
  try {
    url = new URL(input.serverUrl.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username || url.password || isAppHostUrl(url)) return null;
  if (url.origin === input.pageOrigin) return null;
  return url.origin;
}

export const shareAddress = (origin: string, token: string) =>
  `${origin}/s/${encodeURIComponent(token)}`;

export function permanentAddress(
  origin: string,
  kind: AclKind,
  resourceId: string,
  nodeId?: string,
): string {
  return kind === "workspace"
    ? `${origin}/w/${encodeURIComponent(resourceId)}`
    : `${origin}/n/${encodeURIComponent(nodeId ?? resourceId)}`;
}

// --- the share-link form ------------------------------------------------------------------------

export type ExpiryUnit = "hours" | "days";
export type LinkExpiry =
  | { readonly kind: "preset"; readonly hours: number | null }
  | { readonly kind: "custom"; readonly amount: number; readonly unit: ExpiryUnit };

export const EXPIRY_PRESETS: readonly { readonly hours: number | null; readonly label: string }[] =
  [
    { hours: 24, label: "24 小时" },
    { hours: 168, label: "7 天" },
    { hours: 720, label: "30 天" },
    { hours: null, label: "永久" },
  ];
const PRESET_HOURS = new Set(EXPIRY_PRESETS.map((p) => p.hours));

/** A duration in hours shown as days when it is whole days. */
export function customFromHours(hours: number): LinkExpiry {
  return hours % 24 === 0
    ? { kind: "custom", amount: hours / 24, unit: "days" }
    : { kind: "custom", amount: hours, unit: "hours" };
}

/** The hours an expiry choice stands for: null for never, NaN when a custom one is out of range. */
export function expiryHours(expiry: LinkExpiry): number | null {
  if (expiry.kind === "preset") return expiry.hours;
  const hours = expiry.unit === "days" ? expiry.amount * 24 : expiry.amount;
  return Number.isFinite(hours) && hours >= 1 && hours <= MAX_EXPIRY_HOURS ? hours : Number.NaN;
}

export const isExpiryValid = (expiry: LinkExpiry) => !Number.isNaN(expiryHours(expiry));

const wholeHours = (seconds: number) => seconds / HOUR_S;

/** The choice an existing link starts with; a new link starts at 7 days. */
export function initialLinkExpiry(share: ShareLink | null): LinkExpiry {
  if (!share) return { kind: "preset", hours: DEFAULT_EXPIRY_HOURS };
  if (share.expiresAt === null) return { kind: "preset", hours: null };
  const given = share.expiresInHours;
  if (typeof given === "number" && PRESET_HOURS.has(given)) return { kind: "preset", hours: given };
  const sinceCreated = wholeHours(share.expiresAt - share.createdAt);
  const sinceUpdated = wholeHours(share.expiresAt - share.updatedAt);
  for (const hours of [sinceCreated, sinceUpdated])
    if (PRESET_HOURS.has(hours)) return { kind: "preset", hours };
  let hours: number;
  if (typeof given === "number" && Number.isFinite(given)) hours = given;
  else if (sinceUpdated < 1 || (Number.isInteger(sinceCreated) && !Number.isInteger(sinceUpdated)))
    hours = sinceCreated;
  else hours = sinceUpdated;
  return customFromHours(Math.min(MAX_EXPIRY_HOURS, Math.max(1, Math.round(hours))));
}

export interface LinkForm {
  readonly permission: SharePermission;
  readonly allowMathOcr: boolean;
  readonly password: string;
  readonly clearPassword: boolean;
  /** Null keeps the link's current expiry. */
  readonly expiry: LinkExpiry | null;
}

export function initialLinkForm(share: ShareLink | null): LinkForm {
  return {
    permission: share?.permission ?? "view",
    allowMathOcr: share?.allowMathOcr ?? false,
    password: "",
    clearPassword: false,
    expiry: share ? null : { kind: "preset", hours: DEFAULT_EXPIRY_HOURS },
  };
}

/** Only what changed, as the update sends it. */
export function linkPatch(share: ShareLink, form: LinkForm): ShareLinkPatch {
  const patch: {
    -readonly [K in keyof ShareLinkPatch]: ShareLinkPatch[K];
  } = {};
  if (form.permission !== share.permission) patch.permission = form.permission;
  if (form.allowMathOcr !== share.allowMathOcr) patch.allowMathOcr = form.allowMathOcr;
  if (form.password) patch.password = form.password;
  else if (form.clearPassword) patch.clearPassword = true;
  if (form.expiry) {
    const hours = expiryHours(form.expiry);
    if (hours === null) patch.clearExpiry = true;
    else patch.expiresInHours = hours;
  }
  return patch;
}

export function linkCreate(workspaceId: string, form: LinkForm): ShareLinkCreate {
  const hours = expiryHours(form.expiry ?? { kind: "preset", hours: DEFAULT_EXPIRY_HOURS });
  return {
    workspaceId,
    permission: form.permission,
    allowMathOcr: form.allowMathOcr,
    expiresInHours: hours,
    ...(form.password ? { password: form.password } : {}),
  };
}

export function canSubmitLink(share: ShareLink | null, form: LinkForm): boolean {
  if (form.expiry && !isExpiryValid(form.expiry)) return false;
  if (!share) return true;
  return Object.keys(linkPatch(share, form)).length > 0;
}

/** A view link turning into an edit link (or a new edit link) first pushes and snapshots. */
export const opensForEditing = (share: ShareLink | null, form: LinkForm) =>
  form.permission === "edit" && share?.permission !== "edit";

// --- the policy form ----------------------------------------------------------------------------

export type PolicyExpiry = "never" | "7" | "30" | "custom";

export interface PolicyForm {
  readonly access: LinkAccess;
  readonly allowForkExport: boolean;
  readonly protectOwnerLayer: boolean;
  readonly passwordOn: boolean;
  readonly password: string;
  readonly expiry: PolicyExpiry;
  /** YYYY-MM-DD in local time. */
  readonly customDate: string;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const localDateText = (date: Date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

export function initialPolicyForm(policy: WorkspaceSharePolicy, now = Date.now()): PolicyForm {
  let expiry: PolicyExpiry = "never";
  let customDate = localDateText(new Date(now));
  if (policy.expires_at !== null) {
    const days = (policy.expires_at * 1000 - now) / (DAY_S * 1000);
    if (Math.abs(days - 7) <= POLICY_PRESET_SLACK_DAYS) expiry = "7";
    else if (Math.abs(days - 30) <= POLICY_PRESET_SLACK_DAYS) expiry = "30";
    else {
      expiry = "custom";
      customDate = localDateText(new Date(policy.expires_at * 1000));
    }
  }
  return {
    access: policy.link_access,
    allowForkExport: policy.allow_fork_export,
    protectOwnerLayer: policy.protect_owner_layer,
    passwordOn: policy.has_password,
    password: "",
    expiry,
    customDate,
  };
}

/** The end of a chosen local day in Unix seconds; null for a date that is not real or already past. */
export function customDateExpiry(text: string, now = Date.now()): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const end = new Date(year, month - 1, day, 23, 59, 59);
  if (end.getFullYear() !== year || end.getMonth() !== month - 1 || end.getDate() !== day)
    return null;
  if (localDateText(end) < localDateText(new Date(now))) return null;
  return Math.floor(end.getTime() / 1000);
}

/** What saving writes, or null while the custom date is not a valid one. */
export function policyWrite(
  policy: WorkspaceSharePolicy,
  form: PolicyForm,
  now = Date.now(),
): SharePolicyWrite | null {
  let expiresAt: number | null = null;
  if (form.expiry === "7" || form.expiry === "30")
    expiresAt = Math.floor(now / 1000) + Number(form.expiry) * DAY_S;
  else if (form.expiry === "custom") {
    // A date that cannot be read must not save a link that never expires.
    expiresAt = customDateExpiry(form.customDate, now);
    if (expiresAt === null) return null;
  }
  const body: { -readonly [K in keyof SharePolicyWrite]: SharePolicyWrite[K] } = {
    link_access: form.access,
    allow_fork_export: form.allowForkExport,
    protect_owner_layer: form.protectOwnerLayer,
    expires_at: expiresAt,
  };
  if (form.passwordOn && form.password) body.password = form.password;
  else if (!form.passwordOn && policy.has_password) body.password = null;
  return body;
}

/** Changing the access sets the fork-and-export switch: on only for login-to-edit. */
export const forkForAccess = (access: LinkAccess) => access === "auth_edit";

export const canCopyPolicyLink = (policy: WorkspaceSharePolicy, form: PolicyForm) =>
  !!policy.share_token && form.access !== "off" && form.access === policy.link_access;

// --- names --------------------------------------------------------------------------------------

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const isOpaqueUserId = (id: string) =>
  /^(sonnel:|user:)/i.test(id) || id.toLowerCase() === "local" || UUID.test(id);

export function memberName(member: WorkspaceMember): string {
  if (member.display_name) return member.display_name;
  if (member.role === "owner") return "所有者";
  if (isOpaqueUserId(member.user_id)) return memberRoleLabel(member.role);
  return member.user_id;
}

export function memberSubtitle(member: WorkspaceMember): string {
  if (member.masked_contact) return member.masked_contact;
  if (member.role === "owner") return "工作区创建者";
  return memberRoleLabel(member.role);
}

export function memberInitial(member: WorkspaceMember): string {
  return (memberName(member).trim()[0] ?? "·").toUpperCase();
}

export function principalName(entry: AclEntry): string {
  if (entry.displayName) return entry.displayName;
  if (entry.principalId.startsWith("sonnel:"))
    return `用户 ${entry.principalId.slice("sonnel:".length, "sonnel:".length + 8)}`;
  return entry.principalId;
}

/** The access-list summary of a node. */
export function aclSummary(node: AclNode): string {
  const permission = node.linkPermission ?? node.link?.permission ?? "off";
  if (permission === "edit") return "链接可编辑";
  if (permission === "view") return "链接可查看";
  return node.entries.some((e) => e.role !== "owner") ? "指定成员可见" : "仅自己可见";
}

/** Whether a node can inherit from a parent (a workspace only when it names one). */
export const canInherit = (kind: AclKind, node: AclNode) =>
  (node.parentId !== undefined && node.parentId !== null) ||
  (kind !== "workspace" && node.parentId === undefined);

export const isOverridden = (node: AclNode) => node.isOverridden || node.inherit === false;

// --- errors -------------------------------------------------------------------------------------

/** A server without access lists: the workspace's dialog falls back to the share link. */
export const isAclMissing = (error: unknown) =>
  error instanceof SyntaxError ||
  (error instanceof CollabHttpError && [404, 405, 501].includes(error.status));

export function shareErrorText(error: unknown): string {
  const status =
    error instanceof CollabHttpError || error instanceof SyncHttpError ? error.status : null;
  if (status === 401 || status === 403) return "请重新登录云同步账号，再管理分享。";
  if (error instanceof CollabHttpError) {
    if (error.status === 404) return "分享或工作区已失效，请关闭此窗口后重试。";
    if (error.status === 429)
      return error.retryAfter !== null
        ? `操作过于频繁，请在 ${error.retryAfter} 秒后重试。`
        : "操作过于频繁，请稍后重试。";
    return "分享服务暂不可用，请稍后重试。";
  }
  if (error instanceof Error && error.message.trim()) return error.message;
  return "分享操作未完成，请重试。";
}

export const formatLocalTime = (unixSeconds: number) =>
  new Date(unixSeconds * 1000).toLocaleString("zh-CN", { hour12: false });
