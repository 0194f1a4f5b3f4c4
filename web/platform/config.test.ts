import { describe, expect, it } from "vitest";
import {
  buildFrontendConfig,
  checkAuthMode,
  detectHostedWebBuild,
  frontendConfig,
  isHostedWebBuild,
} from "./config";

const at = (href: string) => {
  const url = new URL(href);
  return { protocol: url.protocol, hostname: url.hostname, origin: url.origin };
};

describe("frontendConfig", () => {
  it("holds the built-in values", () => {
    expect(isHostedWebBuild).toBe(false);
    expect(frontendConfig).toMatchObject({
      enabled: true,
      sso: { endpoint: "", profilePath: "/api/sso/session", themeSyncEnabled: true },
      cloud: {
        enabled: true,
        authMode: "hybrid",
        phoneAuthBasePath: "/api/auth/sonnel",
        requireLogin: true,
        allowRegistration: false,
        fallbackPasswordEnabled: true,
        tokenLoginEnabled: true,
      },
    });
  });

  it.each(["password", "phone-sms", "hybrid"])("accepts the auth mode %s", (mode) => {
    expect(buildFrontendConfig({ authMode: mode }, null).cloud.authMode).toBe(mode);
  });

  it.each(["sms", "", "Hybrid"])("stops on the auth mode %j", (mode) => {
    expect(() => checkAuthMode(mode)).toThrow(new Error(`Invalid cloud auth mode: ${mode}`));
    expect(() => buildFrontendConfig({ authMode: mode }, null)).toThrow(
      `Invalid cloud auth mode: ${mode}`,
    );
  });

  it("uses a hosted build's origin as the default server, else the deployment's", () => {
    const settings = { defaultServerUrl: "https://cloud.example.org" };
    expect(buildFrontendConfig(settings, "https://notes.example.com").cloud.defaultServerUrl).toBe(
      "https://notes.example.com",
    );
    expect(buildFrontendConfig(settings, null).cloud.defaultServerUrl).toBe(
      "https://cloud.example.org",
    );
  });

  it("reads the suite's apps and refuses malformed ones", () => {
    const apps = JSON.stringify([
      { id: "mail", label: "邮件", url: "https://mail.example/", icon: "m.svg", extra: 1 },
    ]);
    expect(buildFrontendConfig({ apps }, null).apps).toEqual([
      { id: "mail", label: "邮件", url: "https://mail.example/", icon: "m.svg" },
    ]);
    expect(() => buildFrontendConfig({ apps: '[{"id":"x"}]' }, null)).toThrow(
      "Suite app 0 needs id, label and url strings",
    );
  });
});

describe("hosted web build detection", () => {
  it.each([
    ["https://notes.example.com/w/1", false, true],
    ["http://192.168.1.5:8080/", false, true],
    ["http://127.0.0.1:5173/", false, true],
    ["https://notes.example.com/", true, false],
    ["velto-app://localhost/index.html", false, false],
    ["http://localhost:5173/", false, false],
    ["http://app.localhost/", false, false],
    ["http://app.localhost./", false, false],
    ["file:///tmp/index.html", false, false],
  ])("%s with host bridge %s is hosted: %s", (href, bridge, hosted) => {
    expect(detectHostedWebBuild(at(href), bridge)).toBe(hosted);
  });

  it("is not hosted without a window", () => {
    expect(detectHostedWebBuild(undefined, false)).toBe(false);
  });
});
