// Spatial links in the workspace view in Chromium: badges that jump between
// boards and back, the references list, the pick overlay, the link toast and
// re-boxing an end.
import { assert, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { open } from "./support/workspaceView.mjs";

async function linkedBoards(ctx, options) {
  const { page, api } = await open(ctx, options);
  const ws = await api("createWorkspace", "关联");
  const other = await api("addCanvas", ws, "另一块");
  const dock = await api("dock", ws);
  const a = dock.resources.find((r) => r.kind === "canvas" && r.id !== other);
  const b = dock.resources.find((r) => r.id === other);
  const link = {
    id: "link-1",
    workspaceId: ws,
    kind: "link",
    from: {
      kind: "canvas-selection",
      targetId: a.target,
      docId: a.target.split(":")[1],
      bbox: { minX: 100, minY: 100, maxX: 200, maxY: 150 },
    },
    to: {
      kind: "canvas-selection",
      targetId: b.target,
      docId: b.target.split(":")[1],
      bbox: { minX: 3000, minY: 2000, maxX: 3100, maxY: 2050 },
    },
    label: "定义",
    createdAt: 1,
    updatedAt: 1,
  };
  assert.equal(await api("addLink", link), true);
  const badge = page.locator('[data-spatial-link-badge="link-1"][data-spatial-link-side="from"]');
  await badge.waitFor();
  return { page, api, ws, a, b, link, badge, group: dock.groups[0].id };
}

/** The world point at the middle of a pane's canvas. */
async function viewCentre(page, api, target, paneId) {
  const camera = await api("camera", target, paneId);
  const box = await page
    .locator(`[data-pane-id="${paneId}"] .vel-canvas[data-target-id="${target}"]`)
    .boundingBox();
  return {
    x: (box.width / 2 - camera.x) / camera.zoom,
    y: (box.height / 2 - camera.y) / camera.zoom,
  };
}

test("a badge click jumps after 320 ms to the other board, and Alt+← returns to the camera", async (ctx) => {
  const { page, api, ws, a, b, badge, group } = await linkedBoards(ctx);
  assert.equal(await badge.getAttribute("aria-label"), "跳转到关联 定义");
  const before = await api("camera", a.target, group);
  await badge.click();
  await page.waitForTimeout(150);
  assert.equal((await api("dock", ws)).groups.length, 1, "nothing happens before 320 ms");
  await page.waitForFunction(
    ([w, id]) =>
      window.__testApi.dock(w).groups.some((g) => g.tabs.some((t) => t.resourceId === id)),
    [ws, b.id],
  );
  const dock = await api("dock", ws);
  assert.equal(dock.groups.length, 2, "the single pane split in two");
  const pane = dock.groups.find((g) => g.tabs.some((t) => t.resourceId === b.id));
  assert.ok(pane, JSON.stringify(dock.groups));
  await page.waitForFunction(
    ([t, p]) => {
      const c = window.__testApi.camera(t, p);
      return c && (c.x !== 0 || c.y !== 0);
    },
    [b.target, pane.id],
  );
  const shown = await viewCentre(page, api, b.target, pane.id);
  assert.ok(Math.abs(shown.x - 3050) < 1 && Math.abs(shown.y - 2025) < 1, JSON.stringify(shown));
  assert.equal((await api("navHistory")).length, 1);
  await page.getByRole("button", { name: /返回 · / }).waitFor();

  // The left pane wanders off; Alt+← brings its view back.
  await api("reveal", a.target, { minX: 5000, minY: 5000, maxX: 5050, maxY: 5050 }, group);
  await page.waitForTimeout(100);
  await page.locator("body").click({ position: { x: 995, y: 595 } });
  await page.keyboard.press("Alt+ArrowLeft");
  await page.waitForFunction(() => window.__testApi.navHistory().length === 0);
  await page.waitForTimeout(150);
  const back = await api("camera", a.target, group);
  assert.ok(
    Math.abs(back.x - before.x) < 1 &&
      Math.abs(back.y - before.y) < 1 &&
      Math.abs(back.zoom - before.zoom) < 0.01,
    JSON.stringify({ back, before }),
  );
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a 3 px drag of a badge jumps; a 10 px drag stores its offset in world units", async (ctx) => {
  const { page, api, ws, badge, link } = await linkedBoards(ctx);
  const box = await badge.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 10, y, { steps: 3 });
  await page.mouse.up();
  await page.waitForTimeout(450);
  assert.deepEqual((await api("link", link.id)).from.badgeOffset, { dx: 10, dy: 0 });
  assert.equal((await api("dock", ws)).groups.length, 1, "a real drag does not jump");

  const moved = await badge.boundingBox();
  assert.ok(Math.abs(moved.x - box.x - 10) < 0.5, `${moved.x} vs ${box.x}`);
  await page.mouse.move(moved.x + 5, moved.y + 5);
  await page.mouse.down();
  await page.mouse.move(moved.x + 8, moved.y + 5);
  await page.mouse.up();
  await page.waitForFunction((w) => window.__testApi.dock(w).groups.length === 2, ws);
  assert.deepEqual((await api("link", link.id)).from.badgeOffset, { dx: 10, dy: 0 });

  // A double click renames and does not jump; the menu resets the offset and deletes.
  const groupsNow = (await api("dock", ws)).groups.length;
  await badge.dblclick();
  const field = page.getByRole("textbox", { name: "重命名关联" });
  await field.fill("新名字");
  await page.keyboard.press("Enter");
  await page.waitForFunction((id) => window.__testApi.link(id)?.label === "新名字", link.id);
  await page.waitForTimeout(400);
  assert.equal((await api("dock", ws)).groups.length, groupsNow);
  assert.equal((await api("navHistory")).length, 1, "only the first jump left a history entry");
  await badge.focus();
  await page.keyboard.press("Shift+F10");
  await page.getByRole("menuitem", { name: "重置徽章位置" }).click();
  await page.waitForFunction((id) => !window.__testApi.link(id)?.from.badgeOffset, link.id);
  await badge.click({ button: "right" });
  await page.getByRole("menuitem", { name: "删除关联" }).click();
  await page.waitForFunction((id) => window.__testApi.link(id) === null, link.id);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("the references list shows the workspace's links, jumps to their ends and deletes a drawn one", async (ctx) => {
  const { page, ws, b, link } = await linkedBoards(ctx);
  await page.getByRole("button", { name: /引用清单/ }).click();
  const panel = page.getByRole("dialog", { name: "引用清单" });
  await panel.waitFor();
  assert.match(await panel.innerText(), /1 条引用/);
  assert.match(await panel.innerText(), /空间双向链接/);
  assert.deepEqual(await axeViolations(page), []);
  await panel.getByRole("button", { name: "跳至终点 · 另一块" }).click();
  await page.waitForFunction(
    ([w, id]) =>
      window.__testApi.dock(w).groups.some((g) => g.tabs.some((t) => t.resourceId === id)),
    [ws, b.id],
  );
  await page.getByRole("button", { name: /引用清单/ }).click();
  await page.getByRole("button", { name: "删除关联 · 定义" }).click();
  await page.waitForFunction((id) => window.__testApi.link(id) === null, link.id);
  assert.match(
    await page.getByRole("dialog", { name: "引用清单" }).innerText(),
    /当前工作区暂无引用/,
  );
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a click in the pick overlay links a 160 × 80 box; a malformed spatial-link-navigate is dropped", async (ctx) => {
  const { page, api, ws, a, b, group } = await linkedBoards(ctx);
  await api("startDraft", ws, { ...(await api("link", "link-1")).to }, "起点框");
  const overlay = page.locator(`.vel-link-pick-overlay[data-link-pick-target="${a.target}"]`);
  await overlay.waitFor();
  assert.equal(await overlay.getAttribute("aria-label"), "选择关联目标区域");
  await page.getByText("起点 · 起点框").waitFor();
  const box = await overlay.boundingBox();
  const camera = await api("camera", a.target, group);
  await page.mouse.click(box.x + 300, box.y + 200);
  const toast = page.locator(".study-link-toast");
  await toast.waitFor();
  assert.match(await toast.innerText(), /已建立关联/);
  const made = (await api("links")).find((l) => l.id !== "link-1");
  const cx = (300 - camera.x) / camera.zoom;
  const cy = (200 - camera.y) / camera.zoom;
  assert.deepEqual(made.to.bbox, { minX: cx - 80, minY: cy - 40, maxX: cx + 80, maxY: cy + 40 });
  assert.equal(made.to.kind, "canvas-selection");
  await page.getByPlaceholder("命名（可选）").fill("  例题 ");
  await page.keyboard.press("Enter");
  await page.waitForFunction((id) => window.__testApi.link(id)?.label === "例题", made.id);

  // From another window: a malformed anchor is dropped, a sound one shows the box.
  const bad = [
    {
      kind: "teleport",
      targetId: b.target,
      docId: "d",
      bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
    },
    {
      kind: "canvas-selection",
      targetId: "nowhere",
      docId: "d",
      bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
    },
    {
      kind: "canvas-selection",
      targetId: b.target,
      docId: "d",
      bbox: { minX: 0, minY: null, maxX: 1, maxY: 1 },
    },
    {
      kind: "canvas-selection",
      targetId: b.target,
      docId: "d",
      bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
      elementIds: [7],
    },
  ];
  for (const target of bad) {
    await api("publishFromOtherWindow", {
      type: "spatial-link-navigate",
      workspaceId: ws,
      target,
      targetWinId: "main",
    });
  }
  await api("publishFromOtherWindow", {
    type: "spatial-link-navigate",
    workspaceId: "another-workspace",
    target: { ...bad[0], kind: "canvas-selection" },
    targetWinId: "main",
  });
  await page.waitForTimeout(400);
  assert.equal((await api("dock", ws)).groups.length, 1, "nothing was opened");
  await api("publishFromOtherWindow", {
    type: "spatial-link-navigate",
    workspaceId: ws,
    target: { ...bad[0], kind: "canvas-selection", docId: b.target.split(":")[1] },
    targetWinId: "main",
  });
  await page.waitForFunction((w) => window.__testApi.dock(w).groups.length === 2, ws);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("the link toast closes 7 s after it was last used, and a click into its name field counts as use", async (ctx) => {
  const { page, api, ws, a } = await linkedBoards(ctx, { clock: true });
  const overlay = page.locator(`.vel-link-pick-overlay[data-link-pick-target="${a.target}"]`);
  const toast = page.locator(".study-link-toast");
  const link = async () => {
    await api("startDraft", ws, { ...(await api("link", "link-1")).to }, "起点框");
    await overlay.waitFor();
    const box = await overlay.boundingBox();
    await page.mouse.click(box.x + 300, box.y + 200);
    await toast.waitFor();
  };
  await link();
  await page.clock.fastForward(6_900);
  assert.equal(await toast.count(), 1, "still open before 7 s");
  await page.clock.fastForward(200);
  await toast.waitFor({ state: "detached" });

  await link();
  await page.clock.fastForward(6_000);
  await page.getByPlaceholder("命名（可选）").click();
  await page.clock.fastForward(6_000);
  assert.equal(await toast.count(), 1, "the click restarted the timer");
  await page.clock.fastForward(1_100);
  await toast.waitFor({ state: "detached" });
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("the badge menu re-boxes its end through the pick overlay; Escape leaves the old box", async (ctx) => {
  const { page, api, a, badge, link, group } = await linkedBoards(ctx);
  const startRebox = async () => {
    await badge.click({ button: "right" });
    await page.getByRole("menuitem", { name: "重框选关联范围" }).click();
  };
  await startRebox();
  const overlay = page.locator(`.vel-link-pick-overlay[data-link-pick-target="${a.target}"]`);
  await overlay.waitFor();
  assert.equal(await overlay.getAttribute("aria-label"), "重框选关联范围");
  await page.getByText("拖动框选新的关联范围（按 Esc 取消）").waitFor();
  const box = await overlay.boundingBox();
  const camera = await api("camera", a.target, group);
  await page.mouse.move(box.x + 300, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 360, box.y + 230, { steps: 3 });
  await page.mouse.move(box.x + 420, box.y + 260, { steps: 3 });
  await page.mouse.up();
  await page.getByText("已更新关联范围").waitFor();
  const world = (x, y) => ({ x: (x - camera.x) / camera.zoom, y: (y - camera.y) / camera.zoom });
  const [p, q] = [world(300, 200), world(420, 260)];
  const stored = (await api("link", link.id)).from.bbox;
  for (const [key, value] of Object.entries({ minX: p.x, minY: p.y, maxX: q.x, maxY: q.y }))
    assert.ok(Math.abs(stored[key] - value) < 0.01, `${key}: ${JSON.stringify(stored)}`);
  assert.deepEqual((await api("link", link.id)).to, link.to, "the other end keeps its box");
  await overlay.waitFor({ state: "detached" });

  // A second re-box cancelled with Escape changes nothing and ends the pick mode.
  await startRebox();
  await overlay.waitFor();
  await page.keyboard.press("Escape");
  await overlay.waitFor({ state: "detached" });
  assert.equal(await api("reboxing"), null);
  assert.deepEqual((await api("link", link.id)).from.bbox, stored);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});
