// The account corner's transfer views from the main screen in Chromium, on the
// built front end as the stand-in serves it: signed in, the pill shows the
// first run's outcome, then counts the changes still to upload and the push
// the stand-in holds; the queue panel lists this device, and its diagnostics
// file is JSON that python3 reads back.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
await standIn.control("accounts", {
  method: "POST",
  body: JSON.stringify({ id: "acct-lin", name: "林夏", phone: "+8613800138000" }),
  headers: { "Content-Type": "application/json" },
});

async function signInBySms(page) {
  const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
  await dialog.getByRole("radio", { name: "手机短信" }).click();
  await dialog.getByLabel("手机号").fill("13800138000");
  await dialog.getByRole("button", { name: "获取验证码" }).click();
  await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();
  const codes = await standIn.control("sms");
  await dialog.getByLabel("短信验证码").fill(codes["+8613800138000"]);
  await dialog.getByRole("button", { name: "登录", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

const DIAGNOSTIC_NAME = /^velto-sync-diagnostic-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/;

test(
  "the transfer pill, the queue panel and the diagnostics file of a signed-in device whose push is held",
  async ({ context, pageErrors }) => {
    // The stand-in answers no push until it is told to, so the changes stay queued.
    await standIn.control("sync/hold-pushes", {
      method: "POST",
      body: JSON.stringify({ count: 100 }),
      headers: { "Content-Type": "application/json" },
    });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await signInBySms(page);
    const library = page.locator(".lib-utility-capsule");
    await library.getByRole("button", { name: "账户 林夏" }).waitFor();
    // Signing in ran the first sync, which had nothing to push.
    await library.getByRole("button", { name: "传输与同步队列" }).getByText("已同步").waitFor();
    await library.getByRole("button", { name: "Brosk 应用套件" }).click();
    await page.getByText("暂无应用").waitFor();
    await page.keyboard.press("Escape");

    // A stroke in a new workspace queues its changes; the workspace's bar has the pill too.
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    const canvas = page.locator(".study-workspace .vel-canvas").first();
    await canvas.waitFor();
    const box = await canvas.boundingBox();
    const pen = await cdpPen(page);
    const x0 = box.x + box.width / 2 - 100;
    const y0 = box.y + box.height / 2;
    await pen("mouseMoved", x0, y0);
    await pen("mousePressed", x0, y0);
    for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 20);
    await pen("mouseReleased", x0 + 200, y0);
    const bar = page.locator(".vel-topbar-actions");
    await bar
      .getByRole("button", { name: "传输与同步队列" })
      .getByText(/^\d+ 条更改待上传$/)
      .waitFor();
    // The workspace's corner: the pill and the account before its settings, no app switcher.
    const names = await bar.evaluate((el) =>
      [...el.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent),
    );
    const at = (name) => names.indexOf(name);
    assert.ok(at("传输与同步队列") >= 0 && at("账户 林夏") >= 0, names.join(", "));
    assert.ok(at("传输与同步队列") < at("设置") && at("账户 林夏") < at("设置"), names.join(", "));
    assert.ok(!names.includes("Brosk 应用套件"), names.join(", "));
    await page.getByRole("button", { name: "返回书架" }).click();
    await page
      .getByRole("button", { name: /^打开 未命名工作区/ })
      .first()
      .waitFor();

    // Once the library has written everything, the scheduled run pushes the
    // queue's rows and waits on the held push: the pill shows it, the menu says so.
    const pill = library.getByRole("button", { name: "传输与同步队列" });
    const queuedAndShown = () =>
      page.evaluate(async () => {
        const queued = await new Promise((resolve, reject) => {
          const open = indexedDB.open("VeltoDB");
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const count = open.result.transaction("syncOpsV2").objectStore("syncOpsV2").count();
            count.onsuccess = () => {
              resolve(count.result);
              open.result.close();
            };
          };
        });
        const shown = document.querySelector(
          ".lib-utility-capsule .vel-transfer-pill .vel-pill-label",
        );
        return { queued, shown: shown?.textContent ?? "" };
      });
    let pending = 0;
    for (let i = 0; i < 600 && !pending; i++) {
      const { queued, shown } = await queuedAndShown();
      if (queued > 0 && /^推送 1\/1 批 · 0\/\d+ 条$/.test(shown)) pending = queued;
      else await page.waitForTimeout(100);
    }
    assert.ok(pending > 0, "the pill shows the held push of the queued changes");

    await library.getByRole("button", { name: "账户 林夏" }).click();
    await page
      .locator(".vel-account-panel")
      .getByText(/^正在同步 · /)
      .waitFor();
    await page.keyboard.press("Escape");

    await pill.click();
    const panel = page.getByRole("region", { name: "传输与同步队列" });
    await panel.getByText("传输记录").waitFor();
    const devices = panel.getByRole("region", { name: "设备同步状态" });
    await devices.getByText("1 台设备").waitFor();
    await devices.getByText("本机").waitFor();
    await devices.getByText(/^上次成功：/).waitFor();
    await devices.getByText(`待推 ${pending} 条 · 重试 0 次`).waitFor();
    const shortId = await devices.locator("[title]").first().textContent();
    assert.match(shortId, /^[0-9a-f]{8}…$/);

    const download = page.waitForEvent("download");
    await devices.getByRole("button", { name: "导出诊断包" }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), DIAGNOSTIC_NAME);
    const text = await readFile(await file.path(), "utf8");
    const parsed = JSON.parse(
      execFileSync("python3", ["-m", "json.tool"], { input: text }).toString(),
    );
    assert.deepEqual(Object.keys(parsed).sort(), [
      "appVersion",
      "devices",
      "generatedAt",
      "localDeviceId",
      "pendingOpTotal",
      "recentFailureReasons",
      "schemaVersion",
    ]);
    assert.equal(parsed.pendingOpTotal, pending);
    assert.deepEqual(parsed.recentFailureReasons, []);
    assert.equal(parsed.devices.length, 1);
    assert.equal(parsed.devices[0].deviceId, parsed.localDeviceId);
    assert.ok(parsed.localDeviceId.startsWith(shortId.slice(0, 8)));
    assert.equal(typeof parsed.devices[0].lastSuccessAt, "number");
    assert.equal(parsed.devices[0].isLocal, true);
    const tokens = Object.entries(await standIn.control("tokens"));
    const issued = tokens.filter(([, account]) => account === "acct-lin").map(([t]) => t);
    assert.ok(issued.length > 0);
    for (const token of issued)
      assert.ok(!text.includes(token), "no token in the diagnostics file");

    // The stand-in answers the push: the queue empties and the pill says so.
    await standIn.control("sync/release", { method: "POST" });
    await pill.getByText("已同步").waitFor();
    assert.equal((await queuedAndShown()).queued, 0);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, tiers: BOTH_TIERS },
);
