import { describe, expect, it } from "vitest";
import { CollabHttpError } from "./shareClient";
import {
  accountPlanFor,
  canJoin,
  cleanNickname,
  closedCardOf,
  desktopLink,
  joinButtonLabel,
  joinIssueOf,
  landingScreenOf,
  readNickname,
  saveNickname,
  secondsLeft,
  webLoginAddress,
  type IssueContext,
  type JoinIssueKind,
} from "./guestLanding";

const NOW = 1_800_000_000_000;
const http = (
  status: number,
  fields: { retryAfter?: number | null; code?: string; detail?: string } = {},
) => new CollabHttpError(status, fields);

describe("joinIssueOf", () => {
  it.each<[string, unknown, IssueContext, JoinIssueKind, number | undefined]>([
    ["404", http(404), "join", "missing", undefined],
    [
      "LOGIN_REQUIRED on a 403",
      http(403, { code: "LOGIN_REQUIRED" }),
      "join",
      "login_required",
      undefined,
    ],
    [
      "the login hint in any case",
      http(401, { detail: "tarvik ID AUTHENTICATION required" }),
      "join",
      "login_required",
      undefined,
    ],
    [
      "the owner hint",
      http(400, { detail: "Owner authentication required" }),
      "info",
      "login_required",
      undefined,
    ],
    [
      "401 with a password hint on info",
      http(401, { detail: "Incorrect share password" }),
      "info",
      "password",
      undefined,
    ],
    [
      "401 asking for the password",
      http(401, { detail: "share password REQUIRED" }),
      "info",
      "password",
      undefined,
    ],
    ["a bare 401 while joining", http(401), "join", "password", undefined],
    ["a bare 401 on info", http(401), "info", "login_required", undefined],
    ["403", http(403), "info", "forbidden", undefined],
    ["429 with Retry-After 120", http(429, { retryAfter: 120 }), "join", "limit", 120_000],
    ["429 without Retry-After", http(429), "join", "limit", 60_000],
    ["429 of two days", http(429, { retryAfter: 172_800 }), "join", "limit", 86_400_000],
    ["429 with a past date", http(429, { retryAfter: 0 }), "join", "limit", 1_000],
    ["500", http(500), "join", "network", undefined],
    ["a network failure", new TypeError("Failed to fetch"), "info", "network", undefined],
  ])("%s", (_name, error, context, kind, wait) => {
    const issue = joinIssueOf(error, context, NOW);
    expect(issue.kind).toBe(kind);
    expect(issue.retryAt === undefined ? undefined : issue.retryAt - NOW).toBe(wait);
  });

  it("words every kind for the guest", () => {
    expect(joinIssueOf(http(401), "join").message).toBe("房间密码不正确，请检查后重试。");
    expect(joinIssueOf(http(429), "join").message).toBe("尝试次数较多，请稍后再进入房间。");
  });

  it("counts the wait down in whole seconds", () => {
    const { retryAt } = joinIssueOf(http(429, { retryAfter: 120 }), "join", NOW);
    expect(
      [0, 1, 59_001, 119_999, 120_000, 125_000].map((t) => secondsLeft(retryAt, NOW + t)),
    ).toEqual([120, 120, 61, 1, 0, 0]);
    expect(joinButtonLabel(false, secondsLeft(retryAt, NOW + 1))).toBe("120 秒后可进入");
    expect(joinButtonLabel(false, 0)).toBe("进入协作房间");
    expect(joinButtonLabel(true, 0)).toBe("正在进入…");
  });
});

describe("joining", () => {
  const info = {
    title: "课堂",
    permission: "view" as const,
    activeCount: 1,
    requiresPassword: true,
    allow_fork_export: false,
  };
  it.each([
    ["a nickname and the password", "小林", "pw", false, 0, true],
    ["a nickname of blanks", "  \t ", "pw", false, 0, false],
    ["no password for a locked link", "小林", "", false, 0, false],
    ["a join already running", "小林", "pw", true, 0, false],
    ["a countdown", "小林", "pw", false, 3, false],
  ])("%s", (_name, nickname, password, joining, countdown, allowed) => {
    expect(canJoin({ info, nickname, password, joining, countdown })).toBe(allowed);
  });

  it("needs the link's information first", () => {
    expect(canJoin({ info: null, nickname: "a", password: "", joining: false, countdown: 0 })).toBe(
      false,
    );
  });

  it("keeps the trimmed nickname of at most 32 characters", () => {
    const kept = new Map<string, string>();
    const storage = {
      getItem: (k: string) => kept.get(k) ?? null,
      setItem: (k: string, v: string) => void kept.set(k, v),
    };
    saveNickname(storage, "  小林  ");
    expect(kept.get("velto-share-nickname")).toBe("小林");
    expect(cleanNickname("字".repeat(40))).toHaveLength(32);
    expect(readNickname(storage)).toBe("小林");
    expect(
      readNickname({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe("");
  });
});

describe("cards", () => {
  it.each([
    ["revoked", "房主已停止分享", false],
    ["rotated", "分享链接已更新", false],
    ["unauthorized", "房间验证已失效", true],
    ["expired", "分享链接已失效", false],
  ])("a room closed as %s", (reason, title, rejoin) => {
    expect(closedCardOf(reason)).toMatchObject({ title, rejoin });
  });

  const info = {
    title: "t",
    permission: "edit" as const,
    activeCount: 0,
    requiresPassword: false,
    allow_fork_export: true,
  };
  const missing = joinIssueOf(http(404), "info");
  const login = joinIssueOf(http(401), "info");
  const limit = joinIssueOf(http(429), "join");
  it.each([
    [
      "closed beats everything",
      { closedReason: "rotated", joinedWorkspaceShown: true, issue: missing, info },
      "closed",
    ],
    [
      "the joined workspace",
      { closedReason: null, joinedWorkspaceShown: true, issue: null, info },
      "workspace",
    ],
    [
      "a missing link",
      { closedReason: null, joinedWorkspaceShown: false, issue: missing, info },
      "missing",
    ],
    [
      "login needed",
      { closedReason: null, joinedWorkspaceShown: false, issue: login, info: null },
      "login",
    ],
    [
      "a join issue under the form",
      { closedReason: null, joinedWorkspaceShown: false, issue: limit, info },
      "form",
    ],
    [
      "an issue without information",
      { closedReason: null, joinedWorkspaceShown: false, issue: limit, info: null },
      "issue",
    ],
    [
      "nothing yet",
      { closedReason: null, joinedWorkspaceShown: false, issue: null, info: null },
      "opening",
    ],
  ])("%s", (_name, input, kind) => {
    expect(landingScreenOf(input).kind).toBe(kind);
  });

  it("titles an issue card by its kind", () => {
    const screen = landingScreenOf({
      closedReason: null,
      joinedWorkspaceShown: false,
      issue: limit,
      info: null,
    });
    expect(screen).toMatchObject({ title: "请稍后再试" });
  });
});

describe("the guest's own account", () => {
  // Node's URL decides origins here, as the browser does.
  const same = (a: string, b: string) => new URL(a).origin === new URL(b).origin;
  const page = "https://velto.example";
  it.each([
    [
      "a link of the account's server",
      "https://sync.example",
      { serverUrl: "https://sync.example/", authToken: "t", accountId: "a" },
      "account",
    ],
    [
      "a link of another server",
      "https://elsewhere.example",
      { serverUrl: "https://sync.example", authToken: "t" },
      "other-server",
    ],
    [
      "another port is another server",
      "https://sync.example:8443",
      { serverUrl: "https://sync.example", authToken: "t" },
      "other-server",
    ],
    [
      "no account server: the page's",
      "https://velto.example/x",
      { serverUrl: "", authToken: "t" },
      "account",
    ],
    [
      "signed out",
      "https://sync.example",
      { serverUrl: "https://sync.example", authToken: " " },
      "no-account",
    ],
    ["no settings at all", "https://velto.example", null, "no-account"],
  ])("%s", (_name, link, settings, kind) => {
    expect(accountPlanFor(link, settings, page, same).kind).toBe(kind);
  });

  it("returns from the web login to the page it left", () => {
    const address = new URL(
      webLoginAddress("https://sync.example/base", "https://sync.example/s/a%2Fb?x=1"),
    );
    expect([address.origin, address.pathname]).toEqual(["https://sync.example", "/login"]);
    expect(address.searchParams.get("next")).toBe("https://sync.example/s/a%2Fb?x=1");
  });

  it("opens the desktop application at the same address", () => {
    const link = new URL(desktopLink("https://sync.example/s/a%2Fb"));
    expect(link.protocol).toBe("velto:");
    expect(link.searchParams.get("url")).toBe("https://sync.example/s/a%2Fb");
  });
});
