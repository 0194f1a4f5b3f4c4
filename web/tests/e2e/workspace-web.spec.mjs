// A web page added to a workspace from the app's main screen in Chromium:
// there is no native pane in a browser, so a video address shows its player
// and any other address a card with a link; the address bar refuses private
// hosts and stores what it goes to.
import { assert, test } from "./harness.mjs";

async function openWorkspace({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(testPageUrl("app-main.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const ws = await api("emptyWorkspace", "网页资料");
  await page.getByRole("button", { name: "返回书架" }).click();
  await page.getByRole("button", { name: "打开 网页资料" }).click();
  await page.locator(".study-workspace").waitFor();
  const explorer = page.locator("#workspace-explorer");
  if (!(await explorer.isVisible()))
    await page.getByRole("button", { name: "展开/收起工作区资料栏 (Ctrl+\\)" }).click();
  await explorer.waitFor();
  return { page, api, ws, explorer };
}

async function addWebPage(page, explorer, address) {
  await explorer.getByRole("button", { name: "更多资料操作" }).click();
  // The explorer's menu opens past the window's left edge: reached by the keyboard.
  const item = page.getByRole("button", { name: "浏览器", exact: true });
  await item.focus();
  await item.press("Enter");
  const field = explorer.getByRole("textbox", { name: "网页地址" });
  await field.fill(address);
  await field.press("Enter");
}

test(
  "a web page from the explorer shows its player or its link, and its bar keeps to public addresses",
  async (ctx) => {
    const { page, api, ws, explorer } = await openWorkspace(ctx);
    await addWebPage(page, explorer, "www.bilibili.com/video/BV1xx411c7mD?p=2&t=1m5s");
    const pane = page.getByRole("region", { name: "学习网页" });
    const player = pane.locator("iframe.web-pane-player");
    await player.waitFor();
    const src = new URL(await player.getAttribute("src"));
    assert.equal(src.origin + src.pathname, "https://player.bilibili.com/player.html");
    assert.deepEqual(Object.fromEntries(src.searchParams), {
      bvid: "BV1xx411c7mD",
      page: "2",
      t: "65",
      autoplay: "0",
    });
    assert.deepEqual(
      await player.evaluate((f) => [f.title, f.referrerPolicy, f.getAttribute("sandbox")]),
      [
        "www.bilibili.com",
        "strict-origin-when-cross-origin",
        "allow-scripts allow-same-origin allow-presentation",
      ],
    );
    // A browser has no native pane: no history or capture buttons.
    assert.equal(await pane.getByRole("button", { name: "后退" }).count(), 0);
    assert.equal(await pane.getByRole("button", { name: "截取区域到画布" }).count(), 0);

    // A private host or credentials are refused and change nothing.
    const bar = pane.getByRole("textbox", { name: "网页地址" });
    for (const bad of ["http://192.168.1.5/", "https://user:pw@example.com/"]) {
      await bar.fill(bad);
      await bar.press("Enter");
      await pane
        .getByRole("alert")
        .filter({ hasText: "请输入有效的公开 HTTP 或 HTTPS 网址。" })
        .waitFor();
    }
    const web = () => api("layout", ws).then((l) => l.resources.filter((r) => r.kind === "web"));
    assert.equal((await web()).length, 1);

    // A public address replaces the stored one and shows a card with its link.
    await bar.fill("example.com/notes?x=1");
    await bar.press("Enter");
    const link = pane.getByRole("link", { name: "在新标签页中打开" });
    await link.waitFor();
    assert.deepEqual(await link.evaluate((a) => [a.href, a.target, a.rel]), [
      "https://example.com/notes?x=1",
      "_blank",
      "noopener noreferrer",
    ]);
    assert.equal(await pane.locator(".web-pane-host").innerText(), "example.com");
    await pane.getByText("使用 Velto 桌面版浏览任意学习网站、同步视频时间并截取区域。").waitFor();
    await page.waitForFunction(
      (w) =>
        window.__testApi
          .layout(w)
          .resources.some((r) => r.kind === "web" && r.url === "https://example.com/notes?x=1"),
      ws,
    );
  },
  { timeoutMs: 90_000 },
);
