// Accounts from the app's main screen in Chromium, on the built front end as
// the stand-in serves it: the sign-in dialog that opens by itself, SMS code and
// password sign-in, the account menu, signing out with the cache kept or
// wiped, another account that cannot see the first one's workspaces, and a
// sign-out in one tab that reaches the other.
import { assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const post = (path, body) =>
  standIn.control(path, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
await post("accounts", {
  id: "acct-lin",
  name: "林夏",
  phone: "+8613800138000",
  password: "pw-lin",
});
await post("accounts", {
  id: "acct-zhou",
  name: "周野",
  email: "zhou@example.com",
  password: "pw-z",
});

const WEBKIT_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

async function openApp(context, tier = "full") {
  const page = await context.newPage();
  if (tier === "specular") {
    await page.addInitScript(() => delete window.chrome);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setUserAgentOverride", { userAgent: WEBKIT_AGENT });
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(`${standIn.url}/`);
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return page;
}

const signInDialog = (page) => page.getByRole("dialog", { name: "登录 Tarvik ID" });

async function signInBySms(page, phoneTyped = "138 0013 8000") {
  const dialog = signInDialog(page);
  await dialog.waitFor();
  await dialog.getByRole("radio", { name: "手机短信" }).click();
  await dialog.getByLabel("手机号").fill(phoneTyped);
  await dialog.getByRole("button", { name: "获取验证码" }).click();
  await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();
  const codes = await standIn.control("sms");
  const code = codes["+8613800138000"];
  assert.match(code, /^\d{6}$/);
  await dialog.getByLabel("短信验证码").fill(code);
  await dialog.getByRole("button", { name: "登录", exact: true }).click();
  await signInDialog(page).waitFor({ state: "detached" });
}

async function signInByEmail(page, email, password) {
  await page.getByRole("button", { name: "登录 Tarvik ID" }).click();
  const dialog = signInDialog(page);
  await dialog.getByRole("radio", { name: "邮箱密码" }).click();
  await dialog.getByLabel("邮箱").fill(email);
  await dialog.getByLabel("密码").fill(password);
  await dialog.getByRole("button", { name: "登录", exact: true }).click();
  await signInDialog(page).waitFor({ state: "detached" });
}

async function signOut(page, name, choice) {
  await page.getByRole("button", { name: `账户 ${name}` }).click();
  await page.getByRole("button", { name: "退出登录" }).click();
  const pending = page.getByRole("dialog", { name: "还有未上传的更改" });
  const cache = page.getByRole("dialog", { name: "是否清空本机缓存的数据？" });
  await pending.or(cache).waitFor();
  if (await pending.isVisible()) {
    await pending.getByRole("button", { name: "跳过同步，继续退出" }).click();
  }
  await cache.getByRole("button", { name: choice }).click();
  await cache.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "登录 Tarvik ID" }).waitFor();
}

async function newWorkspace(page) {
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  const canvas = page.locator(".study-workspace .vel-canvas").first();
  await canvas.waitFor();
  return { canvas: await canvas.boundingBox() };
}

const strokeCount = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const count = db.transaction("strokes").objectStore("strokes").count();
          count.onsuccess = () => {
            resolve(count.result);
            db.close();
          };
        };
      }),
  );

const until = async (page, what, check) => {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await page.waitForTimeout(25);
  }
  throw new Error(`timed out waiting for ${what}`);
};

for (const tier of ["full", "specular"]) {
  test(
    `signing in from the main screen, keeping the cache locked for that account and coming back to it (${tier})`,
    async ({ context, pageErrors }) => {
      const page = await openApp(context, tier);
      // Signed out, the dialog opens by itself; the ID service's configuration is missing
      // (404), so the brand is the default one.
      await signInBySms(page);
      await page.getByRole("button", { name: "账户 林夏" }).waitFor();
      const sent = (await standIn.log()).filter((r) => r.path === "/api/id/sms/send-code");
      assert.equal(JSON.parse(sent.at(-1).text).phone, "+8613800138000");

      // A workspace made and drawn on while signed in belongs to the account.
      const { canvas } = await newWorkspace(page);
      const pen = await cdpPen(page);
      const x0 = canvas.x + canvas.width / 2 - 100;
      const y0 = canvas.y + canvas.height / 2;
      await pen("mouseMoved", x0, y0);
      await pen("mousePressed", x0, y0);
      for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 20);
      await pen("mouseReleased", x0 + 200, y0);
      await until(page, "the stroke stored", async () => (await strokeCount(page)) === 1);
      await page.getByRole("button", { name: "返回书架" }).click();
      const card = page.getByRole("button", { name: /^打开 未命名工作区/ });
      await card.first().waitFor();

      await page.getByRole("button", { name: "账户 林夏" }).click();
      await page.getByRole("button", { name: "退出登录" }).click();
      await signOutFromOpenMenu(page, "保留本机缓存并退出");
      // Neither signed out nor as another account is the kept workspace to be seen.
      await card.first().waitFor({ state: "detached" });
      assert.equal(await strokeCount(page), 1, "the kept cache still holds the stroke");

      await signInByEmail(page, "zhou@example.com", "pw-z");
      await page.getByRole("button", { name: "账户 周野" }).waitFor();
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
      assert.equal(await card.count(), 0, "another account does not see the kept workspace");
      await signOut(page, "周野", "清空本机缓存并退出");
      assert.equal(await strokeCount(page), 1, "wiping another account leaves the kept one");

      // Back as the first account, the workspace and its stroke are there without a download.
      await page.getByRole("button", { name: "登录 Tarvik ID" }).click();
      await signInBySms(page);
      await card.first().waitFor();
      await card.first().click();
      await page.locator(".study-workspace .vel-canvas").first().waitFor();
      assert.equal(await strokeCount(page), 1);
      assert.deepEqual(pageErrors.map(String), []);
    },
    { signIn: true, timeoutMs: 120_000 },
  );
}

async function signOutFromOpenMenu(page, choice) {
  const pending = page.getByRole("dialog", { name: "还有未上传的更改" });
  const cache = page.getByRole("dialog", { name: "是否清空本机缓存的数据？" });
  await pending.or(cache).waitFor();
  if (await pending.isVisible()) {
    await pending.getByText(/^还有 \d+ 项更改或上传待同步$/).waitFor();
    // Waiting runs a sync; once the queue is up the cache question follows.
    await pending.getByRole("button", { name: "等待同步完成" }).click();
    await pending.waitFor({ state: "detached" });
    const pushed = (await standIn.log()).filter(
      (r) => r.method === "POST" && r.path === "/api/sync/ops",
    );
    assert.ok(pushed.some((r) => r.text.includes('"collection":"strokes"')));
  }
  await cache.getByRole("button", { name: choice }).click();
  await cache.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "登录 Tarvik ID" }).waitFor();
}

test(
  "signing out in one tab signs the other tab of the profile out",
  async ({ context, pageErrors }) => {
    const first = await openApp(context);
    await signInBySms(first);
    await first.getByRole("button", { name: "账户 林夏" }).waitFor();
    const second = await openApp(context);
    await second.getByRole("button", { name: "账户 林夏" }).waitFor();
    await signOut(second, "林夏", "保留本机缓存并退出");
    await first.getByRole("button", { name: "登录 Tarvik ID" }).waitFor();
    assert.equal(await first.getByRole("button", { name: "账户 林夏" }).count(), 0);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 60_000 },
);

const linToken = async () => {
  const tokens = Object.entries(await standIn.control("tokens"));
  return tokens.filter(([, account]) => account === "acct-lin").at(-1)[0];
};
const gated = (page) => page.getByRole("heading", { name: "登录已失效" });

test(
  "a refused token locks every tab and keeps the cache; a ban wipes it; a plain 403 ends nothing",
  async ({ context, pageErrors }) => {
    const consoleLines = [];
    context.on("page", (page) => page.on("console", (m) => consoleLines.push(m.text())));
    const first = await openApp(context);
    await signInBySms(first);
    const { canvas } = await newWorkspace(first);
    const pen = await cdpPen(first);
    await pen("mouseMoved", canvas.x + 200, canvas.y + 200);
    await pen("mousePressed", canvas.x + 200, canvas.y + 200);
    for (let i = 1; i <= 15; i++) await pen("mouseMoved", canvas.x + 200 + i * 10, canvas.y + 200);
    await pen("mouseReleased", canvas.x + 350, canvas.y + 200);
    await until(first, "the stroke stored", async () => (await strokeCount(first)) === 1);
    await first.getByRole("button", { name: "返回书架" }).click();

    // The token expires: the next tab's profile refresh is refused with 401.
    await post("account-switches", { revokeToken: await linToken() });
    const second = await context.newPage();
    await second.goto(`${standIn.url}/`);
    await gated(second).waitFor();
    await gated(first).waitFor();
    assert.equal(await strokeCount(first), 1, "the stroke stays locked for the account");

    // Signing in again brings the workspace and its stroke back.
    await first.getByRole("button", { name: "重新登录" }).click();
    await signInBySms(first);
    await first
      .getByRole("button", { name: /^打开 未命名工作区/ })
      .first()
      .waitFor();

    // A plain 403 of the profile ends nothing.
    await standIn.addFault({ path: "/api/sso/session", status: 403, body: { code: "FORBIDDEN" } });
    const third = await context.newPage();
    await third.goto(`${standIn.url}/`);
    await third.getByRole("button", { name: "账户 林夏" }).waitFor();
    await until(third, "the refused profile", async () =>
      (await standIn.log()).some((r) => r.path === "/api/sso/session" && r.bytesSent > 0),
    );
    assert.equal(await gated(first).count(), 0);

    // A ban ends the session everywhere and wipes the account's cache.
    await post("account-switches", { banToken: await linToken() });
    const fourth = await context.newPage();
    await fourth.goto(`${standIn.url}/`);
    await gated(first).waitFor();
    await gated(fourth).waitFor();
    await until(first, "the wipe", async () => (await strokeCount(first)) === 0);
    // Every token the stand-in issued begins "tok-": none reached the console or an address.
    assert.ok(consoleLines.length > 0, "the refused requests were logged");
    assert.deepEqual(
      consoleLines.filter((line) => line.includes("tok-")),
      [],
    );
    for (const page of [first, second, third, fourth]) assert.doesNotMatch(page.url(), /tok-/);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 120_000 },
);
