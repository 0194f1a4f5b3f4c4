// Links made on the pages of a PDF in a workspace, in Chromium over the real
// store and the real PDF engine: link mode's two picks make a link whose
// toast names it, and an end on a page takes a new box or keeps its own on
// Escape; the badge of a link's end on a page sits beside its region there,
// jumps, moves, and takes a new box from its menu.
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { readPng } from "./support/pil.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const pdfBytes = [...(await fixtures.numberedPdf(3))];

async function pdfInWorkspace({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(testPageUrl("workspace-view.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const ws = await api("createWorkspace", "讲义");
  await api("preset", ws, "split-2");
  const pdf = await api("addPdf", ws, "讲义.pdf", pdfBytes);
  const right = (await api("dock", ws)).groups[1];
  await api("openIn", ws, right.id, pdf.resourceId);
  const frame = page.locator(`.pdf-page-frame[data-pdf-page-id="1"][data-pdf-page-width]`);
  await frame.waitFor();
  return { page, api, ws, docId: pdf.docId, frame };
}

/** Drags across the page's overlay from one point to another, in pixels of the overlay. */
async function dragOnPage(page, [x0, y0], [x1, y1]) {
  const overlay = await page.locator(".pdf-clip-overlay.is-link").first().boundingBox();
  await page.mouse.move(overlay.x + x0, overlay.y + y0);
  await page.mouse.down();
  await page.mouse.move(overlay.x + x1, overlay.y + y1, { steps: 4 });
  await page.mouse.up();
}

/** Drags the current page's right margin handle by `px` pixels. */
async function widenMargin(page, px) {
  const handle = await page.locator(".pdf-margin-handle-right").first().boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + 20);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + px, handle.y + 20, { steps: 3 });
  await page.mouse.up();
  await page.waitForTimeout(300);
}

/** Pixels of the overlay per page unit. */
async function zoomOf(page, frame) {
  const width = Number(await frame.getAttribute("data-pdf-page-width"));
  return (await page.locator(".pdf-clip-overlay").first().boundingBox()).width / width;
}

const near = (box, expected, zoom) =>
  ["minX", "minY", "maxX", "maxY"].every((k) => Math.abs(box[k] - expected[k] / zoom) < 0.5);

test("two picks in link mode on PDF pages make a link; its toast stores the trimmed name, Escape closes it", async (ctx) => {
  const { page, api, ws, docId, frame } = await pdfInWorkspace(ctx);
  await api("pdfLinkMode", true);
  await page.locator(".pdf-clip-overlay.is-link").first().waitFor();
  const zoom = await zoomOf(page, frame);
  await dragOnPage(page, [20, 20], [120, 80]);
  await page.getByText("请选择关联目标（在任意 PDF 页或画布点击/框选，按 Esc 取消）").waitFor();
  assert.equal((await api("links")).length, 0, "the first pick only starts the link");
  await dragOnPage(page, [40, 200], [200, 260]);
  const toast = page.locator(".study-link-toast");
  await toast.waitFor();
  assert.match(await toast.innerText(), /讲义 · P\.1 ↔ 讲义 · P\.1/);
  const [made] = await api("links");
  assert.equal(made.workspaceId, ws);
  for (const [end, drawn] of [
    [made.from, { minX: 20, minY: 20, maxX: 120, maxY: 80 }],
    [made.to, { minX: 40, minY: 200, maxX: 200, maxY: 260 }],
  ]) {
    assert.equal(end.kind, "pdf-region");
    assert.equal(end.targetId, `pdf-page:${docId}:1`);
    assert.equal(end.pageNumber, 1);
    assert.ok(near(end.bbox, drawn, zoom), JSON.stringify({ end, zoom }));
  }
  assert.equal(await toast.getByRole("button").innerText(), "完成");
  await toast.getByRole("textbox", { name: "关联名称" }).fill("  定理一  ");
  assert.equal(await toast.getByRole("button").innerText(), "保存");
  await page.keyboard.press("Enter");
  await toast.waitFor({ state: "detached" });
  assert.equal((await api("link", made.id)).label, "定理一");

  // A wider margin is a change of reading state, not of the source: the reader keeps its pages.
  await frame.evaluate((element) => (element.dataset.seen = "yes"));
  await widenMargin(page, 60);
  assert.equal(await page.locator('.pdf-page-frame[data-seen="yes"]').count(), 1);

  // A second link: Escape in its name field closes the toast and names nothing.
  await dragOnPage(page, [150, 20], [220, 60]);
  await dragOnPage(page, [150, 300], [220, 340]);
  await toast.waitFor();
  await toast.getByRole("textbox", { name: "关联名称" }).fill("不要");
  await page.keyboard.press("Escape");
  await toast.waitFor({ state: "detached" });
  const second = (await api("links")).find((l) => l.id !== made.id);
  assert.equal(second.label, undefined);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("an end on a PDF page takes a new box out of link mode, ignores a thin one, and keeps its own on Escape", async (ctx) => {
  const { page, api, ws, docId, frame } = await pdfInWorkspace(ctx);
  const target = `pdf-page:${docId}:1`;
  const end = (bbox) => ({ kind: "pdf-region", targetId: target, docId, pageNumber: 1, bbox });
  const kept = { minX: 10, minY: 10, maxX: 50, maxY: 30 };
  const link = {
    id: "pdf-link",
    workspaceId: ws,
    kind: "link",
    from: end(kept),
    to: end({ minX: 100, minY: 100, maxX: 150, maxY: 130 }),
    label: "页内",
    createdAt: 1,
    updatedAt: 1,
  };
  assert.equal(await api("addLink", link), true);
  assert.equal(await page.locator(".pdf-clip-overlay").count(), 0, "no overlay out of link mode");

  await api("startRebox", link.id, "from", target);
  await page.getByText("拖动框选新的关联范围（按 Esc 取消）").waitFor();
  await page.locator(".pdf-clip-overlay.is-link").first().waitFor();
  const zoom = await zoomOf(page, frame);
  // 4 pixels high is too thin for a box: the re-boxing goes on.
  await dragOnPage(page, [30, 40], [200, 44]);
  await page.waitForTimeout(100);
  assert.deepEqual((await api("link", link.id)).from.bbox, kept);
  assert.ok(await api("reboxing"));
  await dragOnPage(page, [30, 40], [230, 140]);
  await page.waitForFunction(() => window.__testApi.reboxing() === null);
  const moved = (await api("link", link.id)).from.bbox;
  assert.ok(near(moved, { minX: 30, minY: 40, maxX: 230, maxY: 140 }, zoom), JSON.stringify(moved));
  assert.equal(await api("status"), "已更新关联范围");
  await page.locator(".pdf-clip-overlay").waitFor({ state: "detached" });

  await api("startRebox", link.id, "from", target);
  await page.locator(".pdf-clip-overlay.is-link").first().waitFor();
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__testApi.reboxing() === null);
  await page.locator(".pdf-clip-overlay").waitFor({ state: "detached" });
  assert.deepEqual((await api("link", link.id)).from.bbox, moved);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("resting on a canvas badge of a link to a PDF region shows that region cut from the shown page", async (ctx) => {
  const { page, api, ws, docId } = await pdfInWorkspace(ctx);
  const board = (await api("dock", ws)).resources.find((r) => r.kind === "canvas");
  // The fixture's blue band runs 20 to 50 above the foot of its 300 × 400 pages.
  const band = { minX: 40, minY: 360, maxX: 140, maxY: 370 };
  const link = {
    id: "to-pdf",
    workspaceId: ws,
    kind: "link",
    from: {
      kind: "canvas-selection",
      targetId: board.target,
      docId: board.target.split(":")[1],
      bbox: { minX: 100, minY: 100, maxX: 200, maxY: 150 },
    },
    to: { kind: "pdf-region", targetId: `pdf-page:${docId}:1`, docId, pageNumber: 1, bbox: band },
    label: "蓝条",
    createdAt: 1,
    updatedAt: 1,
  };
  assert.equal(await api("addLink", link), true);
  const badge = page.locator('[data-spatial-link-badge="to-pdf"][data-spatial-link-side="from"]');
  const at = await badge.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  const card = page.getByRole("dialog", { name: "关联预览 蓝条" });
  const picture = card.locator("img.spatial-peek-preview");
  await picture.waitFor();
  const src = await picture.getAttribute("src");
  const read = readPng(src.slice(src.indexOf(",") + 1), {
    box: [0, 0, 10000, 10000],
    colour: [51, 102, 204],
    tolerance: 30,
  });
  // The padded box is 124 × 34 units at 2 pixels a unit; the band fills its middle rows.
  assert.deepEqual(read.size, [248, 68]);
  assert.ok(read.near > 248 * 68 * 0.5, JSON.stringify(read));
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a canvas badge of a link to a region of a PDF no reader shows peeks that region drawn from the file", async (ctx) => {
  const { page, api, ws } = await pdfInWorkspace(ctx);
  const other = await api("addPdf", ws, "附录.pdf", pdfBytes);
  assert.equal(await page.locator(`.pdf-page-frame[data-pdf-doc-id="${other.docId}"]`).count(), 0);
  const board = (await api("dock", ws)).resources.find((r) => r.kind === "canvas");
  const band = { minX: 40, minY: 360, maxX: 140, maxY: 370 };
  const link = {
    id: "to-unshown",
    workspaceId: ws,
    kind: "link",
    from: {
      kind: "canvas-selection",
      targetId: board.target,
      docId: board.target.split(":")[1],
      bbox: { minX: 100, minY: 100, maxX: 200, maxY: 150 },
    },
    to: {
      kind: "pdf-region",
      targetId: `pdf-page:${other.docId}:2`,
      docId: other.docId,
      pageNumber: 2,
      bbox: band,
    },
    label: "附录蓝条",
    createdAt: 1,
    updatedAt: 1,
  };
  assert.equal(await api("addLink", link), true);
  const badge = page.locator(
    '[data-spatial-link-badge="to-unshown"][data-spatial-link-side="from"]',
  );
  const at = await badge.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  const picture = page
    .getByRole("dialog", { name: "关联预览 附录蓝条" })
    .locator("img.spatial-peek-preview");
  await picture.waitFor();
  const src = await picture.getAttribute("src");
  const read = readPng(src.slice(src.indexOf(",") + 1), {
    box: [0, 0, 10000, 10000],
    colour: [51, 102, 204],
    tolerance: 30,
  });
  assert.deepEqual(read.size, [248, 68]);
  assert.ok(read.near > 248 * 68 * 0.5, JSON.stringify(read));
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

/** Links from regions of page 1 to boxes of the workspace's canvas; answers their badges on the page. */
async function pageLinks({ page, api, ws, docId }, ends) {
  const board = (await api("dock", ws)).resources.find((r) => r.kind === "canvas");
  for (const [i, { region, box }] of ends.entries()) {
    const link = {
      id: `page-${i}`,
      workspaceId: ws,
      kind: "link",
      from: {
        kind: "pdf-region",
        targetId: `pdf-page:${docId}:1`,
        docId,
        pageNumber: 1,
        bbox: region,
      },
      to: {
        kind: "canvas-selection",
        targetId: board.target,
        docId: board.target.split(":")[1],
        bbox: box,
      },
      label: `关联${i + 1}`,
      createdAt: 1,
      updatedAt: 1,
    };
    assert.equal(await api("addLink", link), true);
  }
  const frame = page.locator(`.pdf-page-frame[data-pdf-page-id="1"]`);
  const badges = ends.map((_, i) =>
    frame.locator(`[data-spatial-link-badge="page-${i}"][data-spatial-link-side="from"]`),
  );
  await badges[0].waitFor();
  const sheet = await frame.locator(".pdf-page-sheet").boundingBox();
  const zoom = sheet.width / Number(await frame.getAttribute("data-pdf-page-width"));
  /** A region's box on screen. */
  const onScreen = (r) => ({
    left: sheet.x + r.minX * zoom,
    top: sheet.y + r.minY * zoom,
    right: sheet.x + r.maxX * zoom,
  });
  return { board, badges, zoom, onScreen, frameBox: await frame.boundingBox() };
}

test("a PDF region's link shows its badge beside the region on its page only, and a click jumps to the canvas after 320 ms", async (ctx) => {
  const opened = await pdfInWorkspace(ctx);
  const { page, api, ws } = opened;
  const canvasBox = { minX: 2000, minY: 1500, maxX: 2100, maxY: 1550 };
  const ends = [
    { region: { minX: 20, minY: 40, maxX: 80, maxY: 70 }, box: canvasBox },
    { region: { minX: 240, minY: 200, maxX: 298, maxY: 230 }, box: canvasBox },
  ];
  // A margin of 60 px gives the left region's badge room on its right, not the right region's.
  await widenMargin(page, 60);
  const { board, badges, onScreen, frameBox } = await pageLinks(opened, ends);
  await badges[1].waitFor();
  for (const [i, { region }] of ends.entries()) {
    const shown = await badges[i].boundingBox();
    const r = onScreen(region);
    const fits = r.right + 4 + 144 <= frameBox.x + frameBox.width;
    const left = fits ? r.right + 4 : Math.max(frameBox.x, r.left - 4 - 144);
    assert.ok(
      Math.abs(shown.x - left) < 1 && Math.abs(shown.y - r.top) < 1,
      JSON.stringify({ i, fits, shown, r }),
    );
    if (!fits)
      assert.ok(shown.x + shown.width <= r.left, "a badge on the left stays off its region");
    assert.equal(fits, i === 0, `only the left region's badge fits on its right`);
  }
  assert.equal(
    await page
      .locator('.pdf-page-frame:not([data-pdf-page-id="1"]) [data-spatial-link-badge]')
      .count(),
    0,
    "other pages show none",
  );
  assert.equal(await badges[0].getAttribute("aria-label"), "跳转到关联 关联1");
  assert.deepEqual(await axeViolations(page), []);

  const left = (await api("dock", ws)).groups[0].id;
  const before = await api("camera", board.target, left);
  await badges[0].click();
  await page.waitForTimeout(150);
  assert.deepEqual(await api("camera", board.target, left), before, "nothing moves before 320 ms");
  const pane = page.locator(
    `[data-pane-id="${left}"] .vel-canvas[data-target-id="${board.target}"]`,
  );
  await page.waitForFunction(
    ([t, p, b]) => {
      const c = window.__testApi.camera(t, p);
      return c && (c.x !== b.x || c.y !== b.y);
    },
    [board.target, left, before],
  );
  await page.waitForTimeout(100);
  const camera = await api("camera", board.target, left);
  const view = await pane.boundingBox();
  const centre = {
    x: (view.width / 2 - camera.x) / camera.zoom,
    y: (view.height / 2 - camera.y) / camera.zoom,
  };
  assert.ok(Math.abs(centre.x - 2050) < 1 && Math.abs(centre.y - 1525) < 1, JSON.stringify(centre));
  assert.equal((await api("navHistory")).at(-1)?.targetId, `pdf-page:${opened.docId}:1`);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a badge on a page without a margin stays on the page, stores a 10 px drag in page units and takes a new box from its menu", async (ctx) => {
  const opened = await pdfInWorkspace(ctx);
  const { page, api } = opened;
  const region = { minX: 20, minY: 40, maxX: 80, maxY: 70 };
  // Zoomed in, so that page units and pixels differ.
  const sheetAt = await opened.frame.locator(".pdf-page-sheet").boundingBox();
  await page.mouse.move(sheetAt.x + 50, sheetAt.y + 50);
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -200);
  await page.keyboard.up("Control");
  await page.waitForTimeout(400);
  const edge = { minX: 250, minY: 300, maxX: 298, maxY: 330 };
  const { badges, zoom, onScreen } = await pageLinks(opened, [
    { region, box: { minX: 0, minY: 0, maxX: 50, maxY: 50 } },
    { region: edge, box: { minX: 0, minY: 0, maxX: 50, maxY: 50 } },
  ]);
  assert.ok(zoom > 1.1, `zoom ${zoom}`);
  // Without a margin a badge with no room on the right sits inside its region's right edge.
  const inside = await badges[1].boundingBox();
  const r = onScreen(edge);
  assert.ok(
    Math.abs(inside.x - (r.right - 144 - 8)) < 1 && Math.abs(inside.y - (r.top - 4)) < 1,
    JSON.stringify({ inside, r }),
  );
  const badge = badges[0];
  const box = await badge.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2, { steps: 3 });
  await page.mouse.up();
  await page.waitForTimeout(450);
  const offset = (await api("link", "page-0")).from.badgeOffset;
  assert.ok(
    Math.abs(offset.dx * zoom - 10) < 0.01 && offset.dy === 0,
    JSON.stringify({ offset, zoom }),
  );
  const moved = await badge.boundingBox();
  assert.ok(Math.abs(moved.x - box.x - 10) < 0.5, `${moved.x} vs ${box.x}`);
  assert.equal((await api("navHistory")).length, 0, "a drag does not jump");

  await badge.click({ button: "right" });
  await page.getByRole("menuitem", { name: "重框选关联范围" }).click();
  await page.getByText("拖动框选新的关联范围（按 Esc 取消）").waitFor();
  await page.locator(".pdf-clip-overlay.is-link").first().waitFor();
  await dragOnPage(page, [20, 120], [100, 200]);
  await page.waitForFunction(() => window.__testApi.reboxing() === null);
  assert.equal(await api("status"), "已更新关联范围");
  const reboxed = (await api("link", "page-0")).from.bbox;
  assert.ok(
    near(reboxed, { minX: 20, minY: 120, maxX: 100, maxY: 200 }, zoom),
    JSON.stringify(reboxed),
  );
  // The badge follows its new box, keeping its offset; there is room on its right.
  const after = await badge.boundingBox();
  const sheet = await page
    .locator('.pdf-page-frame[data-pdf-page-id="1"] .pdf-page-sheet')
    .boundingBox();
  assert.ok(Math.abs(after.x - (sheet.x + 100 + 4 + 10)) < 1, JSON.stringify({ after, sheet }));
  assert.deepEqual(ctx.pageErrors.map(String), []);
});
