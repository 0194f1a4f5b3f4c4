// Selecting, turning and erasing on the canvas-draw page in Chromium: pen
// strokes through CDP, a mouse lasso and a drag of the rotate handle, a live
// erase, one undo, and what a reload reads back.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(testPageUrl("canvas-draw.html"));
  await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const input = (pointerType) => async (points) => {
    // The moves of a drag name the held button, as a real one does: Chromium
    // takes a mouse move with no button for a release and drops the mouse's
    // pointer capture, and the canvas drops an erase that loses its capture.
    const send = (type, x, y) =>
      cdp.send("Input.dispatchMouseEvent", {
        type,
        x,
        y,
        pointerType,
        button: "left",
        buttons: type === "mouseReleased" ? 0 : 1,
        force: pointerType === "pen" ? (type === "mouseReleased" ? 0 : 0.6) : undefined,
        clickCount: type === "mouseMoved" ? 0 : 1,
      });
    const [x0, y0] = points[0];
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x: x0,
      y: y0,
      pointerType,
      button: "none",
      buttons: 0,
    });
    await send("mousePressed", x0, y0);
    for (const [x, y] of points.slice(1)) await send("mouseMoved", x, y);
    const [xn, yn] = points[points.length - 1];
    await send("mouseReleased", xn, yn);
  };
  return { page, api, pen: input("pen"), mouse: input("mouse") };
}

const line = (y, x0 = 100, x1 = 300) =>
  Array.from({ length: 21 }, (_, i) => [x0 + ((x1 - x0) * i) / 20, y]);

async function threeStrokes(api, pen) {
  // Two on the left, one on the right where the toolbar of the other two never lies.
  await pen(line(100, 60, 200));
  await pen(line(160, 60, 200));
  await pen(line(300, 380, 560));
  const strokes = await api("strokes");
  assert.equal(strokes.length, 3);
  return strokes;
}

test("a lasso selects two strokes, the rotate handle turns them 90°, an erase undoes in one step", async (ctx) => {
  const { page, api, pen, mouse } = await open(ctx);
  const [a, b, c] = await threeStrokes(api, pen);

  await api("setTool", "select-lasso");
  // On a busy machine the pen strokes' last frames and the lasso's result can
  // each land a frame late: let the page settle, then wait for the selection.
  await page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
  );
  await mouse([
    [40, 70],
    [230, 70],
    [230, 200],
    [40, 200],
    [40, 75],
  ]);
  await page
    .waitForFunction(() => window.__testApi.selection().length > 0, null, { timeout: 3000 })
    .catch(() => {});
  const selected = await api("selection");
  assert.deepEqual([...selected].sort(), [a.id, b.id].sort());
  assert.match(await api("classes"), /vel-selection-focus/);
  assert.ok(await api("centreOf", ".vel-selection-actions"), "no toolbar");

  // Drag the rotate handle 88° about the box centre: it snaps to 90°.
  const handle = await api("centreOf", ".vel-rotate-handle");
  const box = await api("centreOf", ".vel-selection-interior");
  const r = Math.hypot(handle.x - box.x, handle.y - box.y);
  const start = Math.atan2(handle.y - box.y, handle.x - box.x);
  const path = Array.from({ length: 12 }, (_, i) => {
    const t = start + ((88 * Math.PI) / 180) * (i / 11);
    return [box.x + r * Math.cos(t), box.y + r * Math.sin(t)];
  });
  await mouse(path);
  const turned = await api("strokes");
  const moved = turned.find((s) => s.id === a.id);
  // A horizontal line turned a quarter is vertical.
  const xs = moved.points.map((p) => p.x);
  const ys = moved.points.map((p) => p.y);
  assert.ok(
    Math.max(...xs) - Math.min(...xs) < 0.01,
    `not vertical: ${JSON.stringify(moved.bbox)}`,
  );
  assert.ok(Math.abs(Math.max(...ys) - Math.min(...ys) - 140) < 0.01);
  assert.equal(turned.find((s) => s.id === c.id).points[0].y, c.points[0].y);

  // The eraser through the untouched stroke cuts it in two; one undo restores it.
  await api("setTool", "eraser");
  await mouse([
    [500, 280],
    [500, 290],
    [500, 310],
    [500, 320],
  ]);
  // A busy machine may commit the cut a few frames after the release: wait for
  // it (at most 10 s), then check what the page holds.
  await page
    .waitForFunction(() => window.__testApi.strokes().length === 4, null, { timeout: 10000 })
    .catch(() => {});
  assert.deepEqual(await api("selection"), []);
  const erased = await api("strokes");
  assert.equal(erased.length, 4, JSON.stringify(erased.map((s) => s.id)));
  assert.ok(!erased.some((s) => s.id === c.id));
  await page.locator(".vel-canvas").focus();
  await page.keyboard.press("Control+z");
  const restored = await api("strokes");
  assert.equal(restored.length, 3);
  assert.ok(restored.some((s) => s.id === c.id));

  await api("flush");
  const wanted = (await api("strokes")).map((s) => [s.id, s.bbox]);
  await page.reload();
  await pageResult(page);
  const reloaded = (await api("strokes")).map((s) => [s.id, s.bbox]);
  const byId = (list) => Object.fromEntries(list);
  const want = byId(wanted);
  const got = byId(reloaded);
  assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort());
  for (const id of Object.keys(want)) {
    for (const k of ["minX", "minY", "maxX", "maxY"])
      assert.ok(Math.abs(got[id][k] - want[id][k]) < 0.05, `${id}.${k}`);
  }
});

const ink = (canvases) => canvases.reduce((sum, c) => sum + c.ink, 0);

test("a cancelled erase leaves the tiles as they were; a view mounted mid-erase shows the pieces", async (ctx) => {
  const { api, pen } = await open(ctx);
  await threeStrokes(api, pen);
  const before = await api("pixels");
  // Another canvas took the pointer: its session is cancelled.
  await api("eraseSession", "begin", [
    { x: 130, y: 90 },
    { x: 130, y: 110 },
  ]);
  const cut = await api("pixels");
  assert.ok(ink(cut) < ink(before), "the erase did not show");
  await api("eraseSession", "cancel");
  assert.deepEqual(await api("pixels"), before);

  await api("eraseSession", "begin", [
    { x: 130, y: 150 },
    { x: 130, y: 170 },
  ]);
  const live = await api("pixels");
  await api("remount", "eraser");
  const mounted = await api("pixels");
  assert.equal(ink(mounted), ink(live));
  assert.ok(ink(mounted) < ink(before));
  await api("eraseSession", "cancel");
  assert.deepEqual(await api("pixels"), before);
});

test("a laser trail glows on the active canvas, is never stored and fades within 1.8 s", async (ctx) => {
  const { page, api, pen } = await open(ctx);
  await api("setTool", "laser");
  await pen(line(200, 100, 300));
  const lit = await api("painted");
  assert.ok(lit.active > 0, "no trail was painted");
  assert.equal(await api("activeZIndex"), "1");
  assert.deepEqual(await api("strokes"), []);
  await page.waitForTimeout(1900);
  const faded = await api("painted");
  assert.equal(faded.active, 0);
  assert.equal(await api("activeZIndex"), "");
});
