// The slider captcha of the sign-in dialog from the main screen in Chromium:
// the server starts asking for a captcha after the dialog loaded its
// configuration; sending a code then reloads it, opens the provider's popup
// (the stand-in's slider script, at the build's script address) and sends
// again with the slider's parameter.
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";

const SCRIPT_URL = "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js";
const SLIDER = "tools/sync-server/captcha/slider.js";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const control = (path, body) =>
  standIn.control(path, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
await control("accounts", { id: "acct-lin", name: "林夏", phone: "+8613800138000" });

test(
  "a captcha refusal on sending a code opens the slider and sends again with its parameter",
  async ({ context, pageErrors }) => {
    await control("account-switches", { captchaRequired: false, captchaConfig: null });
    const scripts = [];
    await context.route(SCRIPT_URL, (route) => {
      scripts.push(route.request().url());
      return route.fulfill({ path: SLIDER, contentType: "text/javascript" });
    });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
    await dialog.getByRole("radio", { name: "手机短信" }).click();
    await dialog.getByLabel("手机号").fill("138 0013 8000");
    await dialog.getByRole("button", { name: "获取验证码" }).waitFor();

    // From now on the server wants a captcha, and its configuration says which.
    await standIn.control("log", { method: "DELETE" });
    await control("account-switches", {
      captchaRequired: true,
      captchaConfig: {
        captcha_enabled: true,
        captcha_prefix: "pfx-7",
        captcha_scene_id: "scene-7",
      },
    });
    await dialog.getByRole("button", { name: "获取验证码" }).click();
    const popup = page.getByRole("dialog", { name: "滑块验证" });
    await popup.getByRole("slider", { name: "拖动滑块完成验证" }).fill("100");
    await popup.waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();
    assert.deepEqual(scripts, [SCRIPT_URL]);

    const log = (await standIn.log()).map((r) => ({ path: r.path, body: r.text }));
    const sends = log.filter((r) => r.path === "/api/id/sms/send-code");
    assert.equal(sends.length, 2, JSON.stringify(log));
    assert.equal(JSON.parse(sends[0].body).captcha_verify_param, undefined);
    const param = JSON.parse(JSON.parse(sends[1].body).captcha_verify_param);
    assert.deepEqual(param, { sceneId: "scene-7", prefix: "pfx-7", region: "cn", try: 1 });
    const between = log.slice(log.indexOf(sends[0]) + 1, log.indexOf(sends[1])).map((r) => r.path);
    assert.ok(between.includes("/api/auth/captcha-config"), between.join(", "));

    // The code sent after the captcha signs in.
    const codes = await standIn.control("sms");
    await dialog.getByLabel("短信验证码").fill(codes["+8613800138000"]);
    await dialog.getByRole("button", { name: "登录", exact: true }).click();
    await page.getByRole("button", { name: "账户 林夏" }).waitFor();
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, tiers: BOTH_TIERS },
);

test(
  "without the ID service the code comes from the older phone-auth service, through the captcha too",
  async ({ context, pageErrors }) => {
    await control("account-switches", {
      idServiceMissing: true,
      captchaRequired: true,
      captchaConfig: {
        captcha_enabled: true,
        captcha_prefix: "pfx-8",
        captcha_scene_id: "scene-8",
      },
    });
    await context.route(SCRIPT_URL, (route) =>
      route.fulfill({ path: SLIDER, contentType: "text/javascript" }),
    );
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
    await dialog.getByRole("radio", { name: "手机短信" }).click();
    await dialog.getByLabel("手机号").fill("13800138000");
    await standIn.control("log", { method: "DELETE" });
    await dialog.getByRole("button", { name: "获取验证码" }).click();
    // The ID service's configuration is missing, so the captcha configuration asks for the
    // slider at once; its parameter goes to the ID service, whose 404 leads to the older
    // service, which gets a slider of its own (a parameter is good for one check).
    const popup = page.getByRole("dialog", { name: "滑块验证" });
    await popup.getByRole("slider", { name: "拖动滑块完成验证" }).fill("100");
    // The first popup is gone once the older service's captcha settings were asked for.
    for (let i = 0; i < 600; i++) {
      const paths = (await standIn.log()).map((r) => r.path);
      const sent = paths.indexOf("/api/id/sms/send-code");
      if (sent >= 0 && paths.indexOf("/api/auth/captcha-config", sent) > sent) break;
      await page.waitForTimeout(100);
    }
    await popup.getByRole("slider", { name: "拖动滑块完成验证" }).fill("100");
    await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();

    const log = (await standIn.log()).map((r) => ({
      path: r.path,
      status: r.status,
      body: r.text,
    }));
    const paths = log.map((r) => r.path);
    assert.ok(paths.includes("/api/id/sms/send-code"), paths.join(", "));
    const older = log.filter((r) => r.path === "/api/auth/sonnel/sms/send");
    assert.equal(older.length, 1, paths.join(", "));
    const param = JSON.parse(JSON.parse(older[0].body).captcha_verify_param);
    assert.equal(param.sceneId, "scene-8");
    assert.equal(JSON.parse(older[0].body).phone, "+8613800138000");

    const codes = await standIn.control("sms");
    await dialog.getByLabel("短信验证码").fill(codes["+8613800138000"]);
    await dialog.getByRole("button", { name: "登录", exact: true }).click();
    await page.getByRole("button", { name: "账户 林夏" }).waitFor();
    await control("account-switches", { idServiceMissing: false, captchaRequired: false });
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, tiers: BOTH_TIERS },
);
