import { describe, expect, it } from "vitest";
import { SyncHttpError } from "../../sync/model/errors";
import { checkCaptchaScriptUrl } from "../../platform/config";
import {
  CAPTCHA_CONFIG_INCOMPLETE,
  CAPTCHA_CONFIG_MISSING,
  withCaptchaGate,
  type CaptchaPopup,
} from "./captchaGate";

const captcha403 = () => new SyncHttpError(403, { detail: "captcha required" });
const ready = { captcha_enabled: true, captcha_prefix: "p", captcha_scene_id: "s" };

/** A popup that slides with each parameter in turn until one passes; out of them it closes. */
const sliding =
  (params: string[]): CaptchaPopup =>
  async (_scene, verify) => {
    for (const param of params) if ((await verify(param)) === "passed") return true;
    return false;
  };

describe("the captcha gate", () => {
  it("reloads the configuration after a captcha refusal and repeats the action with the parameter", async () => {
    const sent: (string | undefined)[] = [];
    let reloads = 0;
    const result = await withCaptchaGate({
      config: { captcha_enabled: false },
      reload: async () => (reloads++, ready),
      popup: sliding(["", "wrong", "right"]),
      action: async (param) => {
        sent.push(param);
        if (param !== "right") throw captcha403();
        return "ok";
      },
    });
    expect(result).toEqual({ done: true, value: "ok" });
    expect(reloads).toBe(1);
    // A blank parameter never reaches the server; a refused one lets the user try again.
    expect(sent).toEqual([undefined, "wrong", "right"]);
  });

  it.each([
    ["a reload without a captcha", { captcha_enabled: false }, CAPTCHA_CONFIG_MISSING],
    [
      "a captcha without a scene",
      { captcha_enabled: true, captcha_prefix: "p" },
      CAPTCHA_CONFIG_INCOMPLETE,
    ],
  ])("fails on %s", async (_name, reloaded, message) => {
    await expect(
      withCaptchaGate({
        config: { captcha_enabled: false },
        reload: async () => reloaded,
        popup: sliding(["x"]),
        action: async () => {
          throw captcha403();
        },
      }),
    ).rejects.toThrow(message);
  });

  it("passes other failures through and counts a closed popup as not done", async () => {
    const other = new SyncHttpError(500);
    await expect(
      withCaptchaGate({
        config: ready,
        reload: async () => ready,
        popup: sliding(["x"]),
        action: async () => {
          throw other;
        },
      }),
    ).rejects.toBe(other);
    const closed = await withCaptchaGate({
      config: ready,
      reload: async () => ready,
      popup: sliding([]),
      action: async () => "never",
    });
    expect(closed).toEqual({ done: false });
  });
});

describe("the captcha script address", () => {
  const host = "https://o.alicdn.com";
  it.each([
    ["https://o.alicdn.com/sdk/captcha.js", true],
    ["http://o.alicdn.com/sdk/captcha.js", false],
    ["https://evil.example/sdk/captcha.js", false],
    ["https://o.alicdn.com.evil.example/captcha.js", false],
    ["https://user:pw@o.alicdn.com/captcha.js", false],
    ["//o.alicdn.com/captcha.js", false],
  ])("%s on the admitted host: %s", (url, allowed) => {
    if (allowed) expect(checkCaptchaScriptUrl(url, host)).toBe(new URL(url).href);
    else expect(() => checkCaptchaScriptUrl(url, host)).toThrow();
  });
});
