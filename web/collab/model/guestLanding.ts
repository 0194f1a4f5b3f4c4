// The rules of a guest's landing at a share link: what a failure means to
// the guest (the join issue), the closed-room card, the countdown after too
// many attempts, the nickname kept between visits, which card shows, and who
// may save a copy with which account.
import { CollabHttpError, type ShareInfo } from "./shareClient";

export type JoinIssueKind =
  "missing" | "login_required" | "password" | "forbidden" | "limit" | "network";

export interface JoinIssue {
  readonly kind: JoinIssueKind;
  readonly message: string;
  /** Epoch ms before which joining and retrying stay disabled. */
  readonly retryAt?: number;
}

/** Where a failure came from: the link's information or the join itself. */
export type IssueContext = "info" | "join";

export const ISSUE_TEXTS: Readonly<Record<JoinIssueKind, string>> = {
  missing: "这个链接可能已过期，或房主已停止分享。请向房主索取新链接。",
  login_required: "此协作空间仅限已登录的 Tarvik ID 成员访问，请登录后继续。",
  password: "房间密码不正确，请检查后重试。",
  forbidden: "当前账号暂无访问该协作空间的权限，请联系房主将您加入协作者名单。",
  limit: "尝试次数较多，请稍后再进入房间。",
  network: "暂时无法连接协作房间，请稍后重试。",
};

export const OTHER_SERVER_SIGN_IN = "该分享链接来自其他服务器，出于安全原因无法使用当前账号登录。";
export const OTHER_SERVER_FORK = "该分享链接来自其他服务器，出于安全原因无法携带当前账号凭据另存";
export const FORK_NEEDS_ACCOUNT = "请先登录账号，再另存此工作区。";
export const FORK_DISABLED = "房主已关闭另存与导出";
export const FORK_QUOTA = "云存储空间不足，工作区未另存。";
export const FORK_FAILED = "无法另存工作区，请稍后重试。";
export const forkDone = (title: string) => `已另存到书架：${title}`;

const DEFAULT_RETRY_S = 60;
const MAX_RETRY_S = 86_400;
export const NICKNAME_KEY = "velto-share-nickname";
export const MAX_NICKNAME = 32;
const LOGIN_HINTS = ["tarvik id authentication required", "owner authentication required"];
const PASSWORD_HINTS = ["incorrect share password", "share password required"];

const mentions = (error: CollabHttpError, hints: readonly string[]) => {
  const texts = [error.detail ?? "", error.message].map((t) => t.toLowerCase());
  return hints.some((hint) => texts.some((t) => t.includes(hint)));
};

/** The first matching rule of the join-issue table. */
export function joinIssueOf(error: unknown, context: IssueContext, now = Date.now()): JoinIssue {
  const issue = (kind: JoinIssueKind): JoinIssue => ({ kind, message: ISSUE_TEXTS[kind] });
  if (!(error instanceof CollabHttpError)) return issue("network");
  if (error.status === 404) return issue("missing");
  if (error.code === "LOGIN_REQUIRED" || mentions(error, LOGIN_HINTS))
    return issue("login_required");
  if (error.status === 401)
    return mentions(error, PASSWORD_HINTS) || context === "join"
      ? issue("password")
      : issue("login_required");
  if (error.status === 403) return issue("forbidden");
  if (error.status === 429) {
    const seconds = Math.min(MAX_RETRY_S, Math.max(1, error.retryAfter ?? DEFAULT_RETRY_S));
    return { ...issue("limit"), retryAt: now + seconds * 1000 };
  }
  return issue("network");
}

/** Whole seconds left until `retryAt` (0 when none or past). */
export function secondsLeft(retryAt: number | undefined, now = Date.now()): number {
  if (retryAt === undefined) return 0;
  return Math.max(0, Math.ceil((retryAt - now) / 1000));
}

export interface ClosedCard {
  readonly title: string;
  readonly text: string;
  /** "重新进入" for a room whose verification lapsed. */
  readonly rejoin: boolean;
}

export function closedCardOf(reason: string): ClosedCard {
  switch (reason) {
    case "revoked":
      return {
        title: "房主已停止分享",
        text: "协作房间已关闭。需要继续查看时，请联系房主。",
        rejoin: false,
      };
    case "rotated":
      return {
        title: "分享链接已更新",
        text: "房主重置了分享链接，请使用房主提供的新链接。",
        rejoin: false,
      };
    case "unauthorized":
      return { title: "房间验证已失效", text: "请重新验证并进入协作房间。", rejoin: true };
    default:
      return {
        title: "分享链接已失效",
        text: "这个房间已关闭。请向房主索取可用的分享链接。",
        rejoin: false,
      };
  }
}

/** The nickname as it is kept and sent: trimmed, at most 32 characters. */
export const cleanNickname = (text: string) => [...text.trim()].slice(0, MAX_NICKNAME).join("");

export function readNickname(storage: Pick<Storage, "getItem"> | undefined): string {
  try {
    return cleanNickname(storage?.getItem(NICKNAME_KEY) ?? "");
  } catch {
    return "";
  }
}

export function saveNickname(storage: Pick<Storage, "setItem"> | undefined, nickname: string) {
  try {
    storage?.setItem(NICKNAME_KEY, cleanNickname(nickname));
  } catch {
    // Private modes refuse storage; the nickname is asked again next time.
  }
}

export interface JoinGate {
  readonly info: ShareInfo | null;
  readonly nickname: string;
  readonly password: string;
  readonly joining: boolean;
  readonly countdown: number;
}

/** Joining needs the information, a nickname, the password when asked, and no wait. */
export function canJoin(gate: JoinGate): boolean {
  if (!gate.info || gate.joining || gate.countdown > 0) return false;
  if (!cleanNickname(gate.nickname)) return false;
  return !gate.info.requiresPassword || gate.password !== "";
}

export const joinButtonLabel = (joining: boolean, countdown: number) =>
  joining ? "正在进入…" : countdown > 0 ? `${countdown} 秒后可进入` : "进入协作房间";

export const retryButtonLabel = (countdown: number) =>
  countdown > 0 ? `${countdown} 秒后重试` : "重试";

export const permissionBadge = (permission: string) =>
  permission === "edit" ? "多人实时协作" : "仅查看";

export const ISSUE_TITLES: Partial<Record<JoinIssueKind, string>> = {
  missing: "分享链接已失效",
  login_required: "需要登录 Tarvik ID",
  limit: "请稍后再试",
  forbidden: "暂无访问权限",
};
export const OTHER_ISSUE_TITLE = "房间暂未连接";

export type LandingScreen =
  | { readonly kind: "closed"; readonly card: ClosedCard }
  | { readonly kind: "workspace" }
  | { readonly kind: "missing" | "login"; readonly issue: JoinIssue }
  | { readonly kind: "form"; readonly info: ShareInfo }
  | { readonly kind: "issue"; readonly issue: JoinIssue; readonly title: string }
  | { readonly kind: "opening" };

export interface LandingInput {
  readonly closedReason: string | null;
  readonly joinedWorkspaceShown: boolean;
  readonly issue: JoinIssue | null;
  readonly info: ShareInfo | null;
}

/** The first card that applies. */
export function landingScreenOf(input: LandingInput): LandingScreen {
  if (input.closedReason !== null)
    return { kind: "closed", card: closedCardOf(input.closedReason) };
  if (input.joinedWorkspaceShown) return { kind: "workspace" };
  const { issue, info } = input;
  if (issue?.kind === "missing") return { kind: "missing", issue };
  if (issue?.kind === "login_required") return { kind: "login", issue };
  if (info) return { kind: "form", info };
  if (issue) return { kind: "issue", issue, title: ISSUE_TITLES[issue.kind] ?? OTHER_ISSUE_TITLE };
  return { kind: "opening" };
}

/** Stage-1 progress as the landing shows it. */
export const stageOneText = (percent: number) =>
  `正在加载工作区 · ${Math.round(Math.min(100, Math.max(0, percent)))}%`;

/** The address that opens the current page in the desktop application. */
export const desktopLink = (address: string) => `velto://open?url=${encodeURIComponent(address)}`;

export interface AccountSettingsLike {
  readonly serverUrl?: string;
  readonly authToken?: string;
  readonly accountId?: string;
}

export type AccountPlan =
  | { readonly kind: "other-server" }
  | { readonly kind: "no-account"; readonly accountServer: string }
  | {
      readonly kind: "account";
      readonly accountServer: string;
      readonly authToken: string;
      readonly accountId?: string;
    };

/**
 * What the guest's own account may do for a link: nothing when the link comes
 * from another server than the account's (or the page's), so its credentials
 * never travel there.
 */
export function accountPlanFor(
  linkServer: string,
  settings: AccountSettingsLike | null | undefined,
  pageOrigin: string,
  sameOrigin: (a: string, b: string) => boolean,
): AccountPlan {
  const accountServer = settings?.serverUrl?.trim() || pageOrigin;
  if (!sameOrigin(linkServer, accountServer)) return { kind: "other-server" };
  const authToken = settings?.authToken?.trim();
  if (!authToken) return { kind: "no-account", accountServer };
  return {
    kind: "account",
    accountServer,
    authToken,
    ...(settings?.accountId ? { accountId: settings.accountId } : {}),
  };
}

/** The account service's web login page that returns to `next`. */
export function webLoginAddress(accountServer: string, next: string): string {
  const url = new URL("/login", accountServer);
  url.searchParams.set("next", next);
  return url.href;
}
