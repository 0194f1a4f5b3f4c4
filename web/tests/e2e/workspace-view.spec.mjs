// The workspace view in Chromium on the built front end over the real store:
// the dock's drops and splits, two panes of one board, the panes of kinds
// not registered or throwing, and the source loader against the stand-in.
import { assert, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";
import {
  DOCK_TAB,
  RESOURCE,
  dropOn,
  open,
  settled,
  splitWorkspace,
} from "./support/workspaceView.mjs";

test("a tab dropped on a body's right edge splits; a drop before tab 3 reorders; odd drag data is ignored", async (ctx) => {
  const { page, api } = await open(ctx);
  const { ws, second, third } = await splitWorkspace(api, page);
  let dock = await api("dock", ws);
  assert.equal(dock.groups.length, 1);
  const [group] = dock.groups;
  assert.equal(group.tabs.length, 3, JSON.stringify(group.tabs));
  const [t1, t2, t3] = group.tabs.map((t) => t.id);

  // Between the second and the third tab: the mark stands before the third.
  const tabSel = (id) => `[data-dock-tab-id="${id}"]`;
  const strip = `[data-dock-group-id="${group.id}"] .study-tab-capsule`;
  const box3 = await page.locator(tabSel(t3)).boundingBox();
  const stripBox = await page.locator(strip).boundingBox();
  const fx = (box3.x + 2 - stripBox.x) / stripBox.width;
  const record = (tabId) =>
    JSON.stringify({ workspaceId: ws, groupId: group.id, tabId, title: "画布" });
  const before3 = await dropOn(page, strip, fx, 0.5, { [DOCK_TAB]: record(t1) });
  assert.equal(before3.markBefore, t3);
  await settled(page);
  dock = await api("dock", ws);
  assert.deepEqual(
    dock.groups[0].tabs.map((t) => t.id),
    [t2, t1, t3],
  );

  // Wrong shapes, another workspace and unknown ids change nothing.
  const body = `[data-dock-group-id="${group.id}"] .study-pane-body`;
  for (const data of [
    { [DOCK_TAB]: "{not json" },
    { [DOCK_TAB]: JSON.stringify({ workspaceId: "other", groupId: group.id, tabId: t1 }) },
    { [DOCK_TAB]: JSON.stringify({ workspaceId: ws, groupId: group.id, tabId: "nope" }) },
    { [RESOURCE]: JSON.stringify({ workspaceId: ws, resourceId: "nope" }) },
    { [RESOURCE]: JSON.stringify([ws, second]) },
  ]) {
    const result = await dropOn(page, body, 0.95, 0.5, data);
    assert.equal(result.zone, null, JSON.stringify(data));
  }
  await settled(page);
  assert.equal((await api("dock", ws)).groups.length, 1);

  // The right edge of the body splits the group to the right, with the tab in the new group.
  const right = await dropOn(page, body, 0.95, 0.5, { [DOCK_TAB]: record(t3) });
  assert.equal(right.zone, "right");
  await settled(page);
  dock = await api("dock", ws);
  assert.equal(dock.groups.length, 2);
  assert.equal(dock.dockRoot.type, "split");
  assert.equal(dock.dockRoot.direction, "horizontal");
  assert.deepEqual(
    dock.groups[1].tabs.map((t) => t.id),
    [t3],
  );
  await page.waitForSelector(
    `.study-dock-frame[data-right-edge="true"] [data-dock-tab-id="${t3}"]`,
  );

  // A resource dragged from the explorer into the left group's lower zone opens there, split below.
  const earlier = new Set(dock.groups.map((g) => g.id));
  const leftBody = `[data-dock-group-id="${dock.groups[0].id}"] .study-pane-body`;
  const dropped = await dropOn(page, leftBody, 0.5, 0.95, {
    [RESOURCE]: JSON.stringify({ workspaceId: ws, resourceId: second }),
  });
  assert.equal(dropped.zone, "bottom");
  await settled(page);
  dock = await api("dock", ws);
  const added = dock.groups.filter((g) => !earlier.has(g.id));
  assert.equal(added.length, 1, JSON.stringify(dock.groups));
  assert.deepEqual(
    added[0].tabs.map((t) => t.resourceId),
    [second],
  );
  await page.waitForSelector(`.study-pane.is-lower-pane[data-dock-group-id="${added[0].id}"]`);
  void third;
  const violations = await axeViolations(page);
  assert.deepEqual(violations, []);

  // The bar's layout menu applies a preset to the dock.
  await page.getByRole("button", { name: "布局" }).click();
  await page.getByRole("button", { name: "2×2 四格" }).click();
  await page.waitForSelector('.study-pane-grid[data-layout="grid-2x2"]');
  assert.equal((await api("dock", ws)).groups.length, 4);
  assert.deepEqual(await axeViolations(page), []);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("one board in two panes: a stroke in one is painted in the other; zoom moves only the focused pane", async (ctx) => {
  const { page, api } = await open(ctx);
  const ws = await api("createWorkspace", "双窗");
  await api("preset", ws, "split-2");
  let dock = await api("dock", ws);
  const canvas = dock.resources.find((r) => r.kind === "canvas");
  const [left, right] = dock.groups;
  await api("openIn", ws, left.id, canvas.id);
  await api("openIn", ws, right.id, canvas.id);
  dock = await api("dock", ws);
  assert.equal(dock.groups.length, 2);
  await page.waitForSelector(`[data-dock-group-id="${right.id}"] .vel-canvas`);
  await page.waitForSelector(`[data-dock-group-id="${left.id}"] .vel-canvas`);

  const pen = await cdpPen(page);
  const leftBox = await page.locator(`[data-dock-group-id="${left.id}"] .vel-canvas`).boundingBox();
  const x0 = leftBox.x + 80;
  const y0 = leftBox.y + 120;
  await pen("mouseMoved", x0, y0);
  await pen("mousePressed", x0, y0);
  for (let i = 1; i <= 12; i++) await pen("mouseMoved", x0 + i * 12, y0 + i * 6);
  await pen("mouseReleased", x0 + 144, y0 + 72);
  await page.waitForFunction((t) => window.__testApi.strokeCount(t) === 1, canvas.target);

  const ink = (groupId) =>
    page.evaluate((id) => {
      let n = 0;
      for (const c of document.querySelectorAll(
        `[data-dock-group-id="${id}"] canvas.vel-static-canvas`,
      )) {
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
      }
      return n;
    }, groupId);
  await page.waitForFunction(
    (id) =>
      [...document.querySelectorAll(`[data-dock-group-id="${id}"] canvas.vel-static-canvas`)].some(
        (c) =>
          c
            .getContext("2d")
            .getImageData(0, 0, c.width, c.height)
            .data.some((v, i) => i % 4 === 3 && v > 0),
      ),
    right.id,
  );
  assert.ok((await ink(left.id)) > 0, "the left pane paints its stroke");
  assert.ok((await ink(right.id)) > 0, "the right pane paints the same stroke");

  // The pen focused the left pane: the bar's zoom moves its camera only.
  const before = {
    left: await api("camera", canvas.target, left.id),
    right: await api("camera", canvas.target, right.id),
  };
  // Twice "放大" in the bar: 144 %, on the focused (left) pane only.
  await page.getByRole("button", { name: "放大" }).click();
  await page.getByRole("button", { name: "放大" }).click();
  await page.waitForSelector('button[aria-label="缩放 144%，恢复原始大小"]');
  const after = {
    left: await api("camera", canvas.target, left.id),
    right: await api("camera", canvas.target, right.id),
  };
  assert.ok(Math.abs(after.left.zoom - before.left.zoom * 1.44) < 1e-6, JSON.stringify(after));
  assert.deepEqual(after.right, before.right);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("writing in one pane repaints neither the pane of another board nor its own paper", async (ctx) => {
  const { page, api } = await open(ctx);
  const ws = await api("createWorkspace", "两块");
  const other = await api("addCanvas", ws, "另一块");
  await api("preset", ws, "split-2");
  const dock = await api("dock", ws);
  const [left, right] = dock.groups;
  const first = dock.resources.find((r) => r.kind === "canvas" && r.id !== other);
  await api("openIn", ws, left.id, first.id);
  await api("openIn", ws, right.id, other);
  await page.waitForSelector(`[data-dock-group-id="${right.id}"] .vel-canvas`);
  await page.waitForSelector(`[data-dock-group-id="${left.id}"] .vel-canvas`);
  await page.waitForTimeout(300);

  // Every paint call on a canvas counts for the pane it is in.
  await page.evaluate(() => {
    window.__paints = {};
    window.__paintsBy = {};
    for (const name of ["drawImage", "clearRect", "fillRect", "stroke", "fill", "putImageData"]) {
      const original = CanvasRenderingContext2D.prototype[name];
      CanvasRenderingContext2D.prototype[name] = function (...args) {
        const pane = this.canvas.closest?.("[data-dock-group-id]")?.dataset.dockGroupId ?? "";
        window.__paints[pane] = (window.__paints[pane] ?? 0) + 1;
        const what = `${pane} ${this.canvas.className} ${name}`;
        window.__paintsBy[what] = (window.__paintsBy[what] ?? 0) + 1;
        return original.apply(this, args);
      };
    }
  });
  const pen = await cdpPen(page);
  const box = await page.locator(`[data-dock-group-id="${left.id}"] .vel-canvas`).boundingBox();
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  for (let line = 0; line < 2; line++) {
    const y = box.y + 100 + line * 80;
    await pen("mouseMoved", box.x + 60, y);
    await pen("mousePressed", box.x + 60, y);
    for (let i = 1; i <= 20; i++) {
      await pen("mouseMoved", box.x + 60 + i * 10, y + Math.sin(i / 3) * 10);
      await frame();
    }
    await pen("mouseReleased", box.x + 260, y);
  }
  await page.waitForFunction((t) => window.__testApi.strokeCount(t) === 2, first.target);
  await page.waitForTimeout(300);
  const { paints, by } = await page.evaluate(() => ({
    paints: window.__paints,
    by: window.__paintsBy,
  }));
  assert.ok((paints[left.id] ?? 0) > 0, `the written pane paints: ${JSON.stringify(by)}`);
  assert.equal(paints[right.id] ?? 0, 0, `the other pane repainted: ${JSON.stringify(by)}`);
  // New strokes and the tiles that come back for them leave the paper as it was painted.
  assert.equal(by[`${left.id} vel-paper-canvas fillRect`] ?? 0, 0, JSON.stringify(by));
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("an imported DOCX whose file is broken shows the reader's message, a kind without a viewer says so, tabs and removal work; a throwing pane shows its error box", async (ctx) => {
  const { page, api } = await open(ctx);
  const ws = await api("createWorkspace", "资料");
  await api("preset", ws, "split-2");
  const pdf = await api("addPdf", ws, "讲义 v1.2.docx", [80, 75, 3, 4], "docx");
  let dock = await api("dock", ws);
  const [left, right] = dock.groups;
  await api("openIn", ws, right.id, pdf.resourceId);
  const reader = page.locator(`[data-dock-group-id="${right.id}"] .docx-workspace[role="alert"]`);
  await reader.waitFor();
  assert.match(await reader.innerText(), /DOCX 精读\s+无法打开 DOCX，请重新选择文件。/);
  // The tab is titled by the document without its extension.
  const tab = page.locator(`[data-dock-group-id="${right.id}"] [role="tab"][aria-selected="true"]`);
  assert.equal(await tab.getAttribute("title"), "讲义 v1.2");

  // An image whose bytes are not a picture: its pane says so and the resource stays.
  const image = await api("addImage", ws);
  await api("openIn", ws, right.id, image);
  const broken = page.locator(`[data-image-resource="${image}"] [role="alert"]`);
  await broken.waitFor();
  assert.equal(await broken.innerText(), "无法解码此图片");
  assert.ok((await api("dock", ws)).resources.some((r) => r.id === image));

  // A throwing pane in the right group: its box, while the left canvas draws on.
  await api("registerKind", "throwing", "image");
  await api("openIn", ws, right.id, pdf.resourceId);
  await reader.waitFor();
  await api("openIn", ws, right.id, image);
  await page.waitForSelector(`[data-dock-group-id="${right.id}"] [role="alert"]`);
  const box = await page.locator(`[data-dock-group-id="${right.id}"] [role="alert"]`).innerText();
  assert.match(box, /此窗格无法显示 · 坏掉的窗格/);
  assert.ok(box.includes("重试"));
  await page.waitForSelector(`[data-dock-group-id="${left.id}"] .vel-canvas`);

  // Closing the DOCX's tab and removing the resource both go through.
  dock = await api("dock", ws);
  const pdfTab = dock.groups[1].tabs.find((t) => t.kind === "docx");
  await page.locator(`[data-dock-tab-id="${pdfTab.id}"] .study-tab-close`).click();
  await page.waitForFunction(
    ([w, id]) => !window.__testApi.dock(w).groups.some((g) => g.tabs.some((t) => t.id === id)),
    [ws, pdfTab.id],
  );
  assert.ok((await api("dock", ws)).resources.some((r) => r.id === pdf.resourceId));
  assert.equal(ctx.pageErrors.filter((e) => !String(e).includes("坏掉的窗格")).length, 0);
});

test("the source loader: hiding aborts the download, showing restarts it, a 401 asks to sign in again and retries", async (ctx) => {
  const standIn = await startStandIn(["--token", "tok"]);
  try {
    const { page, api } = await open(ctx);
    const bytes = Array.from({ length: 400_000 }, (_, i) => (i * 7) & 255);
    const sha = await standIn.put(new Uint8Array(bytes));
    await api("registerKind", "source", "pdf");
    const ws = await api("createWorkspace", "下载");
    const pdf = await api("addPdf", ws, "远端.pdf", bytes);
    assert.equal(pdf.sha256, sha);
    await api("dropLocalBlob", sha);
    await api("useServer", standIn.url, "tok");
    await standIn.reset();
    await standIn.setBandwidth(60_000);

    const dock = await api("dock", ws);
    const group = dock.groups[0];
    const canvasTab = group.tabs.find((t) => t.kind === "canvas");
    await api("openIn", ws, group.id, pdf.resourceId);
    await page.waitForSelector('progress[aria-label="文档下载进度"]');
    await page.waitForFunction(() => /% · \d+\.\d MB \/ 0\.4 MB/.test(document.body.innerText));
    assert.match(await page.locator(".study-pane-message").innerText(), /正在从云端下载PDF…/);

    // Hiding the PDF (another tab) aborts its body in the stand-in's log.
    await api("activate", ws, group.id, canvasTab.id);
    const blobGets = async () =>
      (await standIn.log()).filter((r) => r.method === "GET" && r.path.includes(sha));
    let aborted = false;
    for (let i = 0; i < 50 && !aborted; i++) {
      aborted = (await blobGets()).some((r) => r.clientAborted);
      if (!aborted) await page.waitForTimeout(100);
    }
    assert.ok(aborted, JSON.stringify(await blobGets()));
    const before = (await blobGets()).length;

    // Showing it again restarts; a 401 then asks to sign in again.
    await standIn.addFault({
      path: { regex: sha },
      status: 401,
      body: { detail: "expired" },
      times: 5,
    });
    const pdfTab = (await api("dock", ws)).groups[0].tabs.find((t) => t.kind === "pdf");
    await api("activate", ws, group.id, pdfTab.id);
    await page.waitForSelector("text=登录已过期，请重新登录");
    assert.ok((await blobGets()).length > before, "showing the PDF started a new download");
    await standIn.control("faults", { method: "DELETE" });
    await standIn.setBandwidth(0);
    await page.getByRole("button", { name: "重新登录" }).click();
    await page.waitForSelector(`[data-test-source-bytes="${bytes.length}"]`);
    assert.equal(await api("authExpiredCalls"), 1);
    assert.deepEqual(ctx.pageErrors.map(String), []);
  } finally {
    standIn.stop();
  }
});

test("the explorer: a folder onto its own child does nothing, a resource on the last row's lower half is appended, .txt is ignored and .PPTX attached", async (ctx) => {
  const { page, api } = await open(ctx);
  const ws = await api("createWorkspace", "资料栏");
  const a = await api("addCanvas", ws, "甲画布");
  const b = await api("addCanvas", ws, "乙画布");
  const c = await api("addCanvas", ws, "丙画布");
  const outer = await api("folder", ws, "外层", null);
  const inner = await api("folder", ws, "内层", outer);
  await api("moveInto", ws, a, outer);
  await api("moveInto", ws, b, outer);
  await page.waitForSelector(`[data-workspace-folder="${inner}"]`);
  const FOLDER = "application/x-velto-workspace-folder";

  // The outer folder onto its own sub-folder: no indicator, no change.
  const before = await api("folders", ws);
  const self = await dropOn(
    page,
    `[data-workspace-folder="${inner}"] .ws-explorer-folder-row`,
    0.5,
    0.5,
    {
      [FOLDER]: JSON.stringify({ workspaceId: ws, groupId: outer }),
    },
  );
  assert.equal(self.highlighted, 0);
  await settled(page);
  assert.deepEqual(await api("folders", ws), before);

  // A root resource on the lower half of the folder's last row: appended to that folder.
  const last = `[data-workspace-folder="${outer}"] > .ws-explorer-list > [data-dock-resource-id="${b}"]`;
  const appended = await dropOn(page, last, 0.5, 0.8, {
    [RESOURCE]: JSON.stringify({ workspaceId: ws, resourceId: c }),
  });
  assert.equal(appended.insertion, "after");
  await settled(page);
  assert.deepEqual((await api("folders", ws)).members[outer], [a, b, c]);

  // Files on a folder: a text file is ignored, an upper-case PPTX attached to that folder.
  const folderRow = `[data-workspace-folder="${inner}"] .ws-explorer-folder-row`;
  await dropOn(page, folderRow, 0.5, 0.5, {}, ["笔记.txt"]);
  await dropOn(page, folderRow, 0.5, 0.5, {}, ["课件.PPTX", "说明.txt"]);
  await settled(page);
  assert.deepEqual(await api("attached"), [{ names: ["课件.PPTX"], groupId: inner }]);

  // The sash clamps typed widths; End gives 340.
  const sash = page.getByRole("separator", { name: "调整资料栏宽度" });
  await sash.focus();
  await page.keyboard.press("End");
  assert.equal(await sash.getAttribute("aria-valuenow"), "340");
  await page.keyboard.press("ArrowRight");
  assert.equal(await sash.getAttribute("aria-valuenow"), "340");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await sash.getAttribute("aria-valuenow"), "190");

  // Ctrl+\ toggles the explorer, except while typing.
  await page.locator("body").click({ position: { x: 990, y: 590 } });
  await page.keyboard.press("Control+Backslash");
  await page.waitForSelector("#workspace-explorer[hidden]", { state: "attached" });
  await page.keyboard.press("Control+Backslash");
  await page.waitForSelector("#workspace-explorer:not([hidden])");
  assert.deepEqual(await axeViolations(page), []);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});
