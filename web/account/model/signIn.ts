// The sign-in dialog's plain rules: phone numbers, error texts, sign-up
// rules and how a login reply becomes a verified account.
import { SyncHttpError } from "../../sync/model/errors";
import { createSyncClient } from "../../sync/model/client";
import { accountIdOf, getIdAccount, tokenOfReply } from "./idService";
import { normalizeAccountProfile, type AccountProfile } from "./profile";

const PHONE_ERROR = "请输入有效的手机号或带国际区号的号码";

export function normalizePhone(input: string): string {
  const compact = input.replace(/[\s()-]/g, "");
  if (/^1\d{10}$/.test(compact)) return `+86${compact}`;
  if (/^\+[1-9]\d{1,14}$/.test(compact)) return compact;
  throw new Error(PHONE_ERROR);
}

export function signInErrorText(error: unknown): string {
  if (error instanceof SyncHttpError) {
    if (error.status === 401) return "登录失败，请检查账号和凭据";
    if (error.status === 429) return "请求过于频繁，请稍后再试";
    if (error.status >= 500) return "云端服务暂不可用，请稍后再试";
  }
  if (error instanceof TypeError) return "无法连接云端服务器，请检查地址和网络";
  if (error instanceof Error) return error.message;
  return "请求失败，请重试";
}

export function isCaptchaRequired(error: unknown): boolean {
  if (!(error instanceof SyncHttpError) || (error.status !== 400 && error.status !== 403))
    return false;
  return /captcha|人机|滑块/i.test(`${error.code ?? ""} ${error.detail ?? ""}`);
}

const INVITE_MODES = new Set([
  "invite",
  "invite-only",
  "invite_only",
  "invite-required",
  "invite_required",
]);
const CLOSED_MODES = new Set(["disabled", "closed", "off", "none"]);

export function signupRules(mode: unknown): { inviteRequired: boolean; open: boolean } {
  const m = typeof mode === "string" ? mode.trim().toLowerCase() : "";
  return { inviteRequired: INVITE_MODES.has(m), open: !CLOSED_MODES.has(m) };
}

export const isNotFound = (error: unknown) =>
  error instanceof SyncHttpError && error.status === 404;

export interface VerifiedAccount {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId: string;
  readonly profile: AccountProfile | null;
}

/** The token of the reply and the account it belongs to, asked of the server. */
export async function verifySignIn(
  serverUrl: string,
  reply: unknown,
  viaIdService: boolean,
  signal?: AbortSignal,
): Promise<VerifiedAccount> {
  const authToken = tokenOfReply(reply);
  if (!authToken) throw new Error("服务器未返回访问令牌");
  const client = () =>
    createSyncClient({ serverUrl, authToken, trustedServerUrl: serverUrl }, { notifyQuota: false });
  let record: unknown;
  if (viaIdService) {
    try {
      record = await getIdAccount(serverUrl, authToken, signal);
    } catch (error) {
      if (!isNotFound(error)) throw error;
      record = await client().getMe();
    }
  } else {
    record = await client().getMe();
  }
  const accountId = accountIdOf(record);
  if (!accountId) throw new Error("服务器未返回有效账号");
  const profile = mergeProfiles(
    normalizeAccountProfile(reply, serverUrl),
    normalizeAccountProfile(record, serverUrl),
  );
  return { serverUrl, authToken, accountId, profile };
}

/** Later fields over earlier ones; an absent field keeps the earlier value. */
export function mergeProfiles(...profiles: (AccountProfile | null)[]): AccountProfile | null {
  let out: Record<string, unknown> | null = null;
  for (const p of profiles) {
    if (!p) continue;
    out ??= {};
    for (const [key, value] of Object.entries(p)) if (value !== undefined) out[key] = value;
  }
  return out as AccountProfile | null;
}
