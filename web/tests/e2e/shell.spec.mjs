// The built page in Chromium: which root view an address gets, the session
// gate, and screenshots of the booted shell (written to test-output/visual/).
import { mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { assert, test } from "./harness.mjs";
import { CONTROLS, expectControlsDrawn } from "./support/pictures.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const shots = path.join(repoRoot, "test-output/visual");

// A web server answers every app address with the page; the test server only
// knows files, so the page is handed out for the addresses under test.
async function servePageEverywhere(page) {
  const html = await readFile(path.join(repoRoot, "build/web/index.html"), "utf8");
  await page.route(
    (url) => url.pathname.startsWith("/s/") || url.pathname.startsWith("/w/"),
    (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html }),
  );
  // A server that knows no such room.
  await page.route(
    (url) => url.pathname.startsWith("/api/share/"),
    (route) => route.fulfill({ status: 404, json: { detail: "Share not found" } }),
  );
}

test("the main shell boots with the page's title and icons and no page errors", async ({
  newPage,
  appUrl,
  pageErrors,
}) => {
  const page = await newPage();
  await page.goto(appUrl("/"));
  await page.locator("[data-velto-ready]").waitFor();
  assert.equal(await page.title(), "Velto — Stylus PDF & Infinite Canvas Studio");
  assert.equal(
    await page.locator('meta[name="description"]').getAttribute("content"),
    "Open-source stylus PDF annotation and infinite canvas note-taking studio.",
  );
  assert.equal(
    await page.locator('link[rel="apple-touch-icon"]').getAttribute("href"),
    "/icons/velto-192.png",
  );
  const icon = await page.request.get(appUrl("/icons/velto-192.png"));
  assert.equal(icon.headers()["content-type"], "image/png");
  // The fonts ship with the build; nothing is fetched from a font service.
  assert.equal(await page.locator('link[href*="fonts.googleapis"]').count(), 0);
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  assert.equal(await page.locator("#lg-svg-defs").count(), 1);
  assert.deepEqual(pageErrors, []);
});

test("a page without #root renders nothing and raises no error", async ({
  newPage,
  appUrl,
  pageErrors,
}) => {
  const page = await newPage();
  const html = await readFile(path.join(repoRoot, "build/web/index.html"), "utf8");
  const bare = html.replace('<div id="root"></div>', "");
  assert.notEqual(bare, html);
  await page.route(
    (url) => url.pathname === "/bare",
    (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: bare }),
  );
  await page.goto(appUrl("/bare"));
  await page.waitForFunction(() =>
    [...document.scripts].some((s) => s.type === "module" && s.src.includes("/assets/")),
  );
  await page.waitForLoadState("load");
  assert.equal(await page.evaluate(() => document.body.children.length), 0);
  assert.equal(await page.locator("#lg-svg-defs").count(), 0);
  assert.deepEqual(pageErrors, []);
});

// A pop-out address names a window of its own: for a workspace this device
// does not hold, that window says so instead of showing the library. A share
// address shows the guest's landing, here for a room the server does not know.
for (const [address, role, name] of [
  ["/s/room%201", "heading", "分享链接已失效"],
  ["/s/room%201?popout=1&workspaceId=w&tabId=t&winId=x", "heading", "分享链接已失效"],
  [
    "/?popout=1&workspaceId=w&tabId=t&winId=x&workspaceTitle=%E8%AF%BE%E5%A0%82",
    "alert",
    "找不到此标签或工作区",
  ],
  ["/?popout=1&workspaceId=w&tabId=t", "heading", "全部文档"],
  ["/w/ws-1", "heading", "全部文档"],
]) {
  test(`${address} shows "${name}"`, async ({ newPage, appUrl, pageErrors }) => {
    const page = await newPage();
    await servePageEverywhere(page);
    await page.goto(appUrl(address));
    if (role === "alert") {
      await page.getByRole("alert").filter({ hasText: name }).waitFor();
      assert.equal(await page.getByRole("heading", { name: "全部文档" }).count(), 0);
    } else await page.getByRole(role, { name }).waitFor();
    assert.deepEqual(pageErrors, []);
  });
}

test("a revoked session shows the sign-in notice, and its action opens the sign-in dialog", async ({
  newPage,
  appUrl,
  pageErrors,
}) => {
  const page = await newPage();
  await page.addInitScript(() => localStorage.setItem("velto:session-guard:revoked", "1"));
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "登录已失效" }).waitFor();
  assert.equal(await page.getByRole("heading", { name: "全部文档", level: 1 }).count(), 0);
  await page.getByRole("button", { name: "重新登录" }).click();
  await page.getByRole("dialog", { name: "登录 Tarvik ID" }).waitFor();
  await page.getByRole("button", { name: "关闭" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.deepEqual(pageErrors, []);
});

test("a session ended in another tab locks this one", async ({ context, appUrl, pageErrors }) => {
  const first = await context.newPage();
  const second = await context.newPage();
  await first.goto(appUrl("/"));
  await second.goto(appUrl("/"));
  await first.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await second.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  // What the guard records when a session ends, as a sign-out in the second tab would.
  await second.evaluate(() => {
    const event = { id: crypto.randomUUID(), accountId: null, disposition: "wipe", revoked: true };
    localStorage.setItem("velto:session-guard:event", JSON.stringify(event));
    new BroadcastChannel("velto-session-guard").postMessage({ type: "session-ended", event });
  });
  await first.getByRole("heading", { name: "登录已失效" }).waitFor();
  assert.deepEqual(pageErrors, []);
});

test("screenshots of the booted shell at 479, 859 and 1499 px, light and dark, show its controls", async ({
  newPage,
  appUrl,
}) => {
  mkdirSync(shots, { recursive: true });
  const page = await newPage();
  for (const width of [479, 859, 1499]) {
    for (const theme of ["light", "dark"]) {
      await page.setViewportSize({ width, height: 760 });
      // A window this narrow shows the mobile reader unless the desktop is asked for.
      await page.goto(appUrl(width <= 640 ? "/?mobile=0" : "/"));
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
      await page.evaluate((dark) => {
        document.documentElement.classList.toggle("dark", dark);
        return document.fonts.ready;
      }, theme === "dark");
      await expectControlsDrawn(page, {
        file: path.join(shots, `shell-chromium-${width}-${theme}.png`),
        controls: CONTROLS.shell,
      });
    }
  }
});
