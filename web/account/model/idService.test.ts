import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  DESKTOP_REDIRECT_URI,
  OIDC_STORAGE_KEY,
  getIdServiceConfig,
  idServiceLink,
  parseOidcCallback,
  startOidc,
} from "./idService";
import { acceptAvatar, normalizeAccountProfile } from "./profile";

function memoryStorage(seed: Record<string, string> = {}) {
  const data = new Map(Object.entries(seed));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

const handOver = (state = "s-1") =>
  JSON.stringify({ state, codeVerifier: "verifier", serverUrl: "https://sync.example" });

describe("the sign-in callback", () => {
  const EXPIRED = "统一身份登录已失效，请重新登录";
  it.each<[string, string, string, string]>([
    ["another state", `${DESKTOP_REDIRECT_URI}?code=c&state=other`, DESKTOP_REDIRECT_URI, EXPIRED],
    [
      "another redirect address",
      "velto://auth/elsewhere?code=c&state=s-1",
      DESKTOP_REDIRECT_URI,
      EXPIRED,
    ],
    ["no code", `${DESKTOP_REDIRECT_URI}?state=s-1`, DESKTOP_REDIRECT_URI, EXPIRED],
    [
      "an error from the provider",
      `${DESKTOP_REDIRECT_URI}?error=access_denied&state=s-1`,
      DESKTOP_REDIRECT_URI,
      "统一身份登录未完成，请重试",
    ],
  ])("refuses %s", (_name, url, redirect, message) => {
    const storage = memoryStorage({ [OIDC_STORAGE_KEY]: handOver() });
    expect(() => parseOidcCallback(url, redirect, storage)).toThrow(message);
  });

  it("takes the hand-over record once: the same callback a second time is refused", () => {
    const storage = memoryStorage({ [OIDC_STORAGE_KEY]: handOver() });
    const url = `${DESKTOP_REDIRECT_URI}?code=abc&state=s-1`;
    expect(parseOidcCallback(url, DESKTOP_REDIRECT_URI, storage)).toEqual({
      serverUrl: "https://sync.example",
      payload: {
        code: "abc",
        codeVerifier: "verifier",
        redirectUri: DESKTOP_REDIRECT_URI,
        state: "s-1",
      },
    });
    expect(storage.data.has(OIDC_STORAGE_KEY)).toBe(false);
    expect(() => parseOidcCallback(url, DESKTOP_REDIRECT_URI, storage)).toThrow(EXPIRED);
  });
});

describe("the account service of the stand-in", () => {
  let server: SyncServer;
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok-1"] });
  });
  afterAll(() => server.close());

  it("falls back to the defaults when /api/id/config is missing, with the captcha configuration's fields", async () => {
    server.accounts.switches = {
      captchaConfig: {
        captcha: { enabled: true, prefix: "pre", sceneId: "scene-9", region: "sgp" },
      },
    };
    const config = await getIdServiceConfig(server.url);
    expect(config).toMatchObject({
      brand_name: "Tarvik ID",
      signup_mode: "invite",
      terms_version: "2026-12-17",
      privacy_version: "2026-12-17",
      captcha_enabled: true,
      captcha_prefix: "pre",
      captcha_scene_id: "scene-9",
      captcha_region: "sgp",
    });
    const asked = server.log.map((r) => r.path);
    expect(asked).toContain("/api/id/config");
    expect(asked).toContain("/api/auth/captcha-config");
  });

  it("is loaded once per server, and a forced reload takes a complete captcha setting without asking again", async () => {
    server.log.length = 0;
    server.accounts.switches = {
      idConfig: { data: { brand_name: "学堂 ID", captcha_enabled: false } },
    };
    expect((await getIdServiceConfig(server.url)).brand_name).toBe("Tarvik ID");
    expect(server.log).toEqual([]);
    const config = await getIdServiceConfig(server.url, undefined, true);
    expect(config.brand_name).toBe("学堂 ID");
    expect(config.captcha_enabled).toBe(false);
    expect(server.log.map((r) => r.path)).toEqual(["/api/id/config"]);
  });

  it("refuses an authorize address that is not http(s) and stores nothing", async () => {
    server.faults.add({
      path: "/api/auth/oidc/authorize",
      status: 200,
      body: { authorizeUrl: "javascript:alert(1)", state: "s", codeVerifier: "v" },
    });
    const storage = memoryStorage();
    await expect(startOidc(server.url, DESKTOP_REDIRECT_URI, undefined, storage)).rejects.toThrow(
      "服务器未返回有效的统一身份登录信息",
    );
    expect(storage.data.size).toBe(0);
  });
});

describe("account page links", () => {
  const base = "https://sync.example/app";
  it.each<[string, string | undefined, string]>([
    ["the default", undefined, "https://sync.example/app/account"],
    ["an https page elsewhere", "https://id.example/me", "https://id.example/me"],
    ["a path on the server", "/people/me", "https://sync.example/people/me"],
    ["a scheme-relative address", "//evil.example/me", "https://sync.example/app/account"],
    ["a backslash", "https:\\\\evil.example", "https://sync.example/app/account"],
    ["credentials", "https://user:pw@id.example/me", "https://sync.example/app/account"],
    ["plain http elsewhere", "http://id.example/me", "https://sync.example/app/account"],
  ])("%s", (_name, configured, expected) => {
    expect(idServiceLink(base, configured ? { account_url: configured } : null, "account")).toBe(
      expected,
    );
  });

  it("gives nothing for an unusable server address", () => {
    expect(idServiceLink("ftp://x", null, "reset")).toBeUndefined();
  });
});

describe("profile avatars", () => {
  const server = "https://sync.example";
  const PNG = "data:image/png;base64,iVBORw0KGgo=";
  it.each<[string, unknown, string | null | undefined]>([
    ["a PNG data address stays", PNG, PNG],
    ["an https address elsewhere stays", "https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["a path resolves on the server", "/avatars/1.png", "https://sync.example/avatars/1.png"],
    ["plain http on another origin is dropped", "http://cdn.example/a.png", undefined],
    ["credentials are dropped", "https://u:p@cdn.example/a.png", undefined],
    ["an SVG data address is dropped", "data:image/svg+xml;base64,PHN2Zz4=", undefined],
    ["the app's own origin is dropped", "https://localhost/a.png", undefined],
    ["an empty address removes the avatar", "", null],
    ["null removes the avatar", null, null],
  ])("%s", (_name, value, expected) => {
    const profile = normalizeAccountProfile({ data: { user: { avatar_url: value } } }, server);
    if (expected === undefined) expect(profile).not.toHaveProperty("avatarUrl");
    else expect(profile?.avatarUrl).toBe(expected);
  });

  it("without a server keeps only paths", () => {
    expect(acceptAvatar("/a.png")).toBe("/a.png");
    expect(acceptAvatar("https://cdn.example/a.png")).toBeUndefined();
  });

  it("reads names and colours from nested records, later over earlier", () => {
    expect(
      normalizeAccountProfile({
        name: "外层",
        account_id: "a-1",
        data: {
          user: { display_name: "内层", profile: { accentColor: "#12ab34", themeMode: "dim" } },
        },
      }),
    ).toEqual({ accountId: "a-1", name: "内层", accentColor: "#12ab34" });
  });
});
