// The settings dialog from the library's own "设置" in Chromium, in both
// optical tiers: tabs by click and by arrows, the role and name rules on each
// tab, options that apply at once and survive a reload, the saved token kept
// out of the page, the on-demand cache limit, and the stylus HUD's switch.
import { assert, test } from "./harness.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { emulateOpticalTier } from "./support/tiers.mjs";
import { axeViolations } from "./support/axe.mjs";

const TABS = [
  "外观",
  "触控笔与输入",
  "性能与缓存",
  "同步与快照",
  "OCR 与 Math Notes",
  "关于与许可证",
];

async function openLibrary({ newPage, appUrl, context }, tier) {
  const page = await newPage();
  await emulateOpticalTier(page, context, tier);
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  assert.equal(
    await page.evaluate(() => document.documentElement.getAttribute("data-optical-tier")),
    tier,
  );
  const state = (pick) =>
    page.evaluate(
      async ([file, body]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        return new Function("s", `return (${body})(s)`)(useVelStore.getState());
      },
      [storeChunk, pick.toString()],
    );
  const openSettings = async () => {
    await page.getByRole("button", { name: "设置", exact: true }).first().click();
    const dialog = page.locator("dialog.vel-settings-dialog[open]");
    await dialog.getByRole("tablist", { name: "设置分类" }).waitFor();
    return dialog;
  };
  return { page, state, openSettings };
}

/** A key-value row of the app's database, read by the page's own IndexedDB. */
async function kvValue(page, key) {
  return page.evaluate(async (k) => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open("VeltoDB");
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const row = await new Promise((resolve) => {
      const req = db.transaction("kv").objectStore("kv").get(k);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(undefined);
    });
    db.close();
    return row?.value ?? null;
  }, key);
}

async function until(what, check, seen = async () => "") {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}: ${await seen()}`);
}

for (const tier of ["full", "specular"]) {
  test(`settings tabs go by click and by arrows, each passing the role and name rules (${tier})`, async (ctx) => {
    const { page, openSettings } = await openLibrary(ctx, tier);
    const dialog = await openSettings();
    const selected = () =>
      dialog.locator('[role="tab"][aria-selected="true"]').getAttribute("aria-label");
    assert.equal(await selected(), "外观");
    for (const name of TABS) {
      await dialog.getByRole("tab", { name, exact: true }).click();
      assert.equal(await selected(), name);
      assert.deepEqual(
        await axeViolations(page, undefined, "dialog.vel-settings-dialog"),
        [],
        name,
      );
    }
    // Arrows wrap both ways, Home and End go to the ends, and focus follows.
    await dialog.getByRole("tab", { name: "外观", exact: true }).click();
    const steps = [
      ["ArrowUp", "关于与许可证"],
      ["ArrowDown", "外观"],
      ["ArrowRight", "触控笔与输入"],
      ["ArrowLeft", "外观"],
      ["End", "关于与许可证"],
      ["Home", "外观"],
    ];
    for (const [key, name] of steps) {
      await page.keyboard.press(key);
      assert.equal(await selected(), name, key);
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
        name,
      );
    }
    await dialog.getByRole("button", { name: "关闭", exact: true }).click();
    await page.locator("dialog.vel-settings-dialog").waitFor({ state: "detached" });
  });
}

test("appearance and stylus options apply at once and survive a reload", async (ctx) => {
  const { page, state, openSettings } = await openLibrary(ctx, "full");
  let dialog = await openSettings();
  const root = () =>
    page.evaluate(() => ({
      dark: document.documentElement.classList.contains("dark"),
      scale: document.documentElement.getAttribute("data-ui-scale"),
      accent: document.documentElement.style.getPropertyValue("--accent-rgb").trim(),
    }));
  const before = await root();
  assert.equal(before.dark, false);
  await dialog.getByRole("radio", { name: "深色", exact: true }).click();
  await dialog.getByRole("radio", { name: "大号 120%", exact: true }).click();
  await dialog.getByRole("radio", { name: "橙色", exact: true }).click();
  // On the page at once, before any reload.
  const applied = await root();
  assert.deepEqual({ dark: applied.dark, scale: applied.scale }, { dark: true, scale: "120" });
  assert.notEqual(applied.accent, before.accent);

  await dialog.getByRole("radio", { name: "复古牛皮纸", exact: true }).click();
  await dialog.getByRole("tab", { name: "触控笔与输入", exact: true }).click();
  // By keys, as a user moves a focused slider: Home to 0, then 35 steps of 1.
  await dialog.getByRole("slider", { name: "笔迹平滑（One-Euro）" }).focus();
  await page.keyboard.press("Home");
  for (let i = 0; i < 35; i++) await page.keyboard.press("ArrowRight");
  assert.equal(await state((s) => s.stylusSettings.smoothing), 0.35);
  assert.equal(await state((s) => s.boardPaper.tone), "kraft");
  await dialog.getByText("35%", { exact: true }).waitFor();

  await until(
    "the stored settings",
    async () => {
      const v = await kvValue(page, "settings");
      return (
        v?.themeSettings?.mode === "dark" &&
        v.themeSettings.uiScale === 120 &&
        v.themeSettings.accentColor === "#FF9500" &&
        v.boardPaper?.tone === "kraft" &&
        v.stylusSettings?.smoothing === 0.35
      );
    },
    async () => JSON.stringify(await kvValue(page, "settings")),
  );
  await page.reload();
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await until("the theme after the reload", async () => (await root()).dark);
  assert.deepEqual(await root(), applied);
  dialog = await openSettings();
  for (const name of ["深色", "大号 120%", "橙色", "复古牛皮纸"]) {
    assert.equal(
      await dialog.getByRole("radio", { name, exact: true }).getAttribute("aria-checked"),
      "true",
    );
  }
  await dialog.getByRole("tab", { name: "触控笔与输入", exact: true }).click();
  assert.equal(
    await dialog.getByRole("slider", { name: "笔迹平滑（One-Euro）" }).inputValue(),
    "35",
  );
});

test("the saved token never reaches the page, the snapshot interval moves in steps of 5 to off, and a 512 MB limit is stored and evicts at once", async (ctx) => {
  const { page, state, openSettings } = await openLibrary(ctx, "full");
  const TOKEN = "tok-e2e-secret-5f2c9a";
  const now = Date.now();
  // Three cached files of 300 MB each, for workspaces that are not open.
  await page.evaluate(
    async ([file, token, at]) => {
      const { useVelStore } = await import(`/assets/${file}`);
      useVelStore.getState().setWorkspaceSettings({
        syncEnabled: true,
        serverUrl: "https://sync.example.org",
        authToken: token,
      });
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const entries = ["a", "b", "c"].map((id, i) => ({
        sha256: id.repeat(64),
        workspaceIds: [`ws-${id}`],
        bytes: 300 * 1024 * 1024,
        kind: "pdf",
        lastOpenedAt: at - (3 - i) * 1000,
        cachedAt: at - 10_000,
      }));
      await new Promise((resolve, reject) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put({ key: "onDemandCacheRegistry", value: entries });
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    [storeChunk, TOKEN, now],
  );
  const dialog = await openSettings();
  await dialog.getByRole("tab", { name: "同步与快照", exact: true }).click();
  const tokenField = dialog.getByLabel("访问令牌（可选）");
  await tokenField.waitFor();
  assert.equal(await tokenField.getAttribute("type"), "password");
  assert.equal(await tokenField.inputValue(), "");
  await dialog.getByText("已保存", { exact: true }).waitFor();
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  assert.ok(!html.includes(TOKEN), "the token is in the page's DOM");
  assert.ok(
    !(await page.evaluate((t) => {
      for (const el of document.querySelectorAll("input")) if (el.value.includes(t)) return true;
      return false;
    }, TOKEN)),
    "an input holds the token",
  );
  // The interval of the run's cloud snapshots, 30 minutes by default, in steps of 5, 0 as off.
  const interval = dialog.getByRole("slider", { name: "自动快照间隔" });
  await dialog.getByText("30 分钟", { exact: true }).waitFor();
  await interval.focus();
  await page.keyboard.press("ArrowRight");
  await dialog.getByText("35 分钟", { exact: true }).waitFor();
  assert.equal(await state((s) => s.workspaceSettings.snapshotInterval), 35);
  await page.keyboard.press("Home");
  await dialog.getByText("关闭", { exact: true }).waitFor();
  assert.equal(await state((s) => s.workspaceSettings.snapshotInterval), 0);

  await dialog.getByRole("combobox", { name: "按需缓存容量上限" }).click();
  await page.getByRole("option", { name: "512 MB", exact: true }).click();
  await dialog.getByText("缓存设置已保存").waitFor();
  assert.equal(await state((s) => s.workspaceSettings.onDemandCacheMaxBytes), 536_870_912);
  // Least recently opened first: two go, the newest one fits and stays.
  const registry = await kvValue(page, "onDemandCacheRegistry");
  assert.deepEqual(
    registry.map((e) => e.sha256[0]),
    ["c"],
  );
  // The storage manager reads the local figures (the example server does not
  // answer) and its cache meter follows the eviction.
  const manager = dialog.getByRole("region", { name: "云存储空间管理" });
  await manager.getByText("本地 / 离线视图").waitFor();
  await manager.getByText("300 MB / 512 MB").waitFor();
  await manager.getByText("暂无工作区占用").waitFor();
  // The drives' summary has read the status (the example server does not
  // answer) and opens the drive dialog over the settings.
  const drives = dialog.getByRole("region", { name: "外部云盘" });
  await drives.getByRole("heading", { name: "外部云盘" }).waitFor();
  await drives.getByText("正在读取云盘连接…").waitFor({ state: "detached" });
  await drives.getByRole("button", { name: "管理 / 添加云盘" }).click();
  await page.getByRole("dialog", { name: "外部云盘" }).waitFor();
});

test("the stylus HUD switch shows the HUD over the library", async (ctx) => {
  const { page, state, openSettings } = await openLibrary(ctx, "full");
  const dialog = await openSettings();
  await dialog.getByRole("tab", { name: "触控笔与输入", exact: true }).click();
  const hud = page.locator("#vel-stylus-hud");
  assert.equal(await hud.count(), 0);
  await dialog.getByRole("switch", { name: "触控笔诊断 HUD" }).click();
  assert.equal(await state((s) => s.stylusHudOpen), true);
  await dialog.getByRole("button", { name: "关闭", exact: true }).click();
  await hud.waitFor();
  assert.ok(await page.getByRole("heading", { name: "全部文档", level: 1 }).isVisible());
  const box = await hud.boundingBox();
  assert.ok(box && box.width > 40 && box.height > 40, JSON.stringify(box));
});
