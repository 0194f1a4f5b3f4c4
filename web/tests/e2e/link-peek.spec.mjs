// The hover card of a link's other end in Chromium over the real store: shown
// after resting on a badge or a references row, with the picture captured from
// the linked region, hidden on leaving or Escape, and jumping from its button.
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { readPng } from "./support/pil.mjs";

const PEEK = ".spatial-link-hover-peek";

const box = (minX, minY, maxX, maxY) => ({ minX, minY, maxX, maxY });

const anchor = (target, bbox) => ({
  kind: "canvas-selection",
  targetId: target,
  docId: target.split(":")[1],
  bbox,
});

/** A red stroke across the box, thick enough to fill a good share of its picture. */
const redStroke = (target, b) => ({
  id: "red",
  targetId: target,
  layerId: "tool:gel",
  points: [
    { x: b.minX + 10, y: b.minY + 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: b.maxX - 10, y: b.maxY - 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
  ],
  brush: {
    id: "gel",
    name: "gel",
    kind: "gel",
    color: "#ff0000",
    size: 12,
    opacity: 1,
    smoothing: 0.5,
  },
  bbox: b,
  cluster_id: null,
  dirty: false,
  createdAt: 1,
  updatedAt: 1,
});

/** Two boards; "定义" links a box of the first to a red stroke on the second, "空白" to nothing. */
async function linked({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.goto(testPageUrl("workspace-view.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const ws = await api("createWorkspace", "关联");
  const other = await api("addCanvas", ws, "另一块");
  const dock = await api("dock", ws);
  const a = dock.resources.find((r) => r.kind === "canvas" && r.id !== other);
  const b = dock.resources.find((r) => r.id === other);
  const red = box(3000, 2000, 3100, 2050);
  await api("addStroke", redStroke(b.target, red));
  const link = (id, label, from, to) => ({
    id,
    workspaceId: ws,
    kind: "link",
    from: anchor(a.target, from),
    to: anchor(b.target, to),
    label,
    createdAt: id === "full" ? 2 : 1,
    updatedAt: 1,
  });
  assert.equal(await api("addLink", link("full", "定义", box(100, 100, 200, 150), red)), true);
  assert.equal(
    await api(
      "addLink",
      link("blank", "空白", box(100, 300, 200, 350), box(6000, 6000, 6100, 6050)),
    ),
    true,
  );
  const badge = (id) =>
    page.locator(`[data-spatial-link-badge="${id}"][data-spatial-link-side="from"]`);
  await badge("full").waitFor();
  await badge("blank").waitFor();
  return { page, api, ws, a, b, badge };
}

const shownTab = (page, ws, id) =>
  page.waitForFunction(
    ([w, r]) => window.__testApi.dock(w).groups.some((g) => g.tabs.some((t) => t.resourceId === r)),
    [ws, id],
  );

/** The card's picture read back by Pillow: its size and its pixels near red. */
async function redPixels(page) {
  const picture = page.locator(`${PEEK} img.spatial-peek-preview`);
  const src = await picture.getAttribute("src");
  const { height } = await picture.boundingBox();
  const all = [0, 0, 10000, 10000];
  const read = readPng(src.slice(src.indexOf(",") + 1), {
    box: all,
    colour: [255, 0, 0],
    tolerance: 60,
  });
  return { red: read.near, size: read.size, height };
}

async function rest(page, locator) {
  const at = await locator.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  return at;
}

test("resting on a badge shows the other end's picture; leaving or Escape hides it; its button jumps", async (ctx) => {
  const { page, ws, b, badge } = await linked(ctx);
  const peek = page.locator(PEEK);
  const at = await rest(page, badge("full"));
  await page.waitForTimeout(120);
  assert.equal(await peek.count(), 0, "not before 220 ms");
  await peek.waitFor();
  const card = page.getByRole("dialog", { name: "关联预览 定义" });
  assert.equal(await card.getAttribute("data-spatial-link-peek"), b.target);
  await card.locator("img.spatial-peek-preview").waitFor();
  const pixels = await redPixels(page);
  // The stroke crosses a 124 × 74 padded box: a few hundred of its 248 × 148 pixels are red.
  assert.deepEqual(pixels.size, [248, 148]);
  assert.ok(pixels.red > 500, JSON.stringify(pixels));
  assert.ok(pixels.height <= 220, JSON.stringify(pixels));
  const placed = await card.boundingBox();
  assert.equal(Math.round(placed.width), 300);
  assert.ok(Math.abs(placed.x - at.x) < 1, `${placed.x} vs ${at.x}`);
  assert.ok(Math.abs(placed.y - (at.y + at.height + 6)) < 1, `${placed.y} vs ${at.y}`);
  assert.deepEqual(await axeViolations(page, undefined, PEEK), []);

  // Across the gap into the card, it stays; out of both, it goes after 160 ms.
  await page.mouse.move(placed.x + 150, placed.y + 40, { steps: 2 });
  await page.waitForTimeout(300);
  assert.equal(await peek.count(), 1, "the card holds while the pointer is on it");
  await page.mouse.move(900, 550);
  assert.equal(await peek.count(), 1, "not gone at once");
  await peek.waitFor({ state: "detached", timeout: 1000 });

  await rest(page, badge("full"));
  await peek.waitFor();
  await page.keyboard.press("Escape");
  await peek.waitFor({ state: "detached", timeout: 1000 });

  // An empty region says so; no card while the badge's menu is open.
  await page.mouse.move(900, 550);
  await rest(page, badge("blank"));
  await page.getByRole("dialog", { name: "关联预览 空白" }).waitFor();
  assert.equal(
    await page.locator(`${PEEK} .spatial-peek-empty`).innerText(),
    "此区域暂无内容 · 空白",
  );
  assert.equal(await page.locator(`${PEEK} img`).count(), 0);
  await badge("blank").click({ button: "right" });
  await page.getByRole("menu", { name: "关联选项" }).waitFor();
  assert.equal(await peek.count(), 0, "the menu closes the card");
  await page.mouse.move(900, 550);
  await rest(page, badge("blank"));
  await page.waitForTimeout(400);
  assert.equal(await peek.count(), 0, "no card while the menu is open");
  await page.keyboard.press("Escape");

  await page.mouse.move(900, 550);
  await rest(page, badge("full"));
  await page.getByRole("button", { name: "点击跳转" }).click();
  await shownTab(page, ws, b.id);
  assert.equal(await peek.count(), 0);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("resting on a references row shows its target's card beside it; a press in the card keeps the list", async (ctx) => {
  const { page, ws, b } = await linked(ctx);
  await page.getByRole("button", { name: /引用清单/ }).click();
  const panel = page.getByRole("dialog", { name: "引用清单" });
  await panel.waitFor();
  const row = panel.locator('[data-reference-id="full"]');
  const at = await rest(page, row);
  const card = page.getByRole("dialog", { name: "关联预览 定义" });
  await card.waitFor();
  assert.equal(await card.getAttribute("data-spatial-link-peek"), b.target);
  await card.locator("img.spatial-peek-preview").waitFor();
  assert.ok((await redPixels(page)).red > 500);
  const placed = await card.boundingBox();
  assert.ok(
    placed.x + placed.width <= at.x,
    `${JSON.stringify(placed)} beside ${JSON.stringify(at)}`,
  );

  // Into the card and a press on its label: the list stays open.
  const label = card.locator(".spatial-peek-label");
  const spot = await label.boundingBox();
  await page.mouse.move(spot.x + 5, spot.y + 5, { steps: 3 });
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForTimeout(300);
  assert.equal(await panel.count(), 1, "the references list is still open");
  assert.equal(await card.count(), 1, "and so is the card");
  await card.getByRole("button", { name: "点击跳转" }).click();
  await shownTab(page, ws, b.id);
  await panel.waitFor({ state: "detached" });
  assert.equal(await card.count(), 0);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});
