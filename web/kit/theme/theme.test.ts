// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { DEFAULT_THEME_SETTINGS } from "../../store/appSettings";
import { applyThemeSettings, type ThemeSettings } from "./applyTheme";
import { isAppHostUrl, resolveServerUrl, safeServerUrl } from "../../platform/serverUrl";

function applied(settings: ThemeSettings) {
  const root = document.createElement("html");
  applyThemeSettings(root, settings);
  const prop = (name: string) => root.style.getPropertyValue(name) || null;
  return {
    dark: root.classList.contains("dark"),
    accent: prop("--accent"),
    hover: prop("--accent-hover"),
    soft: prop("--accent-soft"),
    ring: prop("--accent-ring"),
    rgb: prop("--accent-rgb"),
    scale: prop("--vel-ui-scale"),
    uiScale: prop("--ui-scale"),
    attr: root.getAttribute("data-ui-scale"),
  };
}

describe("applyThemeSettings", () => {
  it.each([
    // legacy defaults show the theme's system blue and set no custom accent
    ["#5A4FD8", "light", "0, 122, 255"],
    ["#5A4FD8", "dark", "10, 132, 255"],
    ["#4f46e5", "dark", "10, 132, 255"],
    ["#007aff", "light", "0, 122, 255"],
  ] as const)("legacy accent %s in %s mode", (accentColor, mode, rgb) => {
    const result = applied({ mode, accentColor, uiScale: 110 });
    expect(result).toMatchObject({
      dark: mode === "dark",
      accent: null,
      hover: null,
      soft: null,
      ring: null,
      rgb,
    });
  });

  it.each([
    ["light", "color-mix(in srgb, #FF8800 86%, black)", "10%", "28%"],
    ["dark", "color-mix(in srgb, #FF8800 86%, white)", "14%", "34%"],
  ] as const)("a custom accent in %s mode sets all four properties", (mode, hover, soft, ring) => {
    const result = applied({ mode, accentColor: "#FF8800", uiScale: 100 });
    expect(result).toMatchObject({
      accent: "#FF8800",
      hover,
      soft: `color-mix(in srgb, #FF8800 ${soft}, transparent)`,
      ring: `color-mix(in srgb, #FF8800 ${ring}, transparent)`,
      rgb: "255, 136, 0",
    });
  });

  it("the settings record's defaults show system blue at scale 1.1", () => {
    expect(applied(DEFAULT_THEME_SETTINGS)).toMatchObject({
      dark: false,
      accent: null,
      rgb: "0, 122, 255",
      attr: "110",
    });
  });

  it("an accent that is not six-digit hex removes every accent property", () => {
    const root = document.createElement("html");
    applyThemeSettings(root, { mode: "light", accentColor: "#FF8800", uiScale: 110 });
    applyThemeSettings(root, { mode: "light", accentColor: "red", uiScale: 110 });
    for (const key of [
      "--accent",
      "--accent-hover",
      "--accent-soft",
      "--accent-ring",
      "--accent-rgb",
    ]) {
      expect(root.style.getPropertyValue(key)).toBe("");
    }
  });

  it.each([
    [100, "1", "100"],
    [110, "1.1", "110"],
    [120, "1.2", "120"],
    [115, "1.1", "110"],
    [Number.NaN, "1.1", "110"],
  ])("uiScale %s applies factor %s", (uiScale, factor, attr) => {
    expect(applied({ mode: "light", accentColor: "#5A4FD8", uiScale })).toMatchObject({
      scale: factor,
      uiScale: factor,
      attr,
    });
  });

  it("switching back to light removes the dark class and inline aliases", () => {
    const root = document.createElement("html");
    root.style.setProperty("--accent-strong", "red");
    root.style.setProperty("--accent-muted", "red");
    applyThemeSettings(root, { mode: "dark", accentColor: "#5A4FD8", uiScale: 110 });
    applyThemeSettings(root, { mode: "light", accentColor: "#5A4FD8", uiScale: 110 });
    expect(root.classList.contains("dark")).toBe(false);
    expect(root.style.getPropertyValue("--accent-strong")).toBe("");
    expect(root.style.getPropertyValue("--accent-muted")).toBe("");
  });
});

describe("server address helpers", () => {
  it.each([
    ["velto-app://localhost/index.html", true],
    ["velto-app://other/", true],
    ["http://localhost:8080/", true],
    ["https://localhost./api", true],
    ["https://app.localhost/", true],
    ["https://notlocalhost/", false],
    ["https://sync.example.com/", false],
    ["not a url", false],
  ])("isAppHostUrl(%s) is %s", (address, expected) => {
    expect(isAppHostUrl(address)).toBe(expected);
    if (URL.canParse(address)) expect(isAppHostUrl(new URL(address))).toBe(expected);
  });

  it.each([
    ["  https://sync.example.com/api  ", "https://sync.example.com/api"],
    ["http://127.0.0.1:8787", "http://127.0.0.1:8787"],
    ["https://user:secret@sync.example.com/", undefined],
    ["https://user@sync.example.com/", undefined],
    ["ftp://sync.example.com/", undefined],
    ["javascript:alert(1)", undefined],
    ["velto-app://localhost/", undefined],
    ["https://localhost/", undefined],
    ["   ", undefined],
    ["", undefined],
  ])("safeServerUrl(%j) is %j", (text, expected) => {
    expect(safeServerUrl(text)).toBe(expected);
  });

  it.each([
    ["velto-app://localhost/", "https://user:pw@sync.example.com", "velto-app://localhost/"],
    ["velto-app://localhost/", "https://sync.example.com", "https://sync.example.com"],
    ["velto-app://localhost/", undefined, "velto-app://localhost/"],
    ["velto-app://localhost/", "velto-app://localhost/", "velto-app://localhost/"],
    ["https://a.example.com", "https://b.example.com", "https://a.example.com"],
  ])("resolveServerUrl(%s, %s)", (address, fallback, expected) => {
    expect(resolveServerUrl(address, fallback)).toBe(expected);
  });
});
