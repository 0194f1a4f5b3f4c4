import { describe, expect, it } from "vitest";
import { detectOpticalTier } from "./opticalTier";

const WEBKITGTK =
  "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const CHROMIUM =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36";
const EDGE =
  "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36 Edg/140.0";
const FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0";

describe("detectOpticalTier", () => {
  it.each([
    ["WebKitGTK", false, WEBKITGTK, "specular"],
    ["Chromium", false, CHROMIUM, "full"],
    ["Edge", false, EDGE, "full"],
    ["a Safari user agent with the chrome global", true, WEBKITGTK, "full"],
    ["Firefox", false, FIREFOX, "full"],
    ["no user agent", false, "", "full"],
  ] as const)("%s gives %s", (_name, hasChromeGlobal, userAgent, tier) => {
    expect(detectOpticalTier({ hasChromeGlobal, userAgent })).toBe(tier);
  });
});
