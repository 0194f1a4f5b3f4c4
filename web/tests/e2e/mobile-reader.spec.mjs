// The phone-width reader in Chromium with touch: when it shows, a workspace
// made from its library, the notes of the workspace newest first, and photos
// added from the photo library.
import { assert, test } from "./harness.mjs";
import { storeChunk, TINY_PNG as PNG } from "./support/appAssets.mjs";

async function phone({ browser, appUrl }, width, height, query = "") {
  const context = await browser.newContext({
    viewport: { width, height },
    hasTouch: true,
    isMobile: true,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(err));
  await page.goto(appUrl(`/${query}`));
  return { context, page, errors };
}

const reader = (page) => page.getByRole("main", { name: "移动阅读" });
const desktop = (page) => page.getByRole("heading", { name: "全部文档", level: 1 });

test("the reader shows by the mobile flag or a narrow window, and a resize switches", async (ctx) => {
  const cases = [
    [400, 844, "?mobile=0", false],
    [1280, 800, "?mobile=1", true],
    [390, 844, "", true],
    [1280, 800, "", false],
  ];
  for (const [width, height, query, mobile] of cases) {
    const { context, page, errors } = await phone(ctx, width, height, query);
    try {
      await (mobile ? reader(page) : desktop(page)).waitFor();
      assert.equal(await reader(page).count(), mobile ? 1 : 0, `${width} ${query}`);
      if (!query) {
        await page.setViewportSize(
          mobile ? { width: 1280, height: 800 } : { width: 390, height: 844 },
        );
        await (mobile ? desktop(page) : reader(page)).waitFor();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test("切换到桌面版 holds over resizes until the page is reloaded", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).waitFor();
    await page.getByRole("button", { name: "切换到桌面版" }).tap();
    await desktop(page).waitFor();
    await page.setViewportSize({ width: 380, height: 800 });
    await page.waitForFunction(() => window.innerWidth === 380);
    assert.equal(await reader(page).count(), 0);
    await page.reload();
    await reader(page).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("from the reader's library: a new workspace, its notes newest first, a photo added and a text file refused", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).getByRole("heading", { name: "书架" }).waitFor();
    await page.getByRole("button", { name: "新建工作区" }).tap();
    await page.getByText("暂无文字笔记").waitFor();

    await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const targetId = `board:${s.activeTabId}`;
      for (const [id, content, updatedAt] of [
        ["n-old", "旧的笔记", 1000],
        ["n-new", "**新的**笔记", 3000],
        ["n-mid", "中间的笔记", 2000],
      ]) {
        s.addNote({
          id,
          targetId,
          content,
          collapsed: false,
          x: 0,
          y: 0,
          width: 200,
          height: 60,
          createdAt: 1,
          updatedAt,
        });
      }
    }, storeChunk);
    const notes = page.locator(".mobile-reader-note .vel-markdown");
    await notes.nth(2).waitFor();
    assert.deepEqual(
      await notes.allInnerTexts(),
      ["新的笔记", "中间的笔记", "旧的笔记"].map((t) => t),
    );
    assert.equal(await page.locator(".mobile-reader-note strong").innerText(), "新的");

    const input = page.getByLabel("选择照片文件");
    await input.setInputFiles({
      name: "notes.txt",
      mimeType: "text/plain",
      buffer: Buffer.from("hi"),
    });
    assert.equal(await page.getByRole("alert").innerText(), "请选择有效的照片");

    await input.setInputFiles({ name: "board.png", mimeType: "image/png", buffer: PNG });
    const image = page.locator(".mobile-reader-image");
    await image.waitFor();
    await page.waitForFunction(
      (img) => img.complete && img.naturalWidth === 8,
      await image.elementHandle(),
    );
    assert.equal(await page.getByRole("alert").count(), 0);
    const kinds = await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const ws = s.documents.find((d) => d.id === s.activeTabId);
      return (ws.workspace?.resources ?? []).map((r) => `${r.kind}:${r.label}`);
    }, storeChunk);
    assert.ok(kinds.includes("image:board.png"), JSON.stringify(kinds));
    await page.getByRole("combobox", { name: "切换资料" }).tap();
    await page.getByRole("option", { name: "图片 · board.png" }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
