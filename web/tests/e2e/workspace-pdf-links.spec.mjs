// Links made on the pages of a PDF in a workspace, in Chromium over the real
// store and the real PDF engine: link mode's two picks make a link whose
// toast names it, and an end on a page takes a new box or keeps its own on
// Escape.
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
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
  const handle = await page.locator(".pdf-margin-handle-right").first().boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + 20);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + 60, handle.y + 20, { steps: 3 });
  await page.mouse.up();
  await page.waitForTimeout(300);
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
  const badge = page.locator('[data-spatial-link-badge="to-pdf"]');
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
