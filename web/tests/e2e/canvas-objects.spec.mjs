// Objects on the canvas in Chromium: hostile notes written by another page
// and read back through the bus, checked with html5lib in the note view, the
// side preview and the note picture; notes edited and dragged on ruled
// paper; dropped pictures and documents; mask tapes; page frames against
// pdftoppm and a password-protected PDF; a frame's place kept through undo
// and reload.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
import { rasterDistance, withinRasterLimits } from "./support/pdfOracles.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const { HOSTILE_NOTES, FORMULA } = await import("../../notes/model/testdata/hostileNotes.ts");
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

const here = path.dirname(fileURLToPath(import.meta.url));
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const CHECKER = path.join(here, "../../notes/model/testdata/check_note_html.py");

const dir = scratchDir("velto-objects-e2e-");

function html5libProblems(fragments) {
  const run = spawnSync(PYTHON, [CHECKER], { input: JSON.stringify(fragments), encoding: "utf8" });
  if (run.status !== 0) throw new Error(`html5lib check failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

async function open(context, newPage, testPageUrl) {
  const page = await newPage();
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(testPageUrl("canvas-objects.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api, dialogs };
}

async function waitFor(check, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const note = (id, x, y, content) => ({
  id,
  x,
  y,
  width: 360,
  height: 36,
  content,
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
});

test(
  "hostile notes from another user run nothing anywhere they show, and their formulas typeset",
  async ({ context, newPage, testPageUrl }) => {
    const viewer = await open(context, newPage, testPageUrl);
    const writer = await open(context, newPage, testPageUrl);
    // The viewer shows the surface before the other page writes to it.
    await viewer.api("loadRows");
    const ids = HOSTILE_NOTES.map((_, i) => `hostile-${i}`);
    for (const [i, [, text]] of HOSTILE_NOTES.entries())
      await writer.api(
        "writeNote",
        note(ids[i], 20 + (i % 2) * 440, 10 + Math.floor(i / 2) * 84, `${text}\n\n${FORMULA}`),
      );
    await waitFor(
      async () => (await viewer.api("notes")).length === ids.length,
      "the notes through the bus",
    );
    // The page opened last is in front; a page behind has its timers and frames held back.
    await viewer.page.bringToFront();

    const views = [];
    for (const id of ids) views.push(await viewer.api("noteHtml", id));
    // The side preview shows the note being edited: open each with the note tool.
    await viewer.api("render", { tool: "note" });
    const previews = [];
    for (const id of ids) {
      await viewer.page.click(`[data-note-id="${id}"] .vel-note-body`);
      await waitFor(() => viewer.api("sidePreviewHtml"), `the preview of ${id}`);
      previews.push(await viewer.api("sidePreviewHtml"));
      await viewer.page.keyboard.press("Escape");
      await waitFor(async () => (await viewer.api("sidePreviewHtml")) === null, "the edit to end");
    }
    const pictures = [];
    for (const [, text] of HOSTILE_NOTES)
      pictures.push(await viewer.api("noteImageSvg", `${text}\n\n${FORMULA}`));

    const fragments = [...views, ...previews];
    const problems = html5libProblems(fragments.map((f) => f ?? ""));
    fragments.forEach((html, i) => {
      const name = HOSTILE_NOTES[i % HOSTILE_NOTES.length][0];
      assert.ok(html, `${name} shows`);
      assert.deepEqual(problems[i], [], name);
      assert.match(html, /class="katex"/, `${name} keeps its formula`);
    });
    // The picture is an SVG document: its HTML sits in the foreignObject.
    const inner = pictures.map((svg) =>
      svg
        ? svg.replace(/^[\s\S]*?<foreignObject[^>]*>/, "").replace(/<\/foreignObject>[\s\S]*$/, "")
        : "",
    );
    const pictureProblems = html5libProblems(inner);
    inner.forEach((html, i) => {
      assert.ok(html, `${HOSTILE_NOTES[i][0]} has a picture`);
      assert.deepEqual(pictureProblems[i], [], `picture of ${HOSTILE_NOTES[i][0]}`);
    });
    // The pointer passes over every note, so a title that broke out would fire.
    for (let i = 0; i < ids.length; i++)
      await viewer.page.mouse.move(60 + (i % 2) * 440, 20 + Math.floor(i / 2) * 84, { steps: 3 });
    assert.deepEqual(await viewer.api("tripped"), []);
    assert.deepEqual(await writer.api("tripped"), []);
    assert.deepEqual(viewer.dialogs, []);
  },
  { timeoutMs: 60_000 },
);

test("a note is typed, dragged onto a line, narrowed to 120 and stored as rendered", async ({
  context,
  newPage,
  testPageUrl,
}) => {
  const { page, api } = await open(context, newPage, testPageUrl);
  await api("render", { tool: "note", paper: { pattern: "ruled", spacing: 28 } });
  await page.mouse.click(200, 150);
  await page.waitForSelector("textarea.vel-note-editor");
  await page.keyboard.type("**bold** $x^2$ [x](javascript:alert(1))");
  // The toolbar's drag handle moves the note; the top lands on a line.
  const handle = await page.locator('[aria-label="拖动文字"]').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + 40, handle.y + 100, { steps: 5 });
  await page.mouse.up();
  const width = await page.locator(".vel-note-width-handle").boundingBox();
  await page.mouse.move(width.x + width.width / 2, width.y + 5);
  await page.mouse.down();
  await page.mouse.move(width.x - 400, width.y + 5, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.press("Control+Enter");
  await api("flush");
  const [stored] = await api("notes");
  assert.equal(stored.content, "**bold** $x^2$ [x](javascript:alert(1))");
  assert.equal(stored.y % 28, 0, `y ${stored.y} on a line`);
  assert.equal(stored.width, 120);
  const html = await api("noteHtml", stored.id);
  assert.match(html, /<strong>bold<\/strong>/);
  assert.match(html, /class="katex"/);
  assert.doesNotMatch(html, /<a\b/);
  const rows = await api("rows");
  assert.equal(rows.notes[0].content, stored.content);
  // A note whose text is cleared goes when its edit ends.
  await page.click(`[data-note-id="${stored.id}"] .vel-note-body`);
  await page.fill("textarea.vel-note-editor", "   ");
  await page.keyboard.press("Escape");
  assert.deepEqual(await api("notes"), []);
});

test("dropped pictures land 20 apart and are selected; documents go to the workspace or are opened", async ({
  context,
  newPage,
  testPageUrl,
}) => {
  const { api } = await open(context, newPage, testPageUrl);
  const heard = await api(
    "dropFiles",
    [1, 2, 3].map((n) => ({ name: `p${n}.png`, type: "image/png", png: [1200, 600] })),
    300,
    200,
  );
  assert.equal(heard, false);
  const images = await waitFor(async () => {
    const list = await api("images");
    return list.length === 3 && list;
  }, "three images");
  const centres = images.map((i) => [i.x + i.width / 2, i.y + i.height / 2]);
  assert.deepEqual(centres, [
    [300, 200],
    [320, 220],
    [340, 240],
  ]);
  for (const i of images) assert.ok(i.width <= 640 && i.height <= 640, `${i.width} × ${i.height}`);

  // A PDF on a board is opened here; on a workspace canvas it is left to the workspace.
  assert.equal(
    await api("dropFiles", [{ name: "a.pdf", type: "application/pdf" }], 300, 200),
    false,
  );
  assert.deepEqual(await api("opened"), ["a.pdf"]);
  await api("setDocuments", [
    { id: "ws", title: "工作区", kind: "board", workspace: {}, createdAt: 1, updatedAt: 1 },
  ]);
  await api("render", { tool: "pan", target: "workspace-canvas:ws:c1" });
  assert.equal(
    await api("dropFiles", [{ name: "b.pdf", type: "application/pdf" }], 300, 200),
    true,
  );
  assert.deepEqual(await api("opened"), ["a.pdf"]);
  assert.deepEqual(await api("images"), []);
});

const tape = {
  id: "tape",
  layerId: "tool:shape",
  points: [
    { x: 100, y: 100, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: 300, y: 220, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
  ],
  brush: {
    id: "shape",
    name: "shape",
    kind: "gel",
    color: "#333333",
    size: 2,
    opacity: 1,
    smoothing: 0,
  },
  bbox: { minX: 100, minY: 100, maxX: 300, maxY: 220 },
  cluster_id: null,
  dirty: false,
  createdAt: 1,
  updatedAt: 1,
  shape: {
    kind: "rect",
    x1: 100,
    y1: 100,
    x2: 300,
    y2: 220,
    fillMode: "fill",
    strokeColor: "#333333",
    fillColor: "#E8DCC0",
    strokeWidth: 2,
    opacity: 1,
    maskReveal: true,
  },
};

test("a mask tape fades under the wheel, comes back on leave and flips on a click", async ({
  context,
  newPage,
  testPageUrl,
}) => {
  const { page, api } = await open(context, newPage, testPageUrl);
  await api("render", { tool: "gel" });
  assert.equal(await api("addStroke", tape), true);
  const before = await api("alphaAt", 150, 160);
  assert.ok(before > 200, `tape alpha ${before}`);
  await page.mouse.move(150, 160);
  await waitFor(async () => (await api("wheelZone")) === "mask-tape", "the hover");
  for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 100);
  await page.waitForTimeout(300);
  const faded = await api("alphaAt", 150, 160);
  assert.ok(faded < 0.2 * 255 && faded > 0.1 * 255, `faded alpha ${faded}`);
  await page.mouse.move(600, 450);
  assert.equal(await api("wheelZone"), null);
  await page.waitForTimeout(300);
  assert.equal(await api("alphaAt", 150, 160), before);
  await page.mouse.click(150, 160);
  const [shown] = await api("strokes");
  assert.equal(shown.shape.revealed, true);
  assert.equal((await api("strokes")).length, 1, "the click drew nothing");
});

function pdftoppm72(file, page) {
  const prefix = path.join(dir, `ppm-${page}`);
  execFileSync("pdftoppm", [
    "-r",
    "72",
    "-f",
    `${page}`,
    "-l",
    `${page}`,
    "-png",
    "-singlefile",
    file,
    prefix,
  ]);
  return PNG.sync.read(readFileSync(`${prefix}.png`));
}

test("a page frame paints its page as pdftoppm does, and a locked PDF asks for its password", async ({
  context,
  newPage,
  testPageUrl,
}) => {
  const { api } = await open(context, newPage, testPageUrl);
  const bytes = await fixtures.numberedPdf(3);
  const file = path.join(dir, "numbered-3.pdf");
  writeFileSync(file, bytes);
  await api("addPdf", Buffer.from(bytes).toString("base64"), "pdf-1", "三页.pdf", 3);
  await api("addFrame", {
    id: "f1",
    docId: "pdf-1",
    page: 2,
    x: 40,
    y: 40,
    w: 300,
    h: 400,
    z: 0,
    createdAt: 1,
  });
  const url = await waitFor(() => api("frameRaster", "f1"), "the page raster", 15000);
  const ours = PNG.sync.read(Buffer.from(url.split(",")[1], "base64"));
  const distance = rasterDistance(ours, pdftoppm72(file, 2));
  assert.ok(withinRasterLimits(distance), JSON.stringify(distance));

  const locked = readFileSync(fixtures.encryptedPdf(dir, bytes));
  await api("addPdf", Buffer.from(locked).toString("base64"), "pdf-2", "加密.pdf", 3);
  await api("addFrame", {
    id: "f2",
    docId: "pdf-2",
    page: 1,
    x: 400,
    y: 40,
    w: 300,
    h: 400,
    z: 1,
    createdAt: 1,
  });
  assert.equal(
    await waitFor(() => api("frameStatus", "f2"), "the password status"),
    "这份 PDF 需要密码",
  );

  await api("addFrame", {
    id: "f3",
    docId: "missing",
    page: 1,
    x: 40,
    y: 480,
    w: 100,
    h: 100,
    z: 2,
    createdAt: 1,
  });
  assert.equal(
    await waitFor(() => api("frameStatus", "f3"), "the missing status"),
    "找不到 PDF 源文件",
  );
});

test("a frame moved, turned and undone keeps its place after a reload", async ({
  context,
  newPage,
  testPageUrl,
}) => {
  const first = await open(context, newPage, testPageUrl);
  await first.api("addFrame", {
    id: "f",
    docId: "d",
    page: 1,
    x: 10,
    y: 20,
    w: 300,
    h: 400,
    z: 4,
    createdAt: 1,
  });
  await first.api("updateFrame", "f", { x: 110, y: 220 });
  await first.api("updateFrame", "f", { rotation: 0.5 });
  await first.api("updateFrame", "f", { x: 500 });
  await first.api("undo");
  await first.api("flush");
  const [kept] = await first.api("frames");
  assert.deepEqual([kept.x, kept.y, kept.rotation], [110, 220, 0.5]);
  const second = await open(context, newPage, testPageUrl);
  await second.api("loadRows");
  const [read] = await second.api("frames");
  for (const k of ["x", "y", "w", "h", "rotation", "z"]) assert.equal(read[k], kept[k], k);
});
