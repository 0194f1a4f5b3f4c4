import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { SyncHttpError } from "../../sync/model/errors";
import {
  isCaptchaRequired,
  normalizePhone,
  signInErrorText,
  signupRules,
  verifySignIn,
} from "./signIn";

describe("phone numbers", () => {
  it.each<[string, string]>([
    ["138 0013 8000", "+8613800138000"],
    ["(138)-0013-8000", "+8613800138000"],
    ["+44 20 7946 0958", "+442079460958"],
    ["+8613800138000", "+8613800138000"],
  ])("%s becomes %s", (typed, sent) => expect(normalizePhone(typed)).toBe(sent));

  it.each(["12345", "+0123456", "23800138000", "+1", "+1234567890123456", "abc"])(
    "%s is refused",
    (typed) => expect(() => normalizePhone(typed)).toThrow("请输入有效的手机号或带国际区号的号码"),
  );
});

describe("error texts of the dialog", () => {
  it.each<[string, unknown, string]>([
    ["401", new SyncHttpError(401), "登录失败，请检查账号和凭据"],
    ["429", new SyncHttpError(429), "请求过于频繁，请稍后再试"],
    ["503", new SyncHttpError(503), "云端服务暂不可用，请稍后再试"],
    [
      "another status keeps its message",
      new SyncHttpError(400, { detail: "x" }),
      "同步请求失败 400 (x)",
    ],
    ["a network failure", new TypeError("Failed to fetch"), "无法连接云端服务器，请检查地址和网络"],
    ["an error", new Error("请输入邀请码"), "请输入邀请码"],
    ["anything else", "boom", "请求失败，请重试"],
  ])("%s", (_name, error, text) => expect(signInErrorText(error)).toBe(text));

  it.each<[unknown, boolean]>([
    [new SyncHttpError(403, { code: "CAPTCHA_REQUIRED" }), true],
    [new SyncHttpError(400, { detail: "请完成滑块验证" }), true],
    [new SyncHttpError(403, { code: "FORBIDDEN" }), false],
    [new SyncHttpError(401, { code: "CAPTCHA_REQUIRED" }), false],
  ])("captcha required: %s -> %s", (error, expected) =>
    expect(isCaptchaRequired(error)).toBe(expected),
  );

  it.each<[string, boolean, boolean]>([
    [" Invite-Only ", true, true],
    ["open", false, true],
    ["closed", false, false],
  ])("sign-up mode %s", (mode, inviteRequired, open) =>
    expect(signupRules(mode)).toEqual({ inviteRequired, open }),
  );
});

describe("verifying a sign-in", () => {
  let server: SyncServer;
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok-fixed"] });
    server.accounts.addAccount({ id: "acct-9", name: "顾言" }, "tok-9");
  });
  afterAll(() => server.close());

  it("asks the ID service who the token belongs to", async () => {
    const account = await verifySignIn(server.url, { access_token: "tok-9" }, true);
    expect(account).toMatchObject({ authToken: "tok-9", accountId: "acct-9" });
    expect(account.profile?.name).toBe("顾言");
  });

  it("falls back to /api/auth/me when the ID service has no account lookup", async () => {
    server.faults.add({ path: "/api/id/me", status: 404, body: {} });
    const account = await verifySignIn(server.url, { token: "tok-9" }, true);
    expect(account.accountId).toBe("acct-9");
    expect(server.log.at(-1)?.path).toBe("/api/auth/me");
  });

  it("fails without a token in the reply, before asking anything", async () => {
    server.log.length = 0;
    await expect(verifySignIn(server.url, { ok: true }, true)).rejects.toThrow(
      "服务器未返回访问令牌",
    );
    expect(server.log).toEqual([]);
  });
});
