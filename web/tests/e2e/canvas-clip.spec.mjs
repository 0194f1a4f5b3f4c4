// The clipboard in Chromium's real async clipboard, through the window's keys
// on a board over the real store and database; and the selection image
// renderer and region captures, with the PNGs read back by Pillow.
import { assert, pageResult, test } from "./harness.mjs";
import { hex, readPng } from "./support/pil.mjs";

const NOTE_TEXT = "a";
const stroke = (id, x, y, extra = {}) => ({
  id,
  layerId: "tool:gel",
  points: [
    { x, y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: x + 40, y: y + 20, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
  ],
  brush: {
    id: "gel",
    name: "gel",
    kind: "gel",
    color: "#202124",
    size: 3,
    opacity: 1,
    smoothing: 0.5,
  },
  bbox: { minX: x, minY: y, maxX: x + 40, maxY: y + 20 },
  cluster_id: null,
  dirty: false,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});
const note = (id, x, y, extra = {}) => ({
  id,
  x,
  y,
  width: 160,
  height: 80,
  content: NOTE_TEXT,
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});
const frame = (id, x, y, w, h, page, docId = "d") => ({
  id,
  x,
  y,
  w,
  h,
  z: 0,
  page,
  docId,
  createdAt: 1,
});
const empty = { strokes: [], notes: [], images: [], clips: [], pageFrames: [] };

async function open({ newPage, context, testPageUrl }) {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const page = await newPage();
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(testPageUrl("canvas-clip.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  // A click (the page's tool pans, so it draws nothing) makes the canvas the active
  // one, so the window's keys reach it; the pointer stays at the world point (300, 200).
  await page.mouse.click(300, 200);
  return { page, api };
}

const pasted = (content) =>
  content.strokesByTarget.length +
  content.notesByTarget.length +
  content.imagesByTarget.length +
  content.pageFramesByTarget.length;

async function waitFor(check, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 30));
  }
}

const items = (content) => [
  ...content.strokesByTarget,
  ...content.notesByTarget,
  ...content.pageFramesByTarget,
  ...content.imagesByTarget,
];

test("a copy gives the system clipboard the carrier, the text and a picture; a paste lands 12 units off", async (ctx) => {
  const { page, api } = await open(ctx);
  await api("add", "note", note("n1", 100, 100));
  await api("add", "frame", frame("f1", 300, 100, 100, 140, 3));
  await api("select", ["n1", "f1"]);
  await page.keyboard.press("Control+C");
  await waitFor(async () => (await api("status")) === "已拷贝选区", "the copy notice");
  const held = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    const out = { types: [...item.types] };
    out.text = await (await item.getType("text/plain")).text();
    out.html = await (await item.getType("text/html")).text();
    return out;
  });
  assert.deepEqual(held.types.sort(), ["image/png", "text/html", "text/plain"]);
  assert.equal(held.text, "a\n\nPDF d · P.3");
  assert.match(held.html, /data-velto-clipboard="\{&quot;version&quot;:1/);

  await page.keyboard.press("Control+V");
  const content = await waitFor(async () => {
    const c = await api("content");
    return pasted(c) === 4 ? c : null;
  }, "the pasted copy");
  // The pair spans 100..400 × 100..240: its centre (250, 170) goes to the pointer + 12.
  const copies = items(content).filter((i) => i.id !== "n1" && i.id !== "f1");
  const xs = copies.map((i) => i.x).sort((a, b) => a - b);
  const ys = copies.map((i) => i.y);
  assert.deepEqual(xs, [100 + 62, 300 + 62]);
  assert.deepEqual(ys, [100 + 42, 100 + 42]);
  assert.deepEqual([...(await api("selection"))].sort(), copies.map((i) => i.id).sort());
});

for (const [what, selection, version] of [
  ["a payload of version 2", { ...empty, notes: [{ ...note("v", 0, 0), targetId: "board:x" }] }, 2],
  ["a lone empty page frame list", { pageFrames: [] }, 1],
  [
    'a note collapsed "yes"',
    { ...empty, notes: [{ ...note("c", 0, 0, { collapsed: "yes" }), targetId: "board:x" }] },
    1,
  ],
  [
    "a crop of 0.5 + 0.6",
    {
      ...empty,
      images: [
        {
          id: "i",
          targetId: "board:x",
          createdAt: 1,
          x: 0,
          y: 0,
          width: 10,
          height: 10,
          imageDataUrl: "data:image/png;base64,AAAA",
          crop: { x: 0.5, y: 0, width: 0.6, height: 1 },
        },
      ],
    },
    1,
  ],
]) {
  test(`a carrier holding ${what} pastes nothing`, async (ctx) => {
    const { page, api } = await open(ctx);
    await page.evaluate(
      async ([payload]) => {
        const esc = (t) =>
          t
            .replace(/&/g, "&amp;")
            .replace(/"/g, "&quot;")
            .replace(/</g, "&lt;")
            .replace(/>/g, "&gt;");
        const html = `<div data-velto-clipboard="${esc(payload)}"></div>`;
        await navigator.clipboard.write([
          new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }) }),
        ]);
      },
      [JSON.stringify({ version, selection })],
    );
    await page.keyboard.press("Control+V");
    await waitFor(async () => (await api("status")) === "无法粘贴此内容", "the paste notice");
    assert.equal(pasted(await api("content")), 0);
  });
}

test("a clipboard holding only the copy's picture pastes the selection; another picture is an image", async (ctx) => {
  const { page, api } = await open(ctx);
  await api("add", "stroke", stroke("s1", 50, 50));
  await api("select", ["s1"]);
  await page.keyboard.press("Control+C");
  await waitFor(async () => (await api("status")) === "已拷贝选区", "the copy notice");
  // Another program keeps only the picture.
  await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    const png = await item.getType("image/png");
    await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
  });
  await page.keyboard.press("Control+V");
  await waitFor(
    async () => (await api("content")).strokesByTarget.length === 2,
    "the pasted stroke",
  );
  assert.equal((await api("content")).imagesByTarget.length, 0);

  await page.evaluate(async () => {
    const canvas = Object.assign(document.createElement("canvas"), { width: 2000, height: 1000 });
    const g = canvas.getContext("2d");
    g.fillStyle = "#3366cc";
    g.fillRect(0, 0, 2000, 1000);
    const png = await new Promise((r) => canvas.toBlob(r, "image/png"));
    await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
  });
  await page.keyboard.press("Control+V");
  const [image] = await waitFor(async () => {
    const list = (await api("content")).imagesByTarget;
    return list.length === 1 ? list : null;
  }, "the pasted image");
  assert.deepEqual([image.width, image.height], [640, 320]);
  assert.deepEqual([image.x, image.y], [300 - 320, 200 - 160]);
  assert.match(image.imageDataUrl, /^data:image\/png;base64,/);
});

test("of two copies started together the earlier gives up", async (ctx) => {
  const { page, api } = await open(ctx);
  const one = { ...empty, notes: [{ ...note("x1", 0, 0), targetId: "board:x" }] };
  const two = {
    ...empty,
    notes: [{ ...note("x2", 0, 0, { content: "second" }), targetId: "board:x" }],
  };
  assert.deepEqual(await api("copyRaw", [one, two]), [false, true]);
  const text = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(text, "second");
});

test("the pasted records survive a reload as stored", async (ctx) => {
  const { page, api } = await open(ctx);
  await api("add", "note", note("n1", 100, 100));
  await api("select", ["n1"]);
  await page.keyboard.press("Control+C");
  await waitFor(async () => (await api("status")) === "已拷贝选区", "the copy notice");
  await page.keyboard.press("Control+V");
  await waitFor(async () => (await api("content")).notesByTarget.length === 2, "the pasted note");
  await api("flush");
  const before = (await api("content")).notesByTarget;
  await page.reload();
  await pageResult(page);
  const fields = (list) => list.map((n) => [n.id, n.x, n.y, n.content]).sort();
  assert.deepEqual(fields((await api("content")).notesByTarget), fields(before));
});

// ---- the renderer and region captures ----

test("a selection 10,000 wide is drawn 8,192 pixels wide, and refused when the size is strict", async (ctx) => {
  const { api } = await open(ctx);
  const wide = {
    ...empty,
    strokes: [stroke("w", 0, 0, { bbox: { minX: 0, minY: 0, maxX: 10_000, maxY: 100 } })],
  };
  const { png } = await api("render", wide, { padding: 0 });
  assert.deepEqual(readPng(png).size, [8192, 82]);
  assert.deepEqual(await api("render", wide, { padding: 0, strictSize: true }), {
    error: "导出图片过大，请缩小范围或降低分辨率",
  });
  assert.deepEqual(await api("render", empty), { error: "No objects selected" });
});

test("a mask-reveal rectangle covers a note lying over it", async (ctx) => {
  const { api } = await open(ctx);
  const tape = stroke("m", 0, 0, {
    points: [],
    layerId: "tool:shape",
    bbox: { minX: 0, minY: 0, maxX: 200, maxY: 120 },
    shape: {
      kind: "rect",
      fillMode: "fill",
      x1: 0,
      y1: 0,
      x2: 200,
      y2: 120,
      strokeWidth: 2,
      opacity: 1,
      strokeColor: "#FF00FF",
      fillColor: "#FF00FF",
      maskReveal: true,
      revealed: false,
    },
  });
  // The note comes later in the lists, so it would be painted over the tape.
  const content = {
    ...empty,
    strokes: [tape],
    notes: [{ ...note("n", 20, 20), targetId: "board:x" }],
  };
  const { png } = await api("render", content, { padding: 0, scale: 1 });
  // Inside the note's body, away from the tape's badge and edges.
  const box = [30, 60, 90, 90];
  assert.ok(readPng(png, { box, colour: hex("#FF00FF"), tolerance: 40 }).near > 1200);
  const { png: bare } = await api(
    "render",
    { ...content, strokes: [] },
    { padding: 0, scale: 1, bounds: tape.bbox },
  );
  assert.equal(readPng(bare, { box, colour: hex("#FF00FF"), tolerance: 40 }).near, 0);
});

test("a page frame without a picture is labelled when it is large enough", async (ctx) => {
  const { api } = await open(ctx);
  const label = { box: [0, 0, 120, 40], colour: hex("#4B5563"), tolerance: 40 };
  const big = await api(
    "render",
    { ...empty, pageFrames: [frame("p", 0, 0, 200, 300, 4)] },
    { padding: 0, scale: 2 },
  );
  const small = await api(
    "render",
    { ...empty, pageFrames: [frame("p", 0, 0, 16, 300, 4)] },
    { padding: 0, scale: 2 },
  );
  assert.deepEqual(readPng(big.png).size, [400, 600]);
  assert.ok(readPng(big.png, label).near > 20);
  assert.equal(readPng(small.png, label).near, 0);
});

test("region captures: their sizes, the 41st evicting the oldest, a new stroke drawing afresh", async (ctx) => {
  const { api } = await open(ctx);
  const T = await api("target");
  const region = (minX, minY, maxX, maxY) => ({ targetId: T, bbox: { minX, minY, maxX, maxY } });
  const wide = await api("capture", region(0, 0, 4000, 1000), { padding: 0 });
  assert.deepEqual([wide.width, wide.height], [2048, 512]);
  assert.deepEqual(readPng(wide.dataUrl.split(",")[1]).size, [2048, 512]);
  const small = await api("capture", region(0, 0, 100, 50));
  assert.deepEqual([small.width, small.height], [248, 148]);
  assert.deepEqual(readPng(small.dataUrl.split(",")[1]).size, [248, 148]);
  assert.equal((await api("capture", region(0, 0, 100, 50))).same, true);
  assert.equal((await api("capture", region(5, 0, 1, 50))).none, true);

  // The first of 41 further regions is the least recently used one at the end.
  for (let i = 0; i < 41; i++) await api("capture", region(1000 + i, 0, 1100 + i, 50));
  assert.equal((await api("capture", region(1040, 0, 1140, 50))).count, 40);
  assert.equal((await api("capture", region(1040, 0, 1140, 50))).same, true);
  assert.equal((await api("capture", region(1000, 0, 1100, 50))).same, false);

  const ink = { box: [0, 0, 248, 148], colour: hex("#202124"), tolerance: 60 };
  assert.equal(readPng(small.dataUrl.split(",")[1], ink).near, 0);
  await api("add", "stroke", stroke("fresh", 20, 10));
  const after = await api("capture", region(0, 0, 100, 50));
  assert.equal(after.same, false);
  assert.ok(readPng(after.dataUrl.split(",")[1], ink).near > 20);
});

test("page frames get pictures of their PDF pages, one render a page at the density the budget allows", async (ctx) => {
  const { api } = await open(ctx);
  const frames = [
    frame("a", 0, 0, 200, 300, 2),
    frame("b", 220, 0, 100, 150, 2),
    frame("c", 340, 0, 100, 150, 9),
  ];
  const { urls, jobs, destroyed, png } = await api("framePreviews", frames, 2);
  // The largest frame wants 2 × 2 pixels a unit; the budget allows 1.5.
  assert.deepEqual(jobs, [{ pixels: 150 * 225, priority: 5 }]);
  assert.equal(urls.a, urls.b);
  assert.deepEqual(readPng(urls.a.split(",")[1]).size, [150, 225]);
  assert.equal(urls.c, null);
  assert.equal(destroyed, 1);
  const red = { colour: hex("#FF0000"), tolerance: 30 };
  assert.ok(readPng(png, { ...red, box: [20, 20, 180, 280] }).near > 20000);
  assert.equal(readPng(png, { ...red, box: [345, 5, 435, 145] }).near, 0);
  const trashed = await api("framePreviews", frames, 2, true);
  assert.deepEqual([trashed.urls.a, trashed.jobs], [null, []]);
});
