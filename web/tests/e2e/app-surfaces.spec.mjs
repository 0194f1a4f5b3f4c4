// Every menu, popover, panel and dialog of the app's main screen, opened as a
// user opens it, in Chromium's tier and in WebKitGTK's "specular" one: each
// is the element at its own centre (above the panes, not cut by its card),
// lies inside the window and stands its items one per row; and its items
// work.
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { assertMenu, assertOnTop } from "./support/surfaces.mjs";

async function openApp({ newPage, appUrl }, size = { width: 1200, height: 760 }) {
  const page = await newPage();
  // A step that cannot happen fails with its own message, well before the case's deadline.
  await page.setViewportSize(size);
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return page;
}

/** A new workspace from the library's top bar, opened. */
async function newWorkspace(page) {
  await page.locator(".lib-primary-actions").getByRole("button", { name: "新建工作区" }).click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
}

test(
  "the library's card menu, its right-click menu, the folder menu and their dialogs",
  async (ctx) => {
    const page = await openApp(ctx);
    // A folder typed at once keeps its first letters: the field has the focus as the dialog opens.
    await page.getByRole("button", { name: "新建文件夹" }).click();
    const folderDialog = page.getByRole("dialog", { name: "新建文件夹" });
    await assertOnTop(folderDialog, "新建文件夹");
    await assertOnTop(folderDialog.getByRole("textbox", { name: "名称" }), "its name field");
    await page.keyboard.type("讲义");
    await page.keyboard.press("Enter");
    await folderDialog.waitFor({ state: "detached" });
    const folderRow = page.locator("[data-folder-context-trigger]", { hasText: "讲义" });
    await folderRow.click({ button: "right" });
    await assertMenu(page.getByRole("menu", { name: "讲义 文件夹操作" }), "the folder menu");
    await page.keyboard.press("Escape");

    await newWorkspace(page);
    await page.getByRole("button", { name: "返回书架" }).click();
    const title = "未命名工作区";
    const card = page.locator(".lib-card", { hasText: title });
    await card.getByRole("button", { name: `文档操作 ${title}` }).click();
    const menu = page.getByRole("menu", { name: `文档操作 ${title}` });
    await assertMenu(menu, "the card's … menu");
    await menu.getByRole("menuitem", { name: "重命名" }).click();
    const rename = page.getByRole("dialog", { name: "重命名文档" });
    await assertOnTop(rename, "重命名文档");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("线代讲义");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "打开 线代讲义" }).waitFor();

    // Pressed near the window's corner, the menu stays inside the window (a
    // small window, just wider than the phone-width reader's).
    await page.setViewportSize({ width: 660, height: 420 });
    const cover = page.getByRole("button", { name: "打开 线代讲义" });
    const at = await cover.boundingBox();
    await page.mouse.click(at.x + at.width - 4, at.y + at.height - 4, { button: "right" });
    await assertMenu(
      page.getByRole("menu", { name: "文档操作 线代讲义" }),
      "the card's right-click menu",
    );
    await page.getByRole("menuitem", { name: "移动到文件夹" }).click();
    await assertOnTop(page.getByRole("dialog", { name: "移动到文件夹" }), "移动到文件夹");
    await page.keyboard.press("Escape");
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the top bar's popovers and the explorer's menus open above the panes and their items work",
  async (ctx) => {
    const page = await openApp(ctx);
    await newWorkspace(page);
    const bar = page.getByRole("banner", { name: "工作区工具栏" });

    await bar.getByRole("button", { name: "更多操作" }).click();
    await assertMenu(page.getByRole("group", { name: "更多操作" }), "更多");
    await page.keyboard.press("Escape");

    await bar.getByRole("button", { name: "图层" }).click();
    await assertOnTop(page.getByRole("group", { name: "图层" }), "图层");
    await page.keyboard.press("Escape");

    await bar.getByRole("button", { name: "引用清单" }).click();
    await assertOnTop(page.getByRole("dialog", { name: "引用清单" }), "引用清单");
    await bar.getByRole("button", { name: "引用清单" }).click();

    await bar.getByRole("button", { name: "布局" }).click();
    const layout = page.getByRole("group", { name: "布局" });
    await assertMenu(layout, "布局");
    await layout.getByRole("button", { name: "双格" }).click();
    await page.locator("[data-dock-group-id]").nth(1).waitFor();

    const group = page.locator("[data-dock-group-id]").first();
    await group.getByRole("button", { name: "打开标签" }).click();
    await assertMenu(page.getByRole("menu", { name: "打开标签" }), "打开标签");
    await page.keyboard.press("Escape");

    const explorer = page.getByRole("complementary", { name: "工作区资料" });
    await explorer.getByRole("button", { name: "更多资料操作" }).click();
    await assertMenu(page.getByRole("group", { name: "更多资料操作" }), "the explorer's … menu");
    await page.keyboard.press("Escape");
    await explorer.getByRole("button", { name: "全局画布 的操作" }).click();
    const row = page.getByRole("group", { name: "全局画布 的操作" });
    await assertMenu(row, "the explorer row's menu");
    await row.getByRole("button", { name: "重命名" }).click();
    await explorer.getByRole("textbox").waitFor();
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the pen box's panels: the wheel's menu, the capsule's detail popover, its tool sets and the palette",
  async (ctx) => {
    const page = await openApp(ctx);
    await newWorkspace(page);
    await page.getByRole("button", { name: "更多工具与笔盒设置" }).click();
    const utility = page.locator('[data-vel-pen-ui="utility-menu"]');
    await assertOnTop(utility, "the wheel's menu");
    await utility.getByRole("button", { name: "切换胶囊笔条" }).click();

    const capsule = page.locator('[data-vel-pen-ui="capsule"]');
    await capsule.getByRole("button", { name: /^(画笔设置|笔轮槽位 \d+ 设置)$/ }).click();
    const detail = page.locator('[data-vel-pen-ui="capsule-popover"]');
    await assertOnTop(detail, "the capsule's detail popover");
    await detail.getByRole("button", { name: "打开调色板" }).click();
    await assertOnTop(page.getByRole("dialog", { name: "调色板" }), "the palette");
    await page.keyboard.press("Escape");

    await capsule.getByRole("button", { name: "笔袋预设" }).click();
    await assertOnTop(page.locator('[data-vel-pen-ui="capsule-tool-sets"]'), "the tool sets");
    // Docked at the right edge, its panels open to its left, inside the window.
    await page.keyboard.press("Escape");
    const grip = capsule.locator(".vel-capsule-grip");
    await grip.focus();
    await page.keyboard.press("ArrowRight");
    await capsule.getByRole("button", { name: "笔袋预设" }).click();
    await assertOnTop(
      page.locator('[data-vel-pen-ui="capsule-tool-sets"]'),
      "the tool sets, docked right",
    );
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);
