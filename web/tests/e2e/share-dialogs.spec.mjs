// Sharing a workspace from the main screen, on the built front end the
// stand-in serves: from the library (书架) open the workspace's card, "分享",
// make the standing link open to guests with a password, save, copy the link,
// and check what the clipboard holds against the stand-in's share.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { signInBySms as smsSignIn } from "./support/smsSignIn.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const control = (path, init = {}) =>
  standIn.control(path, { ...init, headers: { "Content-Type": "application/json" } });

const signInBySms = (page, phone, name) => smsSignIn(page, standIn, phone, name);

const workspaceIds = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction("documents").objectStore("documents").getAll();
          all.onsuccess = () => {
            resolve(all.result.filter((d) => d.workspace && !d.parentWorkspaceId).map((d) => d.id));
            db.close();
          };
        };
      }),
  );

test(
  "the owner makes a password link for guests from the workspace's top bar and copies it",
  async ({ context, tier }) => {
    const phone = tier === "full" ? "13900139001" : "13900139002";
    const name = tier === "full" ? "沈岚" : "陆川";
    await control("accounts", {
      method: "POST",
      body: JSON.stringify({ id: `owner-${tier}`, name, phone: `+86${phone}`, password: "pw" }),
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: standIn.url,
    });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await signInBySms(page, phone, name);
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    await page.locator(".study-workspace .vel-canvas").first().waitFor();
    await page.getByRole("button", { name: "返回书架" }).click();
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const [workspaceId] = await workspaceIds(page);
    assert.ok(workspaceId, "the new workspace is in the database");

    await page
      .getByRole("button", { name: /^打开 未命名工作区/ })
      .first()
      .click();
    await page.locator(".study-workspace .vel-canvas").first().waitFor();
    await page.getByRole("button", { name: "分享", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("radio", { name: "免登录游客可查看" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "复制链接" }).isDisabled(), true);
    await dialog.getByRole("radio", { name: "免登录游客可查看" }).check();
    await dialog.getByRole("switch", { name: "密码保护" }).check();
    await dialog.getByLabel("分享密码").fill("春风十里");
    await dialog.getByRole("button", { name: "保存分享设置" }).click();
    const copy = dialog.getByRole("button", { name: "复制链接" });
    await page.waitForFunction(() =>
      [...document.querySelectorAll("dialog button")].some(
        (b) => b.textContent === "复制链接" && !b.disabled,
      ),
    );
    await copy.click();
    await dialog.getByRole("button", { name: "已复制" }).waitFor();
    const link = await page.evaluate(() => navigator.clipboard.readText());

    // Node's URL reads the address: this page's origin, /s/ and one segment.
    const url = new URL(link);
    assert.equal(url.origin, standIn.url);
    const [, s, segment, ...rest] = url.pathname.split("/");
    assert.deepEqual([s, rest], ["s", []]);
    const token = decodeURIComponent(segment);
    const { shares, policies } = await standIn.control("shares");
    const live = shares.filter((share) => share.workspaceId === workspaceId && !share.revoked);
    assert.equal(live.length, 1);
    assert.deepEqual(
      [live[0].permission, live[0].hasPassword, live[0].access, policies[workspaceId].link_access],
      ["view", true, "public", "public_view"],
    );
    const guest = { "X-Velto-Share-Token": token };
    const info = await fetch(`${standIn.url}/api/share/${encodeURIComponent(token)}/info`, {
      headers: guest,
    });
    assert.equal(info.status, 200);
    assert.equal((await info.json()).requiresPassword, true);
    const unlock = (password) =>
      fetch(`${standIn.url}/api/share/${encodeURIComponent(token)}/unlock`, {
        method: "POST",
        headers: { ...guest, "Content-Type": "application/json" },
        body: JSON.stringify({ password }),
      });
    assert.equal((await unlock("错的")).status, 401);
    assert.equal((await unlock("春风十里")).status, 200);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

test(
  "分享资源 in the explorer opens the canvas's access list, whose link permission is written at once",
  async ({ context, tier }) => {
    const phone = tier === "full" ? "13900139011" : "13900139012";
    const name = tier === "full" ? "顾青" : "叶舟";
    await control("accounts", {
      method: "POST",
      body: JSON.stringify({ id: `acl-${tier}`, name, phone: `+86${phone}`, password: "pw" }),
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: standIn.url,
    });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await signInBySms(page, phone, name);
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    await page.locator(".study-workspace .vel-canvas").first().waitFor();

    const explorer = page.getByRole("complementary", { name: "工作区资料" });
    await explorer.getByRole("button", { name: "全局画布 的操作" }).click();
    await page
      .getByRole("group", { name: "全局画布 的操作" })
      .getByRole("button", { name: "分享资源" })
      .click();
    const dialog = page.getByRole("dialog", { name: "分享资源" });
    await dialog.getByRole("button", { name: "仅自己可见" }).click();
    await dialog.getByRole("radio", { name: "可编辑" }).check();
    await dialog.getByRole("button", { name: "链接可编辑" }).waitFor();
    await dialog.getByRole("button", { name: "复制链接" }).click();
    await dialog.getByRole("button", { name: "已复制" }).waitFor();
    const link = new URL(await page.evaluate(() => navigator.clipboard.readText()));
    assert.equal(link.origin, standIn.url);
    const [, n, canvasId] = link.pathname.split("/");
    assert.equal(n, "n");
    const { acl } = await standIn.control("shares");
    assert.deepEqual(acl[`canvas:${decodeURIComponent(canvasId)}`].permanentLink, {
      role: "editor",
    });
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);
