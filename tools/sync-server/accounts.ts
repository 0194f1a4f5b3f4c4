// The stand-in's accounts: sign-in through the ID service (SMS codes read
// back on a control route, passwords), the older phone-auth service, tokens
// per account, and switches that revoke or ban a token.
import type { IncomingMessage, ServerResponse } from "node:http";
import { randomInt, randomUUID } from "node:crypto";
import { sendJson } from "./http";

export interface StandInAccount {
  id: string;
  name: string;
  phone?: string;
  email?: string;
  password?: string;
}

type Json = Record<string, unknown>;

export interface AccountSwitches {
  /** /api/id/config answers this record (else 404). */
  idConfig?: Json | null;
  /** /api/auth/captcha-config answers this record (else 404). */
  captchaConfig?: Json | null;
  /** Sending a code needs `captcha_verify_param` (else 403 with a captcha code). */
  captchaRequired?: boolean;
  /** The ID service is missing: every /api/id/ route but /me answers 404. */
  idServiceMissing?: boolean;
  /** The account the single sign-on provider signs in (else "acct-1"). */
  oidcAccountId?: string;
}

const PUBLIC = [
  /^\/api\/id\/(config|login|register|sms\/send-code|invites\/validate)$/,
  /^\/api\/auth\/(login|captcha-config)$/,
  /^\/api\/auth\/oidc\//,
  /^\/api\/auth\/sonnel\/(config|sms\/send|verify-code|fallback-login|token-login)$/,
];

export class AccountBook {
  readonly accounts = new Map<string, StandInAccount>();
  /** token -> account id */
  readonly tokens = new Map<string, string>();
  readonly revoked = new Set<string>();
  readonly banned = new Set<string>();
  /** phone -> the last code sent */
  readonly smsCodes = new Map<string, string>();
  switches: AccountSwitches = {};

  constructor(fixedTokens: Iterable<string>) {
    this.accounts.set("acct-1", { id: "acct-1", name: "测试用户" });
    for (const token of fixedTokens) this.tokens.set(token, "acct-1");
  }

  addAccount(account: StandInAccount, token?: string): void {
    this.accounts.set(account.id, account);
    if (token) this.tokens.set(token, account.id);
  }

  isPublic(path: string): boolean {
    return PUBLIC.some((p) => p.test(path));
  }

  /** Why a bearer token is refused, or null when it is good. */
  refusal(token: string | undefined): { status: number; body: Json } | null {
    if (!token || !this.tokens.has(token) || this.revoked.has(token))
      return {
        status: 401,
        body: { detail: "missing or invalid credentials", code: "UNAUTHORIZED" },
      };
    if (this.banned.has(token))
      return { status: 403, body: { code: "USER_BANNED", detail: "account banned" } };
    return null;
  }

  private issue(accountId: string): string {
    const token = `tok-${randomUUID()}`;
    this.tokens.set(token, accountId);
    return token;
  }

  private find(obj: Json): StandInAccount | undefined {
    return [...this.accounts.values()].find(
      (a) =>
        (typeof obj.phone === "string" && a.phone === obj.phone) ||
        (typeof obj.email === "string" && a.email === obj.email) ||
        (typeof obj.username === "string" &&
          (a.phone === obj.username || a.email === obj.username)),
    );
  }

  private sendCode(res: ServerResponse, obj: Json): void {
    if (typeof obj.phone !== "string" || !/^\+\d{3,16}$/.test(obj.phone))
      return sendJson(res, 400, { code: "BAD_PHONE", detail: "phone must be +digits" });
    if (this.switches.captchaRequired && !this.captchaPassed(obj.captcha_verify_param))
      return sendJson(res, 403, { code: "CAPTCHA_REQUIRED", detail: "captcha required" });
    this.smsCodes.set(obj.phone, String(randomInt(100000, 1000000)));
    sendJson(res, 200, { ok: true });
  }

  /** The slider's parameter names the configured scene. */
  private captchaPassed(param: unknown): boolean {
    if (typeof param !== "string") return false;
    const scene = this.switches.captchaConfig?.captcha_scene_id;
    try {
      const parsed = JSON.parse(param) as Json;
      return typeof scene !== "string" || parsed.sceneId === scene;
    } catch {
      return false;
    }
  }

  private checkCode(obj: Json, field: "sms_code" | "code"): StandInAccount | undefined {
    const phone = typeof obj.phone === "string" ? obj.phone : "";
    const code = this.smsCodes.get(phone);
    if (!code || obj[field] !== code) return undefined;
    this.smsCodes.delete(phone);
    return this.find({ phone });
  }

  /** A new token of the account, as a sign-in answers it. */
  signInReply(account: StandInAccount): Json {
    return { token: this.issue(account.id), user: { nickname: account.name } };
  }

  private login(res: ServerResponse, account: StandInAccount | undefined): void {
    if (!account) return sendJson(res, 401, { code: "BAD_CREDENTIALS", detail: "登录失败" });
    sendJson(res, 200, this.signInReply(account));
  }

  /** Answers the account routes; false when the path is not one of them. */
  route(
    req: IncomingMessage,
    res: ServerResponse,
    path: string,
    obj: Json,
    token?: string,
  ): boolean {
    const method = req.method ?? "GET";
    const key = `${method} ${path}`;
    if (path.startsWith("/api/id/") && key !== "GET /api/id/me" && this.switches.idServiceMissing) {
      sendJson(res, 404, { detail: "Not Found" });
      return true;
    }
    switch (key) {
      case "GET /api/id/config":
        if (this.switches.idConfig) sendJson(res, 200, this.switches.idConfig);
        else sendJson(res, 404, { detail: "Not Found" });
        return true;
      case "GET /api/auth/captcha-config":
        if (this.switches.captchaConfig) sendJson(res, 200, this.switches.captchaConfig);
        else sendJson(res, 404, { detail: "Not Found" });
        return true;
      case "POST /api/id/sms/send-code":
      case "POST /api/auth/sonnel/sms/send":
        this.sendCode(res, obj);
        return true;
      case "POST /api/id/login": {
        if (typeof obj.sms_code === "string") this.login(res, this.checkCode(obj, "sms_code"));
        else {
          const account = this.find(obj);
          this.login(res, account && account.password === obj.password ? account : undefined);
        }
        return true;
      }
      case "POST /api/auth/sonnel/verify-code":
        this.login(res, this.checkCode(obj, "code"));
        return true;
      case "POST /api/auth/sonnel/token-login": {
        // A personal access token is itself the session's bearer token.
        const pat = typeof obj.token === "string" ? obj.token : "";
        const id = this.tokens.get(pat);
        const account = id && !this.revoked.has(pat) ? this.accounts.get(id) : undefined;
        if (!account) sendJson(res, 401, { code: "BAD_CREDENTIALS", detail: "登录失败" });
        else sendJson(res, 200, { token: pat, user: { nickname: account.name } });
        return true;
      }
      case "POST /api/auth/login": {
        const account = this.find(obj);
        this.login(res, account && account.password === obj.password ? account : undefined);
        return true;
      }
      case "GET /api/auth/sonnel/config":
        sendJson(res, 200, { smsEnabled: true, fallbackPasswordEnabled: true, patEnabled: true });
        return true;
      case "GET /api/sso/session":
      case "GET /api/auth/me":
        sendJson(res, 200, this.me(token));
        return true;
      case "POST /api/auth/logout":
        if (token) this.revoked.add(token);
        sendJson(res, 200, { ok: true });
        return true;
      case "GET /api/auth/oidc/config":
        sendJson(res, 200, { enabled: false });
        return true;
    }
    return false;
  }

  me(token: string | undefined): Json {
    const account = this.accounts.get(this.tokens.get(token ?? "") ?? "");
    return account
      ? { id: account.id, accountId: account.id, name: account.name, nickname: account.name }
      : {};
  }

  /** The control route: accounts, switches and the codes sent. */
  control(method: string, path: string, body: Json): Json | null {
    if (path === "/__control/accounts" && method === "POST") {
      const account = body as unknown as StandInAccount;
      if (typeof account.id !== "string" || typeof account.name !== "string") return null;
      this.addAccount(account, typeof body.token === "string" ? body.token : undefined);
      return { ok: true };
    }
    if (path === "/__control/sms" && method === "GET") return Object.fromEntries(this.smsCodes);
    if (path === "/__control/account-switches" && method === "POST") {
      this.switches = { ...this.switches, ...(body as AccountSwitches) };
      const token = (t: unknown) => (typeof t === "string" ? t : undefined);
      const revoke = token(body.revokeToken);
      const ban = token(body.banToken);
      if (revoke) this.revoked.add(revoke);
      if (ban) this.banned.add(ban);
      return { ok: true };
    }
    if (path === "/__control/tokens" && method === "GET")
      return Object.fromEntries([...this.tokens].filter(([t]) => !this.revoked.has(t)));
    return null;
  }
}
