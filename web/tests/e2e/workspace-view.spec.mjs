// The workspace view in Chromium on the built front end over the real store:
// the dock's drops and splits, two panes of one board, the panes of kinds
// not registered or throwing, and the source loader against the stand-in.
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";

const DOCK_TAB = "application/x-velto-dock-tab";
const RESOURCE = "application/x-velto-resource";

async function open({ newPage, testPageUrl }, { clock = false } = {}) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  // Playwright's clock, for the tests that would otherwise wait out long timers.
  if (clock) await page.clock.install();
  await page.goto(testPageUrl("workspace-view.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

/**
 * Drags a payload over an element and drops it at a point given as fractions of its box.
 * `data` maps MIME types to text; the transfer is the page's own, as another window's would be.
 */
function dropOn(page, selector, fx, fy, data, files = []) {
  return page.evaluate(
    async ([sel, x, y, entries, names]) => {
      const target = document.querySelector(sel);
      if (!target) throw new Error(`nothing matches ${sel}`);
      const box = target.getBoundingClientRect();
      const transfer = new DataTransfer();
      for (const [type, value] of entries) transfer.setData(type, value);
      for (const name of names) transfer.items.add(new File(["x"], name));
      const at = { clientX: box.left + box.width * x, clientY: box.top + box.height * y };
      const fire = (type) =>
        target.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, ...at }),
        );
      fire("dragenter");
      fire("dragover");
      // The preview renders after the event.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const zone =
        document.querySelector("[data-dock-zone]")?.getAttribute("data-dock-zone") ?? null;
      const mark = target.closest(".study-pane")?.querySelector('[data-insert-before="true"]');
      const insertion = document.querySelector("[data-insertion]")?.getAttribute("data-insertion");
      const highlighted = document.querySelectorAll(".is-drop-target").length;
      fire("drop");
      return {
        zone,
        markBefore: mark?.getAttribute("data-dock-tab-id") ?? null,
        insertion: insertion ?? null,
        highlighted,
      };
    },
    [selector, fx, fy, Object.entries(data), files],
  );
}

const settled = (page) => page.waitForTimeout(150);

async function splitWorkspace(api, page) {
  const ws = await api("createWorkspace", "拆分");
  const second = await api("addCanvas", ws, "第二块");
  const third = await api("addCanvas", ws, "第三块");
  const group = (await api("dock", ws)).groups[0].id;
  await api("openIn", ws, group, second);
  await api("openIn", ws, group, third);
  await settled(page);
  return { ws, second, third };
}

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
